// The UI thread's longest gap while the window lays out a slow graph.
#include "bench_support.h"

namespace LayoutBench
{

// The layout test's slow graph: `nodes` nodes, two random edges each.
std::string SlowGraph(int nodes)
{
    std::string text = "digraph slow {\n";
    unsigned state = 12345;
    for (int i = 0; i < nodes; ++i)
        for (int e = 0; e < 2; ++e) {
            state = state * 1103515245u + 12345u;
            text += "n" + std::to_string(i) + " -> n" +
                    std::to_string(((state >> 16) & 0x7fff) % unsigned(nodes)) + ";\n";
        }
    return text + "}\n";
}

// The seconds a parse + layout + picture of `text` takes in a forked copy of
// this program, which is stopped after `limit` seconds (null then).
std::optional<double> BoundedInProcessSeconds(const std::string& text, unsigned limit)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return std::nullopt;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ::alarm(limit);
        double ms = 0;
        const bool drawn = InProcess(text, ms);
        const double seconds = drawn ? ms / 1000.0 : -1.0;
        (void)!::write(ends[1], &seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(ends[1]);
    double seconds = -1;
    ssize_t got = -1;
    do
        got = ::read(ends[0], &seconds, sizeof seconds);
    while (got < 0 && errno == EINTR);
    ::close(ends[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (got != sizeof seconds || seconds < 0)
        return std::nullopt;
    return seconds;
}

struct StallRun
{
    std::vector<double> gaps; // ms between consecutive ticks of the timer
    bool laidOutThroughout = false;
    double cancelMs = 0; // from CancelLayout to the frame handling the end
};

// Ticks a 5 ms timer for `spanMs`; meanwhile, when `slow` is given, selects
// it after 100 ms and cancels its layout `layoutMs` later, then keeps
// ticking 250 ms past the job's end.
StallRun MeasureGaps(CMainFrame& frame, QTreeWidgetItem* slow, int layoutMs, int spanMs)
{
    StallRun run;
    std::vector<Clock::time_point> ticks;
    ticks.reserve(8192);
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] { ticks.push_back(Clock::now()); });
    Clock::time_point cancelled;
    const auto connection =
        QObject::connect(&frame.Layouts(), &Dendrix::LayoutRunner::Finished, &loop, [&] {
            run.cancelMs = Ms(Clock::now() - cancelled);
            QTimer::singleShot(250, &loop, &QEventLoop::quit);
        });
    if (slow != nullptr) {
        QTimer::singleShot(100, &loop, [&] { frame.Tree()->setCurrentItem(slow); });
        QTimer::singleShot(100 + layoutMs, &loop, [&] {
            run.laidOutThroughout = frame.IsLayingOut();
            cancelled = Clock::now();
            frame.CancelLayout();
        });
        QTimer::singleShot(100 + layoutMs + 15000, &loop, &QEventLoop::quit); // never hang
    } else {
        QTimer::singleShot(spanMs, &loop, &QEventLoop::quit);
    }
    ticker.start();
    loop.exec();
    ticker.stop();
    QObject::disconnect(connection);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        run.gaps.push_back(Ms(ticks[i] - ticks[i - 1]));
    return run;
}

void UiStall(int runs)
{
    constexpr int kNodes = 300;
    constexpr int kLayoutMs = 4000;
    constexpr unsigned kLimitSeconds = 60;
    const std::string slow = SlowGraph(kNodes);

    // Before the window exists, so that the forked copy has no other thread
    // to have left a lock held.
    const std::optional<double> inProcessHalf =
        BoundedInProcessSeconds(SlowGraph(150), kLimitSeconds);
    const std::optional<double> inProcessFull = BoundedInProcessSeconds(slow, kLimitSeconds);

    Scratch scratch("stall");
    const fs::path root = scratch.Path() / "root";
    WriteBackup(root, {Device("dev", "Phone",
                              {Entry("slow", slow), Entry("good", "digraph good { a -> b; }")})});
    std::unique_ptr<CMainFrame> frame = ShownFrame(root);
    QTreeWidgetItem* slowItem = FindItem(*frame, "slow");
    QTreeWidgetItem* goodItem = FindItem(*frame, "good");
    bool shown = false;
    SelectAndWait(*frame, goodItem, shown);
    QTest::qWait(500); // the spare gets warm

    const std::string loadBefore = LoadAverage();
    const StallRun idle = MeasureGaps(*frame, nullptr, 0, 2000);
    std::vector<StallRun> measured;
    for (int i = 0; i < runs; ++i) {
        SelectAndWait(*frame, goodItem, shown); // a drawn graph, as before a selection
        QTest::qWait(500);
        measured.push_back(MeasureGaps(*frame, slowItem, kLayoutMs, 0));
    }
    frame->close();
    frame.reset();

    std::printf("\nUI thread while the window lays out a %d-node graph (%zu bytes) for %d ms, "
                "then cancels it; gaps between ticks of a 5 ms timer, %d runs; load average %s "
                "before, %s after\n",
                kNodes, slow.size(), kLayoutMs, runs, loadBefore.c_str(), LoadAverage().c_str());
    std::printf("  %-22s %7s %12s %12s %12s %14s\n", "run", "ticks", "longest ms", "p99 ms",
                "median ms", "cancel->end ms");
    auto row = [](const std::string& name, const StallRun& r) {
        std::printf("  %-22s %7zu %12.2f %12.2f %12.2f", name.c_str(), r.gaps.size() + 1,
                    r.gaps.empty() ? 0.0 : *std::max_element(r.gaps.begin(), r.gaps.end()),
                    Percentile(r.gaps, 99), Median(r.gaps));
    };
    row("idle window (floor)", idle);
    std::printf(" %14s\n", "-");
    std::vector<double> all;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        row("laying out, run " + std::to_string(i + 1), measured[i]);
        std::printf(" %14.2f%s\n", measured[i].cancelMs,
                    measured[i].laidOutThroughout ? "" : "  (the layout was not running!)");
        all.insert(all.end(), measured[i].gaps.begin(), measured[i].gaps.end());
    }
    const double longest = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    const double p99 = Percentile(all, 99);
    std::printf("  all runs: longest gap %.2f ms (aim < 50 ms: ratio to aim %.2f), p99 %.2f ms "
                "(ratio to aim %.2f)\n",
                longest, longest / 50.0, p99, p99 / 50.0);
    auto seconds = [&](const std::optional<double>& s) {
        char text[64];
        if (s)
            std::snprintf(text, sizeof text, "%.2f s", *s);
        else
            std::snprintf(text, sizeof text, "> %u s (stopped)", kLimitSeconds);
        return std::string(text);
    };
    std::printf("  for contrast, parse + layout + picture in this program (a forked copy, "
                "stopped at %u s): %d nodes %s; 150 nodes %s\n",
                kLimitSeconds, kNodes, seconds(inProcessFull).c_str(),
                seconds(inProcessHalf).c_str());
}

} // namespace LayoutBench
