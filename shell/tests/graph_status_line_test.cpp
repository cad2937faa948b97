// The status line's words, in the user's locale.
#include "gdiplus_plugin/gdiplus.h"
#include "shell/graph_status_line.h"
#include "shell/main_frame.h"
#include "shell_test_support.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace
{
using namespace std::chrono_literals;
using Dendrix::DescribePicture;
using Dendrix::PictureFacts;

// Puts a default locale in place for one test and the old one back after.
class DefaultLocale
{
public:
    // A QLocale member that is default-constructed is built before this body runs, so m_old
    // already holds the default that was in force. Only then is the new default set.
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // This restores the earlier default, so a test that fails halfway still leaves later tests in
    // the locale they expect.
    ~DefaultLocale() { QLocale::setDefault(m_old); }

private:
    // QLocale() copies the current default locale, so this member holds whatever default was set
    // before this object was made.
    QLocale m_old;
};

// DescribePicture is called straight on fixed facts, with no widget. Each case pairs a locale and
// the facts with the exact line expected.
TEST(GraphStatusLine, SaysCountsSizeZoomAndLayoutTimeInTheUsersLocale)
{
    struct Case
    {
        QLocale locale;
        PictureFacts facts;
        const char* text;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Traces from the expected texts: 0.0512 gives 5.12 %, shown as 5 %; 1/1.25/1.25 = 0.64 gives
    // 64 %. 1234 µs shows as 1 ms and 999 ms stays in ms, while 1000 ms is shown as 1.00 s. German
    // swaps the separators, so 9790 becomes 9.790 and 2.41 becomes 2,41.
    const Case cases[] = {
        {english, {2000, 3915, {9790, 8352}, 0.25, 2410ms},
         "2,000 nodes, 3,915 edges   9,790 \u00d7 8,352 px   25 %   laid out in 2.41 s"},
        {german, {2000, 3915, {9790, 8352}, 0.25, 2410ms},
         "2.000 nodes, 3.915 edges   9.790 \u00d7 8.352 px   25 %   laid out in 2,41 s"},
        // One of each is singular; short layouts in whole milliseconds.
        {english, {1, 1, {62, 44}, 1.0, 1234us}, "1 node, 1 edge   62 \u00d7 44 px   100 %   laid out in 1 ms"},
        {english, {0, 0, {8, 8}, 8.0, 999ms}, "0 nodes, 0 edges   8 \u00d7 8 px   800 %   laid out in 999 ms"},
        // The zoom is rounded to a whole per cent.
        {english, {3, 2, {100, 200}, 0.0512, 1000ms},
         "3 nodes, 2 edges   100 \u00d7 200 px   5 %   laid out in 1.00 s"},
        {english, {3, 2, {100, 200}, 1.0 / 1.25 / 1.25, 65s},
         "3 nodes, 2 edges   100 \u00d7 200 px   64 %   laid out in 65.00 s"},
    };
    for (const Case& c : cases) {
        // The guard is made anew in each iteration. Each case's locale is set before its call and
        // undone before the next case starts.
        DefaultLocale scoped(c.locale);
        EXPECT_EQ(DescribePicture(c.facts).toStdString(), c.text);
    }
}

TEST(GraphStatusLine, FollowsThePictureAndItsZoom)
{
    DefaultLocale scoped(QLocale(QLocale::English, QLocale::UnitedStates));
    Dendrix::GraphStatusLine line;
    EXPECT_TRUE(line.text().isEmpty());
    // SetZoom before any picture is shown changes nothing visible. The next SetPicture then shows
    // the zoom carried in its own facts, here 100 % and not 200 %.
    line.SetZoom(2.0); // nothing shown: nothing to say
    EXPECT_TRUE(line.text().isEmpty());
    line.SetPicture(PictureFacts{4, 3, {300, 200}, 1.0, 20ms});
    EXPECT_EQ(line.text().toStdString(), "4 nodes, 3 edges   300 \u00d7 200 px   100 %   laid out in 20 ms");
    // Once a picture is shown, SetZoom rewrites only the zoom part. The counts, size and time stay
    // as they were.
    line.SetZoom(1.25);
    EXPECT_EQ(line.text().toStdString(), "4 nodes, 3 edges   300 \u00d7 200 px   125 %   laid out in 20 ms");
    line.SetPicture(std::nullopt);
    EXPECT_TRUE(line.text().isEmpty());
}

// In the window: the line under the panes follows the graph on show, its
// zoom, and goes blank when no picture is shown. The counts are the graph's
// own (the wide graph is a chain of 16 boxes), with invisible nodes counted.
TEST(GraphStatusLine, TheWindowSaysWhatTheGraphOnShowIs)
{
    // US English gives ',' thousands separators and '.' decimals, which the pattern below allows
    // and strips.
    DefaultLocale scoped(QLocale(QLocale::English, QLocale::UnitedStates));
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [{\"folder\": \"a-device\", \"display_name\": \"Phone A\", "
               "\"entries\": [" +
               ShellTest::Graph("wide", ShellTest::kWideGraph) + ", " +
               ShellTest::Graph("hidden", "digraph { a -> b; c [style=invis]; b -> c; c -> a; }") +
               ", " + ShellTest::Graph("broken", ShellTest::kBrokenGraph) + "]}]}");
    auto frame = ShellTest::ShownFrame(root.Path());
    ASSERT_TRUE(frame);
    Dendrix::GraphStatusLine* line = frame->StatusLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->parentWidget(), frame->statusBar());
    EXPECT_TRUE(line->text().isEmpty());
    // An ASSERT inside this lambda leaves only the lambda, not the test. The processEvents call
    // lets the status line catch up after the layout finishes.
    const auto select = [&](const char* name) {
        frame->Tree()->setCurrentItem(ShellTest::FindItem(frame->Tree(), QString::fromLatin1(name)));
        ASSERT_TRUE(frame->WaitForLayouts());
        QCoreApplication::processEvents();
    };
    // The captures are: 1 nodes, 2 edges, 3 width, 4 height, 5 zoom percent. The time is matched
    // loosely because it varies from run to run.
    const QRegularExpression form(QStringLiteral(
        "^([\\d,]+) nodes?, ([\\d,]+) edges?   ([\\d,]+) \u00d7 ([\\d,]+) px   (\\d+) %   laid out in [\\d.,]+ m?s$"));

    select("wide");
    const Gdiplus::Metafile* picture = frame->View()->Picture();
    ASSERT_NE(picture, nullptr);
    QRegularExpressionMatch match = form.match(line->text());
    ASSERT_TRUE(match.hasMatch()) << line->text().toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("16"));
    EXPECT_EQ(match.captured(2), QStringLiteral("15"));
    // Separators are removed before converting, so "9,790" becomes 9790 and can be compared with
    // the picture's width.
    EXPECT_EQ(match.captured(3).remove(u',').toInt(), picture->Width());
    EXPECT_EQ(match.captured(4).remove(u',').toInt(), picture->Height());
    // The zoom is compared as rounded per cent, the way the line shows it.
    EXPECT_EQ(match.captured(5).toInt(), std::lround(frame->View()->Zoom() * 100));

    // Actual Size sets 100 %, and one Zoom In from there gives 125 %.
    frame->Action(Dendrix::ID_VIEW_ACTUAL_SIZE)->trigger();
    EXPECT_TRUE(line->text().contains(QStringLiteral("   100 %   "))) << line->text().toStdString();
    frame->Action(Dendrix::ID_VIEW_ZOOM_IN)->trigger();
    EXPECT_TRUE(line->text().contains(QStringLiteral("   125 %   "))) << line->text().toStdString();

    // The hidden graph has nodes a, b and c, with c invisible but still counted. Its edges are
    // a->b, b->c and c->a, so both counts are 3.
    select("hidden");
    match = form.match(line->text());
    ASSERT_TRUE(match.hasMatch()) << line->text().toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("3"));
    EXPECT_EQ(match.captured(2), QStringLiteral("3"));

    select("broken");
    EXPECT_EQ(frame->View()->Picture(), nullptr);
    EXPECT_TRUE(line->text().isEmpty()) << line->text().toStdString();
    frame->close();
}

} // namespace
