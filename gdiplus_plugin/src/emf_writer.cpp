// The EMF writer: serialises a metafile's display list as published EMF and
// EMF+ records ([MS-EMF], [MS-EMFPLUS]).
//
// File layout: EMR_HEADER; a comment holding EmfPlusHeader (it must follow the
// header directly; its flag bit 0 says "dual"); a comment with the page
// transform, smoothing and the string format; then per drawing operation one
// comment with its EMF+ records and, in dual files, the plain EMF records that
// draw the same; an EmfPlusEndOfFile comment; EMR_EOF. Every record size is a
// multiple of 4; the header's byte count, record count and handle count
// describe the whole file (readers loop exactly that many records, and size
// their handle table from it).
//
// EMF+ objects live in fixed slots that are redefined before each use; an
// object over 32000 bytes is split into continued records, each carrying the
// object's total size. Pictures go in as PNG (readers ignore raw pixels).
// Plain EMF coordinates are integers, so paths and pictures are written in
// sixteenths of a unit under a world transform that scales them back.
#include "emf_writer_internal.h"

#include <new>

namespace Gdiplus
{

namespace EmfDetail
{

std::vector<Figure> Figures(const QPainterPath& path)
{
    std::vector<Figure> figures;
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::MoveToElement || figures.empty()) {
            figures.emplace_back();
            figures.back().points.emplace_back(e.x, e.y);
            figures.back().types.push_back(0);
            continue;
        }
        Figure& f = figures.back();
        if (e.type == QPainterPath::LineToElement) {
            f.points.emplace_back(e.x, e.y);
            f.types.push_back(1);
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < n) {
            for (int k = 0; k < 3; ++k) {
                const QPainterPath::Element c = path.elementAt(i + k);
                f.points.emplace_back(c.x, c.y);
                f.types.push_back(3);
            }
            i += 2;
        }
    }
    std::vector<Figure> kept;
    for (Figure& f : figures) {
        if (f.points.size() < 2)
            continue;
        // A figure that ends where it started was closed: say so, and drop a
        // closing line that only returns to the start.
        if (f.points.size() > 2 && f.points.back() == f.points.front()) {
            f.closed = true;
            if (f.types.back() == 1 && f.points.size() > 3) {
                f.points.pop_back();
                f.types.pop_back();
            }
            f.types.back() |= 0x80;
        }
        kept.push_back(std::move(f));
    }
    return kept;
}

void Writer::FlushComment()
{
    if (m_plus.Size() == 0)
        return;
    const std::size_t r = Begin(EMR_COMMENT);
    m_out.U32(Checked32(4 + m_plus.Size()));
    m_out.U32(PlusCommentId);
    m_out.Raw(m_plus.data.data(), m_plus.Size());
    End(r);
    m_plus.data.clear();
}

void Writer::PlusObjectRecord(std::uint16_t objectType, std::uint8_t slot, const Bytes& object)
{
    const auto flags = static_cast<std::uint16_t>((objectType << 8) | slot);
    if (object.Size() <= MaxObjectChunk) {
        const std::size_t r = BeginPlus(PlusObject, flags);
        m_plus.Raw(object.data.data(), object.Size());
        EndPlus(r);
        return;
    }
    // Every chunk, the last one included, is marked continued and starts
    // with the whole object's size: readers strip that prefix from each.
    const std::uint32_t total = Checked32(object.Size());
    for (std::size_t at = 0; at < object.Size(); at += MaxObjectChunk) {
        const std::size_t n = std::min(MaxObjectChunk, object.Size() - at);
        const std::size_t r = BeginPlus(PlusObject, static_cast<std::uint16_t>(flags | 0x8000));
        m_plus.U32(total);
        m_plus.Raw(object.data.data() + at, n);
        EndPlus(r);
    }
}

