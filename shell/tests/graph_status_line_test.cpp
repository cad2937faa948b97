// The status line's words, in the user's locale.
#include "shell/graph_status_line.h"

#include <QLocale>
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
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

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
        DefaultLocale scoped(c.locale);
        EXPECT_EQ(DescribePicture(c.facts).toStdString(), c.text);
    }
}

TEST(GraphStatusLine, FollowsThePictureAndItsZoom)
{
    DefaultLocale scoped(QLocale(QLocale::English, QLocale::UnitedStates));
    Dendrix::GraphStatusLine line;
    EXPECT_TRUE(line.text().isEmpty());
    line.SetZoom(2.0); // nothing shown: nothing to say
    EXPECT_TRUE(line.text().isEmpty());
    line.SetPicture(PictureFacts{4, 3, {300, 200}, 1.0, 20ms});
    EXPECT_EQ(line.text().toStdString(), "4 nodes, 3 edges   300 \u00d7 200 px   100 %   laid out in 20 ms");
    line.SetZoom(1.25);
    EXPECT_EQ(line.text().toStdString(), "4 nodes, 3 edges   300 \u00d7 200 px   125 %   laid out in 20 ms");
    line.SetPicture(std::nullopt);
    EXPECT_TRUE(line.text().isEmpty());
}

} // namespace
