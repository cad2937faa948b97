// dendrix-cli against its peers, median wall time of a few runs each:
//   list on 5 devices x 5 000 graphs among 20 000 other apps' files each,
//     in the process and as the program, beside the libplist peer's walk;
//   export-all --format png on 10 devices x 200 small graphs, as the
//     program, beside one "dot -Tpng -O" over the same DOT texts.
//   cli_bench [REPEATS]
#include "bench_programs.h"
#include "catalogue/catalogue_refresh.h"
#include "cli/commands.h"
#include "libplist_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace BenchPrograms;

// The DOT text of every graph the catalogue lists, as its backup holds it,
// written to files of its own for dot.
std::vector<std::string> WriteDotTexts(const fs::path& root, const fs::path& folder)
{
    Dendrix::CatalogueModel tree;
    Dendrix::RefreshCatalogue(tree, root);
    std::vector<std::string> files;
    using Node = Dendrix::CatalogueTree::Node;
    for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
        for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g)) {
            const auto* graph = dynamic_cast<const Dendrix::GraphFile*>(tree.Payload(g));
            // As the program reads it, whichever layout the graph came from.
            const std::string text = graph->ReadGraphText().value_or(std::string());
            const fs::path file = folder / ("g" + std::to_string(files.size()) + ".gv");
            std::ofstream(file, std::ios::binary) << text;
            files.push_back(file.string());
        }
    }
    return files;
}

// Processor time (user + system) of the child processes run by `run`, so
// that time spent waiting for the disk (the export's fsync per file) shows
// apart from work.
double ChildCpuSeconds(const std::function<void()>& run)
{
    const auto total = [] {
        rusage usage = {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = total();
    run();
    return total() - before;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string cli = Quoted(DENDRIX_CLI);

    // list
    const fs::path big = Generate("5x5000+20000-binary", 5, 5000, 20000);
    std::size_t listed = 0;
    const double inProcess = MedianSeconds(repeats, [&] {
        std::ostringstream out, err;
        const std::vector<std::string> args = {"list", "--root", big.string()};
        Dendrix::Cli::Run(args, {out, err, false});
        const std::string text = out.str();
        listed = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    });
    const double program = MedianSeconds(
        repeats, [&] { RunOrDie(cli + " list --root " + Quoted(big.string()) + " >/dev/null"); });
    std::size_t peerNodes = 0;
    const double peer = MedianSeconds(repeats, [&] { peerNodes = LibplistPeer::Refresh(big); });
    if (listed != peerNodes)
        std::fprintf(stderr, "warning: list printed %zu lines, the peer counted %zu nodes\n",
                     listed, peerNodes);

    // export-all
    const fs::path small = Generate("10x200-binary", 10, 200, 0);
    const fs::path scratch = fs::path(DENDRIX_BENCH_DATA) / "scratch";
    fs::remove_all(scratch);
    fs::create_directories(scratch / "dot");
    const std::vector<std::string> dotFiles = WriteDotTexts(small, scratch / "dot");
    std::string dotCommand = Quoted(DENDRIX_DOT_PROGRAM) + " -Tpng -O";
    for (const std::string& file : dotFiles)
        dotCommand += " " + Quoted(file);
    const int exportRepeats = std::max(1, repeats / 2);
    const double exportAll = MedianSeconds(exportRepeats, [&] {
        fs::remove_all(scratch / "out");
        RunOrDie(cli + " export-all --format png --root " + Quoted(small.string()) + " -o " +
                 Quoted((scratch / "out").string()));
    });
    const double dot = MedianSeconds(exportRepeats, [&] { RunOrDie(dotCommand); });
    const double exportAllCpu = ChildCpuSeconds([&] {
        fs::remove_all(scratch / "out");
        RunOrDie(cli + " export-all --format png --root " + Quoted(small.string()) + " -o " +
                 Quoted((scratch / "out").string()));
    });
    const double dotCpu = ChildCpuSeconds([&] { RunOrDie(dotCommand); });
    fs::remove_all(scratch);

    std::printf("\n%-44s %10s %10s %8s\n", "task", "ours s", "peer s", "ratio");
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "list 5x5000+20000, in process / libplist",
                inProcess, peer, inProcess / peer);
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "list 5x5000+20000, program / libplist", program,
                peer, program / peer);
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "export-all png 10x200 / dot -Tpng -O", exportAll,
                dot, exportAll / dot);
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "  the same, processor time (user + system)",
                exportAllCpu, dotCpu, exportAllCpu / dotCpu);
    std::printf(
        "ratio = ours / peer (below 1: faster); %zu graphs exported, median of %d / %d runs\n",
        dotFiles.size(), repeats, exportRepeats);
    return 0;
}
