// Window speed against the aims of the window's design: the first painted
// window over 50 devices x 100 graphs (aim: half a second, warm caches), and
// one scrolling frame, a full repaint of the viewport, of the largest graph
// drawn here (aim: 16 ms, one frame at 60 Hz).
//   shell_bench [REPEATS]
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A paint of the view's viewport is seen through its paint events.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void FirstWindow(int repeats)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("dendrix-shell-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const std::string command = std::string("python3 ") + DENDRIX_MAKE_BACKUP + " '" +
                                root.string() + "' --devices 50 --graphs 100 >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "the backup generator failed\n");
        return;
    }
    std::vector<double> times;
    for (int i = 0; i <= repeats; ++i) { // the first run warms the caches
        const auto start = Clock::now();
        auto frame = std::make_unique<Dendrix::CMainFrame>(root);
        PaintCounter counter;
        frame->View()->viewport()->installEventFilter(&counter);
        frame->resize(1280, 800);
        frame->show();
        while (counter.paints == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto end = Clock::now();
        if (i > 0)
            times.push_back(Ms(end - start));
        frame->close();
    }
    std::filesystem::remove_all(root);
    const double median = Median(times);
    std::printf("first painted window, 50 devices x 100 graphs: %8.1f ms  aim 500 ms  "
                "ratio %.2f\n", median, median / 500.0);
}

std::string LargeGraph()
{
    // A random DAG of 1500 nodes and 2500 edges with labels, fixed seed.
    std::mt19937 random(42);
    std::ostringstream dot;
    dot << "digraph large {\n";
    const int nodes = 1500;
    for (int n = 0; n < nodes; ++n)
        dot << "  n" << n << " [label=\"node " << n << "\"];\n";
    for (int e = 0; e < 2500; ++e) {
        const int a = int(random() % (nodes - 1));
        const int b = a + 1 + int(random() % std::min(40, nodes - 1 - a));
        dot << "  n" << a << " -> n" << b << ";\n";
    }
    dot << "}\n";
    return dot.str();
}

void ScrollFrames(int repeats)
{
    std::string error;
    const std::string text = LargeGraph();
    Dendrix::GraphPtr graph = Dendrix::ReadGraph(std::string_view(text), error);
    if (!graph || !Dendrix::LayoutGraph(graph.get(), error)) {
        std::fprintf(stderr, "large graph: %s\n", error.c_str());
        return;
    }
    QString why;
    auto picture = Dendrix::CDendrixView::RenderPicture(graph.get(), why);
    if (!picture) {
        std::fprintf(stderr, "large graph: %s\n", why.toLocal8Bit().constData());
        return;
    }
    const QSize size(picture->Width(), picture->Height());
    const std::size_t operations = picture->Operations().size();
    Dendrix::CDendrixView view;
    view.resize(1280, 800);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.SetPicture(std::move(picture));
    view.SetScrollSize(size.width(), size.height());
    QCoreApplication::processEvents();

    // Each frame scrolls by a line step down and across and repaints the
    // whole viewport synchronously.
    std::vector<double> times;
    const int frames = 60 * repeats;
    for (int i = 0; i < frames; ++i) {
        QScrollBar* v = view.verticalScrollBar();
        QScrollBar* h = view.horizontalScrollBar();
        v->setValue((v->value() + v->singleStep() * 7) % (v->maximum() + 1));
        h->setValue((h->value() + h->singleStep() * 3) % (h->maximum() + 1));
        const auto start = Clock::now();
        view.viewport()->repaint();
        times.push_back(Ms(Clock::now() - start));
    }
    const double median = Median(times);
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf("scrolling frame, %dx%d px picture, %zu operations, 1280x800 view: median "
                "%6.2f ms, worst %6.2f ms  aim 16 ms  ratio %.2f (worst %.2f)\n",
                size.width(), size.height(), operations, median, worst, median / 16.0,
                worst / 16.0);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    FirstWindow(repeats);
    ScrollFrames(repeats);
    return 0;
}
