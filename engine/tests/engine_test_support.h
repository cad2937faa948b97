// Shared helpers of the engine tests: temporary folders, graph records made
// with Python's plistlib, and pictures decoded by PIL.
#pragma once

#include "engine/graph_engine.h"
#include "pinned_fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace EngineTest
{

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dendrix-engine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command and returns its standard output; `status` gets its exit code.
inline std::string Run(const std::string& command, int& status)
{
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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
