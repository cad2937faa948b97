// Exceptions raised by the property-list reader.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace PList
{

// A defect in a property list of a recognised form (wrong type on the path,
// a malformed count, an offset outside the buffer, ...).
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The bytes are not a property list of the form being tried. Raised by the
// binary attempt, it makes read() fall back to the XML form.
class ListException : public std::exception
{
public:
    explicit ListException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A failure of the XML layer itself rather than of the document's content:
// a node that has to be an element is something else (a comment, say), or
// libxml2 could not set up a parse. Deliberately unrelated to the two above.
class XmlError : public std::exception
{
public:
    enum class Code { MissingElement, ParserSetup, SchemaSetup };
    XmlError(Code code, std::string message) : m_code(code), m_message(std::move(message)) {}
    Code code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    Code m_code;
    std::string m_message;
};

namespace detail
{
// Messages are formatted printf-style into a 1000-byte buffer and cut to 999
// bytes (never inside a UTF-8 sequence). The offset forms put
// "offset 0x%x: " in front.
[[noreturn]] void ThrowAt(std::uint64_t offset, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void ThrowListAt(std::uint64_t offset, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void Throw(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace detail

} // namespace PList
