// dendrix-cli list beside its peer and its floor, every case in one run,
// interleaved: round after round, each case's contenders run one after the
// other, as whole processes and in this process, and the medians are
// compared at the end.
//   ours   dendrix-cli list --root ROOT; in process, Cli::Run into a string
//   peer   libplist_list ROOT, the same walk and listing in C with libplist
//          (bench/catalogue/libplist_walk.c); in process, PeerList
//   floor  read_floor LIST, opening and reading whole the files the listing
//          reads and nothing else; in process, the same reads
// Peak memory: each program's largest resident set, a few runs after the
// timed rounds (through peak_memory, which starts it afresh).
// Cases: 5 devices x 5,000 graphs among 20,000 other files each, in XML and
// in binary property lists; 10 devices x 200 graphs, binary; an empty root
// (start-up alone). Before timing, ours and the peer must print the same
// listing. With "--before PROGRAM", an earlier dendrix-cli runs as a fourth
// contender (as a program only) in the same rounds. With "export", also
// export-all --format png on 10 x 200 graphs beside one "dot -Tpng -O" over
// the same DOT texts.
//   cli_bench [REPEATS] [--before PROGRAM] [export]
#include "bench_files.h"
#include "bench_programs.h"
#include "catalogue/catalogue_refresh.h"
#include "cli/commands.h"
#include "libplist_peer.h"
#include "libplist_walk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using namespace BenchPrograms;

