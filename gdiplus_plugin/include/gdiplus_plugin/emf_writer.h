// Metafile files: a recorded display list written as EMF+ records, alone or
// together with plain EMF records that draw the same picture.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

#include <cstdint>
#include <vector>

namespace Gdiplus
{

enum class EmfType : int {
    EmfPlusOnly = 4, // EMF+ records only: for readers that play EMF+
    EmfPlusDual = 5, // EMF+ records and plain EMF records for readers without EMF+
};

// Writes the metafile as an EMF file into `out`: frame (0, 0, width, height)
// in pixels of a reference screen of `dpi` dots per inch. On failure `out` is
// empty and the status says why (OutOfMemory, ValueOverflow for a file past
// 4 GiB).
Status WriteEmf(const Metafile& metafile, EmfType type, std::vector<std::uint8_t>& out,
                double dpi = 96);

} // namespace Gdiplus
