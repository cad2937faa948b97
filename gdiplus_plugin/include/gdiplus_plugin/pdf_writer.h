// PDF files: a recorded display list drawn on one page of its own size, as
// vector paths and real text in embedded fonts.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Gdiplus
{

// Writes the metafile as a one-page PDF into `out`. The page is the
// metafile's frame, one point per unit of the frame (rounded to whole
// points, as PDF readers show sizes); `title` goes into the document's
// information. On failure `out` is empty and the status says why.
Status WritePdf(const Metafile& metafile, const std::string& title, std::vector<std::uint8_t>& out);

} // namespace Gdiplus
