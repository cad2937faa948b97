// Text measuring for Graphviz: resolves each run's font, measures it and
// keeps font and UTF-16 text with the run so that drawing uses the same font.
#include "gdiplus_plugin/plugin.h"
#include "font_resolution.h"
#include "plugin_internal.h"
#include "text_width.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace Gdiplus
{

namespace
{

// Graphviz's default when a record names no font or size.
constexpr const char* defaultFontName = "Times-Roman";
constexpr double defaultFontSize = 14.0;

// Whole pixels of em, truncated towards zero, as a character-height request.
int EmPixels(double fontSize)
{
    if (!(fontSize > 0))
        return 0;
    if (fontSize >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(fontSize);
}

} // namespace

namespace
{

// A request's font as resolved by the rules above, with the family's design
// ascent and em for the baseline offset, and how far the run's baseline is
// raised (superscript) or lowered (subscript) from the line's.
struct ResolvedFont
{
    std::unique_ptr<Font> font;
    // The face for measuring, `shapingPixels` pixels high, and the run's
    // pixels per em on Graphviz's measuring surface.
    std::shared_ptr<GlyphTable> measuring;
    double pixels = 0;
    double designEm = 0;
    double designAscent = 0;
    double rise = 0;
    double scale = 1; // of the run's face to the size asked for
};

void ForgetWidths();

// Superscripts and subscripts are a step smaller and shifted by a fixed
// amount, as Graphviz's text layout on Linux draws them: a fifth smaller,
// 5000/1024 points up or down whatever the size.
constexpr double scriptScale = 1 / 1.2;
constexpr double scriptRise = 5000.0 / 1024.0;

// Graphviz's text layout measures on a 96 dpi surface with hinted metrics:
// the text is shaped (kerning, ligatures, faces that fill in missing
// characters) and each glyph then advances a whole number of pixels; the
// run's width in points is the next whole point above the pixels' (a whole
// number of points gets one more). A line of text is 1.1 font sizes high,
// rounded to whole points, whatever the face. Both seen in `dot -Txdot`
// widths and `dot -Tsvg` boxes.
constexpr int measuringDpi = 96;
constexpr double pixelsPerPoint = measuringDpi / 72.0;
constexpr double lineHeightPerSize = 1.1;

double WidthInPoints(double pixels)
{
    return pixels > 0 ? std::floor(pixels / pixelsPerPoint) + 1 : 0;
}

double LineHeight(double fontSize)
{
    return std::floor(lineHeightPerSize * fontSize + 0.5);
}

// The emphasis of an HTML-like label's run, on the family's face.
void Emphasise(QFont& face, unsigned flags)
{
    if ((flags & HTML_BF) != 0 && face.weight() < QFont::Bold)
        face.setWeight(QFont::Bold);
    if ((flags & HTML_IF) != 0 && face.style() == QFont::StyleNormal)
        face.setStyle(QFont::StyleItalic);
    face.setUnderline((flags & HTML_UL) != 0);
    face.setStrikeOut((flags & HTML_S) != 0);
    face.setOverline((flags & HTML_OL) != 0);
}

// A name that is an installed family's own keeps the whole-pixel character
// height it always had; every other face keeps the exact size. The generic
// serif is left for a font system that cannot answer at all.
ResolvedFont Resolve(const char* name, const PostscriptAlias* alias, unsigned flags,
                     double fontSize)
{
    ResolvedFont resolved;
    const bool script = (flags & (HTML_SUP | HTML_SUB)) != 0;
    const double size = script ? fontSize * scriptScale : fontSize;
    // A graph names few faces in many sizes and emphases: each name is
    // resolved once with Graphviz's alias for it and once without (its
    // aliases are a fixed table, so the name stands for the alias's
    // content, and a warm-up that made the alias alike serves the jobs
    // after it). Bounded; the installed fonts do not change while the
    // process runs.
    struct Face
    {
        QFont font;
        bool named = false;
    };
    using FaceKey = std::pair<std::string, bool>;
    struct FaceKeyHash
    {
        std::size_t operator()(const FaceKey& k) const
        {
            return std::hash<std::string>()(k.first) ^ static_cast<std::size_t>(k.second);
        }
    };
    static std::unordered_map<FaceKey, Face, FaceKeyHash> faces;
    const FaceKey faceKey{name, alias != nullptr};
    auto known = faces.find(faceKey);
    if (known == faces.end()) {
        if (faces.size() >= 256)
            faces.clear();
        Face resolvedFace{Font::BaseFace(FontFamily::GenericSerif()->Name())};
        const bool found = ResolveFace(name, alias, resolvedFace.font);
        resolvedFace.named = found && alias == nullptr &&
                             resolvedFace.font.family().compare(QString::fromUtf8(name),
                                                                Qt::CaseInsensitive) == 0;
        known = faces.emplace(faceKey, std::move(resolvedFace)).first;
    }
    QFont face = known->second.font;
    const bool named = known->second.named;
    const double em = named ? EmPixels(size) : size;
    Emphasise(face, flags);
    resolved.font = Font::FromFace(face, em);
    resolved.measuring = GlyphTableFor(Font::ForDevice(face, shapingPixels, measuringDpi));
    resolved.pixels = em * pixelsPerPoint;
    const std::unique_ptr<FontFamily> family = resolved.font->GetFamily();
    const FontStyle style = resolved.font->GetStyle();
    resolved.designEm = family->GetEmHeight(style);
    resolved.designAscent = family->GetCellAscent(style);
    if (script)
        resolved.scale = scriptScale;
    if ((flags & HTML_SUP) != 0)
        resolved.rise = scriptRise;
    else if ((flags & HTML_SUB) != 0)
        resolved.rise = -scriptRise;
    return resolved;
}

// Graphs name few fonts and sizes but measure many runs: each request is
// resolved once and its font copied into every run (a copy shares the
// resolved face and metrics). Bounded; the installed families and the serif
// fallback do not change while the process runs.
const ResolvedFont& ResolveKept(const char* name, const PostscriptAlias* alias, unsigned flags,
                                double fontSize)
{
    // The alias stands for itself by its presence, as above.
    using Key = std::tuple<std::string, bool, unsigned, double>;
    struct KeyHash
    {
        std::size_t operator()(const Key& k) const
        {
            return std::hash<std::string>()(std::get<0>(k)) ^
                   static_cast<std::size_t>(std::get<1>(k)) ^
                   (std::hash<double>()(std::get<3>(k)) << 1) ^ std::get<2>(k);
        }
    };
    static std::unordered_map<Key, ResolvedFont, KeyHash> kept;
    Key key{std::string(name), alias != nullptr, flags, fontSize};
    if (const auto found = kept.find(key); found != kept.end())
        return found->second;
    constexpr std::size_t mostKept = 256;
    if (kept.size() >= mostKept) {
        ForgetWidths();
        kept.clear();
    }
    return kept.emplace(std::move(key), Resolve(name, alias, flags, fontSize)).first->second;
}

// Shaping a run is most of measuring it, and a graph is laid out again each
// time it is shown: widths already measured with a resolved font are kept,
// within a budget of text, and measured again once it is spent.
class KeptWidths
{
public:
    const float* Find(const ResolvedFont& font, const std::u16string& text) const
    {
        const auto found = m_widths.find(Key{&font, text});
        return found != m_widths.end() ? &found->second : nullptr;
    }
    void Keep(const ResolvedFont& font, const std::u16string& text, float width)
    {
        constexpr std::size_t budget = 1 << 20; // UTF-16 units, with a share per entry
        const std::size_t cost = text.size() + 32;
        if (cost > budget / 16)
            return;
        if (m_spent + cost > budget)
            Clear();
        if (m_widths.emplace(Key{&font, text}, width).second)
            m_spent += cost;
    }
    void Clear()
    {
        m_widths.clear();
        m_spent = 0;
    }

private:
    using Key = std::pair<const ResolvedFont*, std::u16string>;
    struct KeyHash
    {
        std::size_t operator()(const Key& k) const
        {
            return std::hash<std::u16string>()(k.second) ^
                   std::hash<const ResolvedFont*>()(k.first);
        }
    };
    std::unordered_map<Key, float, KeyHash> m_widths;
    std::size_t m_spent = 0;
};

KeptWidths& Widths()
{
    static KeptWidths widths;
    return widths;
}

void ForgetWidths()
{
    Widths().Clear();
}

double UsableSize(double fontSize)
{
    return fontSize > 0 && std::isfinite(fontSize) ? fontSize : defaultFontSize;
}

std::unique_ptr<TextLayout> LayoutWith(const ResolvedFont& resolved, const char* utf8Text)
{
    auto layout = std::make_unique<TextLayout>();
    layout->text = QString::fromUtf8(utf8Text != nullptr ? utf8Text : "").toStdU16String();
    layout->font = std::make_unique<Font>(*resolved.font);
    return layout;
}

} // namespace

std::unique_ptr<TextLayout> MakeTextLayout(const textfont_t* font, const char* utf8Text)
{
    if (font == nullptr)
        return LayoutWith(ResolveKept(defaultFontName, nullptr, 0, defaultFontSize), utf8Text);
    return LayoutWith(ResolveKept(font->name != nullptr ? font->name : defaultFontName,
                                  font->postscript_alias, font->flags, UsableSize(font->size)),
                      utf8Text);
}

void WarmStandardFaces()
{
    // Shaped like Graphviz's aliases of these names; kept for the process,
    // as the font caches may keep their addresses.
    static PostscriptAlias aliases[] = {
        {const_cast<char*>("Times-Roman"), const_cast<char*>("Times"), nullptr, nullptr, nullptr,
         0, const_cast<char*>("serif"), nullptr, nullptr},
        {const_cast<char*>("Times-Bold"), const_cast<char*>("Times"), const_cast<char*>("bold"),
         nullptr, nullptr, 0, const_cast<char*>("serif"), nullptr, nullptr},
        {const_cast<char*>("Times-Italic"), const_cast<char*>("Times"), nullptr, nullptr,
         const_cast<char*>("italic"), 0, const_cast<char*>("serif"), nullptr, nullptr},
        {const_cast<char*>("Helvetica"), const_cast<char*>("Helvetica"), nullptr, nullptr,
         nullptr, 0, const_cast<char*>("sans-Serif"), nullptr, nullptr},
        {const_cast<char*>("Helvetica-Bold"), const_cast<char*>("Helvetica"),
         const_cast<char*>("bold"), nullptr, nullptr, 0, const_cast<char*>("sans-Serif"), nullptr,
         nullptr},
        {const_cast<char*>("Helvetica-Oblique"), const_cast<char*>("Helvetica"), nullptr, nullptr,
         const_cast<char*>("oblique"), 0, const_cast<char*>("sans-Serif"), nullptr, nullptr},
        {const_cast<char*>("Courier"), const_cast<char*>("Courier"), nullptr, nullptr, nullptr, 0,
         const_cast<char*>("monospace"), nullptr, nullptr},
        {const_cast<char*>("Courier-Bold"), const_cast<char*>("Courier"),
         const_cast<char*>("bold"), nullptr, nullptr, 0, const_cast<char*>("monospace"), nullptr,
         nullptr},
        {const_cast<char*>("Courier-Oblique"), const_cast<char*>("Courier"), nullptr, nullptr,
         const_cast<char*>("oblique"), 0, const_cast<char*>("monospace"), nullptr, nullptr},
    };
    // Measured and drawn: the glyphs are rendered on the way.
    const Graphics screen;
    Bitmap bitmap(24, 24);
    Graphics graphics(&bitmap);
    graphics.SetTextRenderingHint(TextRenderingHint::AntiAlias);
    const SolidBrush ink(0xFF000000);
    for (PostscriptAlias& alias : aliases) {
        textfont_t font{};
        font.name = alias.name;
        font.size = defaultFontSize;
        font.postscript_alias = &alias;
        const std::unique_ptr<TextLayout> layout = MakeTextLayout(&font, "Warm 0123");
        const int length = static_cast<int>(layout->text.size());
        RectF box;
        screen.MeasureString(layout->text.data(), length, layout->font.get(), RectF{},
                             FetchStringFormat(), &box);
        const ResolvedFont& resolved = ResolveKept(alias.name, &alias, 0, defaultFontSize);
        WholePixelWidth(*resolved.measuring, resolved.pixels,
                        QString::fromStdU16String(layout->text));
        graphics.DrawString(layout->text.data(), length, layout->font.get(), RectF{1, 1, 0, 0},
                            FetchStringFormat(), &ink);
    }
}

namespace
{

std::int64_t measuringNanoseconds = 0;

struct MeasuringClock
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~MeasuringClock()
    {
        measuringNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
    }
};

} // namespace

std::int64_t TextMeasuringNanoseconds()
{
    return measuringNanoseconds;
}

extern "C" void ReleaseTextLayout(void* layout)
{
    delete static_cast<TextLayout*>(layout);
}

namespace Plugin
{

boolean textlayout(textspan_t* span, char** fontpath)
{
    const MeasuringClock clock;
    if (fontpath != nullptr)
        *fontpath = nullptr;
    if (span == nullptr)
        return true;
    span->size = {0, 0};
    span->yoffset_layout = 0;
    span->yoffset_centerline = 0;
    try {
        EnsureGdiplus();
        const char* name = span->font != nullptr && span->font->name != nullptr
                               ? span->font->name
                               : defaultFontName;
        const double fontSize =
            UsableSize(span->font != nullptr ? span->font->size : defaultFontSize);
        const textfont_t* font = span->font;
        const ResolvedFont& resolved =
            ResolveKept(name, font != nullptr ? font->postscript_alias : nullptr,
                        font != nullptr ? font->flags : 0u, fontSize);
        std::unique_ptr<TextLayout> layout = LayoutWith(resolved, span->str);

        float width = 0;
        if (const float* known = Widths().Find(resolved, layout->text)) {
            width = *known;
        } else {
            width = static_cast<float>(WidthInPoints(WholePixelWidth(
                *resolved.measuring, resolved.pixels, QString::fromStdU16String(layout->text))));
            Widths().Keep(resolved, layout->text, width);
        }

        span->size.x = width;
        // A script's line is as high as its unscaled text's would be.
        span->size.y = LineHeight(fontSize);
        // From the top of the run to the line's baseline: the face's ascent,
        // and a superscript's rise above it (a subscript's drop below).
        span->yoffset_layout =
            (resolved.designEm > 0
                 ? resolved.designAscent * fontSize * resolved.scale /
                       resolved.designEm
                 : 0) +
            resolved.rise;
        // Graphviz places a line's baseline from the label's middle assuming
        // the text's own middle lies a fifth of an em above the baseline;
        // its other text layouts say so here and its renderers raise the
        // baseline by it. Without it every label sits about a sixth of an em
        // lower than dot draws it.
        span->yoffset_centerline = 0.2 * fontSize;
        span->layout = layout.release();
        span->free_layout = &ReleaseTextLayout;
    } catch (...) {
        // Nothing may escape into Graphviz: the run keeps width 0 and no layout.
        span->layout = nullptr;
        span->free_layout = nullptr;
    }
    return true;
}

} // namespace Plugin

} // namespace Gdiplus
