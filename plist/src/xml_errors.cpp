// libxml2 hooks of one parse and the placing of its first error.
#include "xml_errors.h"

#include <algorithm>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>

namespace PList::detail
{
namespace
{
// Nothing outside the document is ever loaded: no DTD, no external entity.
xmlParserInputPtr RefuseExternal(const char* /*url*/, const char* /*id*/, xmlParserCtxtPtr)
{
    return nullptr;
}

std::uint64_t OffsetOfLine(const FirstError& first, int line, int column)
{
    return PList::detail::OffsetOfLine(first.bytes, first.size, line, column);
}

// Where the parser stands, in bytes of the parsed buffer, when its input
// pointers can be trusted; `fallback` otherwise.
template <class Fallback>
std::uint64_t InputOffset(const FirstError& first, Fallback fallback)
{
    const xmlParserInputPtr input = first.parser != nullptr ? first.parser->input : nullptr;
    if (input != nullptr && input->cur != nullptr && input->base != nullptr &&
        input->cur >= input->base) {
        if (input->buf != nullptr && input->buf->encoder != nullptr) {
            // Input in another encoding (UTF-16, Latin-1): the pointers count
            // the converted UTF-8 text, so let libxml2 map the position back
            // to the caller's bytes.
            const long consumed = xmlByteConsumed(first.parser);
            if (consumed >= 0) {
                return std::min<std::uint64_t>(static_cast<std::uint64_t>(consumed), first.size);
            }
            return fallback();
        }
        const std::uint64_t offset =
            input->consumed + static_cast<std::uint64_t>(input->cur - input->base);
        return std::min<std::uint64_t>(offset, first.size);
    }
    return fallback();
}

// Where an error of libxml2 stands. Errors of the encoding layer are raised
// while the input buffer is being refilled, when its pointers cannot be
// trusted; those use line and column.
std::uint64_t ErrorOffset(const FirstError& first, const xmlError& error)
{
    const auto byLine = [&] { return OffsetOfLine(first, error.line, error.int2); };
    const bool parserState = error.domain == XML_FROM_PARSER || error.domain == XML_FROM_SCHEMASV;
    return parserState ? InputOffset(first, byLine) : byLine();
}

std::string Trimmed(std::string reason)
{
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}
} // namespace

ScopedHooks::ScopedHooks(void* errorContext, xmlStructuredErrorFunc onError)
    : m_loader(xmlGetExternalEntityLoader()), m_errorContext(xmlStructuredErrorContext),
      m_onError(xmlStructuredError)
{
    xmlSetExternalEntityLoader(RefuseExternal);
    xmlSetStructuredErrorFunc(errorContext, onError);
}

ScopedHooks::~ScopedHooks()
{
    xmlSetStructuredErrorFunc(m_errorContext, m_onError);
    xmlSetExternalEntityLoader(m_loader);
}

void IgnoreError(void*, xmlErrorPtr) {}

std::uint64_t OffsetOfLine(const std::uint8_t* bytes, std::size_t size, int line, int column,
                           bool crEndsLines)
{
    std::size_t at = 0;
    for (int l = 1; l < line && at < size; ++at) {
        if (bytes[at] == '\n') {
            ++l;
        } else if (crEndsLines && bytes[at] == '\r') {
            ++l;
            if (at + 1 < size && bytes[at + 1] == '\n') {
                ++at;
            }
        }
    }
    const std::size_t columnBytes = column > 1 ? static_cast<std::size_t>(column - 1) : 0;
    return std::min(size, at + std::min(columnBytes, size - at));
}

std::uint64_t ParserOffset(const FirstError& first)
{
    // Where the input's pointers cannot be mapped back, the schema
    // validator's errors (streamed, without a line) stood at offset 0.
    return InputOffset(first, [] { return std::uint64_t{0}; });
}

void RecordError(void* context, xmlErrorPtr error)
{
    auto* first = static_cast<FirstError*>(context);
    if (first->seen || error == nullptr || error->level == XML_ERR_WARNING) {
        return;
    }
    first->seen = true;
    first->offset = ErrorOffset(*first, *error);
    first->reason = Trimmed(error->message != nullptr ? error->message : "invalid document");
}

void RecordAt(FirstError& first, std::uint64_t offset, std::string reason)
{
    if (first.seen) {
        return;
    }
    first.seen = true;
    first.offset = offset;
    first.reason = std::move(reason);
}

void RecordOverrun(void* context, const char* reason)
{
    auto* first = static_cast<FirstError*>(context);
    if (first->seen) {
        return;
    }
    const xmlParserCtxtPtr parser = first->parser;
    const xmlParserInputPtr input = parser->inputNr > 0 ? parser->inputTab[0] : nullptr;
    first->seen = true;
    first->reason = reason;
    if (input != nullptr && input->buf != nullptr && input->buf->encoder == nullptr &&
        input->base != nullptr && input->cur >= input->base) {
        first->offset = std::min<std::uint64_t>(
            input->consumed + static_cast<std::uint64_t>(input->cur - input->base), first->size);
    } else if (input != nullptr) {
        first->offset = OffsetOfLine(*first, input->line, input->col);
    }
}

} // namespace PList::detail
