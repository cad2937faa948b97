// Graph engine speed against Graphviz's own renderer: for a ladder of real
// graphs from graphviz-doc and a generated 2000-node graph, the median time
// of load + layout + PNG export next to "dot -Tpng" on the same file, layout
// alone, and how much of layout is text measuring.
//   engine_bench [REPEATS]
#include "engine/graph_engine.h"
#include "gdiplus_plugin/plugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Converts any steady_clock span to seconds as a double.
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The vector is taken by value, so sorting leaves the caller's order alone. The index size/2 picks
// the middle of an odd count (5 values → index 2) and the upper of the two middles of an even
// count (4 → index 2). The vectors in main all hold the same count, and only non-empty ones reach
// here.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A .gz file is decompressed by piping it through gzip -dc. Any other file is read whole in
// binary. A missing file or a failed pipe gives empty text, which main treats as a skipped graph.
std::string ReadText(const std::filesystem::path& path)
{
    if (path.extension() == ".gz") {
        std::string text;
        std::FILE* pipe = ::popen(("gzip -dc '" + path.string() + "'").c_str(), "r");
        if (pipe == nullptr)
            return text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
        return text;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A layered graph of 2000 labelled nodes with a few crossing edges per node.
std::string Generated()
{
    std::ostringstream dot;
    dot << "digraph generated {\n";
    const int nodes = 2000;
    for (int i = 0; i < nodes; ++i)
        dot << "  n" << i << " [label=\"node " << i << "\"];\n";
    // The fixed seed makes the same graph on every run. Each node i gets one edge from an earlier
    // node chosen as (state >> 8) % i; for i = 1 this is always n0 -> n1.
    unsigned state = 12345;
    for (int i = 1; i < nodes; ++i) {
        state = state * 1103515245u + 12345u;
        dot << "  n" << (state >> 8) % static_cast<unsigned>(i) << " -> n" << i << ";\n";
    }
    dot << "}\n";
    return dot.str();
}

// Times are in seconds. The warm values are medians over all repeats, while the cold pair comes
// from the first repeat alone.
struct Row
{
    std::string name;
    double ours = 0, peer = 0, layout = 0, measuring = 0;
    double coldLayout = 0, coldMeasuring = 0; // the graph's first layout
};

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::filesystem::path examples = DENDRIX_GRAPHVIZ_EXAMPLES;
    const std::vector<std::string> ladder = {"directed/clust.gv", "directed/unix.gv",
                                             "directed/world.gv", "directed/crazy.gv.gz",
                                             "directed/awilliams.gv.gz"};
    // mkdtemp replaces the X's with a unique name. The folder holds the input and both PNGs and is
    // removed after the last graph.
    char folderPattern[] = "/tmp/engine-bench-XXXXXX";
    if (::mkdtemp(folderPattern) == nullptr)
        return 1;
    const std::filesystem::path folder = folderPattern;

    std::vector<std::pair<std::string, std::string>> graphs;
    for (const std::string& name : ladder) {
        const std::string text = ReadText(examples / name);
        if (!text.empty())
            graphs.emplace_back(name, text);
        else
            std::fprintf(stderr, "skipped %s (graphviz-doc not installed?)\n", name.c_str());
    }
    // The generated graph is always measured, even when no graphviz-doc example was found.
    graphs.emplace_back("generated 2000 nodes", Generated());

    // Starting Qt and listing the installed fonts happen once per process,
    // not per graph: done before anything is timed.
    {
        std::string error;
        Dendrix::GraphPtr warmUp = Dendrix::ReadGraph(std::string_view("digraph { a }"), error);
        if (warmUp)
            Dendrix::LayoutGraph(warmUp.get(), error);
    }

    std::vector<Row> rows;
    for (const auto& [name, text] : graphs) {
        const std::filesystem::path input = folder / "input.gv";
        // The text is written once per graph so that dot reads exactly the same input as ours.
        std::ofstream(input, std::ios::binary) << text;
        Row row{name};
        std::vector<double> ours, peer, layout, measuring;
        for (int r = 0; r < repeats; ++r) {
            std::string error;
            // The time for ours covers reading, layout and PNG export together.
            const auto start = Clock::now();
            Dendrix::GraphPtr graph = Dendrix::ReadGraph(std::string_view(text), error);
            // TextMeasuringNanoseconds is a running total, so the difference before and after a
            // layout is the time that layout spent measuring text.
            const std::int64_t coldBefore = Gdiplus::TextMeasuringNanoseconds();
            const auto coldStart = Clock::now();
            const bool laidOut = graph && Dendrix::LayoutGraph(graph.get(), error);
            if (r == 0) {
                // Labels never measured before: every width is shaped.
                row.coldLayout = Seconds(Clock::now() - coldStart);
                row.coldMeasuring = (Gdiplus::TextMeasuringNanoseconds() - coldBefore) * 1e-9;
            }
            // A failure ends this graph's repeats early. If it fails on the first repeat, ours
            // stays empty and the graph gets no row.
            if (!laidOut || !Dendrix::ExportGraph(graph.get(), folder / "ours.png", "png").written) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
                break;
            }
            ours.push_back(Seconds(Clock::now() - start));

            // This lays out the same graph a second time, with its labels already measured, so the
            // layout is timed alone and warm.
            const std::int64_t measuredBefore = Gdiplus::TextMeasuringNanoseconds();
            const auto layoutStart = Clock::now();
            Dendrix::LayoutGraph(graph.get(), error);
            layout.push_back(Seconds(Clock::now() - layoutStart));
            measuring.push_back((Gdiplus::TextMeasuringNanoseconds() - measuredBefore) * 1e-9);

            const std::string command = std::string(DENDRIX_DOT_PROGRAM) + " -Tpng '" +
                                        input.string() + "' -o '" +
                                        (folder / "peer.png").string() + "' 2>/dev/null";
            const auto peerStart = Clock::now();
            // system() starts a shell, so the dot time includes the start of both the shell and
            // dot.
            const int status = std::system(command.c_str());
            peer.push_back(Seconds(Clock::now() - peerStart));
            // A failed dot run only warns, and its time is still counted in the median.
            if (status != 0)
                std::fprintf(stderr, "%s: dot -Tpng failed\n", name.c_str());
        }
        if (ours.empty())
            continue;
        row.ours = Median(ours);
        row.peer = Median(peer);
        row.layout = Median(layout);
        row.measuring = Median(measuring);
        rows.push_back(row);
    }
    std::filesystem::remove_all(folder);

    std::printf("%-26s %12s %12s %8s %12s %9s %12s %9s\n", "graph", "ours ms", "dot -Tpng ms",
                "ratio", "layout ms", "measure%", "first ms", "measure%");
    // A measure% above 100 cannot occur, since measuring happens inside the layout timing. The
    // cold share shows how much label shaping costs on first sight compared with the warm share.
    for (const Row& row : rows)
        std::printf("%-26s %12.2f %12.2f %8.2f %12.2f %8.1f%% %12.2f %8.1f%%\n",
                    row.name.c_str(), row.ours * 1e3, row.peer * 1e3, row.ours / row.peer,
                    row.layout * 1e3, 100 * row.measuring / row.layout, row.coldLayout * 1e3,
                    100 * row.coldMeasuring / row.coldLayout);
    std::printf("ratio = ours / dot -Tpng (below 1: faster); measure%% = share of layout "
                "spent measuring text, when the graph is laid out again (layout ms) and the "
                "first time its labels are seen (first ms)\n");
    return 0;
}
