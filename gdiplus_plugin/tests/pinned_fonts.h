// Pins the fonts of a test executable to the ones its tests install, before
// Qt starts: other packages change what family names resolve to.
#pragma once

#include <cstdlib>

namespace DendrixTest
{

inline const bool fontsPinned = [] {
    ::setenv("FONTCONFIG_FILE", DENDRIX_FONTS_CONF, 1);
    // Offscreen, unless a run on a real display server names its platform.
    const char* platform = std::getenv("DENDRIX_TEST_PLATFORM");
    ::setenv("QT_QPA_PLATFORM", platform != nullptr && *platform != '\0' ? platform : "offscreen",
             1);
    return true;
}();

} // namespace DendrixTest
