// Test helper for targets that link the engine: a DOT text parsed and laid
// out with "dot", failing the test with Graphviz's reason when it cannot be.
#pragma once

#include "engine/graph_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace Dendrix::Testing
{

inline Dendrix::GraphPtr LaidOut(const std::string& dot)
{
    std::string error;
    Dendrix::GraphPtr graph = Dendrix::ReadGraph(std::string_view(dot), error);
    EXPECT_TRUE(graph) << error;
    if (graph) {
        EXPECT_TRUE(Dendrix::LayoutGraph(graph.get(), error)) << error;
    }
    return graph;
}

} // namespace Dendrix::Testing
