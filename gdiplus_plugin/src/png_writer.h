// PNG files written with libpng at the settings that suit graph pictures.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace Gdiplus
{

// Writes `pixels` as an 8-bit RGB PNG when `opaque` (every pixel's alpha is
// 255), else as 8-bit RGBA with straight alpha; with a pHYs chunk when the
// image knows its resolution. False when libpng fails or memory runs out.
bool WritePng(const QImage& pixels, bool opaque, std::vector<std::uint8_t>& out);

} // namespace Gdiplus
