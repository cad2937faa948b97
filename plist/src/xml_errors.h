// What the XML reader shares with the schema oracle of its tests: the
// process-wide libxml2 hooks of one parse, and the first error of a parse
// placed at a byte offset of the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <string>

namespace PList::detail
{

// libxml2's hooks for the duration of one call on this thread: no external
// entity or DTD is loaded, and errors go to `onError`. Other threads, and
// other users of libxml2, are not affected.
class ScopedHooks
{
public:
    ScopedHooks(void* errorContext, xmlStructuredErrorFunc onError);
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

private:
    bool m_wasReading;
    void* m_errorContext = nullptr;
    xmlStructuredErrorFunc m_onError = nullptr;
};

// Swallows libxml2's messages.
void IgnoreError(void*, xmlErrorPtr);

// The first error of a parse, with a byte offset into the bytes parsed (the
// caller's, or a copy with its line ends made LF).
struct FirstError
{
    xmlParserCtxtPtr parser = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool seen = false;
    std::uint64_t offset = 0;
    std::string reason;
};

// Offset of a 1-based line and column, counting the column in bytes; lines
// end with LF, and also with CR LF or CR when `crEndsLines`.
std::uint64_t OffsetOfLine(const std::uint8_t* bytes, std::size_t size, int line, int column,
                           bool crEndsLines = false);

// Where the parser stands now, in bytes of the parsed buffer: the place of
// an error found in a SAX callback; 0 when that cannot be told.
std::uint64_t ParserOffset(const FirstError& first);

// A structured-error handler (`context` is a FirstError) that keeps the
// first error that is not a warning.
void RecordError(void* context, xmlErrorPtr error);

// Records `reason` as the first error, placed where the parser stands, unless
// one was recorded before. For errors of our own SAX callbacks.
void RecordAt(FirstError& first, std::uint64_t offset, std::string reason);

// A bound of ParseLimits passed (`context` is a FirstError): the error is
// placed at the parser's position in the document's own text (a parameter
// entity's text may be the current input).
void RecordOverrun(void* context, const char* reason);

} // namespace PList::detail
