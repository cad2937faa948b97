// libxml2 hooks of one parse and the placing of its first error.
#include "xml_errors.h"

#include <algorithm>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <mutex>

namespace PList::detail
{
namespace
{
// libxml2 has one external entity loader for the whole process, and
// documents are read on several threads at once. So the loader is set once
// to RefuseWhileReading, and a thread within ScopedHooks is told apart by a
// flag of its own: swapping the loader around each parse would let one
// thread put the default back while another still reads.
thread_local bool t_reading = false;
std::mutex g_loaderMutex;
xmlExternalEntityLoader g_otherLoader = nullptr; // what others in the process use

// Nothing outside the document is ever loaded while reading: no DTD, no
// external entity. Other users of libxml2 get the loader they had.
xmlParserInputPtr RefuseWhileReading(const char* url, const char* id, xmlParserCtxtPtr context)
{
    if (t_reading) {
        return nullptr;
    }
    xmlExternalEntityLoader other = nullptr;
    {
        const std::lock_guard lock(g_loaderMutex);
        other = g_otherLoader;
    }
    return other != nullptr ? other(url, id, context) : nullptr;
}

// libxml2 is set up once, before threads use it, and the loader installed;
// again if someone has put another loader in its place since.
void InstallLoader()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    const std::lock_guard lock(g_loaderMutex);
    const xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
    if (current != RefuseWhileReading) {
        g_otherLoader = current;
        xmlSetExternalEntityLoader(RefuseWhileReading);
    }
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
    : m_wasReading(t_reading)
{
    InstallLoader();
    t_reading = true;
    // The error handler is the calling thread's own in libxml2.
    m_errorContext = xmlStructuredErrorContext;
    m_onError = xmlStructuredError;
    xmlSetStructuredErrorFunc(errorContext, onError);
}

ScopedHooks::~ScopedHooks()
{
    xmlSetStructuredErrorFunc(m_errorContext, m_onError);
    t_reading = m_wasReading;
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
