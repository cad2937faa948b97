// Catalogue refresh on generated backup roots, side by side with the floor
// (opening and reading the very files the refresh reads, nothing else) and
// with a peer doing the same walk through libplist. Prints the ratios last.
#include "bench_files.h"
#include "catalogue/catalogue_refresh.h"
#include "libplist_peer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// One generated backup root: its folder name under the data directory and the values passed to the
// generator's --devices, --graphs, --others and --form options.
struct Dataset
{
    const char* name;
    int devices;
    int graphs;
    int others;
    const char* form;
};

// Each entry yields three benchmarks (refresh, floor and libplist) and one row of ratios, so names
// must stay unique because they key the reporter's map.
const Dataset kDatasets[] = {
    {"10x200-binary", 10, 200, 0, "binary"},
    {"10x200-xml", 10, 200, 0, "xml"},
    {"5x5000+20000-binary", 5, 5000, 20000, "binary"},
    {"5x5000+20000-xml", 5, 5000, 20000, "xml"},
};

fs::path Generate(const Dataset& d)
{
    const fs::path root = fs::path(DENDRIX_BENCH_DATA) / d.name;
    // The marker sits beside the root, not inside it, and is written only after the generator
    // succeeds, so a run cut short leaves no marker and the next run regenerates the root.
    const fs::path done = root.string() + ".complete";
    if (fs::exists(done)) {
        return root;
    }
    // Clears whatever a cut-short generation left behind before the generator writes again.
    fs::remove_all(root);
    std::fprintf(stderr, "generating %s ...\n", root.c_str());
    const std::string command = std::string("'") + DENDRIX_PYTHON + "' '" + DENDRIX_MAKE_BACKUP +
                                "' '" + root.string() + "' --devices " + std::to_string(d.devices) +
                                " --graphs " + std::to_string(d.graphs) + " --others " +
                                std::to_string(d.others) + " --form " + d.form + " --bundle " +
                                DENDRIX_COMPANION_BUNDLE_ID;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "generator failed: %s\n", command.c_str());
        std::exit(1);
    }
    std::ofstream(done) << "ok\n";
    return root;
}

// Walks the roots and their direct children only, so the total matches the expected
// device-plus-graph count only for a two-level tree.
std::size_t CountNodes(const Dendrix::CatalogueModel& tree)
{
    std::size_t nodes = 0;
    for (auto d = tree.FirstRoot(); d != Dendrix::CatalogueTree::Node::None;
         d = tree.NextSibling(d)) {
        ++nodes;
        for (auto g = tree.FirstChild(d); g != Dendrix::CatalogueTree::Node::None;
             g = tree.NextSibling(g)) {
            ++nodes;
        }
    }
    return nodes;
}

// Keeps each run's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only per-iteration runs without an error are kept. A benchmark skipped for a wrong
            // result, and any aggregate rows, leave no entry, so that dataset prints no ratio row.
            if (run.run_type == Run::RT_Iteration && run.error_message.empty()) {
                // Keyed by the registered name, without the "/real_time" suffix.
                times[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                     run.GetAdjustedCPUTime()};
            }
        }
    }
    // Per-iteration times already adjusted to the benchmark's unit, which is milliseconds for all
    // three kinds here, so their ratios are plain numbers.
    struct Times
    {
        double real;
        double cpu;
    };
    std::map<std::string, Times> times;
};
} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own command-line flags first; the datasets below are generated for every
    // entry even when a filter later runs only some benchmarks.
    benchmark::Initialize(&argc, argv);
    for (const Dataset& d : kDatasets) {
        // Generation happens here, outside any timed loop.
        const fs::path root = Generate(d);
        const std::string name = d.name;
        // The expected count leaves `others` out: 5x5000+20000 gives 5 × (1 + 5000) = 25005, so
        // the extra entries must not turn into graph nodes.
        const std::size_t expected = static_cast<std::size_t>(d.devices) * (1 + d.graphs);
        benchmark::RegisterBenchmark(("refresh/" + name).c_str(),
                                     [root, expected](benchmark::State& state) {
                                         // One model is reused across iterations, so every
                                         // iteration after the first refreshes an already filled
                                         // tree, and the node check runs only once, after the last
                                         // iteration.
                                         Dendrix::CatalogueModel tree;
                                         for (auto _ : state) {
                                             Dendrix::RefreshCatalogue(tree, root);
                                         }
                                         if (CountNodes(tree) != expected) {
                                             state.SkipWithError("wrong tree");
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("floor/" + name).c_str(),
                                     [root](benchmark::State& state) {
                                         // The list comes from the peer's walk in the refresh's
                                         // order, so the floor opens and reads the same files in
                                         // the same sequence.
                                         const std::vector<std::string> files =
                                             LibplistPeer::FilesRead(root); // untimed
                                         std::vector<char> buffer;
                                         for (auto _ : state) {
                                             std::size_t total = 0;
                                             for (const std::string& path : files) {
                                                 total +=
                                                     BenchFiles::ReadInto(path.c_str(), buffer);
                                             }
                                             // Keeps the byte total observable so that the reads
                                             // cannot be optimised away.
                                             benchmark::DoNotOptimize(total);
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("libplist/" + name).c_str(),
                                     [root, expected](benchmark::State& state) {
                                         std::size_t nodes = 0;
                                         for (auto _ : state) {
                                             nodes = LibplistPeer::Refresh(root);
                                         }
                                         // A wrong count marks the run with an error, and the
                                         // reporter then drops that run.
                                         if (nodes != expected) {
                                             state.SkipWithError("wrong count");
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Must outlive RunSpecifiedBenchmarks, because its map is read below.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Real time is what a user waits for; on a busy machine it also counts
    // waiting for a processor, so the processor-time ratios are shown too.
    std::printf("\n%-22s %-5s %14s %11s %13s\n", "root", "time", "refresh/floor", "peer/floor",
                "refresh/peer");
    for (const Dataset& d : kDatasets) {
        const std::string name = d.name;
        // A name that was never reported yields zero times, which the check below treats as
        // absent.
        const auto find = [&](const std::string& kind) {
            const auto it = reporter.times.find(kind + "/" + name);
            return it == reporter.times.end() ? RatioReporter::Times{0, 0} : it->second;
        };
        const auto refresh = find("refresh"), floor = find("floor"), peer = find("libplist");
        // All three must have a positive real time or the dataset prints no row; this also keeps
        // the real-time divisions away from zero.
        if (refresh.real > 0 && floor.real > 0 && peer.real > 0) {
            std::printf("%-22s %-5s %14.2f %11.2f %13.2f\n", d.name, "real",
                        refresh.real / floor.real, peer.real / floor.real,
                        refresh.real / peer.real);
            std::printf("%-22s %-5s %14.2f %11.2f %13.2f\n", "", "cpu", refresh.cpu / floor.cpu,
                        peer.cpu / floor.cpu, refresh.cpu / peer.cpu);
        }
    }
    return 0;
}
