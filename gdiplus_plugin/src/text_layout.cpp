// Text measuring for Graphviz: resolves each run's font, measures it and
// keeps font and UTF-16 text with the run so that drawing uses the same font.
#include "gdiplus_plugin/plugin.h"
#include "plugin_internal.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace Gdiplus
{

namespace
{

// Graphviz's default when a record names no font or size.
constexpr const char* defaultFontName = "Times-Roman";
constexpr double defaultFontSize = 14.0;

// A font request names a family by at most 31 bytes.
QString RequestedFamily(const char* fontName)
{
    const std::size_t length = ::strnlen(fontName, 31);
    return QString::fromUtf8(fontName, static_cast<qsizetype>(length));
}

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

std::unique_ptr<TextLayout> MakeTextLayout(const char* fontName, const char* utf8Text,
                                           double fontSize)
{
    auto layout = std::make_unique<TextLayout>();
    const char* text = utf8Text != nullptr ? utf8Text : "";
    layout->text = QString::fromUtf8(text).toStdU16String();
    const char* name = fontName != nullptr ? fontName : defaultFontName;
    if (!(fontSize > 0) || !std::isfinite(fontSize))
        fontSize = defaultFontSize;

    layout->font = Font::FromInstalledFamily(RequestedFamily(name), EmPixels(fontSize));
    if (!layout->font)
        layout->font = std::make_unique<Font>(*FontFamily::GenericSerif(),
                                              static_cast<float>(fontSize), FontStyle::Regular,
                                              Unit::Point);
    return layout;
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
        const char* name = span->font != nullptr ? span->font->name : nullptr;
        const double size = span->font != nullptr ? span->font->size : defaultFontSize;
        std::unique_ptr<TextLayout> layout = MakeTextLayout(name, span->str, size);
        const double fontSize = size > 0 && std::isfinite(size) ? size : defaultFontSize;

        Graphics screen;
        screen.SetTextRenderingHint(TextRenderingHint::AntiAlias);
        const StringFormat* format = FetchStringFormat();
        RectF box;
        screen.MeasureString(layout->text.data(), static_cast<int>(layout->text.size()),
                             layout->font.get(), RectF{}, format, &box);
        const std::unique_ptr<FontFamily> family = layout->font->GetFamily();
        const FontStyle style = layout->font->GetStyle();
        const double em = family->GetEmHeight(style);
        const double ascent = family->GetCellAscent(style);

        span->size.x = box.Width;
        span->size.y = layout->font->GetHeight();
        span->yoffset_layout = em > 0 ? ascent * fontSize / em : 0;
        span->yoffset_centerline = 0;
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
