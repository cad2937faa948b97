// Font families, fonts and their metrics, and measuring a string, as the
// drawing service measures text: on a stand-in for the screen at 96 dpi.
#include "gdiplus_internal.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Gdiplus
{

// --- fonts ---------------------------------------------------------------

const FontFamily* FontFamily::GenericSerif()
{
    static const FontFamily* serif = [] {
        if (!Started())
            return new FontFamily(QStringLiteral("serif"));
        // Asking for a name alone may land on a sans face; the generic name
        // with the serif hint makes the font system pick a real serif.
        QFont request(QStringLiteral("serif"));
        request.setStyleHint(QFont::Serif);
        return new FontFamily(QFontInfo(request).family());
    }();
    return serif;
}

namespace
{

QFont StyledFont(const QString& family, FontStyle style)
{
    QFont font = BaseFont(family);
    font.setBold(style == FontStyle::Bold || style == FontStyle::BoldItalic);
    font.setItalic(style == FontStyle::Italic || style == FontStyle::BoldItalic);
    return font;
}

} // namespace

std::uint16_t FontFamily::GetEmHeight(FontStyle) const
{
    return static_cast<std::uint16_t>(designEm);
}

std::uint16_t FontFamily::GetCellAscent(FontStyle style) const
{
    if (!Started()) {
        m_last = Status::GdiplusNotInitialized;
        return 0;
    }
    // Asked for every measured run: kept per family and style.
    static QHash<std::pair<QString, int>, std::uint16_t> known;
    const std::pair<QString, int> key{m_name, static_cast<int>(style)};
    if (const auto found = known.constFind(key); found != known.constEnd())
        return found.value();
    const QFont font = Font::ForDevice(StyledFont(m_name, style), designEm, measuringDpi);
    const double ascent = QFontMetricsF(font, &MeasuringDevice()).ascent();
    const auto value = static_cast<std::uint16_t>(std::lround(std::clamp(ascent, 0.0, 65535.0)));
    known.insert(key, value);
    return value;
}

QFont Font::ForDevice(const QFont& base, double em, int deviceDpi)
{
    QFont font = base;
    font.setPointSizeF(std::max(em, 0.01) * 72.0 / (deviceDpi > 0 ? deviceDpi : 96));
    return font;
}

Font::Font(QFont font, double em) : m_font(std::move(font)), m_em(em)
{
    TakeMetrics();
}

Font::Font(const FontFamily& family, float emSize, FontStyle style, Unit unit)
    : m_font(StyledFont(family.Name(), style)), m_em(emSize)
{
    // Sizes are taken in world units whatever the unit asked for, so that a
    // font measures and draws at the size the graph asks for.
    (void)unit;
    if (!(emSize > 0)) {
        m_em = 0;
        m_last = Status::InvalidParameter;
        return;
    }
    TakeMetrics();
}

namespace
{

// Resolving a font is the slow part of measuring a short label, and a graph
// asks for few distinct fonts: their metrics are kept per family, style and
// em, shared with the fonts that use them. The set is small and bounded;
// dropping it leaves the fonts holding their metrics alive.
std::shared_ptr<const QFontMetricsF> MeasuringMetrics(const QFont& font, double em)
{
    // What decides which face resolves and how it measures; QFont::key()
    // would name the same, but building that text costs as much as a lookup.
    struct Key
    {
        QString family;
        int weight;
        int style;
        int stretch;
        int hinting;
        int styleHint;
        int strategy;
        bool kerning;
        double em;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& k) const
        {
            return qHashMulti(0, k.family, k.weight, k.style, k.stretch, k.em);
        }
    };
    static std::unordered_map<Key, std::shared_ptr<const QFontMetricsF>, KeyHash> known;
    Key key{font.family(),
            font.weight(),
            font.style(),
            font.stretch(),
            font.hintingPreference(),
            font.styleHint(),
            font.styleStrategy(),
            font.kerning(),
            em};
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    constexpr std::size_t mostKept = 256;
    if (known.size() >= mostKept)
        known.clear();
    auto metrics = std::make_shared<const QFontMetricsF>(Font::ForDevice(font, em, measuringDpi),
                                                         &MeasuringDevice());
    known.emplace(std::move(key), metrics);
    return metrics;
}

} // namespace

void Font::TakeMetrics()
{
    if (!Started()) {
        m_last = Status::GdiplusNotInitialized;
        return;
    }
    if (!(m_em > 0))
        return;
    m_metrics = MeasuringMetrics(m_font, m_em);
    m_ascent = m_metrics->ascent();
    m_lineSpacing = m_metrics->lineSpacing();
}

std::unique_ptr<Font> Font::FromFace(const QFont& face, double em)
{
    std::unique_ptr<Font> font(new Font(face, em));
    if (!(em > 0))
        font->m_last = Status::InvalidParameter;
    else if (!Started())
        font->m_last = Status::GdiplusNotInitialized;
    return font;
}

QFont Font::BaseFace(const QString& family)
{
    return BaseFont(family);
}

std::unique_ptr<FontFamily> Font::GetFamily() const
{
    return std::make_unique<FontFamily>(m_font.family());
}

FontStyle Font::GetStyle() const
{
    const bool bold = m_font.weight() >= QFont::Bold;
    const bool italic = m_font.italic();
    return bold ? (italic ? FontStyle::BoldItalic : FontStyle::Bold)
                : (italic ? FontStyle::Italic : FontStyle::Regular);
}

const StringFormat* StringFormat::GenericTypographic()
{
    static const StringFormat format;
    return &format;
}

Status Graphics::MeasureString(const char16_t* text, int length, const Font* font, RectF layout,
                               const StringFormat* format, RectF* box) const
{
    if (text == nullptr || length < 0 || font == nullptr || format == nullptr || box == nullptr)
        return Fail(Status::InvalidParameter);
    *box = RectF{layout.X, layout.Y, 0, 0};
    if (!Started())
        return Fail(Status::GdiplusNotInitialized);
    if (!(font->EmSize() > 0))
        return Fail(Status::InvalidParameter);
    // The caller's text is only read during the call: no copy is made.
    const QString run = QString::fromRawData(reinterpret_cast<const QChar*>(text), length);
    if (const QFontMetricsF* kept = font->Metrics()) {
        box->Width = static_cast<float>(kept->horizontalAdvance(run));
    } else {
        const QFontMetricsF metrics(Font::ForDevice(font->QtFont(), font->EmSize(), measuringDpi),
                                    &MeasuringDevice());
        box->Width = static_cast<float>(metrics.horizontalAdvance(run));
    }
    box->Height = static_cast<float>(font->GetHeight());
    return Status::Ok;
}

} // namespace Gdiplus
