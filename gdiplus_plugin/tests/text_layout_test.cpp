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

// Graphviz's aliases of the PostScript names used here, as it hands them to
// the text layout (family, weight, style, stretch, the generic family).
PostscriptAlias timesRoman{const_cast<char*>("Times-Roman"), const_cast<char*>("Times"),
                           nullptr, nullptr, nullptr, 0, const_cast<char*>("serif"),
                           nullptr, nullptr};
PostscriptAlias helveticaBold{const_cast<char*>("Helvetica-Bold"),
                              const_cast<char*>("Helvetica"), const_cast<char*>("bold"),
                              nullptr, nullptr, 0, const_cast<char*>("sans-Serif"),
                              nullptr, nullptr};
PostscriptAlias courierOblique{const_cast<char*>("Courier-Oblique"),
                               const_cast<char*>("Courier"), nullptr, nullptr,
                               const_cast<char*>("oblique"), 0,
                               const_cast<char*>("monospace"), nullptr, nullptr};
PostscriptAlias courier{const_cast<char*>("Courier"),
                        const_cast<char*>("Courier"),
                        nullptr,
                        nullptr,
                        nullptr,
                        0,
                        const_cast<char*>("monospace"),
                        nullptr,
                        nullptr};
PostscriptAlias helveticaOblique{const_cast<char*>("Helvetica-Oblique"),
                                 const_cast<char*>("Helvetica"), nullptr, nullptr,
                                 const_cast<char*>("oblique"), 0,
                                 const_cast<char*>("sans-Serif"), nullptr, nullptr};
PostscriptAlias palatinoItalic{const_cast<char*>("Palatino-Italic"),
                               const_cast<char*>("Palatino"), nullptr, nullptr,
                               const_cast<char*>("italic"), 0, const_cast<char*>("serif"),
                               nullptr, nullptr};
PostscriptAlias helveticaNarrow{const_cast<char*>("Helvetica-Narrow"),
                                const_cast<char*>("Helvetica"), nullptr,
                                const_cast<char*>("condensed"), nullptr, 0,
                                const_cast<char*>("sans-Serif"), nullptr, nullptr};

struct Measured
{
    textspan_t span{};
    textfont_t font{};
    std::string text;
    std::string fontName;
    Measured(const char* name, const char* utf8, double size,
             const PostscriptAlias* alias = nullptr, unsigned flags = 0)
        : text(utf8), fontName(name)
    {
        font.name = fontName.data();
        font.size = size;
        font.postscript_alias = const_cast<PostscriptAlias*>(alias);
        font.flags = flags & 0x7Fu;
        span.str = text.data();
        span.font = &font;
        span.just = 'n';
        EXPECT_TRUE(Plugin::textlayout(&span, nullptr));
    }
    // The serif default Graphviz gives a run whose graph names no font.
    Measured(const char* utf8, double size) : Measured("Times-Roman", utf8, size, &timesRoman) {}
    ~Measured()
    {
        if (span.free_layout != nullptr)
            span.free_layout(span.layout);
    }
    const TextLayout& Layout() const { return *static_cast<const TextLayout*>(span.layout); }
    const QFont& Face() const { return Layout().font->QtFont(); }
    QString Family() const { return QFontInfo(Face()).family(); }
};

// What fontconfig itself answers for a pattern, with the tests' fonts.
std::string FcMatchFamily(const std::string& pattern)
{
    const std::string command = "fc-match -f '%{family[0]}' '" + pattern + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "(fc-match did not start)";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    return out;
}

} // namespace

