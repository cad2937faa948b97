// The binary decoder on hand-written binaries: odd widths, broken trailers,
// out-of-range offsets, indexes and counts, odd strings, cycles. The files
// come from scripts/make_plist_fixtures.py, which documents their layout.
#include "plist_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace PListTest;

enum class Chain
{
    Text,         // Field key -> Text
    List,         // Field key -> Each -> TextSink
    Blob,         // Field key -> Blob
    SelfDeep,     // Field key -> Field key -> Field key -> Text
    EachDeep,     // Each -> Each -> Each -> TextSink
    EmbeddedOnce, // Field Data -> Embedded -> Field Data -> Blob
    EmbeddedThree // three Embedded steps, then Field Data -> Blob
};

Result RunChain(Chain chain, Reader reader, const Exact& bytes, const char* key)
{
    switch (chain) {
    case Chain::Text: return ReadText(reader, bytes, key);
    case Chain::List: return ReadList(reader, bytes, key);
    case Chain::Blob: return ReadBlob(reader, bytes, key);
    default: break;
    }
    Result r;
    PList::Key k{key};
    PList::Blob blob{[&](std::span<const std::uint8_t> b) {
        r.value.assign(b.begin(), b.end());
        ++r.calls;
    }};
    if (chain == Chain::SelfDeep) {
        PList::Text text;
        PList::Field f3{&k, &text};
        PList::Field f2{&k, &f3};
        PList::Field f1{&k, &f2};
        r.outcome = Capture([&] { Run(reader, bytes, f1); });
        r.value = Utf8(text.text);
    } else if (chain == Chain::EachDeep) {
        PList::TextSink sink{[&](std::u16string s) { r.value += Utf8(s); }};
        PList::Each e3{&sink};
        PList::Each e2{&e3};
        PList::Each e1{&e2};
        r.outcome = Capture([&] { Run(reader, bytes, e1); });
    } else if (chain == Chain::EmbeddedOnce) {
        PList::Field inner{&k, &blob};
        PList::Embedded embedded{&inner};
        PList::Field top{&k, &embedded};
        r.outcome = Capture([&] { Run(reader, bytes, top); });
    } else {
        PList::Field f4{&k, &blob};
        PList::Embedded e3{&f4};
        PList::Field f3{&k, &e3};
        PList::Embedded e2{&f3};
        PList::Field f2{&k, &e2};
        PList::Embedded e1{&f2};
        PList::Field f1{&k, &e1};
        r.outcome = Capture([&] { Run(reader, bytes, f1); });
    }
    r.found = k.found;
    return r;
}

struct BinaryCase
{
    const char* name; // file malformed/NAME.bplist
    Chain chain;
    const char* key;
    Raised raised;
    // The message when something is raised; else the value the chain yields.
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const BinaryCase& c) { return out << c.name; }

const std::string kPath = "Documents/Graphs/a.gv";