void Writer::Header()
{
    const auto width = static_cast<std::int32_t>(std::lround(m_metafile.FrameWidth()));
    const auto height = static_cast<std::int32_t>(std::lround(m_metafile.FrameHeight()));
    // A reference screen of 508 by 381 mm at the drawing's resolution.
    const auto deviceX = static_cast<std::int32_t>(std::lround(508 * m_dpi / 25.4));
    const auto deviceY = static_cast<std::int32_t>(std::lround(381 * m_dpi / 25.4));
    const std::size_t r = Begin(EMR_HEADER);
    RectL(0, 0, std::max(width - 1, 0), std::max(height - 1, 0));
    RectL(0, 0, static_cast<std::int32_t>(std::lround(m_metafile.FrameWidth() * 2540 / m_dpi)),
          static_cast<std::int32_t>(std::lround(m_metafile.FrameHeight() * 2540 / m_dpi)));
    m_out.U32(0x464D4520); // " EMF"
    m_out.U32(0x00010000);
    m_out.U32(0); // bytes, patched at the end
    m_out.U32(0); // records, patched
    m_out.U16(0); // handles, patched
    m_out.U16(0);
    m_out.U32(0); // no description
    m_out.U32(0);
    m_out.U32(0); // no palette
    m_out.I32(deviceX);
    m_out.I32(deviceY);
    m_out.I32(508);
    m_out.I32(381);
    m_out.U32(0); // no pixel format
    m_out.U32(0);
    m_out.U32(0); // not OpenGL
    m_out.I32(508000);
    m_out.I32(381000);
    End(r);
}

void Writer::Prologue()
{
    const auto dpi = static_cast<std::uint32_t>(std::lround(m_dpi));
    std::size_t r = BeginPlus(PlusHeader, m_dual ? 1 : 0);
    m_plus.U32(PlusVersion);
    m_plus.U32(1); // the reference device was a screen
    m_plus.U32(dpi);
    m_plus.U32(dpi);
    EndPlus(r);
    FlushComment();

    r = BeginPlus(PlusSetPageTransform, 2); // pixels, scale 1
    m_plus.F32(1.0);
    EndPlus(r);
    // The generic typographic string format: no margins, no wrapping, no
    // clipping, no trimming.
    Bytes format;
    format.U32(PlusVersion);
    format.U32(0x6004);
    format.U32(0); // language
    format.U32(0); // near
    format.U32(0); // near
    format.U32(0);
    format.U32(0);
    format.F32(0);
    format.I32(0);
    format.F32(0);
    format.F32(0);
    format.F32(1.0); // tracking
    format.U32(0);   // no trimming
    format.I32(0);
    format.I32(0);
    PlusObjectRecord(StringFormatObject, FormatSlot, format);
    FlushComment();

    if (m_dual) {
        Simple(EMR_SETBKMODE, {1});       // transparent
        Simple(EMR_SETTEXTALIGN, {24});   // left, on the baseline
        Simple(EMR_SETPOLYFILLMODE, {1}); // alternate
    }
}

std::vector<std::uint8_t> Writer::Write()
{
    Header();
    Prologue();
    for (const DrawOp& op : m_metafile.Operations()) {
        PlusOp(op);
        if (m_dual)
            EmfOp(op);
    }
    EndPlus(BeginPlus(PlusEndOfFile, 0));
    FlushComment();
    Simple(EMR_EOF, {0, 16, 20});
    m_out.Patch32(48, Checked32(m_out.Size()));
    m_out.Patch32(52, m_records);
    const std::uint32_t handles = m_highestHandle + 1;
    m_out.data[56] = static_cast<std::uint8_t>(handles);
    m_out.data[57] = static_cast<std::uint8_t>(handles >> 8);
    return std::move(m_out.data);
}

} // namespace EmfDetail

Status WriteEmf(const Metafile& metafile, EmfType type, std::vector<std::uint8_t>& out, double dpi)
{
    out.clear();
    if (!(dpi > 0) || !std::isfinite(dpi))
        return Status::InvalidParameter;
    try {
        out = EmfDetail::Writer(metafile, type, dpi).Write();
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        out.clear();
        return Status::OutOfMemory;
    } catch (const std::overflow_error&) {
        out.clear();
        return Status::ValueOverflow;
    }
}

} // namespace Gdiplus
