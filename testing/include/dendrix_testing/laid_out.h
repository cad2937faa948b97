// Test helpers for targets that link the engine: a DOT text parsed and laid
// out with "dot", and its picture as the renderer records it, failing the
// test with Graphviz's reason when either cannot be made.
#pragma once

#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"

#include <gtest/gtest.h>

#include <memory>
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

inline std::unique_ptr<Gdiplus::Metafile> LaidOutPicture(const std::string& dot)
{
    const Dendrix::GraphPtr graph = LaidOut(dot);
    if (!graph)
        return nullptr;
    std::string error;
    auto picture = Dendrix::RenderPicture(graph.get(), error);
    EXPECT_TRUE(picture) << error;
    return picture;
}

} // namespace Dendrix::Testing
