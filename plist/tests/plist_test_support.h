// Shared helpers of the plist tests: fixture loading into exactly-sized heap
// blocks (so that AddressSanitizer sees any read past the end), capture of
// the exception a read raises, and the reading chains the catalogue uses.
#pragma once

#include "plist/plist.h"
#include "plist/text.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace PListTest
{

// A private copy of some bytes in a heap block of exactly their size.
class Exact
{
public:
    explicit Exact(std::span<const std::uint8_t> bytes)
        : m_size(bytes.size()), m_bytes(new std::uint8_t[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), m_bytes.get());
    }
    explicit Exact(std::string_view text)
        : Exact(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
    {
    }
    const std::uint8_t* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    std::span<const std::uint8_t> span() const { return {data(), m_size}; }

private:
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_bytes;
};

// A file below the tests' fixtures folder (tests run in the tests folder).
inline std::vector<std::uint8_t> Load(const std::string& name)
{
    std::ifstream in("fixtures/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + name);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Raised { Nothing, Exception, ListException, XmlError, Other };

inline const char* Name(Raised r)
{
    switch (r) {
    case Raised::Nothing: return "nothing";
    case Raised::Exception: return "PList::Exception";
    case Raised::ListException: return "PList::ListException";
    case Raised::XmlError: return "PList::XmlError";
    case Raised::Other: return "another exception";
    }
    return "?";
}

struct Outcome
{
    Raised raised = Raised::Nothing;
    std::string message;
    PList::XmlError::Code xmlCode = PList::XmlError::Code::MissingElement;

    bool operator==(const Outcome& other) const
    {
        return raised == other.raised && message == other.message;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << Name(o.raised) << " \"" << o.message << '"';
}

// Runs `f` and records what it raised; each handler catches one type only.
template <class F>
Outcome Capture(F&& f)
{
    try {
        f();
        return {};
    } catch (const PList::Exception& e) {
        return {Raised::Exception, e.what()};
    } catch (const PList::ListException& e) {
        return {Raised::ListException, e.what()};
    } catch (const PList::XmlError& e) {
        return {Raised::XmlError, e.what(), e.code()};
    } catch (const std::exception& e) {
        return {Raised::Other, e.what()};
    }
}

enum class Reader { Read, Binary, Xml };

inline const char* Name(Reader r)
{
    return r == Reader::Read ? "read" : r == Reader::Binary ? "readBinary" : "readXml";
}

template <class Top>
void Run(Reader reader, const Exact& bytes, Top& top)
{
    switch (reader) {
    case Reader::Read: PList::read(bytes.data(), bytes.size(), top); break;
    case Reader::Binary: PList::readBinary(bytes.data(), bytes.size(), top); break;
    case Reader::Xml: PList::readXml(bytes.data(), bytes.size(), top); break;
    }
}

inline std::string Utf8(const std::u16string& text) { return PList::ToUtf8(text); }

// What a chain produced, as UTF-8 text, plus how the read ended.
struct Result
{
    Outcome outcome;
    std::string value;   // the leaf's text, list items joined by '\n', or blob bytes
    bool found = false;  // the last key of the chain
    int calls = 0;       // consumer calls
};

// Field key -> Text.
inline Result ReadText(Reader reader, const Exact& bytes, std::string_view key,
                       std::u16string initial = u"")
{
    Result r;
    PList::Key k{key};
    PList::Text text{std::move(initial)};
    PList::Field top{&k, &text};
    r.outcome = Capture([&] { Run(reader, bytes, top); });
    r.value = Utf8(text.text);
    r.found = k.found;
    return r;
}

// Field key -> Each -> TextSink.
inline Result ReadList(Reader reader, const Exact& bytes, std::string_view key)
{
    Result r;
    std::vector<std::string> items;
    PList::Key k{key};
    PList::TextSink sink{[&](std::u16string s) { items.push_back(Utf8(s)); }};
    PList::Each each{&sink};
    PList::Field top{&k, &each};
    r.outcome = Capture([&] { Run(reader, bytes, top); });
    for (std::size_t i = 0; i < items.size(); ++i) {
        r.value += (i ? "\n" : "") + items[i];
    }
    r.calls = static_cast<int>(items.size());
    r.found = k.found;
    return r;
}

// Field key -> Blob.
inline Result ReadBlob(Reader reader, const Exact& bytes, std::string_view key)
{
    Result r;
    PList::Key k{key};
    PList::Blob blob{[&](std::span<const std::uint8_t> b) {
        r.value.assign(b.begin(), b.end());
        ++r.calls;
    }};
    PList::Field top{&k, &blob};
    r.outcome = Capture([&] { Run(reader, bytes, top); });
    r.found = k.found;
    return r;
}

// The manifest chain: Data -> Embedded -> Applications -> bundle -> Files
// -> Each -> TextSink.
inline Result ReadManifest(Reader reader, const Exact& bytes,
                           std::string_view bundle = "org.example.arborist")
{
    Result r;
    std::vector<std::string> items;
    PList::Key data{"Data"}, applications{"Applications"}, id{bundle}, files{"Files"};
    PList::TextSink sink{[&](std::u16string s) { items.push_back(Utf8(s)); }};
    PList::Each each{&sink};
    PList::Field filesField{&files, &each};
    PList::Field bundleField{&id, &filesField};
    PList::Field appsField{&applications, &bundleField};
    PList::Embedded embedded{&appsField};
    PList::Field top{&data, &embedded};
    r.outcome = Capture([&] { Run(reader, bytes, top); });
    for (std::size_t i = 0; i < items.size(); ++i) {
        r.value += (i ? "\n" : "") + items[i];
    }
    r.calls = static_cast<int>(items.size());
    r.found = files.found;
    return r;
}

// The .mdinfo chain: Metadata -> Embedded -> Path -> Text.
inline Result ReadMetadataPath(Reader reader, const Exact& bytes)
{
    Result r;
    PList::Key metadata{"Metadata"}, path{"Path"};
    PList::Text text;
    PList::Field pathField{&path, &text};
    PList::Embedded embedded{&pathField};
    PList::Field top{&metadata, &embedded};
    r.outcome = Capture([&] { Run(reader, bytes, top); });
    r.value = Utf8(text.text);
    r.found = path.found;
    return r;
}

} // namespace PListTest
