// Window speed against the aims of the window's design: the first painted
// window over 50 devices x 100 graphs (aim: half a second, warm caches), and
// scrolling frames, full repaints of a 1280 x 800 viewport, over a picture
// of about 10,000 x 9,000 pixels at 25 %, 100 % and 400 % (aim: the worst
// frame under 16 ms, one frame at 60 Hz), replaying only what the frame
// exposes beside replaying everything.
//   shell_bench [REPEATS] [window] [scroll] [--cpu]
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// A layered graph of 2,000 nodes whose drawing is about 10,000 by 9,000
// points (one pixel per point at its own size), fixed seed: each node has an
// edge to a node 18 to 21 further on, some dashed, bold or labelled, and
// every seventh node is filled.
std::string LargeGraph()
{
    std::mt19937 random(42);
    std::ostringstream dot;
    dot << "digraph large {\n";
    const int nodes = 2000;
    for (int n = 0; n < nodes; ++n) {
        dot << "  n" << n << " [label=\"node " << n << "\"";
        if (n % 7 == 0)
            dot << " style=filled fillcolor=lightblue";
        dot << "];\n";
    }
    for (int a = 0; a < nodes; ++a) {
        const int b = a + 18 + int(random() % 4);
        if (b >= nodes)
            continue;
        dot << "  n" << a << " -> n" << b;
        switch (a % 11) {
        case 3:
            dot << " [style=dashed]";
            break;
        case 5:
            dot << " [penwidth=3]";
            break;
        case 8:
            dot << " [label=\"e" << a << "\"]";
            break;
        default:
            break;
        }
        dot << ";\n";
    }
    dot << "}\n";
    return dot.str();
}

// The picture as the window gets it: recorded by the renderer, sent as bytes
// and read back (which works out the operations' bounds).
std::unique_ptr<Gdiplus::Metafile> LargePicture(double& boundsMs)
{
    std::string error;
    const std::string text = LargeGraph();
    Dendrix::GraphPtr graph = Dendrix::ReadGraph(std::string_view(text), error);
    if (!graph || !Dendrix::LayoutGraph(graph.get(), error)) {
        std::fprintf(stderr, "large graph: %s\n", error.c_str());
        return nullptr;
    }
    QString why;
    auto recorded = Dendrix::CDendrixView::RenderPicture(graph.get(), why);
    if (!recorded) {
        std::fprintf(stderr, "large graph: %s\n", why.toLocal8Bit().constData());
        return nullptr;
    }
    const QByteArray bytes = recorded->Serialize();
    auto picture = Gdiplus::Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
    // The bounds alone, once more on a copy without them.
    auto again = Gdiplus::Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
    again->Append(Gdiplus::DrawOp{});
    const auto start = Clock::now();
    again->Bounds();
    boundsMs = Ms(Clock::now() - start);
    return picture;
}

// The processor time this thread has used, in milliseconds: what a paint
// costs whatever share of the processors other programs take meanwhile.
double ThreadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Which clock frames are timed with: the wall clock, or with --cpu this
// thread's processor time.
bool cpuClock = false;

double Now()
{
    return cpuClock ? ThreadMs() : Ms(Clock::now().time_since_epoch());
}

// One replay of the viewport's area at the view's transform, into an image
// of the viewport's size and format, as a paint event makes it.
double Frame(const Gdiplus::Metafile& picture, const QTransform& transform, QImage& target,
             bool culled)
{
    const double start = Now();
    QPainter painter(&target);
    const QRect area = target.rect();
    painter.fillRect(area, Qt::white);
    painter.setTransform(transform);
    if (culled)
        picture.PlayExposed(painter, QRectF(area));
    else
        picture.Play(painter);
    painter.end();
    return Now() - start;
}

struct Times
{
    double median = 0, worst = 0, worstBest = 0;
};

// Per frame, its three paints.
Times Summary(const std::vector<std::vector<double>>& frames)
{
    std::vector<double> all, best;
    for (const std::vector<double>& paints : frames) {
        all.insert(all.end(), paints.begin(), paints.end());
        best.push_back(*std::min_element(paints.begin(), paints.end()));
    }
    return {Median(all), *std::max_element(all.begin(), all.end()),
            *std::max_element(best.begin(), best.end())};
}