struct Sample
{
    double wall = 0; // seconds
    double cpu = 0;  // seconds of processor time, user + system
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double ProcessCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs `argv` with standard output into `out` (a descriptor, or /dev/null)
// and waits: no shell, so only the program's own start is timed.
Sample RunProgram(const std::vector<std::string>& argv, int out = -1)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", args[0]);
        std::exit(1);
    }
    return {wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

// What `argv` prints on standard output.
std::string Output(const std::vector<std::string>& argv)
{
    FILE* file = std::tmpfile();
    RunProgram(argv, ::fileno(file));
    std::string text;
    std::rewind(file);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

Sample InProcess(const std::function<void()>& run)
{
    const double cpu = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            ProcessCpu() - cpu};
}

std::string OursInProcess(const fs::path& root)
{
    std::ostringstream out, err;
    const std::vector<std::string> args = {"list", "--root", root.string()};
    Dendrix::Cli::Run(args, {out, err, false});
    return out.str();
}

std::string PeerInProcess(const fs::path& root)
{
    PeerText text{nullptr, 0, 0};
    PeerList(root.c_str(), &text);
    std::string result(text.bytes ? text.bytes : "", text.size);
    std::free(text.bytes);
    return result;
}

std::size_t FloorInProcess(const std::vector<std::string>& files)
{
    static std::vector<char> buffer;
    std::size_t total = 0;
    for (const std::string& path : files)
        total += BenchFiles::ReadInto(path.c_str(), buffer);
    return total;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum Contender { kOurs, kPeer, kFloor, kBefore, kContenders };
enum Mode { kProcess, kInProcess, kModes };
std::string g_before; // an earlier dendrix-cli, or empty
constexpr int kSteps = static_cast<int>(kContenders) * static_cast<int>(kModes);

struct Case
{
    std::string label;
    fs::path root;
    int runsPerRound;                 // more for the short cases, for a steadier median
    Contender reference;              // what the aim is measured against
    const char* aim;                  // as filed
    bool floor;                       // whether the floor is run (nothing to read: no)
    std::string floorList;            // the files the listing reads, for read_floor
    std::vector<std::string> files;   // the same, for the floor in process
    std::vector<double> wall[kContenders][kModes], cpu[kContenders][kModes];
    std::vector<double> peakMb[kContenders]; // as programs, through peak_memory
};

// The program's command line for a contender.
std::vector<std::string> Command(const Case& c, Contender who)
{
    switch (who) {
    case kOurs:
        return {DENDRIX_CLI, "list", "--root", c.root.string()};
    case kPeer:
        return {DENDRIX_PEER_PROGRAM, c.root.string()};
    case kBefore:
        return {g_before, "list", "--root", c.root.string()};
    default:
        return {DENDRIX_FLOOR_PROGRAM, c.floorList};
    }
}

void Measure(Case& c, Contender who, Mode mode)
{
    Sample sample;
    if (mode == kProcess) {
        sample = RunProgram(Command(c, who));
    } else {
        sample = InProcess([&] {
            switch (who) {
            case kOurs:
                OursInProcess(c.root);
                break;
            case kPeer:
                PeerInProcess(c.root);
                break;
            default:
                FloorInProcess(c.files);
            }
        });
    }
    c.wall[who][mode].push_back(sample.wall);
    c.cpu[who][mode].push_back(sample.cpu);
}

void MeasurePeaks(Case& c, int runs)
{
    for (int run = 0; run < runs; ++run) {
        for (int who = 0; who < kContenders; ++who) {
            if ((who == kFloor && !c.floor) || (who == kBefore && g_before.empty()))
                continue;
            std::vector<std::string> argv = Command(c, static_cast<Contender>(who));
            argv.insert(argv.begin(), DENDRIX_PEAK_PROGRAM);
            c.peakMb[who].push_back(std::atof(Output(argv).c_str()) / 1024.0);
        }
    }
}

// The first line where two listings differ, for the warning.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    std::istringstream x(a), y(b);
    std::string lx, ly;
    for (int line = 1;; ++line) {
        const bool gx = static_cast<bool>(std::getline(x, lx));
        const bool gy = static_cast<bool>(std::getline(y, ly));
        if (!gx && !gy)
            return "none";
        if (lx != ly || gx != gy)
            return "line " + std::to_string(line) + ": \"" + (gx ? lx : "") + "\" / \"" +
                   (gy ? ly : "") + "\"";
    }
}

// Ours and the peer must list the same: as programs and in the process.
void Check(const Case& c)
{
    const std::string ours = Output({DENDRIX_CLI, "list", "--root", c.root.string()});
    const std::string peer = Output({DENDRIX_PEER_PROGRAM, c.root.string()});
    const bool beforeDiffers =
        !g_before.empty() && Output({g_before, "list", "--root", c.root.string()}) != ours;
    if (ours != peer || beforeDiffers || OursInProcess(c.root) != ours ||
        PeerInProcess(c.root) != peer) {
        std::fprintf(stderr, "%s: the listings differ (%s)\n", c.label.c_str(),
                     FirstDifference(ours, peer).c_str());
        std::exit(1);
    }
}

Case MakeCase(std::string label, const fs::path& root, int runsPerRound, Contender reference,
              const char* aim)
{
    Case c{std::move(label), root, runsPerRound, reference, aim, false, {}, {}, {}, {}, {}};
    c.files = LibplistPeer::FilesRead(root);
    c.floor = !c.files.empty();
    c.floorList = root.string() + ".files";
    std::ofstream list(c.floorList);
    for (const std::string& file : c.files)
        list << file << '\n';
    return c;
}

void PrintCases(const std::vector<Case>& cases, int repeats)
{
    std::printf("\n%-28s %-16s %9s %9s %9s %7s %7s %10s %8s  %s\n", "case", "measure", "ours ms",
                "peer ms", "floor ms", "/peer", "/floor", "before ms", "b/ref", "aim (as filed)");
    const char* measures[] = {"process", "process cpu", "in process", "in process cpu"};
    for (const Case& c : cases) {
        for (int m = 0; m < 4; ++m) {
            const Mode mode = m < 2 ? kProcess : kInProcess;
            const bool cpu = m % 2 == 1;
            double ms[kContenders];
            for (int who = 0; who < kContenders; ++who)
                ms[who] = 1e3 * Median(cpu ? c.cpu[who][mode] : c.wall[who][mode]);
            char floorText[16] = "-", floorRatio[16] = "-";
            if (c.floor) {
                std::snprintf(floorText, sizeof floorText, "%.2f", ms[kFloor]);
                std::snprintf(floorRatio, sizeof floorRatio, "%.2f", ms[kOurs] / ms[kFloor]);
            }
            char beforeText[16] = "-", beforeRatio[16] = "-";
            if (mode == kProcess && !g_before.empty() && (c.reference != kFloor || c.floor)) {
                std::snprintf(beforeText, sizeof beforeText, "%.2f", ms[kBefore]);
                std::snprintf(beforeRatio, sizeof beforeRatio, "%.2f",
                              ms[kBefore] / ms[c.reference]);
            }
            std::printf("%-28s %-16s %9.2f %9.2f %9s %7.2f %7s %10s %8s  %s\n",
                        m == 0 ? c.label.c_str() : "", measures[m], ms[kOurs], ms[kPeer],
                        floorText, ms[kOurs] / ms[kPeer], floorRatio, beforeText, beforeRatio,
                        m == 0 ? c.aim : (m == 2 && c.reference == kFloor ? "<= 1.2 x the floor" : ""));
        }
    }
    std::printf("\n%-28s %9s %9s %9s %7s %10s %7s\n", "peak memory (as programs)", "ours MB",
                "peer MB", "floor MB", "/peer", "before MB", "b/peer");
    for (const Case& c : cases) {
        double mb[kContenders];
        for (int who = 0; who < kContenders; ++who)
            mb[who] = Median(c.peakMb[who]);
        char floorText[16] = "-", beforeText[16] = "-", beforeRatio[16] = "-";
        if (c.floor)
            std::snprintf(floorText, sizeof floorText, "%.1f", mb[kFloor]);
        if (!g_before.empty()) {
            std::snprintf(beforeText, sizeof beforeText, "%.1f", mb[kBefore]);
            std::snprintf(beforeRatio, sizeof beforeRatio, "%.2f", mb[kBefore] / mb[kPeer]);
        }
        std::printf("%-28s %9.1f %9.1f %9s %7.2f %10s %7s\n", c.label.c_str(), mb[kOurs], mb[kPeer],
                    floorText, mb[kOurs] / mb[kPeer], beforeText, beforeRatio);
    }
    std::printf("median of %d rounds (times the runs per round); ratio = ours / peer or floor, "
                "below 1: faster; b/ref = before / the aim's reference\n",
                repeats);
}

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
            const std::string text = graph->ReadGraphText().value_or(std::string());
            const fs::path file = folder / ("g" + std::to_string(files.size()) + ".gv");
            std::ofstream(file, std::ios::binary) << text;
            files.push_back(file.string());
        }
    }
    return files;
}

