// The refresh of Manifest.db backups (5 devices x 5,000 graphs among 20,000
// other files each), median wall time of a few runs of each:
//   in the process: RefreshCatalogue, beside two floors (opening and reading
//     whole the files the refresh opens; opening and reading every listed
//     graph's content file) and a Python sqlite3 peer timing its own listing;
//   as programs: dendrix-cli list beside the same peer started afresh.
//   manifest_db_bench [REPEATS]
#include "bench_files.h"
#include "bench_programs.h"
#include "catalogue/catalogue_refresh.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Node = Dendrix::CatalogueTree::Node;
using namespace BenchPrograms;

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        if (::pclose(pipe) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // With no argument there are 7 runs; a non-numeric or zero REPEATS is read by atoi as 0 and
    // raised to 1, so there is always at least one run.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path root = Generate("5x5000+20000-db", 5, 5000, 20000, "db");

    // What the refresh opens, and what it lists.
    std::vector<std::string> opened, contents;
    // This first refresh is not timed. It fills the tree so the benchmark can collect the files
    // the refresh opens and the graphs it lists, and it runs once before the timed runs.
    Dendrix::CatalogueModel tree;
    Dendrix::RefreshCatalogue(tree, root);
    std::size_t nodes = 0;
    for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
        ++nodes;
        // The casts rely on every root holding a DeviceDirectory and every child holding a
        // GraphFile. The floor of opened files counts the same three files in each device folder.
        const fs::path folder =
            dynamic_cast<const Dendrix::DeviceDirectory*>(tree.Payload(d))->Path();
        for (const char* name : {"Info.plist", "Manifest.plist", "Manifest.db"})
            opened.push_back((folder / name).string());
        for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g)) {
            ++nodes;
            contents.push_back(
                dynamic_cast<const Dendrix::GraphFile*>(tree.Payload(g))->BasePath().string());
        }
    }
    // Each device gives one node plus one per graph, so 5 × (1 + 5000) = 25,005. Any other count
    // means the tree does not match the generated backup, and the floors and the peer would not be
    // measuring the same work.
    if (nodes != 5 * (1 + 5000)) {
        std::fprintf(stderr, "the refresh listed %zu nodes, not %d\n", nodes, 5 * 5001);
        return 1;
    }

    // Each timed run refreshes the same tree that was filled above.
    const double refresh = MedianSeconds(repeats, [&] { Dendrix::RefreshCatalogue(tree, root); });
    // One buffer is shared by every read in both floors.
    std::vector<char> buffer;
    const auto readAll = [&](const std::vector<std::string>& files) {
        std::size_t total = 0;
        for (const std::string& path : files)
            total += BenchFiles::ReadInto(path.c_str(), buffer);
        // A total of zero bytes means nothing was read, so the floor would measure nothing; the
        // benchmark stops.
        if (total == 0)
            std::exit(1);
    };
    const double floorOpened = MedianSeconds(repeats, [&] { readAll(opened); });
    const double floorContents = MedianSeconds(repeats, [&] { readAll(contents); });

    const std::string peer = Quoted(DENDRIX_PYTHON) + " " + Quoted(DENDRIX_SQLITE_PEER) + " " +
                             Quoted(root.string()) + " " + DENDRIX_COMPANION_BUNDLE_ID;
    // With --repeat, the peer prints its own median seconds, then a space, then its line count.
    // For example, "0.8123 25005" gives 0.8123 s from atof, which stops at the space, and 25005
    // from strtoul.
    const std::string peerTimed = Output(peer + " --repeat " + std::to_string(repeats));
    const double peerInProcess = std::atof(peerTimed.c_str());
    const std::size_t space = peerTimed.find(' ');
    // If there is no space, the count is 0, which is always below the 25,005 checked above and
    // triggers the warning.
    const std::size_t peerLines =
        space == std::string::npos ? 0 : std::strtoul(peerTimed.c_str() + space, nullptr, 10);
    // A mismatch only warns, so the timings are still printed.
    if (peerLines != nodes)
        std::fprintf(stderr, "warning: the peer listed %zu lines, the refresh %zu nodes\n",
                     peerLines, nodes);

    const std::string cli = Quoted(DENDRIX_CLI) + " list --root " + Quoted(root.string());
    const std::string listed = Output(cli);
    // The listing prints one line per node, so the count of newlines should equal the node count.
    const std::size_t lines = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
    if (lines != nodes)
        std::fprintf(stderr, "warning: list printed %zu lines for %zu nodes\n", lines, nodes);
    // Both programs start afresh on every run, so their start-up is timed. Sending output to
    // /dev/null keeps terminal writing out of the timing.
    const double program = MedianSeconds(repeats, [&] { RunOrDie(cli + " >/dev/null"); });
    const double peerProgram = MedianSeconds(repeats, [&] { RunOrDie(peer + " >/dev/null"); });

    std::printf("\n%-52s %9s %9s %7s\n", "Manifest.db, 5 x 5000 graphs + 20000 others", "ours s",
                "other s", "ratio");
    const auto row = [](const char* task, double ours, double other) {
        // The ratio is ours divided by other: 0.5 means twice as fast, 2.0 means twice as slow.
        std::printf("%-52s %9.4f %9.4f %7.2f\n", task, ours, other, ours / other);
    };
    row("refresh / floor: read the files it opens", refresh, floorOpened);
    row("refresh / floor: read every listed content file", refresh, floorContents);
    row("refresh / Python sqlite3 peer, in process", refresh, peerInProcess);
    row("dendrix-cli list / Python sqlite3 peer, programs", program, peerProgram);
    std::printf("ratio = ours / other (below 1: faster); median of %d runs; %zu files opened, "
                "%zu content files\n",
                repeats, opened.size(), contents.size());
    return 0;
}
