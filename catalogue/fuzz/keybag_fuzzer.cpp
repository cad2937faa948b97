// Feeds arbitrary bytes to the keybag parser. A keybag it accepts must keep
// the limits it promises (iteration counts, a 40-byte wrapped key for every
// class the password wraps), and its wrapped keys go through the unwrap
// with a fixed key, as a wrong password's would. Nothing is derived: the
// counts a keybag may ask for take seconds.
#include "backup_crypto.h"
#include "keybag.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Dendrix::detail;
    std::string why;
    const std::optional<Keybag> keybag = ParseKeybag({data, size}, why);
    if (!keybag) {
        if (why.empty()) {
            std::abort();
        }
        return 0;
    }
    if (keybag->iterations == 0 || keybag->iterations > kMaximumIter || keybag->salt.empty() ||
        (keybag->twoSteps && (keybag->dpic == 0 || keybag->dpic > kMaximumDpic ||
                              keybag->dpsl.empty()))) {
        std::abort();
    }
    Key256 kek, out;
    for (const KeybagClass& entry : keybag->classes) {
        if ((entry.wrap & kWrapPassword) == 0) {
            continue;
        }
        if (!entry.hasWrappedKey) {
            std::abort();
        }
        UnwrapKey(kek, entry.wrappedKey, out);
    }
    return 0;
}