// export-all --format png beside one "dot -Tpng -O" over the same texts.
void CompareExport(const fs::path& small, int repeats)
{
    const fs::path scratch = fs::path(DENDRIX_BENCH_DATA) / "scratch";
    fs::remove_all(scratch);
    fs::create_directories(scratch / "dot");
    const std::vector<std::string> dotFiles = WriteDotTexts(small, scratch / "dot");
    std::vector<std::string> dot = {DENDRIX_DOT_PROGRAM, "-Tpng", "-O"};
    dot.insert(dot.end(), dotFiles.begin(), dotFiles.end());
    const std::vector<std::string> exportAll = {DENDRIX_CLI, "export-all", "--format", "png",
                                                "--root", small.string(), "-o",
                                                (scratch / "out").string()};
    std::vector<double> oursWall, oursCpu, dotWall, dotCpu;
    for (int i = 0; i < std::max(1, repeats / 2); ++i) {
        fs::remove_all(scratch / "out");
        const Sample ours = RunProgram(exportAll);
        const Sample peer = RunProgram(dot);
        oursWall.push_back(ours.wall);
        oursCpu.push_back(ours.cpu);
        dotWall.push_back(peer.wall);
        dotCpu.push_back(peer.cpu);
    }
    fs::remove_all(scratch);
    std::printf("\n%-44s %10s %10s %8s\n", "task", "ours s", "dot s", "ratio");
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "export-all png 10x200 / dot -Tpng -O",
                Median(oursWall), Median(dotWall), Median(oursWall) / Median(dotWall));
    std::printf("%-44s %10.3f %10.3f %8.2f\n", "  the same, processor time (user + system)",
                Median(oursCpu), Median(dotCpu), Median(oursCpu) / Median(dotCpu));
    std::printf("%zu graphs exported\n", dotFiles.size());
}

} // namespace

int main(int argc, char** argv)
{
    int repeats = 7;
    bool exportToo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "export") == 0)
            exportToo = true;
        else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
            g_before = argv[++i];
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }
    const fs::path empty = fs::path(DENDRIX_BENCH_DATA) / "empty";
    fs::create_directories(empty);
    const fs::path small = Generate("10x200-binary", 10, 200, 0);
    std::vector<Case> cases;
    cases.push_back(MakeCase("list 5x5000+20000 xml",
                             Generate("5x5000+20000-xml", 5, 5000, 20000, "records", "xml"), 1,
                             kPeer, "<= 0.9 x the peer"));
    cases.push_back(MakeCase("list 5x5000+20000 binary",
                             Generate("5x5000+20000-binary", 5, 5000, 20000), 1, kFloor,
                             "<= 1.4 x the floor"));
    cases.push_back(MakeCase("list 10x200 binary", small, 3, kPeer, "<= 1.0 x the peer"));
    cases.push_back(MakeCase("list, empty root", empty, 15, kPeer, "<= 2 ms (peer 1.2 ms)"));
    for (const Case& c : cases)
        Check(c);

    // Round after round, every case and contender in turn; every other round
    // in the opposite order, so that neither side always runs first.
    for (int round = 0; round < repeats; ++round) {
        for (Case& c : cases) {
            for (int run = 0; run < c.runsPerRound; ++run) {
                for (int step = 0; step < kSteps; ++step) {
                    const int k = round % 2 == 0 ? step : kSteps - 1 - step;
                    const auto who = static_cast<Contender>(k % kContenders);
                    const auto mode = static_cast<Mode>(k / kContenders);
                    if ((who != kFloor || c.floor) &&
                        (who != kBefore || (mode == kProcess && !g_before.empty())))
                        Measure(c, who, mode);
                }
            }
        }
        std::fprintf(stderr, "round %d of %d\n", round + 1, repeats);
    }
    for (Case& c : cases)
        MeasurePeaks(c, 3);
    PrintCases(cases, repeats);
    if (exportToo)
        CompareExport(small, repeats);
    return 0;
}
