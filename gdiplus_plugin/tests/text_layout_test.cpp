// Font resolution and text measuring for Graphviz's text records.
#include "gdiplus_plugin/plugin.h"
#include "pinned_fonts.h"

#include "../src/plugin_internal.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace Gdiplus;

namespace
{

struct Measured
{
    textspan_t span{};
    textfont_t font{};
    std::string text;
    std::string fontName;
    Measured(const char* name, const char* utf8, double size) : text(utf8), fontName(name)
    {
        font.name = fontName.data();
        font.size = size;
        span.str = text.data();
        span.font = &font;
        span.just = 'n';
        EXPECT_TRUE(Plugin::textlayout(&span, nullptr));
    }
    ~Measured()
    {
        if (span.free_layout != nullptr)
            span.free_layout(span.layout);
    }
    const TextLayout& Layout() const { return *static_cast<const TextLayout*>(span.layout); }
    QString Family() const { return QFontInfo(Layout().font->QtFont()).family(); }
};

bool IsSerif(const QString& family)
{
    return family.contains("Serif") && !family.contains("Sans");
}

} // namespace

TEST(TextLayout, ResolvesWholeFamilyNamesElseARealSerif)
{
    struct Case
    {
        const char* request;
        const char* family; // "" for the serif fallback
    } cases[] = {
        {"DejaVu Sans", "DejaVu Sans"},
        {"dejavu sans", "DejaVu Sans"},
        {"Liberation Mono", "Liberation Mono"},
        {"DejaVu Sans Bold", ""},    // a style in the name is no family
        {"Times-Roman", ""},          // Graphviz's default
        {"Helvetica", ""},            // not installed here
        {"Arial", ""},                // not installed here
        {"", ""},
        {"DejaVu Sans                                       x", ""}, // cut at 31 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Measured m(c.request, "Label", 14);
        ASSERT_NE(m.span.layout, nullptr);
        const QString family = m.Family();
        if (*c.family != 0)
            EXPECT_EQ(family.toStdString(), c.family);
        else
            EXPECT_TRUE(IsSerif(family)) << family.toStdString();
    }
}

TEST(TextLayout, MeasuresWithTheResolvedFontAndRecordsTheLayout)
{
    const Measured serif("Times-Roman", "Graph label", 14);
    const Measured explicitSerif("DejaVu Serif", "Graph label", 14);
    const Measured sans("DejaVu Sans", "Graph label", 14);
    EXPECT_GT(serif.span.size.x, 0);
    // The fallback measures exactly like the serif family asked for by name,
    // at the size the graph asks for.
    EXPECT_NEAR(serif.span.size.x, explicitSerif.span.size.x, 0.01);
    EXPECT_NEAR(serif.span.size.y, explicitSerif.span.size.y, 0.01);
    EXPECT_NE(std::lround(serif.span.size.x * 10), std::lround(sans.span.size.x * 10));

    for (const Measured* m : {&serif, &sans}) {
        EXPECT_EQ(m->span.free_layout, &ReleaseTextLayout);
        EXPECT_DOUBLE_EQ(m->span.yoffset_centerline, 0.2 * 14);
        // The baseline lies one ascent below the top; the ascent of a
        // 14-point em is most of 14 points.
        EXPECT_GT(m->span.yoffset_layout, 10);
        EXPECT_LT(m->span.yoffset_layout, 14);
        EXPECT_GT(m->span.size.y, 14);
        EXPECT_LT(m->span.size.y, 20);
    }
}

TEST(TextLayout, WidthGrowsWithSizeAndInstalledFamiliesTakeWholePixels)
{
    const Measured at10("DejaVu Sans", "Some text", 10);
    const Measured at10half("DejaVu Sans", "Some text", 10.5);
    const Measured at20("DejaVu Sans", "Some text", 20);
    EXPECT_NEAR(at20.span.size.x, 2 * at10.span.size.x, 0.5);
    // 10.5 asks the installed family for a character height of 10 pixels.
    EXPECT_DOUBLE_EQ(at10half.Layout().font->EmSize(), 10);
    EXPECT_NEAR(at10half.span.size.x, at10.span.size.x, 0.01);
    // The serif fallback keeps the size as given.
    const Measured serif("Times-Roman", "Some text", 10.5);
    EXPECT_DOUBLE_EQ(serif.Layout().font->EmSize(), 10.5);
}

TEST(TextLayout, NonAsciiTextKeepsItsCharacters)
{
    const Measured m("DejaVu Sans", "Grüße, Ελληνικά, 日本", 12);
    EXPECT_EQ(m.Layout().text, u"Grüße, Ελληνικά, 日本");
    EXPECT_GT(m.span.size.x, 0);
}

TEST(TextLayout, EmptyOrMissingInputStaysHarmless)
{
    const Measured empty("DejaVu Sans", "", 12);
    EXPECT_EQ(empty.span.size.x, 0);
    textspan_t bare{};
    EXPECT_TRUE(Plugin::textlayout(&bare, nullptr)); // no font record, no text
    EXPECT_EQ(bare.size.x, 0);
    if (bare.free_layout != nullptr)
        bare.free_layout(bare.layout);
    ReleaseTextLayout(nullptr);
}

TEST(TextLayout, KeptFontsAndWidthsMeasureAsTheFirstTime)
{
    // Fonts and widths are kept between runs, within bounds: asking for many
    // sizes drops what was kept, and runs measured before must stay usable.
    struct Case
    {
        const char* font;
        const char* text;
    } cases[] = {
        {"DejaVu Sans", "Kept label"},
        {"Times-Roman", "Kept label"},
        {"DejaVu Serif", "Grüße"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        const Measured first(c.font, c.text, 13);
        const Measured again(c.font, c.text, 13);
        EXPECT_EQ(first.span.size.x, again.span.size.x);
        EXPECT_EQ(first.span.size.y, again.span.size.y);
        EXPECT_EQ(first.span.yoffset_layout, again.span.yoffset_layout);
        // The same text in another family or size is measured anew.
        const Measured larger(c.font, c.text, 26);
        EXPECT_NEAR(larger.span.size.x, 2 * first.span.size.x, 1);

        for (int i = 0; i < 600; ++i) {
            const Measured other(c.font, c.text, 5 + i * 0.25);
            ASSERT_GT(other.span.size.x, 0);
        }
        const Measured afterwards(c.font, c.text, 13);
        EXPECT_EQ(first.span.size.x, afterwards.span.size.x);
        // The early run's font still measures, after what was kept is gone.
        const Graphics screen;
        RectF advance;
        ASSERT_EQ(screen.MeasureString(first.Layout().text.data(),
                                       static_cast<int>(first.Layout().text.size()),
                                       first.Layout().font.get(), RectF{},
                                       StringFormat::GenericTypographic(), &advance),
                  Status::Ok);
        EXPECT_EQ(advance.Width, static_cast<float>(first.span.size.x));
    }
}