TEST(TextLayout, ResolvesFontNamesAsFontconfigDoes)
{
    struct Case
    {
        const char* request;
        const PostscriptAlias* alias; // as Graphviz hands it over for a PostScript name
        const char* fcPattern;        // what fc-match is asked for the same face
        int weight;
        QFont::Style style;
        bool wholePixels; // an installed family by its own name
    } cases[] = {
        {"DejaVu Sans", nullptr, "DejaVu Sans", QFont::Normal, QFont::StyleNormal, true},
        {"dejavu sans", nullptr, "DejaVu Sans", QFont::Normal, QFont::StyleNormal, true},
        {"Liberation Mono", nullptr, "Liberation Mono", QFont::Normal, QFont::StyleNormal, true},
        // PostScript names: the first installed family of Graphviz's own
        // preference, DejaVu here, not fontconfig's metric aliases.
        {"Times-Roman", &timesRoman, "DejaVu Serif", QFont::Normal, QFont::StyleNormal, false},
        {"Helvetica-Bold", &helveticaBold, "DejaVu Sans:bold", QFont::Bold, QFont::StyleNormal,
         false},
        {"Courier-Oblique", &courierOblique, "DejaVu Sans Mono:oblique", QFont::Normal,
         QFont::StyleOblique, false},
        {"Palatino-Italic", &palatinoItalic, "DejaVu Serif:italic", QFont::Normal,
         QFont::StyleItalic, false},
        // A family with style words after it.
        {"DejaVu Sans Bold", nullptr, "DejaVu Sans:bold", QFont::Bold, QFont::StyleNormal, false},
        {"Arial Bold Italic", nullptr, "Arial:bold:italic", QFont::Bold, QFont::StyleItalic, false},
        {"DejaVu Serif Light 12", nullptr, "DejaVu Serif:light", QFont::Light, QFont::StyleNormal,
         false},
        // Fontconfig patterns.
        {"DejaVu Serif:bold", nullptr, "DejaVu Serif:bold", QFont::Bold, QFont::StyleNormal, false},
        {"Liberation Sans:italic", nullptr, "Liberation Sans:italic", QFont::Normal,
         QFont::StyleItalic, false},
        // Generic names and families that are not installed.
        {"Arial", nullptr, "Arial", QFont::Normal, QFont::StyleNormal, false},
        {"serif", nullptr, "serif", QFont::Normal, QFont::StyleNormal, false},
        {"sans-serif", nullptr, "sans-serif", QFont::Normal, QFont::StyleNormal, false},
        {"monospace", nullptr, "monospace", QFont::Normal, QFont::StyleNormal, false},
        {"No Such Family", nullptr, "No Such Family", QFont::Normal, QFont::StyleNormal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Measured m(c.request, "Label", 10.5, c.alias);
        ASSERT_NE(m.span.layout, nullptr);
        const std::string expected = FcMatchFamily(c.fcPattern);
        EXPECT_EQ(m.Family().toStdString(), expected);
        EXPECT_EQ(m.Face().weight(), c.weight);
        EXPECT_EQ(m.Face().style(), c.style);
        // Installed families by name keep whole pixels of em; everything
        // fontconfig resolves keeps the size as given.
        EXPECT_DOUBLE_EQ(m.Layout().font->EmSize(), c.wholePixels ? 10 : 10.5);
        EXPECT_GT(m.span.size.x, 0);
    }
    // A name asked for first without Graphviz's alias (as a warm-up does)
    // does not stand in for the same name with it: fontconfig alone gives
    // the metric alias.
    ASSERT_EQ(FcMatchFamily("Courier"), "Liberation Mono");
    const Measured bare("Courier", "x", 14);
    const Measured aliased("Courier", "x", 14, &courier);
    EXPECT_EQ(bare.Family().toStdString(), "Liberation Mono");
    EXPECT_EQ(aliased.Family().toStdString(), "DejaVu Sans Mono");
    const Measured oblique("Helvetica-Oblique", "x", 14, &helveticaOblique);
    EXPECT_EQ(oblique.Family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(oblique.Face().style(), QFont::StyleOblique);

    // A narrow PostScript face takes the condensed face the family has
    // (semi-condensed), not that face squeezed further.
    const Measured narrow("Helvetica-Narrow", "Label", 12, &helveticaNarrow);
    EXPECT_EQ(narrow.Face().stretch(), QFont::SemiCondensed);
    const Measured wide("Helvetica-Bold", "Label", 12, &helveticaBold);
    EXPECT_LT(narrow.span.size.x, wide.span.size.x);
}

TEST(TextLayout, EmphasisOfHtmlRunsChangesTheFaceAndScriptsShrinkAndShift)
{
    struct Case
    {
        const char* what;
        unsigned flags;
        int weight;
        QFont::Style style;
        bool underline;
        bool strikeOut;
        bool overline;
    } cases[] = {
        {"plain", 0, QFont::Normal, QFont::StyleNormal, false, false, false},
        {"bold", HTML_BF, QFont::Bold, QFont::StyleNormal, false, false, false},
        {"italic", HTML_IF, QFont::Normal, QFont::StyleItalic, false, false, false},
        {"bold italic", HTML_BF | HTML_IF, QFont::Bold, QFont::StyleItalic, false, false, false},
        {"underline", HTML_UL, QFont::Normal, QFont::StyleNormal, true, false, false},
        {"strike", HTML_S, QFont::Normal, QFont::StyleNormal, false, true, false},
        {"overline", HTML_OL, QFont::Normal, QFont::StyleNormal, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Measured m("DejaVu Sans", "Emphasis", 20, nullptr, c.flags);
        EXPECT_EQ(m.Face().weight(), c.weight);
        EXPECT_EQ(m.Face().style(), c.style);
        EXPECT_EQ(m.Face().underline(), c.underline);
        EXPECT_EQ(m.Face().strikeOut(), c.strikeOut);
        EXPECT_EQ(m.Face().overline(), c.overline);
        EXPECT_EQ(m.Family().toStdString(), "DejaVu Sans");
    }
    // Bold text is wider; a bold PostScript face stays bold under <I>.
    const Measured plain("DejaVu Sans", "Emphasis", 20);
    const Measured bold("DejaVu Sans", "Emphasis", 20, nullptr, HTML_BF);
    EXPECT_GT(bold.span.size.x, plain.span.size.x * 1.05);
    const Measured boldItalic("Helvetica-Bold", "x", 20, &helveticaBold, HTML_IF);
    EXPECT_EQ(boldItalic.Face().weight(), QFont::Bold);
    EXPECT_EQ(boldItalic.Face().style(), QFont::StyleItalic);

    // Scripts: a fifth smaller, the baseline 5000/1024 points up or down;
    // the line keeps the height of unscaled text.
    const Measured sup("DejaVu Sans", "Emphasis", 60, nullptr, HTML_SUP);
    const Measured sub("DejaVu Sans", "Emphasis", 60, nullptr, HTML_SUB);
    const Measured base("DejaVu Sans", "Emphasis", 60);
    for (const Measured* script : {&sup, &sub}) {
        EXPECT_NEAR(script->Layout().font->EmSize(), 50, 0.001);
        EXPECT_NEAR(script->span.size.x, base.span.size.x / 1.2, 1.5);
        EXPECT_NEAR(script->span.size.y, base.span.size.y, 1.5);
    }
    const double scaledAscent = base.span.yoffset_layout / 1.2;
    EXPECT_NEAR(sup.span.yoffset_layout - scaledAscent, 5000.0 / 1024, 0.6);
    EXPECT_NEAR(sub.span.yoffset_layout - scaledAscent, -5000.0 / 1024, 0.6);
}

TEST(TextLayout, MeasuresWithTheResolvedFontAndRecordsTheLayout)
{
    const Measured serif("Graph label", 14);
    const Measured explicitSerif("DejaVu Serif", "Graph label", 14);
    const Measured sans("DejaVu Sans", "Graph label", 14);
    EXPECT_GT(serif.span.size.x, 0);
    // Graphviz's default measures exactly like the family it picks for it
    // asked for by name, at the size the graph asks for.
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
        EXPECT_EQ(m->span.size.y, 15);
    }
}

TEST(TextLayout, WidthGrowsWithSizeAndInstalledFamiliesTakeWholePixels)
{
    const Measured at10("DejaVu Sans", "Some text", 10);
    const Measured at10half("DejaVu Sans", "Some text", 10.5);
    const Measured at20("DejaVu Sans", "Some text", 20);
    EXPECT_NEAR(at20.span.size.x, 2 * at10.span.size.x, 2);
    // 10.5 asks the installed family for a character height of 10 pixels.
    EXPECT_DOUBLE_EQ(at10half.Layout().font->EmSize(), 10);
    EXPECT_NEAR(at10half.span.size.x, at10.span.size.x, 0.01);
    // A face fontconfig resolves keeps the size as given.
    const Measured serif("Some text", 10.5);
    EXPECT_DOUBLE_EQ(serif.Layout().font->EmSize(), 10.5);
}

TEST(TextLayout, LinesAreATenthTallerThanTheSizeInWholePointsWhateverTheFace)
{
    struct Case
    {
        double size;
        double height; // points
    } cases[] = {
        {5, 6},   {7, 8},   {10, 11}, {10.5, 12}, {12, 13}, {14, 15},
        {15, 17}, {20, 22}, {25, 28}, {33, 36},   {72, 79}, {100, 110},
    };
    struct Face
    {
        const char* name;
        const PostscriptAlias* alias;
    } faces[] = {
        {"Times-Roman", &timesRoman}, {"Courier-Oblique", &courierOblique},
        {"DejaVu Sans", nullptr},     {"Liberation Mono", nullptr},
        {"Arial Bold", nullptr},
    };
    for (const Face& face : faces)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(face.name) + " " + std::to_string(c.size));
            const Measured m(face.name, "Line", c.size, face.alias);
            EXPECT_EQ(m.span.size.y, c.height);
            // Widths are whole points too, as Graphviz's text layout gives them.
            EXPECT_EQ(m.span.size.x, std::floor(m.span.size.x));
            EXPECT_GT(m.span.size.x, 0);
        }
    // A script's line is as tall as its unscaled text's.
    const Measured sup("DejaVu Sans", "x", 14, nullptr, HTML_SUP);
    EXPECT_EQ(sup.span.size.y, 15);
    // Nothing to measure has no width.
    const Measured empty("Times-Roman", "", 14, &timesRoman);
    EXPECT_EQ(empty.span.size.x, 0);
    EXPECT_EQ(empty.span.size.y, 15);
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
        EXPECT_NEAR(larger.span.size.x, 2 * first.span.size.x, 0.1 * first.span.size.x);

        for (int i = 0; i < 600; ++i) {
            const Measured other(c.font, c.text, 5 + i * 0.25);
            ASSERT_GT(other.span.size.x, 0);
        }
        const Measured afterwards(c.font, c.text, 13);
        EXPECT_EQ(first.span.size.x, afterwards.span.size.x);
        // The early run's font still measures, after what was kept is gone,
        // as a font made anew for the same face and size.
        const Graphics screen;
        const std::unique_ptr<Font> fresh =
            Font::FromFace(first.Face(), first.Layout().font->EmSize());
        RectF advance, freshAdvance;
        for (auto [font, measured] : {std::pair{first.Layout().font.get(), &advance},
                                      std::pair{fresh.get(), &freshAdvance}})
            ASSERT_EQ(screen.MeasureString(first.Layout().text.data(),
                                           static_cast<int>(first.Layout().text.size()), font,
                                           RectF{}, StringFormat::GenericTypographic(), measured),
                      Status::Ok);
        EXPECT_GT(advance.Width, 0);
        EXPECT_EQ(advance.Width, freshAdvance.Width);
    }
}