// Scroll frames over the large picture at 1280 x 800 at several zooms: each
// frame moves the view by seven line steps down and three across (wrapping)
// and paints the whole viewport, the worst case of a scroll (a drag of the
// scroll bar's slider; a line step paints only the strip that comes in).
// Timed three ways: the culled replay and the full one onto an image the
// viewport's size, and the view's own synchronous repaint. Each frame is
// painted three times: "worst" is the slowest single paint, "worst of
// best" the slowest frame's fastest paint, its own cost without the time
// other processes took from it on a shared machine.
void ScrollFrames(int repeats)
{
    double boundsMs = 0;
    auto picture = LargePicture(boundsMs);
    if (!picture)
        return;
    const QSize size(picture->Width(), picture->Height());
    const std::size_t operations = picture->Operations().size();
    std::printf("large picture: %dx%d px, %zu operations, bounds worked out in %.1f ms\n",
                size.width(), size.height(), operations, boundsMs);
    Dendrix::CDendrixView view;
    view.resize(1280, 800);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.SetPicture(std::move(picture));
    QCoreApplication::processEvents();
    const Gdiplus::Metafile& shown = *view.Picture();
    QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    std::printf("scroll frames, 1280x800 view (viewport %dx%d), %d frames per zoom, %s:\n",
                target.width(), target.height(), 60 * repeats,
                cpuClock ? "processor time of the painting thread" : "wall-clock time");
    for (const double zoom : {0.25, 1.0, 4.0}) {
        view.SetZoom(zoom);
        view.horizontalScrollBar()->setValue(0);
        view.verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        std::vector<std::vector<double>> culled, full, repaint;
        const int frames = 60 * repeats;
        for (int i = 0; i < frames; ++i) {
            QScrollBar* v = view.verticalScrollBar();
            QScrollBar* h = view.horizontalScrollBar();
            v->setValue((v->value() + v->singleStep() * 7) % (v->maximum() + 1));
            h->setValue((h->value() + h->singleStep() * 3) % (h->maximum() + 1));
            QCoreApplication::processEvents();
            const QTransform transform = view.PictureToViewportTransform();
            culled.emplace_back();
            full.emplace_back();
            repaint.emplace_back();
            for (int paint = 0; paint < 3; ++paint) {
                culled.back().push_back(Frame(shown, transform, target, true));
                full.back().push_back(Frame(shown, transform, target, false));
                const double start = Now();
                view.viewport()->repaint();
                repaint.back().push_back(Now() - start);
            }
        }
        const Times c = Summary(culled), f = Summary(full), r = Summary(repaint);
        std::printf("  zoom %3.0f %%: culled median %5.2f worst %5.2f worst of best %5.2f ms | "
                    "full median %6.2f worst %6.2f worst of best %6.2f ms | full/culled median "
                    "%5.1fx worst of best %5.1fx | view repaint median %5.2f worst %5.2f worst "
                    "of best %5.2f ms | aim < 16 ms: culled worst of best/16 = %.2f\n",
                    zoom * 100, c.median, c.worst, c.worstBest, f.median, f.worst, f.worstBest,
                    f.median / c.median, f.worstBest / c.worstBest, r.median, r.worst,
                    r.worstBest, c.worstBest / 16.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // After the repeats, the parts to run ("window", "scroll"; all by
    // default), and --cpu to time scroll frames by processor time.
    bool some = false;
    for (int i = 2; i < argc; ++i) {
        cpuClock = cpuClock || std::string(argv[i]) == "--cpu";
        some = some || std::string(argv[i]) != "--cpu";
    }
    const auto wanted = [&](const char* part) {
        for (int i = 2; i < argc; ++i)
            if (std::string(argv[i]) == part)
                return true;
        return !some;
    };
    if (wanted("window"))
        FirstWindow(repeats);
    if (wanted("scroll"))
        ScrollFrames(repeats);
    return 0;
}
