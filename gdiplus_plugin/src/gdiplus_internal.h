// What the drawing service's files share: its start, and the surface and
// base font that text is measured with.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

#include <QFont>
#include <QImage>
#include <QString>

namespace Gdiplus
{

// The resolution text is measured at.
inline constexpr int measuringDpi = 96;
// The em that design-unit metrics are given in.
inline constexpr double designEm = 2048;

// True once the drawing service runs (a Qt Gui application exists).
bool Started();

// The surface that text is measured on: a stand-in for the screen at the
// resolution the drawing is later made for, so that measuring and drawing
// agree.
const QImage& MeasuringDevice();

// A family without hinting, with kerning: what every font starts from.
QFont BaseFont(const QString& family);

} // namespace Gdiplus
