// A text run's width as Graphviz's text layout measures it: shaped, each
// glyph's advance rounded to whole pixels.
#pragma once

#include <QFont>
#include <QString>

#include <memory>

namespace Gdiplus
{

// The face is measured at this many pixels per em and widths are scaled from
// there: the font system takes a fraction of a pixel per em to the nearest
// whole pixel, and at this size advances are exact.
constexpr double shapingPixels = 2048;

class GlyphTable;

// What measuring a face needs, made once per face (`shapingPixels` high on a
// 96 dpi surface) and shared by its runs of every size.
std::shared_ptr<GlyphTable> GlyphTableFor(const QFont& face);

// The run's width in pixels at `pixels` per em, each glyph's advance (with
// its kerning) rounded to whole pixels.
double WholePixelWidth(GlyphTable& face, double pixels, const QString& text);

} // namespace Gdiplus
