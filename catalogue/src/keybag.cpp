// Parsing a backup keybag, every length checked against what is left, and
// the password derivation it describes.
#include "keybag.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Dendrix::detail
{
namespace
{
// Header tags come before the second UUID; class tags come after it.
enum class Scope { Header, Class };
enum class Kind { Integer, Bytes };

// The tags read, once, as data. Any other tag is skipped (later keybags add
// some); a tag read twice in one scope is damage.
struct TagRule
{
    std::string_view tag;
    Scope scope;
    Kind kind;
    std::size_t minimum, maximum; // the value's length, for Bytes
};

// Every Integer rule is exactly 4 bytes long, so BigEndian32 never reads past a value. WPKY
// accepts 0 to 128 bytes, but Apply stores only a 40-byte one. UUID and WRAP appear once in each
// scope, which is why lookups take a scope.
constexpr TagRule kRules[] = {
    {"VERS", Scope::Header, Kind::Integer, 4, 4}, {"TYPE", Scope::Header, Kind::Integer, 4, 4},
    {"UUID", Scope::Header, Kind::Bytes, 16, 16}, {"HMCK", Scope::Header, Kind::Bytes, 0, 64},
    {"WRAP", Scope::Header, Kind::Integer, 4, 4}, {"SALT", Scope::Header, Kind::Bytes, 1, 256},
    {"ITER", Scope::Header, Kind::Integer, 4, 4}, {"DPWT", Scope::Header, Kind::Integer, 4, 4},
    {"DPIC", Scope::Header, Kind::Integer, 4, 4}, {"DPSL", Scope::Header, Kind::Bytes, 1, 256},
    {"UUID", Scope::Class, Kind::Bytes, 16, 16},  {"CLAS", Scope::Class, Kind::Integer, 4, 4},
    {"WRAP", Scope::Class, Kind::Integer, 4, 4},  {"KTYP", Scope::Class, Kind::Integer, 4, 4},
    {"WPKY", Scope::Class, Kind::Bytes, 0, 128},  {"PBKY", Scope::Class, Kind::Bytes, 0, 128},
};
constexpr std::size_t kRuleCount = std::size(kRules);

// The search compares the scope as well as the tag. Null means the tag is unknown there and is
// skipped.
const TagRule* RuleFor(std::string_view tag, Scope scope)
{
    for (const TagRule& rule : kRules) {
        if (rule.scope == scope && rule.tag == tag) {
            return &rule;
        }
    }
    return nullptr;
}

// Needs four readable bytes at `p`.
std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// The tags seen in the current scope, by their index in kRules.
struct Seen
{
    bool tags[kRuleCount] = {};
    // `rule` must point into kRules. Returns true only the first time a tag is seen in this scope.
    bool Mark(const TagRule* rule)
    {
        const auto index = static_cast<std::size_t>(rule - kRules);
        const bool first = !tags[index];
        tags[index] = true;
        return first;
    }
    // `tag` must have a rule in `scope`, since the index comes from RuleFor's pointer.
    bool Has(std::string_view tag, Scope scope) const
    {
        const TagRule* rule = RuleFor(tag, scope);
        return tags[static_cast<std::size_t>(rule - kRules)];
    }
};

// Always returns false, so callers can write `return Fail(...)`.
bool Fail(std::string& why, std::string text)
{
    why = "the keybag is damaged: " + std::move(text);
    return false;
}

// Applies one record of a known tag to the keybag being built.
void Apply(Keybag& bag, std::string_view tag, Scope scope, std::span<const std::uint8_t> value)
{
    // Called only for Integer tags, whose length has already been checked to be 4.
    const auto integer = [&] { return BigEndian32(value.data()); };
    if (scope == Scope::Header) {
        if (tag == "SALT") {
            bag.salt.assign(value.begin(), value.end());
        } else if (tag == "ITER") {
            bag.iterations = integer();
        } else if (tag == "DPSL") {
            bag.dpsl.assign(value.begin(), value.end());
        } else if (tag == "DPIC") {
            bag.dpic = integer();
        }
        return;
    }
    // A class-scope tag is applied only after its UUID has pushed an entry, so `back()` exists.
    KeybagClass& entry = bag.classes.back();
    if (tag == "CLAS") {
        entry.protectionClass = integer();
    } else if (tag == "WRAP") {
        entry.wrap = integer();
    } else if (tag == "WPKY" && value.size() == kWrappedKeySize) {
        entry.hasWrappedKey = true;
        std::copy(value.begin(), value.end(), entry.wrappedKey.begin());
    }
}

// Runs when a class entry closes and compares it with every earlier entry. For classes 1, 2, 1 the
// third fails with "class 1 twice".
bool CheckClass(const Keybag& bag, const Seen& seen, std::string& why)
{
    const KeybagClass& entry = bag.classes.back();
    if (!seen.Has("CLAS", Scope::Class) || !seen.Has("WRAP", Scope::Class)) {
        return Fail(why, "a class entry lacks CLAS or WRAP");
    }
    // Only password-wrapped classes need a key; a device-wrapped class may lack one.
    if ((entry.wrap & kWrapPassword) != 0 && !entry.hasWrappedKey) {
        return Fail(why, "class " + std::to_string(entry.protectionClass) +
                             " has no wrapped key of 40 bytes");
    }
    for (std::size_t i = 0; i + 1 < bag.classes.size(); ++i) {
        if (bag.classes[i].protectionClass == entry.protectionClass) {
            return Fail(why, "class " + std::to_string(entry.protectionClass) + " twice");
        }
    }
    return true;
}

bool CheckHeader(const Keybag& bag, const Seen& seen, std::string& why)
{
    if (!seen.Has("SALT", Scope::Header) || !seen.Has("ITER", Scope::Header)) {
        return Fail(why, "SALT or ITER is missing");
    }
    if (seen.Has("DPSL", Scope::Header) != seen.Has("DPIC", Scope::Header)) {
        return Fail(why, "DPSL and DPIC come only together");
    }
    // DPIC is checked only for a two-step keybag. `twoSteps` must be set before this runs.
    if (bag.iterations == 0 || (bag.twoSteps && bag.dpic == 0)) {
        return Fail(why, "an iteration count of 0");
    }
    return true;
}
} // namespace

std::optional<Keybag> ParseKeybag(std::span<const std::uint8_t> bytes, std::string& why)
{
    Keybag bag;
    Scope scope = Scope::Header;
    Seen headerSeen, classSeen;
    // The first UUID belongs to the header; each later one opens a class entry.
    bool headerUuid = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Each record needs 8 bytes for its tag and length. With 5 bytes left at offset 100, the
        // message is "a record is cut short at byte 100".
        if (bytes.size() - at < 8) {
            Fail(why, "a record is cut short at byte " + std::to_string(at));
            return std::nullopt;
        }
        const std::string_view tag(reinterpret_cast<const char*>(bytes.data() + at), 4);
        const std::uint32_t length = BigEndian32(bytes.data() + at + 4);
        at += 8;
        // The length is compared with what remains rather than computing `at + length`, so a
        // length near 2^32 cannot wrap.
        if (length > bytes.size() - at) {
            Fail(why, "the length of " + std::string(tag) + " runs past the end");
            return std::nullopt;
        }
        const std::span<const std::uint8_t> value = bytes.subspan(at, length);
        at += length;
        // The UUID is handled before its rule lookup, so the new class's cleared Seen marks and
        // checks that UUID itself.
        if (tag == "UUID" && headerUuid) {
            // A later UUID starts a class entry, closing the one before.
            if (scope == Scope::Class && !CheckClass(bag, classSeen, why)) {
                return std::nullopt;
            }
            scope = Scope::Class;
            classSeen = Seen{};
            bag.classes.emplace_back();
        } else if (tag == "UUID") {
            headerUuid = true;
        }
        const TagRule* rule = RuleFor(tag, scope);
        if (rule == nullptr) {
            // The value of an unknown tag has already been stepped over.
            continue;
        }
        if (value.size() < rule->minimum || value.size() > rule->maximum) {
            Fail(why, std::string(tag) + " has " + std::to_string(value.size()) + " bytes");
            return std::nullopt;
        }
        // Duplicates are counted per scope, and the class Seen starts fresh at each UUID.
        if (!(scope == Scope::Header ? headerSeen : classSeen).Mark(rule)) {
            Fail(why, std::string(tag) + " twice");
            return std::nullopt;
        }
        Apply(bag, tag, scope, value);
    }
    // The last class entry has no UUID after it, so it is closed here.
    if (scope == Scope::Class && !CheckClass(bag, classSeen, why)) {
        return std::nullopt;
    }
    bag.twoSteps = headerSeen.Has("DPSL", Scope::Header);
    if (!CheckHeader(bag, headerSeen, why)) {
        return std::nullopt;
    }
    // The caps are checked only after the header is valid. For example, ITER 20,000,000 is over
    // 10,000,000 and is refused with both counts in the message.
    if (bag.iterations > kMaximumIter || (bag.twoSteps && bag.dpic > kMaximumDpic)) {
        why = "the keybag asks for more key derivation rounds than allowed (ITER " +
              std::to_string(bag.iterations) + ", at most " + std::to_string(kMaximumIter) +
              "; DPIC " + std::to_string(bag.dpic) + ", at most " + std::to_string(kMaximumDpic) +
              ")";
        return std::nullopt;
    }
    // If no class is wrapped with the password, the password unlocks nothing.
    const bool anyWrapped = std::any_of(bag.classes.begin(), bag.classes.end(), [](const auto& c) {
        return (c.wrap & kWrapPassword) != 0;
    });
    if (!anyWrapped) {
        Fail(why, "no class key is wrapped with the password");
        return std::nullopt;
    }
    return bag;
}

// In two-step mode, the PBKDF2-SHA256 output over DPSL and DPIC becomes the password of the
// PBKDF2-SHA1 step over SALT and ITER.
void DeriveKeyEncryptionKey(const Keybag& keybag, std::span<const std::uint8_t> password,
                            Key256& kek)
{
    if (!keybag.twoSteps) {
        DerivePbkdf2Sha1(password, keybag.salt, keybag.iterations, kek);
        return;
    }
    Key256 first;
    DerivePbkdf2Sha256(password, keybag.dpsl, keybag.dpic, first);
    DerivePbkdf2Sha1({first.data(), first.size()}, keybag.salt, keybag.iterations, kek);
}

} // namespace Dendrix::detail
