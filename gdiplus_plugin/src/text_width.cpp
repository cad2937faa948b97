// Widths of text runs in whole pixels per glyph. Shaping a run through the
// font system costs tens of microseconds, most of a graph's first layout; the
// runs most graphs hold (Latin, Greek and Cyrillic letters, digits and
// punctuation in a face with a plain kerning table) are added up from each
// character's advance and the kerning of each pair instead, which is what
// shaping gives for them. Anything else is shaped.
#include "text_width.h"

#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace Gdiplus
{

namespace
{

constexpr int measuringDpi = 96;

const QImage& MeasuringSurface()
{
    static const QImage surface = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(qRound(measuringDpi / 0.0254));
        image.setDotsPerMeterY(qRound(measuringDpi / 0.0254));
        return image;
    }();
    return surface;
}

double ShapedWidth(const QFont& face, double scale, const QString& text)
{
    QTextLayout layout(text, face, &MeasuringSurface());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return 0;
    double width = 0;
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (glyphs.isEmpty() || positions.size() != glyphs.size())
            continue;
        // A glyph's advance, kerning included, is where the next one starts;
        // the last one's is its own.
        for (qsizetype i = 0; i + 1 < positions.size(); ++i)
            width += std::round(std::abs(positions[i + 1].x() - positions[i].x()) * scale);
        const QList<QPointF> last =
            run.rawFont().advancesForGlyphIndexes({glyphs.last()}, QRawFont::UseDesignMetrics);
        if (!last.isEmpty())
            width += std::round(last.first().x() * scale);
    }
    return width;
}

// Characters whose glyphs shaping neither joins, reorders nor stacks, in
// the faces Graphviz picks: Latin, Greek, Cyrillic and general punctuation.
bool Plain(char16_t c)
{
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x250) || (c >= 0x370 && c < 0x3E2) ||
           (c >= 0x400 && c < 0x482) || (c >= 0x48A && c < 0x530) || (c >= 0x2010 && c < 0x2028) ||
           (c >= 0x2030 && c < 0x205F);
}

} // namespace

// A face's advances and pair kerning in pixels at `shapingPixels`, from its
// glyph table and its kerning table (format 0, as plain faces have it).
class GlyphTable
{
public:
    explicit GlyphTable(const QFont& face) : m_face(face), m_raw(QRawFont::fromFont(face))
    {
        // Shaping also kerns by the positioning table, which wins over the
        // kerning table, and may swap glyphs by their context: a face with
        // either only is shaped.
        m_usable = m_raw.isValid() && m_raw.unitsPerEm() > 0 && !HasFeature("GSUB", "calt") &&
                   !HasFeature("GSUB", "clig") &&
                   (!HasFeature("GPOS", "kern") || !m_raw.fontTable("kern").isEmpty()) &&
                   ReadKerning();
    }

    const QFont& Face() const { return m_face; }

    // The width, or a negative number when the run must be shaped.
    double Width(const QString& text, double scale)
    {
        if (!m_usable)
            return -1;
        double width = 0;
        const Glyph* previous = nullptr;
        char16_t previousChar = 0;
        for (const QChar qc : text) {
            const char16_t c = qc.unicode();
            // Ligatures: faces join f with the letter after it.
            if (!Plain(c) || (previousChar == u'f' && qc.isLetter()))
                return -1;
            const Glyph* glyph = Find(c);
            if (glyph == nullptr)
                return -1;
            if (previous != nullptr)
                width += std::round((previous->advance + Kerning(previous->index, glyph->index)) *
                                    scale);
            previous = glyph;
            previousChar = c;
        }
        if (previous != nullptr)
            width += std::round(previous->advance * scale);
        return width;
    }

private:
    struct Glyph
    {
        quint32 index = 0;
        double advance = 0;
    };

