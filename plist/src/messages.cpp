// Formatting of the reader's exception messages.
#include "plist/exceptions.h"
#include "plist/text.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace PList::detail
{
namespace
{
constexpr std::size_t kMessageBuffer = 1000;

// Formats into a 1000-byte buffer, as every message of the reader is; a cut
// never leaves half a UTF-8 sequence at the end.
std::string Format(const char* prefix, const char* format, va_list args)
{
    char buffer[kMessageBuffer];
    int used = 0;
    if (prefix != nullptr) {
        used = std::snprintf(buffer, sizeof buffer, "%s", prefix);
    }
    std::vsnprintf(buffer + used, sizeof buffer - static_cast<std::size_t>(used), format, args);
    std::string message(buffer);
    if (message.size() == kMessageBuffer - 1) {
        TrimPartialUtf8(message);
    }
    return message;
}

std::string OffsetPrefix(std::uint64_t offset)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix,
                  "offset 0x%llx: ", static_cast<unsigned long long>(offset));
    return prefix;
}
} // namespace

void ThrowAt(std::uint64_t offset, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = Format(OffsetPrefix(offset).c_str(), format, args);
    va_end(args);
    throw Exception(std::move(message));
}

void ThrowListAt(std::uint64_t offset, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = Format(OffsetPrefix(offset).c_str(), format, args);
    va_end(args);
    throw ListException(std::move(message));
}

void Throw(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = Format(nullptr, format, args);
    va_end(args);
    throw Exception(std::move(message));
}

} // namespace PList::detail
