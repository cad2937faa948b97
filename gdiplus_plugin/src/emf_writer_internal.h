// The EMF writer's own parts, shared by its files: record and object
// numbers, the byte buffer, path figures and the writer, whose EMF+ records
// are written in emf_plus.cpp and plain EMF records in emf_plain.cpp.
#pragma once

#include "gdiplus_plugin/emf_writer.h"

#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Gdiplus::EmfDetail
{

// Record types.
inline constexpr std::uint32_t EMR_HEADER = 1, EMR_POLYBEZIERTO = 5, EMR_POLYLINETO = 6,
                               EMR_EOF = 14, EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19,
                               EMR_SETTEXTALIGN = 22, EMR_SETTEXTCOLOR = 24, EMR_MOVETOEX = 27,
                               EMR_SETWORLDTRANSFORM = 35, EMR_SELECTOBJECT = 37,
                               EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40,
                               EMR_BEGINPATH = 59, EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61,
                               EMR_FILLPATH = 62, EMR_STROKEPATH = 64, EMR_COMMENT = 70,
                               EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
                               EMR_EXTTEXTOUTW = 84, EMR_EXTCREATEPEN = 95;
// Each value goes into the first 16 bits of an EMF+ record header as written by BeginPlus, with
// the record's 16-bit flags after it.
inline constexpr std::uint16_t PlusHeader = 0x4001, PlusEndOfFile = 0x4002, PlusObject = 0x4008,
                               PlusFillPath = 0x4014, PlusDrawPath = 0x4015, PlusDrawImage = 0x401A,
                               PlusDrawString = 0x401C, PlusSetAntiAliasMode = 0x401E,
                               PlusSetTextRenderingHint = 0x401F, PlusSetWorldTransform = 0x402A,
                               PlusSetPageTransform = 0x4030;
// Written both into the EmfPlusHeader record and as the first field of the string format object.
inline constexpr std::uint32_t PlusVersion = 0xDBC01002;
// FlushComment writes this as the first four bytes of each comment's data, and counts them in the
// comment's data size of 4 plus the EMF+ bytes.
inline constexpr std::uint32_t PlusCommentId = 0x2B464D45; // "EMF+"

// EMF+ object slots and types.
inline constexpr std::uint8_t PathSlot = 0, BrushSlot = 1, PenSlot = 2, FontSlot = 3,
                              FormatSlot = 4, ImageSlot = 5;
// PlusObjectRecord shifts the object type into the high byte of the record flags, with the slot in
// the low byte: a pen in PenSlot gives flags (2 << 8) | 2 = 0x0202.
inline constexpr std::uint16_t BrushObject = 1, PenObject = 2, PathObject = 3, ImageObject = 5,
                               FontObject = 6, StringFormatObject = 7;
// Brush types and flags, pen data flags.
inline constexpr std::uint32_t PathGradientBrushType = 3, LinearGradientBrushType = 4;
inline constexpr std::uint32_t BrushDataTransform = 0x02, BrushDataPresetColors = 0x04,
                               BrushDataFocusScales = 0x40;
inline constexpr std::uint32_t PenDataLineStyle = 0x20, PenDataDashedLine = 0x100;
// PlusObjectRecord splits a larger object into chunks of this size. A 70000-byte object becomes
// chunks of 32000, 32000 and 6000 bytes, each preceded by the 4-byte total and flagged 0x8000.
inline constexpr std::size_t MaxObjectChunk = 32000;

// Plain EMF handle indices, and the stock objects selected before deleting.
inline constexpr std::uint32_t BrushHandle = 1, PenHandle = 2, FontHandle = 3;
inline constexpr std::uint32_t NullBrush = 0x80000005, BlackPen = 0x80000007,
                               SystemFont = 0x8000000D;

// Plain EMF coordinates are multiplied by this before rounding, so scaled by it a coordinate of
// 2.5 becomes 40.
inline constexpr double Subunits = 16;
// Pictures bigger than this go into the plain EMF half scaled down.
inline constexpr std::int64_t MaxFallbackPixels = 16'000'000;

// A growable little-endian byte buffer. Every multi-byte write goes through U8, low byte first, so
// U32(0x11223344) appends 44 33 22 11.
class Bytes
{
public:
    std::vector<std::uint8_t> data;
    std::size_t Size() const { return data.size(); }
    void U8(std::uint8_t v) { data.push_back(v); }
    void U16(std::uint16_t v)
    {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    // Narrows the value to single precision, then copies its bit pattern through memcpy and writes
    // those bits little-endian.
    void F32(double v)
    {
        const auto f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        U32(bits);
    }
    void Raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    // Writes the UTF-16 code units as they are, so a character outside the basic plane becomes a
    // surrogate pair. No terminator or padding is added.
    void Utf16(const QString& s)
    {
        for (const QChar c : s)
            U16(c.unicode());
    }
    // End and EndPlus call this so that every record's size is a multiple of 4. Alignment is
    // counted from the start of the buffer, so a record is aligned only if it starts at an aligned
    // offset.
    void Pad4()
    {
        while (data.size() % 4 != 0)
            U8(0);
    }
    // Overwrites four bytes little-endian at an absolute offset. at + 4 must not exceed Size().
    void Patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

// The exception this throws is caught by WriteEmf and returned as Status::ValueOverflow.
inline std::uint32_t Checked32(std::size_t n)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::overflow_error("record too large");
    return static_cast<std::uint32_t>(n);
}

// Rounds v * scale to the nearest integer, returns 0 for a NaN or infinite result, and clamps to
// ±1e9 so the cast fits int32. For example, 3.03 with scale 16 gives 48.48, which rounds to 48.
inline std::int32_t ToLogical(double v, double scale)
{
    const double scaled = std::round(v * scale);
    if (!std::isfinite(scaled))
        return 0;
    return static_cast<std::int32_t>(std::clamp(scaled, -1.0e9, 1.0e9));
}

// Swaps the red and blue bytes and drops alpha: 0xFF112233 becomes 0x00332211.
inline std::uint32_t ColorRef(ARGB c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// One figure of a path in EMF+ point types: 0 start, 1 line, 3 Bézier,
// 0x80 on the last point of a closed figure.
struct Figure
{
    // points and types are parallel and always the same length. closed is set only when a figure
    // of more than two points ends on its first point.
    std::vector<QPointF> points;
    std::vector<std::uint8_t> types;
    bool closed = false;
};

// Splits the path at each move-to, keeps a curve only when its two following elements exist, drops
// figures of fewer than two points, and flags closed figures.
std::vector<Figure> Figures(const QPainterPath& path);

class Writer
{
public:
    // Only EmfPlusDual sets m_dual; any other type yields a file with EMF+ records alone. The
    // metafile is held by reference, so it must outlive Write.
    Writer(const Metafile& metafile, EmfType type, double dpi)
        : m_metafile(metafile), m_dual(type == EmfType::EmfPlusDual), m_dpi(dpi)
    {}
    // Builds the whole file, patches the header's byte, record and handle counts at the end, and
    // hands the buffer over by moving it.
    std::vector<std::uint8_t> Write();

private:
    // Plain EMF records.
    std::size_t Begin(std::uint32_t type)
    {
        // The record starts with its type and a zero size. The returned offset is what End uses to
        // patch the size at start + 4.
        const std::size_t start = m_out.Size();
        m_out.U32(type);
        m_out.U32(0);
        return start;
    }
    void End(std::size_t start)
    {
        // Padding must come before the size is patched so that the size includes it. Each End adds
        // to m_records, which Write copies into the header.
        m_out.Pad4();
        m_out.Patch32(start + 4, Checked32(m_out.Size() - start));
        ++m_records;
    }
    void Simple(std::uint32_t type, std::initializer_list<std::uint32_t> values)
    {
        // The record is 8 header bytes plus 4 per value, so Simple(EMR_EOF, {0, 16, 20}) makes a
        // 20-byte record.
        const std::size_t r = Begin(type);
        for (std::uint32_t v : values)
            m_out.U32(v);
        End(r);
    }
    void RectL(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
    {
        m_out.I32(l);
        m_out.I32(t);
        m_out.I32(r);
        m_out.I32(b);
    }
    void XForm(const QTransform& t)
    {
        // Written in the order of the EMF XFORM structure (eM11, eM12, eM21, eM22, eDx, eDy), as
        // floats.
        for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
            m_out.F32(v);
    }

    // EMF+ records, gathered into the next comment.
    std::size_t BeginPlus(std::uint16_t type, std::uint16_t flags)
    {
        // Writes a 12-byte header: type, flags, total size and data size, with both sizes left as
        // zero placeholders. Offsets are relative to m_plus, not the file.
        const std::size_t start = m_plus.Size();
        m_plus.U16(type);
        m_plus.U16(flags);
        m_plus.U32(0);
        m_plus.U32(0);
        return start;
    }
    void EndPlus(std::size_t start)
    {
        // The total size includes the 12-byte header and the data size excludes it. A page
        // transform with one float gives a size of 16 and a data size of 4.
        m_plus.Pad4();
        const std::uint32_t size = Checked32(m_plus.Size() - start);
        m_plus.Patch32(start + 4, size);
        m_plus.Patch32(start + 8, size - 12);
        // The comment is flushed only between records, once it passes 48 KiB, so a record never
        // spans two comments. A start offset from BeginPlus stays valid only until EndPlus.
        if (m_plus.Size() > 48 * 1024)
            FlushComment();
    }
    void FlushComment();
    void PlusObjectRecord(std::uint16_t objectType, std::uint8_t slot, const Bytes& object);

    void Header();
    void Prologue();
    void PlusState(const DrawOp& op);
    void PlusPathObject(const QPainterPath& path);
    void PlusOp(const DrawOp& op);
    void EmfTransform(const QTransform& t);
    void EmfPath(const QPainterPath& path, double scale, QRect& bounds);
    void EmfOp(const DrawOp& op);
    void EmfFill(const DrawOp& op);
    void EmfStroke(const DrawOp& op);
    void EmfText(const DrawOp& op);
    void EmfImage(const DrawOp& op);

    const Metafile& m_metafile;
    bool m_dual;
    double m_dpi;
    Bytes m_out;
    Bytes m_plus;
    // Counts plain EMF records only, including the header and EOF. EMF+ records sit inside
    // comments and are not counted.
    std::uint32_t m_records = 0;
    // Write stores this value plus one as the 16-bit handle count at bytes 56 and 57 of the
    // header.
    std::uint32_t m_highestHandle = 0;
    // EMF+ player state as written so far.
    QTransform m_plusWorld;
    int m_plusSmoothing = -1;
    int m_plusTextHint = -1;
    // Plain EMF state as written so far.
    QTransform m_emfWorld;
    // Starts at 1 to match the EMR_SETPOLYFILLMODE {1} that Prologue writes in dual files.
    int m_fillMode = 1;
};

} // namespace Gdiplus::EmfDetail
