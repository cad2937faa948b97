// The nodes a view's metafile records beside its drawing: names and label
// texts of every kind of label, the graph's counts, and boxes that match
// where dot itself puts the nodes and where their ink lands.
#include "dendrix_testing/laid_out.h"
#include "dendrix_testing/scratch.h"
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "pinned_fonts.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

using Gdiplus::Metafile;
using Gdiplus::NodeRecord;
using Dendrix::Testing::LaidOutPicture;

namespace
{


std::map<QString, NodeRecord> ByName(const Metafile& picture)
{
    std::map<QString, NodeRecord> nodes;
    for (const NodeRecord& node : picture.Nodes())
        EXPECT_TRUE(nodes.emplace(node.name, node).second) << node.name.toStdString();
    return nodes;
}

TEST(NodeRecording, EveryKindOfLabelGivesItsPlainText)
{
    const auto picture =
        LaidOutPicture("digraph {\n"
                "  plain [label=\"Plain label\"];\n"
                "  lines [label=\"first\\nsecond\\lthird\\r\"];\n"
                "  dflt;\n"
                "  named [label=\"\\N and more\"];\n"
                "  empty [label=\"\"];\n"
                "  html [label=<<B>bold</B> and <I>it</I>alic>];\n"
                "  broken [label=<one<BR/>two>];\n"
                "  table [label=<<TABLE><TR><TD>left</TD><TD>right</TD></TR>"
                "<TR><TD COLSPAN=\"2\">below</TD></TR></TABLE>>];\n"
                "  rec [shape=record label=\"{top|<p>mid|bottom}\"];\n"
                "  ent [label=\"fish &amp; chips\"];\n"
                "  gaps [shape=record label=\"<x>|<y> b |<z>\"];\n"
                "  \"Zustände 状態\";\n"
                "  hidden [style=invis];\n"
                "  plain -> lines -> dflt; html -> table; rec -> hidden; hidden -> ent;\n"
                "}\n");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GraphNodeCount(), 13);
    EXPECT_EQ(picture->GraphEdgeCount(), 5);
    const auto nodes = ByName(*picture);
    struct Case
    {
        const char* name;
        const char* label;
    } cases[] = {
        {"plain", "Plain label"},
        {"lines", "first second third"},
        {"dflt", "dflt"},
        {"named", "named and more"},
        {"empty", ""},
        {"html", "bold and italic"},
        {"broken", "one two"},
        {"table", "left right below"},
        {"rec", "top mid bottom"},
        {"ent", "fish & chips"},
        {"gaps", "b"},
        {"Zustände 状態", "Zustände 状態"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = nodes.find(QString::fromUtf8(c.name));
        ASSERT_NE(found, nodes.end());
        EXPECT_EQ(found->second.label.toStdString(), c.label);
        EXPECT_GT(found->second.bounds.width(), 10);
        EXPECT_GT(found->second.bounds.height(), 10);
    }
    // An invisible node draws nothing, so there is nothing to find.
    EXPECT_EQ(nodes.count(QStringLiteral("hidden")), 0u);
    EXPECT_EQ(picture->Nodes().size(), 12u);
}

// Graphviz's own answer for the same text: `dot -Tjson` in a process of its
// own. Fixed node sizes keep text measurement out of the layout, so both
// layouts agree.
QJsonObject DotJson(const std::string& dot)
{
    Dendrix::Testing::TempDir scratch("dendrix-nodes");
    const auto file = scratch / "graph.gv";
    std::ofstream(file) << dot;
    int status = 0;
    const std::string out =
        Dendrix::Testing::Run("dot -Tjson " + Dendrix::Testing::Quoted(file.string()), status);
    EXPECT_EQ(status, 0);
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

std::vector<double> Numbers(const QJsonValue& value)
{
    std::vector<double> numbers;
    for (const QString& part : value.toString().split(u','))
        numbers.push_back(part.toDouble());
    return numbers;
}

TEST(NodeRecording, BoxesAreWhereDotPutsTheNodes)
{
    const std::string dot =
        "digraph {\n"
        "  node [fixedsize=true width=1.2 height=0.5];\n"
        "  a [shape=box]; b [shape=ellipse width=2]; c [shape=circle width=0.8];\n"
        "  d [shape=record label=\"{x|y}\" height=1]; e [shape=box width=0.6 height=1.5];\n"
        "  a -> b; a -> c; b -> d; c -> d; c -> e; a -> e;\n"
        "}\n";
    const auto picture = LaidOutPicture(dot);
    ASSERT_TRUE(picture);
    const QJsonObject json = DotJson(dot);
    const std::vector<double> bb = Numbers(json[u"bb"]);
    ASSERT_EQ(bb.size(), 4u);
    // One pixel per point with dot's margin of 18 points all round.
    const double pad = 18;
    EXPECT_NEAR(picture->FrameWidth(), bb[2] - bb[0] + 2 * pad, 1);
    EXPECT_NEAR(picture->FrameHeight(), bb[3] - bb[1] + 2 * pad, 1);
    const auto nodes = ByName(*picture);
    int compared = 0;
    for (const QJsonValue& value : json[u"objects"].toArray()) {
        const QJsonObject object = value.toObject();
        const QString name = object[u"name"].toString();
        SCOPED_TRACE(name.toStdString());
        const auto found = nodes.find(name);
        ASSERT_NE(found, nodes.end());
        const std::vector<double> pos = Numbers(object[u"pos"]);
        ASSERT_EQ(pos.size(), 2u);
        const double width = object[u"width"].toString().toDouble() * 72;
        const double height = object[u"height"].toString().toDouble() * 72;
        const QRectF& box = found->second.bounds;
        EXPECT_NEAR(box.center().x(), pos[0] - bb[0] + pad, 1);
        EXPECT_NEAR(box.center().y(), bb[3] - pos[1] + pad, 1);
        EXPECT_NEAR(box.width(), width, 1);
        EXPECT_NEAR(box.height(), height, 1);
        ++compared;
    }
    EXPECT_EQ(compared, 5);
}

// The box of the pixels of one colour in the picture replayed at its size.
QRect InkOf(const Metafile& picture, QRgb colour)
{
    QImage image(picture.Width(), picture.Height(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    picture.Play(painter);
    painter.end();
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// The box goes through the drawing's own transform: rotated and scaled
// drawings put it where the node's pixels are.
TEST(NodeRecording, BoxesCoverTheNodesInk)
{
    struct Case
    {
        const char* name;
        const char* graphAttributes;
    } cases[] = {
        {"upright", ""},
        {"rotated", "rotate=90;"},
        {"scaled", "size=\"2,2\"; ratio=fill;"},
        {"left to right", "rankdir=LR;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = LaidOutPicture(
            std::string("digraph { ") + c.graphAttributes +
            " node [shape=box style=filled color=\"#2040c0\" fillcolor=\"#2040c0\" label=\"\"];"
            " wide [width=2 height=0.4 fillcolor=\"#20c040\" color=\"#20c040\"];"
            " wide -> tall; tall [width=0.4 height=1.5 fillcolor=\"#c04020\""
            " color=\"#c04020\"]; wide -> x; }");
        ASSERT_TRUE(picture);
        const auto nodes = ByName(*picture);
        for (const auto& [name, colour] : {std::pair{"wide", qRgb(0x20, 0xc0, 0x40)},
                                           std::pair{"tall", qRgb(0xc0, 0x40, 0x20)}}) {
            SCOPED_TRACE(name);
            const auto found = nodes.find(QString::fromLatin1(name));
            ASSERT_NE(found, nodes.end());
            const QRectF box = found->second.bounds;
            const QRect ink = InkOf(*picture, colour);
            ASSERT_FALSE(ink.isEmpty());
            // The ink's outermost pixels lie within a pixel of the box's
            // edges (the outline is one point wide, centred on them).
            EXPECT_NEAR(ink.left(), box.left(), 1.5);
            EXPECT_NEAR(ink.right() + 1, box.right(), 1.5);
            EXPECT_NEAR(ink.top(), box.top(), 1.5);
            EXPECT_NEAR(ink.bottom() + 1, box.bottom(), 1.5);
        }
    }
}

TEST(NodeRecording, AGraphWithoutNodesRecordsNone)
{
    const auto picture = LaidOutPicture("digraph { label=\"title only\"; }");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->Nodes().empty());
    EXPECT_EQ(picture->GraphNodeCount(), 0);
    EXPECT_EQ(picture->GraphEdgeCount(), 0);
}

// Clusters and edge labels draw text too; none of it joins a node's label.
TEST(NodeRecording, TextOutsideNodesIsNotTakenForALabel)
{
    const auto picture = LaidOutPicture(
        "digraph { subgraph cluster_x { label=\"Cluster title\"; a; b [xlabel=\"outside\"]; }"
        " a -> b [label=\"edge text\"]; }");
    ASSERT_TRUE(picture);
    const auto nodes = ByName(*picture);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes.at(QStringLiteral("a")).label, QStringLiteral("a"));
    // An external label is drawn with its node and belongs to it.
    EXPECT_EQ(nodes.at(QStringLiteral("b")).label, QStringLiteral("b outside"));
}

} // namespace
