// Differential target: the reader's own validation of XML property lists
// against libxml2's XML Schema validator with the plist schema. Any
// document the two judge differently (accepted by one only, or rejected
// with another message or position) stops the run, as does a valid one
// whose plain reading keeps other nodes than libxml2's parse.
#include "plist/plist.h"
#include "schema_oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
using PList::detail::XmlDocument;
using PList::detail::XmlKind;

// A valid document read by its plain shape (when it has it) keeps what
// libxml2 alone would: every node, its line, its links and its text.
bool SameAsLibxml(const std::uint8_t* data, std::size_t size)
{
    const XmlDocument plain(data, size);
    if (!plain.ReadPlainly()) {
        return true;
    }
    const XmlDocument libxml(data, size, PList::detail::XmlParsing::LibxmlOnly);
    const auto& a = plain.Nodes();
    const auto& b = libxml.Nodes();
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool text =
            a[i].kind == XmlKind::String || a[i].kind == XmlKind::Key || a[i].kind == XmlKind::Data;
        if (a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].next != b[i].next ||
            a[i].firstChild != b[i].firstChild ||
            (text && plain.Text(&a[i]) != libxml.Text(&b[i]))) {
            return false;
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // xsi:type is honoured by the schema validator and not by the reader
    // (no plist writer puts it there); such documents are left out.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("XMLSchema-instance") != std::string_view::npos) {
        return 0;
    }
    const PList::SchemaOracle::Verdict oracle = PList::SchemaOracle::Validate(data, size);
    bool valid = true;
    std::string message;
    try {
        const PList::detail::XmlDocument document(data, size);
    } catch (const PList::ListException& e) {
        valid = false;
        message = e.what();
    }
    if (valid != oracle.valid || message != oracle.message) {
        std::fprintf(stderr, "the reader and the schema differ\n  schema: %s\n  reader: %s\n",
                     oracle.valid ? "valid" : oracle.message.c_str(),
                     valid ? "valid" : message.c_str());
        std::abort();
    }
    if (valid && !SameAsLibxml(data, size)) {
        std::fprintf(stderr, "the plain reading and libxml2's differ\n");
        std::abort();
    }
    return 0;
}
