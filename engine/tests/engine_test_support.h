// Shared helpers of the engine tests: temporary folders, graph records made
// with Python's plistlib, and pictures decoded by PIL.
#pragma once

#include "dendrix_testing/laid_out.h"
#include "dendrix_testing/scratch.h"
#include "engine/graph_engine.h"
#include "pinned_fonts.h"

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace EngineTest
{

using Dendrix::Testing::Quoted;
using Dendrix::Testing::ReadFile;
using Dendrix::Testing::Run;
using Dendrix::Testing::TempDir;

// A picture with transparency as it shows on a white page.
inline QImage OnWhite(const QImage& image)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string Fixture(const std::string& name)
{
    return ReadFile(std::filesystem::path(DENDRIX_ENGINE_FIXTURES) / name);
}

using Dendrix::Testing::LaidOut;

// Has the layout written into the graph's attributes ("pos", "width"), as
// Graphviz's DOT output does.
inline void AttachPositions(Agraph_t* graph)
{
    char* data = nullptr;
    unsigned int length = 0;
    gvRenderData(Dendrix::GraphEngine(), graph, "dot", &data, &length);
    if (data != nullptr)
        gvFreeRenderData(data);
}

// The graph's bounding box in points, from its "bb" attribute.
struct Box
{
    double llx = 0, lly = 0, urx = 0, ury = 0;
};
inline Box BoundingBox(Agraph_t* graph)
{
    Box box;
    const char* bb = agget(graph, const_cast<char*>("bb"));
    if (bb != nullptr)
        std::sscanf(bb, "%lf%*[, ]%lf%*[, ]%lf%*[, ]%lf", &box.llx, &box.lly, &box.urx, &box.ury);
    return box;
}

// A node's position in points, from its "pos" attribute.
inline std::pair<double, double> NodePosition(Agraph_t* graph, const char* name)
{
    AttachPositions(graph);
    Agnode_t* node = agnode(graph, const_cast<char*>(name), 0);
    double x = 0, y = 0;
    if (node != nullptr)
        std::sscanf(agget(node, const_cast<char*>("pos")), "%lf,%lf", &x, &y);
    return {x, y};
}

} // namespace EngineTest
