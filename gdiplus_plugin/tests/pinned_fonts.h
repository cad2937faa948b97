// Pins the fonts of a test executable to the ones its tests install, before
// Qt starts: other packages change what family names resolve to.
#pragma once

#include <cstdlib>

namespace DendrixTest
{

inline const bool fontsPinned = [] {
    ::setenv("FONTCONFIG_FILE", DENDRIX_FONTS_CONF, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}();

} // namespace DendrixTest
