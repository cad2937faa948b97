// A graph's picture made in the test's process, as the view receives it.
#pragma once

#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>

namespace ShellTest
{

// The laid-out picture of `dot`; null (and a test failure) when Graphviz
// cannot read, lay out or draw it.
inline std::unique_ptr<Gdiplus::Metafile> Picture(std::string_view dot)
{
    std::string error;
    Dendrix::GraphPtr graph = Dendrix::ReadGraph(dot, error);
    if (!graph || !Dendrix::LayoutGraph(graph.get(), error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    QString why;
    auto picture = Dendrix::CDendrixView::RenderPicture(graph.get(), why);
    EXPECT_NE(picture, nullptr) << why.toStdString();
    return picture;
}

} // namespace ShellTest
