// Differential target: the reader's own validation of XML property lists
// against libxml2's XML Schema validator with the plist schema. Any
// document the two judge differently (accepted by one only, or rejected
// with another message or position) stops the run.
#include "plist/plist.h"
#include "schema_oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
    return 0;
}
