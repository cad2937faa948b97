// Typefaces as a graph names them: the picture's text runs carry the face
// that `dot -v` reports for each font name, and the emphasis of HTML-like
// runs.
#include "engine_test_support.h"

#include "gdiplus_plugin/gdiplus.h"
#include "gdiplus_plugin/plugin.h"

#include <QFontInfo>

#include <map>
#include <sstream>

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

// The face `dot -v` reports for each font name of a graph ("fontname:
// "Times-Roman" resolved to: ... (PangoCairoFcFont) "DejaVu Serif, Book"
// /usr/share/fonts/...") as family and style, under the tests' fonts.
std::map<std::string, std::pair<std::string, std::string>> DotFaces(const std::string& dot)
{
    TempDir dir;
    WriteFile(dir / "g.gv", dot);
    int status = 0;
    const std::string output = Run(Quoted(DENDRIX_DOT_PROGRAM) + " -v -Tsvg -o /dev/null " +
                                       Quoted((dir / "g.gv").string()) + " 2>&1",
                                   status);
    EXPECT_EQ(status, 0) << output;
    std::map<std::string, std::pair<std::string, std::string>> faces;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::string head = "fontname: \"";
        const std::string marker = "(PangoCairoFcFont) \"";
        const std::size_t at = line.find(marker);
        if (line.rfind(head, 0) != 0 || at == std::string::npos)
            continue;
        const std::string name =
            line.substr(head.size(), line.find('"', head.size()) - head.size());
        const std::size_t start = at + marker.size();
        const std::string face = line.substr(start, line.find('"', start) - start);
        const std::size_t comma = face.find(", ");
        faces[name] = {face.substr(0, comma),
                       comma == std::string::npos ? "" : face.substr(comma + 2)};
    }
    return faces;
}

bool Has(const std::string& style, const char* word)
{
    return style.find(word) != std::string::npos;
}

} // namespace

TEST(Fonts, FontNamesResolveToTheFacesDotReports)
{
    // The 35 standard PostScript names, and names that are not PostScript
    // names, which fontconfig resolves.
    const char* names[] = {
        "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica",
        "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Helvetica-Narrow",
        "Helvetica-Narrow-Bold", "Helvetica-Narrow-Oblique", "Helvetica-Narrow-BoldOblique",
        "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "AvantGarde-Book",
        "AvantGarde-BookOblique", "AvantGarde-Demi", "AvantGarde-DemiOblique", "Bookman-Light",
        "Bookman-LightItalic", "Bookman-Demi", "Bookman-DemiItalic", "NewCenturySchlbk-Roman",
        "NewCenturySchlbk-Italic", "NewCenturySchlbk-Bold", "NewCenturySchlbk-BoldItalic",
        "Palatino-Roman", "Palatino-Italic", "Palatino-Bold", "Palatino-BoldItalic", "Symbol",
        "ZapfChancery-MediumItalic", "ZapfDingbats",
        // Not PostScript names. (Fontconfig patterns such as "DejaVu
        // Serif:italic" are left out: they are read as fontconfig reads
        // them, where dot takes the whole text for a family it lacks.)
        "times-bold", "Times", "Arial", "Arial Bold", "DejaVu Sans Bold", "Liberation Mono",
        "sans-serif", "monospace", "No Such Family"};
    // As in the layout worker: the standard faces opened before any graph,
    // which must give each name the face Graphviz's own alias gives it.
    Gdiplus::WarmStandardFaces();
    std::string dot = "digraph { node [shape=plaintext]; ";
    for (const char* name : names)
        dot += "\"" + std::string(name) + "\" [fontname=\"" + name + "\"]; ";
    dot += "}";
    const auto theirs = DotFaces(dot);
    const auto runs = TextRuns(dot);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto run = runs.find(QString::fromUtf8(name));
        ASSERT_NE(run, runs.end());
        const auto face = theirs.find(name);
        ASSERT_NE(face, theirs.end()) << "dot -v named no face";
        const auto& [family, style] = face->second;
        const QFont& font = run->second.font;
        EXPECT_EQ(QFontInfo(font).family().toStdString(), family);
        EXPECT_EQ(font.weight() >= QFont::DemiBold, Has(style, "Bold")) << style;
        EXPECT_EQ(font.style() != QFont::StyleNormal, Has(style, "Italic") || Has(style, "Oblique"))
            << style;
        EXPECT_EQ(font.stretch() < QFont::Unstretched && font.stretch() != QFont::AnyStretch,
                  Has(style, "Condensed"))
            << style;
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