    const Glyph* Find(char16_t c)
    {
        auto found = m_glyphs.find(c);
        if (found == m_glyphs.end()) {
            Glyph glyph;
            const QList<quint32> indexes = m_raw.glyphIndexesForString(QString(QChar(c)));
            if (indexes.size() == 1 && indexes.first() != 0) {
                glyph.index = indexes.first();
                // In pixels of the raw font's own size, which follows the
                // screen's resolution rather than the measuring surface's.
                const QList<QPointF> advances =
                    m_raw.advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics);
                glyph.advance = advances.isEmpty() || !(m_raw.pixelSize() > 0)
                                    ? 0
                                    : advances.first().x() * shapingPixels / m_raw.pixelSize();
            }
            found = m_glyphs.emplace(c, glyph).first;
        }
        // A character the face lacks is drawn from another face: shaped.
        return found->second.index != 0 ? &found->second : nullptr;
    }

    double Kerning(quint32 left, quint32 right) const
    {
        const auto found = m_kerning.find((std::uint64_t(left) << 32) | right);
        return found != m_kerning.end() ? found->second : 0;
    }

    // Whether an OpenType layout table lists the feature (its feature list:
    // a count, then tag and offset records).
    bool HasFeature(const char* tableName, const char (&feature)[5]) const
    {
        const QByteArray table = m_raw.fontTable(tableName);
        const auto u16 = [&](qsizetype at) {
            return at >= 0 && at + 2 <= table.size()
                       ? (std::uint8_t(table[at]) << 8) | std::uint8_t(table[at + 1])
                       : 0;
        };
        const qsizetype list = u16(6);
        for (int i = 0, count = u16(list); i < count; ++i) {
            const qsizetype record = list + 2 + 6 * qsizetype(i);
            if (record + 4 <= table.size() &&
                std::memcmp(table.constData() + record, feature, 4) == 0)
                return true;
        }
        return false;
    }

    // The horizontal pairs of a kerning table (version 0, format 0
    // subtables); a face without one has no kerning in plain text here, one
    // with a table of another kind is shaped.
    bool ReadKerning()
    {
        const QByteArray table = m_raw.fontTable("kern");
        if (table.isEmpty())
            return true;
        const auto u16 = [&](qsizetype at) {
            return at + 2 <= table.size()
                       ? static_cast<std::uint16_t>((std::uint8_t(table[at]) << 8) |
                                                    std::uint8_t(table[at + 1]))
                       : std::uint16_t(0);
        };
        if (table.size() < 4 || u16(0) != 0)
            return false;
        const double toPixels = shapingPixels / m_raw.unitsPerEm();
        qsizetype at = 4;
        for (int subtable = 0, count = u16(2); subtable < count; ++subtable) {
            const std::uint16_t length = u16(at + 2), coverage = u16(at + 4);
            // Format 0, horizontal, kerning values (not minimums), not cross-stream.
            if (at + 14 > table.size() || (coverage >> 8) != 0 || (coverage & 0x0F) != 0x01)
                return false;
            const int pairs = u16(at + 6);
            qsizetype pair = at + 14;
            for (int i = 0; i < pairs && pair + 6 <= table.size(); ++i, pair += 6)
                m_kerning[(std::uint64_t(u16(pair)) << 32) | u16(pair + 2)] =
                    static_cast<std::int16_t>(u16(pair + 4)) * toPixels;
            at += length > 0 ? length : 14 + 6 * qsizetype(pairs);
        }
        return true;
    }

    QFont m_face;
    QRawFont m_raw;
    bool m_usable = false;
    std::unordered_map<char16_t, Glyph> m_glyphs;
    std::unordered_map<std::uint64_t, double> m_kerning;
};

std::shared_ptr<GlyphTable> GlyphTableFor(const QFont& face)
{
    // Few faces per process, each table small; bounded all the same.
    static std::map<QString, std::shared_ptr<GlyphTable>> tables;
    const QString key = face.key();
    if (const auto found = tables.find(key); found != tables.end())
        return found->second;
    if (tables.size() >= 256)
        tables.clear();
    return tables.emplace(key, std::make_shared<GlyphTable>(face)).first->second;
}

double WholePixelWidth(GlyphTable& face, double pixels, const QString& text)
{
    const double scale = pixels / shapingPixels;
    const double added = face.Width(text, scale);
    return added >= 0 ? added : ShapedWidth(face.Face(), scale, text);
}

} // namespace Gdiplus
