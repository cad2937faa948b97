// Select to picture: a warm worker beside the same work in this process and
// through the window.
#include "bench_support.h"

namespace LayoutBench
{

// One graph with its timings in milliseconds for each path; once failure is set, later rounds skip
// the graph and the report prints the failure instead of medians.
struct SelectCase
{
    SelectCase(std::string n, std::string t) : name(std::move(n)), text(std::move(t)) {}
    std::string name; // also the graph's name in the window's tree
    std::string text;
    // deserialize holds the part of each worker time spent reading the picture back.
    std::vector<double> inProcess, worker, reused, deserialize, window;
    std::string failure;
};

std::vector<SelectCase> SelectCases()
{
    std::vector<SelectCase> cases;
    // The two inline graphs come first, so cases.front() is tiny-2, the graph used for the cold
    // starts and the warm-ups.
    cases.emplace_back("tiny-2", "digraph tiny { a -> b; }\n");
    cases.emplace_back("tiny-5",
                       "digraph five {\n  node [shape=box];\n  start -> parse -> check -> draw;\n"
                       "  parse -> error [label=\"bad\"];\n}\n");
    const fs::path examples = DENDRIX_GRAPHVIZ_EXAMPLES;
    for (const char* file :
         {"directed/clust4.gv", "directed/fsm.gv", "directed/hashtable.gv", "directed/states.gv",
          "directed/structs.gv", "directed/tree.gv", "directed/unix.gv", "undirected/process.gv"}) {
        const std::string text = ReadText(examples / file);
        // ReadText gives an empty string for a file it cannot open, so an empty file is skipped
        // too.
        if (text.empty()) {
            std::fprintf(stderr, "skipped %s: not readable\n", file);
            continue;
        }
        // The names come from the file stems (ex-clust4 and so on) and must differ, since FindItem
        // finds each tree item by its exact name.
        cases.emplace_back("ex-" + fs::path(file).stem().string(), text);
    }
    return cases;
}

// Parse, lay out and draw the picture here; false when any step failed.
bool InProcess(const std::string& text, double& ms)
{
    // The time covers parse, layout and drawing together, and ms is set even when a step failed.
    const auto start = Clock::now();
    std::string error;
    Dendrix::GraphPtr graph = Dendrix::ReadGraphToEnd(text, error);
    std::unique_ptr<Gdiplus::Metafile> picture;
    // Layout runs only on a parsed graph and drawing only after a layout that succeeded; the error
    // text is dropped.
    if (graph && Dendrix::LayoutGraph(graph.get(), error))
        picture = Dendrix::RenderPicture(graph.get(), error);
    ms = Ms(Clock::now() - start);
    return picture != nullptr;
}

// The same through a warm worker: the job, then the picture read back.
bool ThroughWorker(LayoutClient& client, const SelectCase& c, double& ms, double& deserializeMs,
                   std::string& why)
{
    const auto start = Clock::now();
    // A picture job with an empty format; on success the payload is the serialized metafile.
    const JobResult result = client.Run(JobRequest{JobKind::Picture, {}, c.name, c.text});
    // ran splits the job's time from the time spent reading the picture; ms holds both.
    const auto ran = Clock::now();
    std::unique_ptr<Gdiplus::Metafile> picture;
    if (result.status == JobStatus::Done)
        picture = Gdiplus::Metafile::Deserialize(result.payload.data(), result.payload.size());
    const auto end = Clock::now();
    ms = Ms(end - start);
    deserializeMs = Ms(end - ran);
    if (!picture)
        why = result.status == JobStatus::Done ? "the picture could not be read" : result.error;
    return picture != nullptr;
}

// A spare starts warming up when a job takes the previous one; this many
// milliseconds after a job's end it is surely warm.
double SpareSettleMs(double coldStartMs)
{
    // At least 300 ms: a cold start of 80 ms gives 300, one of 200 ms gives 400.
    return std::max(300.0, 2.0 * coldStartMs);
}

void SelectToPicture(int repeats)
{
    std::vector<SelectCase> cases = SelectCases();

    // One warm-up run each in the process: Graphviz's plugins, fonts, and a
    // check that every graph draws.
    for (SelectCase& c : cases) {
        double ms = 0;
        if (!InProcess(c.text, ms))
            c.failure = "no picture in the process";
    }

    // A new worker's first job: spawn, get warm, then a tiny job. The spare
    // is given at least twice that after each job to get warm again.
    std::vector<double> cold;
    for (int i = 0; i < 3; ++i) {
        // A new client in each round, destroyed at its end, so every one of the three runs starts
        // a new worker; a failure stops the bench, since no worker path could then be measured.
        LayoutClient fresh(Dendrix::Layout::DefaultSettings(0));
        double ms = 0, ignored = 0;
        std::string why;
        if (!ThroughWorker(fresh, cases.front(), ms, ignored, why)) {
            std::fprintf(stderr, "the layout worker does not run: %s\n", why.c_str());
            std::exit(1);
        }
        cold.push_back(ms);
    }
    // The spacing between timed jobs comes from the median of the three cold starts.
    const double coldMs = Median(cold);
    const auto settle = std::chrono::duration<double, std::milli>(SpareSettleMs(coldMs));

    LayoutClient client(Dendrix::Layout::DefaultSettings(1));
    client.Prepare();
    {
        double ms = 0, ignored = 0;
        std::string why;
        ThroughWorker(client, cases.front(), ms, ignored, why); // loads the worker's pages
    }
    // The end of this client's last job; each timed worker job first sleeps until settle after it,
    // so the spare started by the previous job has had time to get warm.
    auto workerEnd = Clock::now();
    // Kept after each job: with no spare wanted, Release keeps the one
    // worker, so no job here starts a process but the job's own.
    LayoutClient reusing(Dendrix::Layout::DefaultSettings(0));
    {
        double ms = 0, ignored = 0;
        std::string why;
        ThroughWorker(reusing, cases.front(), ms, ignored, why);
    }

    Scratch scratch("select");
    const fs::path root = scratch.Path() / "root";
    std::vector<std::string> entries;
    for (const SelectCase& c : cases)
        entries.push_back(Entry(c.name, "digraph{}"));
    WriteBackup(root, {Device("dev", "Phone", entries)});
    // Exact bytes (Latin-1 texts included) over the generator's placeholders.
    for (const SelectCase& c : cases)
        std::ofstream(root / "dev" / (c.name + ".mddata"), std::ios::binary) << c.text;
    // The frame is opened only after the .mddata files hold the real texts.
    std::unique_ptr<CMainFrame> frame = ShownFrame(root);
    std::vector<QTreeWidgetItem*> items;
    // Items are found in case order, so items[g] belongs to cases[g].
    for (const SelectCase& c : cases)
        items.push_back(FindItem(*frame, c.name));
    bool shown = false;
    SelectAndWait(*frame, items.back(), shown); // warm-up of the window's path
    // windowEnd spaces the window path's selections the same way workerEnd spaces the worker's
    // jobs.
    auto windowEnd = Clock::now();

    const std::string loadBefore = LoadAverage();
    enum Path { kInProcess, kWorker, kReused, kWindow, kPaths };
    for (int round = 0; round < repeats; ++round) {
        for (std::size_t g = 0; g < cases.size(); ++g) {
            SelectCase& c = cases[g];
            if (!c.failure.empty())
                continue;
            // Each path takes each place in the order in turn.
            for (int step = 0; step < kPaths; ++step) {
                // The place rotates with step, round and graph: in round 0, graph 1 starts with
                // kWorker; in round 1 it starts with kReused.
                const Path path = static_cast<Path>((step + round + int(g)) % kPaths);
                double ms = 0, deserializeMs = 0;
                std::string why;
                switch (path) {
                case kInProcess:
                    if (InProcess(c.text, ms))
                        c.inProcess.push_back(ms);
                    else
                        c.failure = "no picture in the process";
                    break;
                case kWorker:
                    // sleep_until returns at once when the time is already past, so a long gap
                    // since the last job adds no wait.
                    std::this_thread::sleep_until(workerEnd + settle);
                    if (ThroughWorker(client, c, ms, deserializeMs, why)) {
                        c.worker.push_back(ms);
                        c.deserialize.push_back(deserializeMs);
                    } else {
                        c.failure = "worker: " + why;
                    }
                    // Updated after a failed job too, so the next wait counts from this job's end.
                    workerEnd = Clock::now();
                    break;
                case kReused:
                    // No settle wait: this client starts no spare that would need time to get
                    // warm.
                    if (ThroughWorker(reusing, c, ms, deserializeMs, why))
                        c.reused.push_back(ms);
                    else
                        c.failure = "reused worker: " + why;
                    break;
                case kWindow:
                    std::this_thread::sleep_until(windowEnd + settle);
                    // A time is kept only if a picture was shown; a 30-second timeout or an empty
                    // view fails the case with the view's message.
                    ms = SelectAndWait(*frame, items[g], shown);
                    if (shown)
                        c.window.push_back(ms);
                    else
                        c.failure =
                            "window: no picture shown; " + frame->View()->Message().toStdString();
                    windowEnd = Clock::now();
                    break;
                // Never chosen, since the modulo keeps the path below kPaths; the case only
                // completes the switch.
                case kPaths:
                    break;
                }
            }
        }
    }
    // The window is closed and destroyed before the report is printed.
    frame->close();
    frame.reset();

    std::printf("\nselect to picture: %zu graphs, %d runs of each path per graph, interleaved; "
                "the spare is given %.0f ms after each job to get warm; load average %s "
                "before, %s after\n",
                cases.size(), repeats, settle.count(), loadBefore.c_str(), LoadAverage().c_str());
    std::printf("  a new worker's first job (spawn + warm-up + tiny-2): %.1f ms (median of 3)\n",
                coldMs);
    std::printf("  worker ms: Run (a new spare starts beside it) + Deserialize, of which deser. "
                "ms; reused ms: the same on a worker kept and reused, no spare\n");
    std::printf("  %-18s %10s %10s %10s %10s %10s %9s %9s\n", "graph (bytes)", "in-proc ms",
                "worker ms", "deser. ms", "reused ms", "window ms", "wrk/in-p", "win/in-p");
    std::vector<double> allIn, allWorker, allReused, allDeserialize, allWindow;
    for (const SelectCase& c : cases) {
        const std::string label = c.name + " (" + std::to_string(c.text.size()) + ")";
        // A failed graph prints only its failure and adds nothing to the pooled medians below.
        if (!c.failure.empty()) {
            std::printf("  %-18s failed: %s\n", label.c_str(), c.failure.c_str());
            continue;
        }
        const double in = Median(c.inProcess), worker = Median(c.worker), window = Median(c.window);
        std::printf("  %-18s %10.2f %10.2f %10.2f %10.2f %10.2f %9.1f %9.1f\n", label.c_str(), in,
                    worker, Median(c.deserialize), Median(c.reused), window, worker / in,
                    window / in);
        // The "all" row takes the median over every run of every graph that did not fail, not a
        // median of the per-graph medians.
        allIn.insert(allIn.end(), c.inProcess.begin(), c.inProcess.end());
        allWorker.insert(allWorker.end(), c.worker.begin(), c.worker.end());
        allReused.insert(allReused.end(), c.reused.begin(), c.reused.end());
        allDeserialize.insert(allDeserialize.end(), c.deserialize.begin(), c.deserialize.end());
        allWindow.insert(allWindow.end(), c.window.begin(), c.window.end());
    }
    const double in = Median(allIn), worker = Median(allWorker), window = Median(allWindow);
    std::printf("  %-18s %10.2f %10.2f %10.2f %10.2f %10.2f %9.1f %9.1f\n", "all (median)", in,
                worker, Median(allDeserialize), Median(allReused), window, worker / in,
                window / in);
    // Ratios to aim below 1 meet the aims: worker / in-process 1.04 prints 0.80, and a worker
    // median of 20 ms prints 0.40.
    std::printf("  worker / in-process %.2f (aim <= 1.30: ratio to aim %.2f); worker median "
                "%.2f ms (aim < 50 ms: ratio to aim %.2f); reused / in-process %.2f\n",
                worker / in, worker / in / 1.3, worker, worker / 50.0, Median(allReused) / in);
}

} // namespace LayoutBench
