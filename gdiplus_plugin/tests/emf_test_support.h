// Shared helpers of the metafile and picture tests: temporary folders, graphs
// rendered through the engine, and a small structural reader of EMF files
// that checks what readers rely on (record sizes, counts, handles, totals).
#pragma once

#include "dendrix_testing/laid_out.h"
#include "dendrix_testing/scratch.h"
#include "engine/graph_engine.h"
#include "pinned_fonts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace EmfTest
{

using Dendrix::Testing::Quoted;
using Dendrix::Testing::Run;
using Dendrix::Testing::TempDir;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, because the
// stream iterators meet the end at once.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites the file at path with exactly these bytes. Binary mode keeps the bytes free of
// newline translation.
inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The pictures of make_pictures.py, written once per test program.
inline const std::filesystem::path& Pictures()
{
    // The folder is made and filled on the first call only. The static pointer is never freed, so
    // the pictures stay for every later test of the program. Because the script's stderr joins its
    // output, a failing exit shows the whole message with the expectation.
    static TempDir* dir = [] {
        auto* d = new TempDir;
        int status = 0;
        const std::string output = Run("/usr/bin/python3 " + Quoted(DENDRIX_MAKE_PICTURES) + " " +
                                           Quoted(d->path().string()) + " 2>&1",
                                       status);
        // A failure here is reported in whichever test first asks for the pictures.
        EXPECT_EQ(status, 0) << output;
        return d;
    }();
    return dir->path();
}

using Dendrix::Testing::LaidOut;

// The bytes Graphviz's render machinery produces for a format.
inline std::vector<std::uint8_t> Rendered(Agraph_t* graph, const char* format)
{
    char* data = nullptr;
    unsigned int length = 0;
    gvRenderData(Dendrix::GraphEngine(), graph, format, &data, &length);
    // A null result gives an empty vector, and the length is then ignored so no range is formed
    // over a null pointer.
    std::vector<std::uint8_t> bytes(data, data + (data != nullptr ? length : 0));
    // The buffer belongs to Graphviz and goes back through its own free call once it has been
    // copied.
    if (data != nullptr)
        gvFreeRenderData(data);
    return bytes;
}

// Reads a little-endian value. A read that runs past the end yields 0 instead of touching memory
// outside the vector, which lets the parser probe fields of truncated data.
inline std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    if (at + 4 > b.size())
        return 0;
    // The top byte is widened first. Shifted as a promoted int, a byte of 0x80 or more would
    // overflow into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return at + 2 > b.size() ? 0 : static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline float F32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Reinterprets the four little-endian bytes as a float through memcpy. An out-of-range offset
    // reads as 0 bits and so gives 0.0f.
    const std::uint32_t bits = U32(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One plain EMF record: its type, where it starts in the file and its declared length. The parser
// has already checked that length to be at least 8, a multiple of 4 and inside the file.
struct EmfRecord
{
    std::uint32_t type = 0;
    std::size_t offset = 0;
    std::uint32_t size = 0;
};

// One EMF+ record unpacked from a comment. Its data excludes the type, flags, size and data-size
// fields.
struct PlusRecord
{
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> data; // after the 12-byte header
};

// What the structural reader found; `problems` lists every inconsistency.
struct EmfFile
{
    std::vector<EmfRecord> records;
    std::vector<PlusRecord> plus;
    std::map<std::uint32_t, int> counts; // plain EMF records by type
    // These are read from the EMF header after the walk: declared total bytes, record count and
    // handle count.
    std::uint32_t headerBytes = 0, headerRecords = 0, handles = 0;
    // The header's frame rectangle as left, top, right, bottom; the tests read it in hundredths of
    // a millimetre.
    std::int32_t frame[4] = {};
    std::vector<std::string> problems;
    // EMF+ objects reassembled from their (possibly continued) records, in
    // order: (type << 8 | slot, data).
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> objects;
};

// Walks the records front to back and collects every inconsistency in problems instead of stopping
// at the first. Only a record size that makes the walk unsafe ends it early. Object lifetimes are
// tracked by handle index, EMF+ comments are unpacked into plus and objects, and the header totals
// are compared afterwards with what the walk found.
inline EmfFile ParseEmf(const std::vector<std::uint8_t>& b)
{
    EmfFile f;
    auto problem = [&f](std::string text) { f.problems.push_back(std::move(text)); };
    std::size_t at = 0;
    std::vector<std::uint8_t> pending; // a continued object being gathered
    std::uint16_t pendingId = 0;
    std::uint32_t pendingTotal = 0;
    // The largest handle index created, so the header's handle count can be checked to be at least
    // that plus one.
    std::uint32_t highestHandle = 0;
    // Indexed by handle. operator[] inserts false for an index never seen, so an unknown handle
    // reads as neither live nor selected.
    std::map<std::uint32_t, bool> live, selected;
    while (at < b.size()) {
        EmfRecord r{U32(b, at), at, U32(b, at + 4)};
        // A size under 8 cannot hold type and size, a size that is not a multiple of 4 breaks
        // alignment, and a size past the end would read outside. Each stops the walk, because the
        // next record's offset would be meaningless.
        if (r.size < 8 || r.size % 4 != 0 || at + r.size > b.size()) {
            problem("bad record size " + std::to_string(r.size) + " at " + std::to_string(at));
            break;
        }
        f.records.push_back(r);
        ++f.counts[r.type];
        if (r.type == 38 || r.type == 39 || r.type == 82 || r.type == 95) { // object creation
            // The new object's handle index is the first field after type and size.
            const std::uint32_t index = U32(b, at + 8);
            // Index 0 is refused, and a handle may be reused only after its delete.
            if (index == 0 || live[index])
                problem("object " + std::to_string(index) + " made twice or at 0");
            live[index] = true;
            highestHandle = std::max(highestHandle, index);
        } else if (r.type == 37) { // select
            const std::uint32_t index = U32(b, at + 8);
            // An index with the top bit set names a stock object, which needs no creation.
            if ((index & 0x80000000u) == 0 && !live[index])
                problem("selecting a missing object");
            // Only the most recent selection counts as selected: all earlier flags are cleared
            // first.
            for (auto& s : selected)
                s.second = false;
            if ((index & 0x80000000u) == 0)
                selected[index] = true;
        } else if (r.type == 40) { // delete
            const std::uint32_t index = U32(b, at + 8);
            if (!live[index])
                problem("deleting a missing object");
            if (selected[index])
                problem("deleting a selected object");
            live[index] = false;
        } else if (r.type == 70 && U32(b, at + 12) == 0x2B464D45) { // EMF+ comment
            // The comment's data size also counts the 4-byte EMF+ identifier, so EMF+ records run
            // from at + 16 to at + 12 + dataSize. For example, a size of 4 holds no records.
            const std::uint32_t dataSize = U32(b, at + 8);
            if (dataSize < 4 || 12 + dataSize > r.size)
                problem("bad comment data size");
            std::size_t p = at + 16;
            const std::size_t end = at + 12 + dataSize;
            while (p < end) {
                PlusRecord pr;
                pr.type = U16(b, p);
                pr.flags = U16(b, p + 2);
                const std::uint32_t size = U32(b, p + 4), data = U32(b, p + 8);
                // Each EMF+ record's data-size field must equal its size minus the 12-byte header,
                // and the record must fit inside the comment.
                if (size < 12 || size % 4 != 0 || data != size - 12 || p + size > end) {
                    problem("bad EMF+ record size at " + std::to_string(p));
                    break;
                }
                pr.data.assign(b.begin() + static_cast<long>(p + 12),
                               b.begin() + static_cast<long>(p + size));
                // This is the object record. The low 15 bits of flags are the key kept in objects
                // (type in bits 8 to 14, slot in the low byte), and the top bit marks a continued
                // part.
                if (pr.type == 0x4008) {
                    const auto id = static_cast<std::uint16_t>(pr.flags & 0x7FFF);
                    if (pr.flags & 0x8000) {
                        // Each continued part starts with the object's whole size, and only the
                        // bytes after it belong to the object. For example, a 1000-byte total sent
                        // as parts carrying 600 and 400 bytes gathers 1000.
                        const std::uint32_t total = U32(pr.data, 0);
                        if (!pending.empty() && (id != pendingId || total != pendingTotal))
                            problem("two continued objects interleaved");
                        pendingId = id;
                        pendingTotal = total;
                        pending.insert(pending.end(), pr.data.begin() + 4, pr.data.end());
                        if (pending.size() > total)
                            problem("continued object longer than its total");
                    } else {
                        f.objects.emplace_back(id, pr.data);
                    }
                } else if (!pending.empty()) {
                    if (pending.size() != pendingTotal)
                        problem("continued object shorter than its total");
                    f.objects.emplace_back(pendingId, pending);
                    pending.clear();
                }
                f.plus.push_back(std::move(pr));
                p += size;
            }
        }
        // Steps to the next plain record by its checked size.
        at += r.size;
    }
    // Without a header record first, none of the header offsets below mean anything, so the
    // remaining checks are skipped.
    if (f.records.empty() || f.records.front().type != 1) {
        problem("no header first");
        return f;
    }
    // These header fields sit at fixed offsets from the start of the file, where the header record
    // begins.
    f.headerBytes = U32(b, 48);
    f.headerRecords = U32(b, 52);
    f.handles = U16(b, 56);
    for (int i = 0; i < 4; ++i)
        f.frame[i] = static_cast<std::int32_t>(U32(b, 24 + 4 * static_cast<std::size_t>(i)));
    if (U32(b, 40) != 0x464D4520)
        problem("no EMF signature");
    if (f.headerBytes != b.size())
        problem("header bytes " + std::to_string(f.headerBytes) + " but file " +
                std::to_string(b.size()));
    if (f.headerRecords != f.records.size())
        problem("header records " + std::to_string(f.headerRecords) + " but " +
                std::to_string(f.records.size()));
    // Handle counts include slot 0, so a file whose highest index is 3 must declare at least 4.
    if (f.handles < highestHandle + 1)
        problem("handles " + std::to_string(f.handles) + " below the highest index + 1");
    // Each object created must be deleted by the end of the file.
    for (const auto& [index, alive] : live)
        if (alive)
            problem("object " + std::to_string(index) + " never deleted");
    // The final record must be the 20-byte EOF record, whose trailing size field repeats 20.
    if (f.records.back().type != 14 || f.records.back().size != 20 ||
        U32(b, f.records.back().offset + 16) != 20)
        problem("no EOF record last");
    // The EMF+ header must come in the second record, the first comment.
    if (f.records.size() < 2 || f.records[1].type != 70 || f.plus.empty() ||
        f.plus.front().type != 0x4001)
        problem("no EMF+ header right after the EMF header");
    if (f.plus.empty() || f.plus.back().type != 0x4002)
        problem("no EMF+ end of file last");
    if (!pending.empty())
        problem("continued object never finished");
    return f;
}

// Counts the EMF+ records of one type across all comments.
inline int PlusCount(const EmfFile& f, std::uint16_t type)
{
    int n = 0;
    for (const PlusRecord& r : f.plus)
        n += r.type == type;
    return n;
}

} // namespace EmfTest