// Layout of the {"Path": ...} documents: dict at 0x8, key at 0xb, value at
// 0x10; with a 21-character value the table is at 0x28 and the trailer at
// 0x2b (widths at 0x31 and 0x32, object count 0x33, top 0x3b, table 0x43).
const BinaryCase kBinaryCases[] = {
    // The header, and buffers too short to hold a trailer: not this form.
    {"header_bplist01", Chain::Text, "Path", Raised::Nothing, kPath},
    {"header_bplist02", Chain::Text, "Path", Raised::ListException,
     "offset 0x0: binary plist header missing"},
    {"header_only", Chain::Text, "Path", Raised::ListException,
     "offset 0x0: binary plist too short for its trailer"},
    {"header_39_bytes", Chain::Text, "Path", Raised::ListException,
     "offset 0x0: binary plist too short for its trailer"},
    {"header_40_bytes_zero_trailer", Chain::Text, "Path", Raised::Exception,
     "offset 0xe: offset width 0 out of range"},
    // Trailer fields.
    {"offset_width_0", Chain::Text, "Path", Raised::Exception,
     "offset 0x31: offset width 0 out of range"},
    {"offset_width_9", Chain::Text, "Path", Raised::Exception,
     "offset 0x31: offset width 9 out of range"},
    {"ref_width_0", Chain::Text, "Path", Raised::Exception,
     "offset 0x32: reference width 0 out of range"},
    {"ref_width_9", Chain::Text, "Path", Raised::Exception,
     "offset 0x32: reference width 9 out of range"},
    {"table_past_end", Chain::Text, "Path", Raised::Exception,
     "offset 0x43: offset table out of range"},
    {"table_in_header", Chain::Text, "Path", Raised::Exception,
     "offset 0x43: offset table out of range"},
    {"table_position_max", Chain::Text, "Path", Raised::Exception,
     "offset 0x43: offset table out of range"},
    {"object_count_past_table", Chain::Text, "Path", Raised::Exception,
     "offset 0x43: offset table out of range"},
    {"object_count_max", Chain::Text, "Path", Raised::Exception,
     "offset 0x58: offset table out of range"},
    {"top_index_at_count", Chain::Text, "Path", Raised::Exception,
     "offset 0x3b: object index 0x3 not below object count 0x3"},
    {"top_index_max", Chain::Text, "Path", Raised::Exception,
     "offset 0x3b: object index 0xffffffffffffffff not below object count 0x3"},
    // Offset-table entries and references.
    {"offset_past_end", Chain::Text, "Path", Raised::Exception,
     "offset 0x28: object offset 0xc8 out of range"},
    {"offset_in_header", Chain::Text, "Path", Raised::Exception,
     "offset 0x28: object offset 0x3 out of range"},
    {"offset_max", Chain::Text, "Path", Raised::Exception,
     "offset 0x28: object offset 0xffffffffffffffff out of range"},
    {"reference_at_count", Chain::Text, "Path", Raised::Exception,
     "offset 0xa: object index 0x3 not below object count 0x3"},
    {"reference_max", Chain::Text, "Path", Raised::Exception,
     "offset 0xb: object index 0xffff not below object count 0x3"},
    // Counts.
    {"count_k4", Chain::Text, "Path", Raised::Exception,
     "offset 0x11: count integer of 2^4 bytes too wide"},
    {"count_k15", Chain::Text, "Path", Raised::Exception,
     "offset 0x11: count integer of 2^15 bytes too wide"},
    {"count_utf16_max", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: payload of 0xffffffffffffffff elements runs past the end of the buffer"},
    {"count_past_end", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: payload of 0x40 elements runs past the end of the buffer"},
    {"dict_count_max", Chain::Text, "Path", Raised::Exception,
     "offset 0x8: payload of 0x7fffffffffffffff elements runs past the end of the buffer"},
    {"array_count_past_end", Chain::List, "Files", Raised::Exception,
     "offset 0x11: payload of 0x1000 elements runs past the end of the buffer"},
    {"count_marker_at_end", Chain::Text, "Path", Raised::Exception,
     "offset 0x82: count runs past the end of the buffer"},
    {"string_count_32", Chain::Text, "Path", Raised::Nothing, std::string(32, 'A')},
    {"string_count_256", Chain::Text, "Path", Raised::Nothing, std::string(256, 'B')},
    {"string_count_k3", Chain::Text, "Path", Raised::Nothing, "abc"},
    {"data_count_0x23", Chain::Blob, "Data", Raised::Exception,
     "offset 0x11: integer tag should be 0x10, not 0x20"},
    // Strings: Windows-1252 for 8-bit ones, big-endian UTF-16 for the rest.
    {"utf16_keys", Chain::Text, "Path", Raised::Nothing, kPath},
    {"string_cp1252", Chain::Text, "Path", Raised::Nothing,
     "caf\u00e9 \u20ac \u0081 \u0178 \u00ff"},
    {"string_utf16_ab", Chain::Text, "Path", Raised::Nothing, "AB"},
    {"string_utf16_surrogates", Chain::Text, "Path", Raised::Nothing, "clef \U0001D11E"},
    // Categories no node on the path takes; %2X prints 0 as " 0".
    {"uid_value", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0x80"},
    {"null_top", Chain::Text, "Path", Raised::Exception,
     "offset 0x8: object tag unexpected: 0x 0"},
    {"true_top", Chain::Text, "Path", Raised::Exception,
     "offset 0x8: object tag unexpected: 0x 0"},
    {"fill_value", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0x 0"},
    {"marker_0x70", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0x70"},
    {"marker_0xb0", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0xB0"},
    {"marker_0xe0", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0xE0"},
    {"marker_0xf0", Chain::Text, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0xF0"},
    {"top_array", Chain::Text, "Path", Raised::Exception,
     "offset 0x8: object tag unexpected: 0xA0"},
    {"uid_value", Chain::Blob, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0x80"},
    {"string_utf16_ab", Chain::Blob, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0x60"},
    {"string_count_32", Chain::List, "Path", Raised::Exception,
     "offset 0x10: object tag unexpected: 0x50"},
    // Dictionaries: keys are compared exactly; the search stops at the first
    // match, so a bad key after it is never looked at.
    {"int_second_key", Chain::Text, "First", Raised::Nothing, "one"},
    {"int_second_key", Chain::Text, "Third", Raised::Exception,
     "offset 0x15: key tag unexpected: 0x10"},
    {"duplicate_keys", Chain::Text, "Path", Raised::Nothing, "first"},
    {"key_case", Chain::Text, "Path", Raised::Nothing, ""},
    {"key_prefix", Chain::Text, "Path", Raised::Nothing, ""},
    {"empty_dict", Chain::Text, "Path", Raised::Nothing, ""},
    {"set_files", Chain::List, "Files", Raised::Nothing, "a.gv\nb.gv"},
    // Cycles end where the chain ends.
    {"array_self", Chain::EachDeep, "", Raised::Exception,
     "offset 0x8: object tag unexpected: 0xA0"},
    {"dict_self", Chain::SelfDeep, "Self", Raised::Exception,
     "offset 0x8: object tag unexpected: 0xD0"},
    {"dict_self_key", Chain::Text, "value", Raised::Exception,
     "offset 0x8: key tag unexpected: 0xD0"},
};

class BinaryCases : public testing::TestWithParam<BinaryCase>
{
};

TEST_P(BinaryCases, DecodeOrFailWithOffset)
{
    const BinaryCase& c = GetParam();
    const Exact bytes(Load(std::string("malformed/") + c.name + ".bplist"));
    const Result r = RunChain(c.chain, Reader::Binary, bytes, c.key);
    EXPECT_EQ(r.outcome.raised, c.raised) << r.outcome;
    if (c.raised == Raised::Nothing) {
        EXPECT_EQ(r.value, c.expected);
    } else {
        EXPECT_EQ(r.outcome.message, c.expected);
    }

    // read(): a defect of a recognised binary list goes to the caller as it
    // is; bytes that are not a binary list go on to the XML reader, which
    // turns them down in its own words.
    const Result viaRead = RunChain(c.chain, Reader::Read, bytes, c.key);
    if (c.raised == Raised::ListException) {
        EXPECT_EQ(viaRead.outcome.raised, Raised::ListException) << viaRead.outcome;
        EXPECT_NE(viaRead.outcome.message, c.expected);
        EXPECT_EQ(viaRead.outcome.message.rfind("offset 0x", 0), 0U) << viaRead.outcome;
    } else {
        EXPECT_EQ(viaRead.outcome, r.outcome);
        EXPECT_EQ(viaRead.value, r.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, BinaryCases, testing::ValuesIn(kBinaryCases),
                         [](const testing::TestParamInfo<BinaryCase>& row) {
                             return std::string(row.param.name) + "_" +
                                    std::to_string(row.index);
                         });

// Offset widths 1, 2, 3, 4, 8 and reference widths 1, 2, 3, 8 read the same
// document (dicts, an array, 8-bit and UTF-16 strings) identically.
TEST(BinaryWidths, EveryWidthReadsTheSameDocument)
{
    const char* const files[] = {"widths_o1_r1", "widths_o2_r1", "widths_o4_r1", "widths_o8_r1",
                                 "widths_o1_r2", "widths_o2_r2", "widths_o4_r2", "widths_o8_r2",
                                 "widths_o3_r3", "widths_o8_r8"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const Exact bytes(Load(std::string("malformed/") + file + ".bplist"));
        const Result path = ReadText(Reader::Binary, bytes, "Path");
        EXPECT_EQ(path.outcome, Outcome{}) << path.outcome;
        EXPECT_EQ(path.value, kPath);

        std::vector<std::string> names;
        PList::Key apps{"Applications"}, bundle{"org.example.arborist"}, filesKey{"Files"};
        PList::TextSink sink{[&](std::u16string s) { names.push_back(Utf8(s)); }};
        PList::Each each{&sink};
        PList::Field f3{&filesKey, &each};
        PList::Field f2{&bundle, &f3};
        PList::Field f1{&apps, &f2};
        const Outcome o = Capture([&] { PList::readBinary(bytes.data(), bytes.size(), f1); });
        EXPECT_EQ(o, Outcome{}) << o;
        EXPECT_EQ(names, (std::vector<std::string>{kPath, "Documents/Graphs/\u00fc.gv"}));
    }
}

// Every prefix of real binaries (plistlib's and libplist's) fails cleanly:
// too short for a trailer hands the bytes on as "not binary", anything
// longer is either still read or fails with an offset message, and no read
// leaves the exactly-sized buffer.
TEST(BinaryTruncation, EveryPrefixFailsCleanly)
{
    const char* const files[] = {"info.plistlib.bplist", "manifest_bin.plistutil.bplist",
                                 "mdinfo_nested_xml.plistlib.bplist", "types.plistlib.bplist"};
    for (const char* file : files) {
        const std::vector<std::uint8_t> whole = Load(file);
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(size));
            const Exact bytes(std::span(whole.data(), size));
            const Result r = ReadManifest(Reader::Binary, bytes);
            const Result name = ReadText(Reader::Binary, bytes, "Display Name");
            if (size < 40) {
                EXPECT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
                EXPECT_EQ(name.outcome.raised, Raised::ListException) << name.outcome;
                continue;
            }
            for (const Outcome& o : {r.outcome, name.outcome}) {
                EXPECT_TRUE(o.raised == Raised::Nothing || o.raised == Raised::Exception) << o;
                if (o.raised == Raised::Exception) {
                    EXPECT_EQ(o.message.rfind("offset 0x", 0), 0U) << o;
                }
            }
        }
    }
}

// Changing any single byte of a real binary never reads outside the buffer
// and never raises anything but the reader's own exceptions.
TEST(BinaryCorruption, EverySingleByteChangeFailsCleanly)
{
    const std::vector<std::uint8_t> whole = Load("manifest_bin.plistlib.bplist");
    const std::uint8_t replacements[] = {0x00, 0x0F, 0x13, 0x5F, 0x80, 0xFF};
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (const std::uint8_t value : replacements) {
            std::vector<std::uint8_t> changed = whole;
            changed[at] = value;
            const Exact bytes(changed);
            const Result r = ReadManifest(Reader::Read, bytes);
            ASSERT_NE(r.outcome.raised, Raised::Other)
                << "byte " << at << " = " << int{value} << ": " << r.outcome;
        }
    }
}

// A data value that runs to the end of the buffer holds a list that shares
// the outer trailer and looks like the outer list again; each level is read
// over its own bytes only, and the chain's length bounds the depth.
TEST(BinaryNesting, DataHoldingItsOwnTailReadsOneLevelPerStep)
{
    const std::vector<std::uint8_t> whole = Load("malformed/data_to_end.bplist");
    const Exact bytes(whole);
    const Result once = RunChain(Chain::EmbeddedOnce, Reader::Read, bytes, "Data");
    EXPECT_EQ(once.outcome, Outcome{}) << once.outcome;
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(once.value, std::string(whole.begin() + 0x26, whole.end()));

    // Three levels down the bytes are no list of either form: the failure is
    // "not a list", so read() tries the outer bytes as XML and reports that.
    const Result deep = RunChain(Chain::EmbeddedThree, Reader::Read, bytes, "Data");
    EXPECT_EQ(deep.outcome.raised, Raised::ListException) << deep.outcome;
    EXPECT_EQ(deep.calls, 0);
}

} // namespace
