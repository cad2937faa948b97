// The window on a real Wayland compositor: wayland_end_to_end.py starts
// Weston (headless, drawing in memory) and runs these cases on Qt's wayland
// platform. The frame opens, a selected graph is laid out by the worker and
// drawn, what the compositor shows holds the drawing (Weston's screenshot),
// and the frame closes with its layout workers. On any other platform the
// cases say so and are skipped.
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/layout_client.h"
#include "shell/dendrix_view.h"
#include "shell/layout_runner.h"
#include "shell_test_support.h"

#include "dendrix_testing/scratch.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <sys/types.h>
#include <vector>
#include <string>

using namespace Dendrix;

namespace
{

// A colour no window decoration, desktop or style has: the nodes' fill.
const QRgb kNodeFill = qRgb(0x12, 0xab, 0x34);
const char* const kGraph =
    "digraph onwayland { node [shape=box style=filled fillcolor=\"#12ab34\" width=1.5 "
    "height=0.8]; a -> b -> c; a -> c; }";

int CountOf(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour ? 1 : 0;
    return count;
}

// The compositor's picture of its whole output, taken by Weston's own
// screenshot client (which Weston allows when started with --debug).
QImage CompositorShot()
{
    Dendrix::Testing::TempDir folder;
    int status = -1;
    const std::string output = Dendrix::Testing::Run(
        "cd " + Dendrix::Testing::Quoted(folder.path().string()) + " && weston-screenshooter 2>&1",
        status);
    if (status != 0) {
        ADD_FAILURE() << "weston-screenshooter: " << output;
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        return QImage(QString::fromStdString(entry.path().string()))
            .convertToFormat(QImage::Format_RGB32);
    ADD_FAILURE() << "weston-screenshooter wrote no picture";
    return {};
}

TEST(WaylandWindow, OpensDrawsAGraphThroughTheCompositorAndCloses)
{
    if (QGuiApplication::platformName() != QStringLiteral("wayland"))
        GTEST_SKIP() << "runs on the wayland platform (wayland_end_to_end.py), not "
                     << QGuiApplication::platformName().toStdString();
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [{\"folder\": \"dev\", \"display_name\": \"Phone\", \"entries\": [" +
               ShellTest::Graph("boxes", kGraph) + "]}]}");
    auto frame = ShellTest::ShownFrame(root.Path());
    ASSERT_TRUE(frame);
    QTreeWidgetItem* phone = ShellTest::FindItem(frame->Tree(), QStringLiteral("Phone"));
    ASSERT_NE(phone, nullptr);
    phone->setExpanded(true);
    frame->Tree()->setCurrentItem(ShellTest::FindItem(frame->Tree(), QStringLiteral("boxes")));
    ASSERT_TRUE(frame->WaitForLayouts(60000));
    CDendrixView* view = frame->View();
    ASSERT_NE(view->Picture(), nullptr) << view->Message().toStdString();

    // The window's own pixels: the whole picture, as a replay draws it.
    const double ratio = view->devicePixelRatioF();
    // A compositor whose output is scaled gives the window its ratio.
    if (const char* expected = std::getenv("DENDRIX_EXPECTED_RATIO")) {
        EXPECT_EQ(ratio, std::atof(expected));
    }
    QImage own = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage replayed(own.size(), QImage::Format_RGB32);
    replayed.setDevicePixelRatio(ratio);
    replayed.fill(Qt::white);
    {
        QPainter painter(&replayed);
        painter.setTransform(
            ShellTest::OnWholeDevicePixels(view->PictureToViewportTransform(), ratio));
        view->Picture()->Play(painter);
    }
    const QImage expected = replayed.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(own.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            differing += own.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "at device pixel ratio " << ratio;
    const int fill = CountOf(own, kNodeFill);
    EXPECT_GT(fill, 3 * 1000) << "three boxes of about 100 by 55 pixels";

    // What the compositor shows: the same boxes, once the frame is shown.
    int shown = 0;
    for (int attempt = 0; attempt < 50 && shown < fill * 9 / 10; ++attempt) {
        QTest::qWait(100);
        shown = CountOf(CompositorShot(), kNodeFill);
    }
    EXPECT_GE(shown, fill * 9 / 10) << "the window's boxes on the compositor's output";

    // Closing the frame ends its layout workers with it.
    const std::vector<pid_t> workers = frame->Layouts().Client().WorkerIds();
    EXPECT_FALSE(workers.empty());
    frame->close();
    frame.reset();
    QCoreApplication::processEvents();
    const auto alive = [&] {
        int count = 0;
        for (const pid_t pid : workers)
            count += std::filesystem::exists("/proc/" + std::to_string(pid)) ? 1 : 0;
        return count;
    };
    for (int attempt = 0; attempt < 50 && alive() > 0; ++attempt)
        QTest::qWait(100);
    EXPECT_EQ(alive(), 0);
}

} // namespace