TEST(TextLayout, PairsKernAndAllRunsMeasureAsShaped)
{
    // Kerning narrows a pair, in plain runs added up glyph by glyph and in
    // runs that are shaped (a ligature's f, a character no face of the
    // family has).
    struct Case
    {
        const char* pair;
        const char* first;
        const char* second;
    } cases[] = {
        {"AV", "A", "V"},
        {"To", "T", "o"},
        {"fl", "f", "l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        const Measured pair("Times-Roman", c.pair, 72, &timesRoman);
        const Measured first("Times-Roman", c.first, 72, &timesRoman);
        const Measured second("Times-Roman", c.second, 72, &timesRoman);
        // Unkerned, the pair would be as wide as the two less at most one
        // point (each run is the next whole point above its pixels).
        EXPECT_LE(pair.span.size.x, first.span.size.x + second.span.size.x - 2);
    }
    // The same text in every way of measuring it, added up or shaped, gives
    // widths that grow with the text.
    const char* texts[] = {"plain text", "office", "Ελληνικά", "Кириллица", "日本"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Measured once("Helvetica", text, 14, &helveticaOblique);
        const std::string twice = std::string(text) + text;
        const Measured doubled("Helvetica", twice.c_str(), 14, &helveticaOblique);
        EXPECT_GT(once.span.size.x, 0);
        EXPECT_NEAR(doubled.span.size.x, 2 * once.span.size.x, 2);
    }
}
