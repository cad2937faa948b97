// Typefaces as a graph names them: the picture's text runs carry the face
// fontconfig gives for each font name, and the emphasis of HTML-like runs.
#include "engine_test_support.h"

#include "gdiplus_plugin/gdiplus.h"
#include "gdiplus_plugin/plugin.h"

#include <QFontInfo>

#include <map>

using namespace EngineTest;

namespace
{

// The picture's text runs by their text.
std::map<QString, Gdiplus::DrawOp> TextRuns(const std::string& dot)
{
    std::map<QString, Gdiplus::DrawOp> runs;
    auto graph = LaidOut(dot);
    if (!graph) {
        ADD_FAILURE() << "no layout";
        return runs;
    }
    std::string error;
    const std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph.get(), error);
    if (!picture) {
        ADD_FAILURE() << error;
        return runs;
    }
    for (const Gdiplus::DrawOp& op : picture->Operations())
        if (op.kind == Gdiplus::DrawOp::Kind::Text)
            runs.emplace(op.text, op);
    return runs;
}

// Fontconfig's own answer for a pattern, with the tests' fonts.
std::string FcMatchFamily(const std::string& pattern)
{
    int status = 0;
    return Run("fc-match -f '%{family[0]}' " + Quoted(pattern), status);
}

} // namespace

TEST(Fonts, GraphvizFontNamesResolveToFontconfigFaces)
{
    struct Case
    {
        const char* fontname;
        const char* fcPattern; // the same face asked of fc-match
        bool bold;
        bool italic;
    } cases[] = {
        {"Times-Roman", "Times", false, false},
        {"Times-Bold", "Times:bold", true, false},
        {"Times-Italic", "Times:italic", false, true},
        {"Helvetica", "Helvetica", false, false},
        {"Helvetica-Bold", "Helvetica:bold", true, false},
        {"Helvetica-Oblique", "Helvetica:oblique", false, true},
        {"Courier", "Courier", false, false},
        {"Courier-Bold", "Courier:bold", true, false},
        {"Courier-Oblique", "Courier:oblique", false, true},
        {"Courier-BoldOblique", "Courier:bold:oblique", true, true},
        {"Arial", "Arial", false, false},
        // No metric-compatible face among the tests' fonts: the generic family.
        {"Palatino-Roman", "serif", false, false},
        {"Bookman-DemiItalic", "serif:demibold:italic", true, true},
        {"AvantGarde-Book", "sans-serif", false, false},
        {"DejaVu Sans Bold", "DejaVu Sans:bold", true, false},
        {"DejaVu Serif:italic", "DejaVu Serif:italic", false, true},
        {"monospace", "monospace", false, false},
    };
    // As in the layout worker: the standard faces opened before any graph,
    // which must give each name the face Graphviz's own alias gives it.
    Gdiplus::WarmStandardFaces();
    std::string dot = "digraph { node [shape=plaintext]; ";
    for (const Case& c : cases)
        dot += "\"" + std::string(c.fontname) + "\" [fontname=\"" + c.fontname + "\"]; ";
    dot += "}";
    const auto runs = TextRuns(dot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontname);
        const auto run = runs.find(QString::fromUtf8(c.fontname));
        ASSERT_NE(run, runs.end());
        const QFont& font = run->second.font;
        EXPECT_EQ(QFontInfo(font).family().toStdString(), FcMatchFamily(c.fcPattern));
        EXPECT_EQ(font.weight() >= QFont::DemiBold, c.bold);
        EXPECT_EQ(font.style() != QFont::StyleNormal, c.italic);
    }
}

TEST(Fonts, HtmlRunsKeepTheirEmphasisFaceSizeAndColour)
{
    const auto runs = TextRuns(
        "digraph { node [shape=plaintext, fontname=\"DejaVu Sans\", fontsize=20]; a [label=<"
        "plain <B>bold</B> <I>italic</I> <U>under</U> <S>struck</S> <O>over</O> "
        "x<SUP>up</SUP> y<SUB>down</SUB> "
        "<FONT FACE=\"Liberation Mono\" POINT-SIZE=\"30\" COLOR=\"#ff0000\">red</FONT> "
        "<B><I>both</I></B>>] }");
    struct Case
    {
        const char* text;
        int weight;
        bool italic, underline, strikeOut, overline;
        double em; // points, as the picture keeps them
        const char* family;
        Gdiplus::ARGB color;
    } cases[] = {
        {"plain ", QFont::Normal, false, false, false, false, 20, "DejaVu Sans", 0xFF000000},
        {"bold", QFont::Bold, false, false, false, false, 20, "DejaVu Sans", 0xFF000000},
        {"italic", QFont::Normal, true, false, false, false, 20, "DejaVu Sans", 0xFF000000},
        {"under", QFont::Normal, false, true, false, false, 20, "DejaVu Sans", 0xFF000000},
        {"struck", QFont::Normal, false, false, true, false, 20, "DejaVu Sans", 0xFF000000},
        {"over", QFont::Normal, false, false, false, true, 20, "DejaVu Sans", 0xFF000000},
        {"up", QFont::Normal, false, false, false, false, 20 / 1.2, "DejaVu Sans", 0xFF000000},
        {"down", QFont::Normal, false, false, false, false, 20 / 1.2, "DejaVu Sans", 0xFF000000},
        {"red", QFont::Normal, false, false, false, false, 30, "Liberation Mono", 0xFFFF0000},
        {"both", QFont::Bold, true, false, false, false, 20, "DejaVu Sans", 0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto run = runs.find(QString::fromUtf8(c.text));
        ASSERT_NE(run, runs.end());
        const Gdiplus::DrawOp& op = run->second;
        EXPECT_EQ(op.font.weight(), c.weight);
        EXPECT_EQ(op.font.italic(), c.italic);
        EXPECT_EQ(op.font.underline(), c.underline);
        EXPECT_EQ(op.font.strikeOut(), c.strikeOut);
        EXPECT_EQ(op.font.overline(), c.overline);
        EXPECT_EQ(QFontInfo(op.font).family().toStdString(), c.family);
        EXPECT_NEAR(op.emSize, c.em, 1.0); // installed families by name: whole pixels
        EXPECT_EQ(op.color, c.color);
    }
    // A superscript's baseline is above the line's, a subscript's below.
    const auto baseline = [&](const char* text) {
        const Gdiplus::DrawOp& op = runs.at(QString::fromUtf8(text));
        return op.transform.map(op.origin + QPointF(0, op.ascent)).y();
    };
    EXPECT_LT(baseline("up"), baseline("plain ") - 3);
    EXPECT_GT(baseline("down"), baseline("plain ") + 3);
}
