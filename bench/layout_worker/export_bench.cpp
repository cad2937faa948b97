// dendrix-cli export-all beside one "dot -Tpng -O" over the same graphs.
#include "bench_support.h"

namespace LayoutBench
{

// Label words for the generated graphs; word() picks one by the engine's output modulo the array's
// size, so adding or reordering words changes every generated text.
const char* const kWords[] = {"parse", "load",  "draw",  "scan",  "merge", "split",
                              "sort",  "index", "fetch", "store", "print", "check",
                              "build", "close", "open",  "write", "queue", "reply"};

// A small graph of one of five kinds an app would keep: a call tree, a
// state machine, clusters, records and an undirected network; 5 to 30
// nodes, ASCII, different for every `index`.
std::string SmallGraph(int index)
{
    // The seed depends on index alone, so a given index yields the same DOT text on every run and
    // in every process.
    std::mt19937 random(static_cast<unsigned>(index) * 7919u + 17u);
    // pick returns an integer in [low, high], both ends included, from the engine's output modulo
    // the range's size; callers keep high >= low, e.g. pick(5, 30) spans 26 values.
    auto pick = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
    auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
    const int nodes = pick(5, 30);
    // A third of the node count, rounded down, is the number of extra edges added on top of each
    // kind's base shape: 17 nodes give 5.
    const int extra = nodes / 3;
    std::ostringstream dot;
    // The kind follows index % 5, so consecutive indices cycle through all five kinds; over the
    // 160 indices of ExportAll each kind appears 32 times.
    switch (index % 5) {
    case 0:
        dot << "digraph calls" << index << " {\n  node [shape=box, fontname=\"Helvetica\"];\n";
        for (int n = 0; n < nodes; ++n)
            dot << "  f" << n << " [label=\"" << word() << "_" << n << "()\"];\n";
        // Each node after the first gets one parent with a smaller number, so the solid edges form
        // a tree rooted at f0.
        for (int n = 1; n < nodes; ++n)
            dot << "  f" << pick(0, n - 1) << " -> f" << n << ";\n";
        for (int e = 0; e < extra; ++e) {
            // a is at most nodes - 2, so pick(a + 1, nodes - 1) never has an empty range, and
            // dashed edges always point to a higher node, which keeps the graph acyclic.
            const int a = pick(0, nodes - 2);
            dot << "  f" << a << " -> f" << pick(a + 1, nodes - 1) << " [style=dashed];\n";
        }
        break;
    case 1:
        // s0 and the last state are declared while the shape is doublecircle; the following node
        // statement switches the default to circle for every later state.
        dot << "digraph states" << index << " {\n  rankdir=LR;\n"
            << "  node [shape=doublecircle]; s0; s" << nodes - 1 << ";\n"
            << "  node [shape=circle];\n";
        for (int n = 0; n + 1 < nodes; ++n)
            dot << "  s" << n << " -> s" << n + 1 << " [label=\"" << word() << "\"];\n";
        // Both ends are picked independently, so extra transitions may be self-loops or point
        // backwards along the chain.
        for (int e = 0; e < extra; ++e)
            dot << "  s" << pick(0, nodes - 1) << " -> s" << pick(0, nodes - 1) << " [label=\""
                << word() << "\"];\n";
        break;
    case 2: {
        // Node n goes to cluster n % clusters, and the edges inside a cluster join each node to
        // the next in that cluster, e.g. with 3 clusters p0 -> p3 -> p6.
        const int clusters = pick(2, 3);
        dot << "digraph parts" << index << " {\n  node [style=filled, fillcolor=white];\n";
        for (int k = 0; k < clusters; ++k) {
            dot << "  subgraph cluster_" << k << " {\n    label=\"" << word() << " " << k
                << "\";\n    style=filled;\n    color=lightgrey;\n";
            for (int n = k; n < nodes; n += clusters)
                dot << "    p" << n << " [label=\"" << word() << "\"];\n";
            for (int n = k + clusters; n < nodes; n += clusters)
                dot << "    p" << n - clusters << " -> p" << n << ";\n";
            dot << "  }\n";
        }
        // Extra edges ignore the clusters, so they may cross between clusters or be self-loops.
        for (int e = 0; e < extra; ++e)
            dot << "  p" << pick(0, nodes - 1) << " -> p" << pick(0, nodes - 1) << ";\n";
        break;
    }
    case 3:
        dot << "digraph records" << index << " {\n  rankdir=LR;\n  node [shape=record];\n";
        for (int n = 0; n < nodes; ++n)
            dot << "  r" << n << " [label=\"<f0> " << word() << "|<f1> " << n << "|<f2> " << word()
                << "\"];\n";
        // Each edge leaves the parent's f2 port and enters the child's f0 port, both ports named
        // in the record labels above.
        for (int n = 1; n < nodes; ++n)
            dot << "  r" << pick(0, n - 1) << ":f2 -> r" << n << ":f0;\n";
        break;
    default:
        // An undirected graph: edges use "--", and the tree edges carry a number from 1 to 99 as
        // their label.
        dot << "graph net" << index << " {\n  node [shape=ellipse, color=navy];\n";
        for (int n = 0; n < nodes; ++n)
            dot << "  h" << n << " [label=\"host" << n << "\"];\n";
        for (int n = 1; n < nodes; ++n)
            dot << "  h" << pick(0, n - 1) << " -- h" << n << " [label=\"" << pick(1, 99)
                << "\"];\n";
        for (int e = 0; e < extra; ++e)
            dot << "  h" << pick(0, nodes - 1) << " -- h" << pick(0, nodes - 1) << ";\n";
        break;
    }
    dot << "}\n";
    return dot.str();
}

void RunOrDie(const std::string& command)
{
    // The command runs through the shell; any nonzero status ends the whole bench with exit status
    // 1.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::size_t CountFiles(const fs::path& folder, const std::string& extension)
{
    std::size_t count = 0;
    // The extension is compared with its leading dot (".png"); the bool adds 0 or 1. A missing
    // folder makes the iterator throw.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.is_regular_file() && entry.path().extension() == extension;
    return count;
}

// The processor time (user + system) of this process and of every process
// waited for so far: its children and theirs.
double CpuSeconds()
{
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage = {};
        ::getrusage(who, &usage);
        // Children's times include only processes already waited for, so a contender's processes
        // must be reaped before the sample after its run to be counted.
        seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

void ExportAll(int repeats)
{
    constexpr int kDevices = 4;
    // 4 devices x 40 graphs give 160 graphs, and index d * 40 + g gives each its own seed.
    constexpr int kGraphs = 40;
    Scratch scratch("export");
    const fs::path root = scratch.Path() / "root";
    const fs::path dotFolder = scratch.Path() / "dot";
    const fs::path out = scratch.Path() / "out";
    const fs::path reusedOut = scratch.Path() / "reused";
    fs::create_directories(dotFolder);
    std::vector<std::string> devices, dotFiles, names, texts;
    // The set counts the distinct texts among the generated graphs, which the report prints beside
    // the total.
    std::set<std::string> distinct;
    std::size_t bytes = 0;
    for (int d = 0; d < kDevices; ++d) {
        std::vector<std::string> entries;
        for (int g = 0; g < kGraphs; ++g) {
            const int index = d * kGraphs + g;
            const std::string text = SmallGraph(index);
            char name[32];
            // For example Graph02-007: this name is the backup entry, the stem of the DOT file and
            // the stem of every contender's PNG.
            std::snprintf(name, sizeof name, "Graph%02d-%03d", d, g);
            // Odd-numbered graphs are stored as one .mdbackup and even ones as a .mdinfo/.mddata
            // pair, so each device holds 20 of each kind of record.
            entries.push_back(Entry(name, text, g % 2 == 1));
            const fs::path file = dotFolder / (std::string(name) + ".gv");
            std::ofstream(file, std::ios::binary) << text;
            // dotFiles, names and texts are filled in the same order, so index i refers to the
            // same graph in all three.
            dotFiles.push_back(file.string());
            names.push_back(name);
            texts.push_back(text);
            distinct.insert(text);
            bytes += text.size();
        }
        char folder[16];
        std::snprintf(folder, sizeof folder, "device%02d", d);
        devices.push_back(Device(folder, "Phone " + std::to_string(d), entries));
    }
    // The backup is generated once; every contender reads the same root and the same texts.
    WriteBackup(root, devices);

    // The command has no --jobs option; each export-all contender appends its own.
    const std::string cli = Quoted(DENDRIX_CLI) + " export-all --format png --root " +
                            Quoted(root.string()) + " -o " + Quoted(out.string());
    // One dot process over all 160 files; -O writes each picture beside its input as NAME.gv.png,
    // which removePngs and the dot contender's count both rely on.
    std::string dot = Quoted(DENDRIX_DOT_PROGRAM) + " -Tpng -O";
    for (const std::string& file : dotFiles)
        dot += " " + Quoted(file);

    struct Contender
    {
        std::string name;
        std::function<void()> run;
        std::function<std::size_t()> written;
        std::vector<double> wall, cpu;
    };
    std::vector<Contender> contenders;
    auto removePngs = [&] {
        for (const std::string& file : dotFiles)
            fs::remove(file + ".png");
    };
    // --jobs 2 is added first, so contenders.front() is the one the aim line at the end reports
    // on; jobs is captured by value because the loop variable ends with the loop.
    for (const int jobs : {2, 1})
        contenders.push_back({"export-all --jobs " + std::to_string(jobs),
                              [&, jobs] {
                                  // The output folder is removed before each run, so the count
                                  // after a run reflects only that run.
                                  fs::remove_all(out);
                                  RunOrDie(cli + " --jobs " + std::to_string(jobs));
                              },
                              [&] { return CountFiles(out, ".png"); },
                              {},
                              {}});
    contenders.push_back(
        {"jobs on 1 reused worker",
         [&] {
             fs::remove_all(reusedOut);
             fs::create_directories(reusedOut);
             // Destroyed inside the run: its worker is
             // reaped, so its processor time is counted.
             LayoutClient client(Dendrix::Layout::DefaultSettings(0));
             // The jobs run one after another on one client; a job that does not end Done leaves
             // no PNG, which the warm-up count then reports.
             for (std::size_t i = 0; i < texts.size(); ++i) {
                 const JobResult result =
                     client.Run(JobRequest{JobKind::Export, "png", names[i], texts[i]});
                 if (result.status == JobStatus::Done)
                     Dendrix::WriteFileAtomically(reusedOut / (names[i] + ".png"), result.payload);
             }
         },
         [&] { return CountFiles(reusedOut, ".png"); },
         {},
         {}});
    // dot is added last: contenders.back() is the baseline of both ratio columns.
    contenders.push_back({"dot -Tpng -O",
                          [&] {
                              removePngs();
                              RunOrDie(dot);
                          },
                          [&] { return CountFiles(dotFolder, ".png"); },
                          {},
                          {}});

    // One unmeasured run each: disk caches, and a check that all are made.
    for (Contender& c : contenders) {
        // A warm-up run whose times are not recorded.
        c.run();
        const std::size_t made = c.written();
        // A shortfall only warns; the timed runs still go ahead.
        if (made != dotFiles.size())
            std::fprintf(stderr, "warning: %s wrote %zu of %zu PNG files\n", c.name.c_str(), made,
                         dotFiles.size());
    }
    const std::string loadBefore = LoadAverage();
    for (int round = 0; round < repeats; ++round) {
        for (std::size_t step = 0; step < contenders.size(); ++step) {
            // Round r starts at contender r % 4, so each contender takes each place in the order:
            // round 1 runs --jobs 1, the reused worker, dot, then --jobs 2.
            Contender& c = contenders[(step + std::size_t(round)) % contenders.size()];
            // The sample includes this process's own time, which covers the reused-worker
            // contender's client, plus the children reaped during the run.
            const double cpuBefore = CpuSeconds();
            const auto start = Clock::now();
            c.run();
            // Wall time here is in seconds, not in milliseconds as Ms would give.
            c.wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            c.cpu.push_back(CpuSeconds() - cpuBefore);
        }
    }

    const double dotWall = Median(contenders.back().wall);
    const double dotCpu = Median(contenders.back().cpu);
    std::printf("\nexport-all --format png over %d devices x %d graphs (%zu distinct DOT texts, "
                "5-30 nodes, %zu bytes in all) beside one dot -Tpng -O over the same files; "
                "%d interleaved runs, %u processors; load average %s before, %s after\n",
                kDevices, kGraphs, distinct.size(), bytes, repeats,
                std::thread::hardware_concurrency(), loadBefore.c_str(), LoadAverage().c_str());
    std::printf("  %-24s %10s %10s %12s %10s\n", "", "wall s", "ours/dot", "cpu s (u+s)",
                "ours/dot");
    for (const Contender& c : contenders) {
        const double wall = Median(c.wall), cpu = Median(c.cpu);
        std::printf("  %-24s %10.3f %10.2f %12.3f %10.2f\n", c.name.c_str(), wall, wall / dotWall,
                    cpu, cpu / dotCpu);
    }
    // A ratio to aim below 1 meets the aim: a wall ratio of 0.36 prints 0.80.
    std::printf("  aim: export-all --jobs 2 / dot <= 0.45 (wall); ratio to aim %.2f\n",
                Median(contenders.front().wall) / dotWall / 0.45);
}

} // namespace LayoutBench
