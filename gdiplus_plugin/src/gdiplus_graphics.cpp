// Bitmaps, the metafile's replay and the graphics that draws into either,
// recording its operations as a display list.
#include "gdiplus_internal.h"
#include "gdiplus_plugin/gdiplus.h"
#include "pens_brushes.h"

#include <QPainter>
#include <memory>
#include <utility>

namespace Gdiplus
{

// --- images --------------------------------------------------------------

Bitmap::Bitmap(int width, int height, double dpi)
{
    // A bitmap that fails here keeps a null image, which a `Graphics` built on it reports as
    // OutOfMemory.
    if (width <= 0 || height <= 0) {
        SetLastStatus(Status::InvalidParameter);
        return;
    }
    // Beyond this no machine we run on has the memory; asking the allocator
    // for terabytes is refused at best and ends the process under some
    // allocators, so such a bitmap fails as out of memory without asking.
    constexpr double mostBytes = 64.0 * 1024 * 1024 * 1024;
    // Counted in double at 4 bytes a pixel, so `width * height` cannot overflow int. For example,
    // 200000 × 100000 needs 8×10^10 bytes and fails, while 131072 × 131072 is exactly 64 GiB and
    // is still tried.
    if (4.0 * width * height > mostBytes) {
        SetLastStatus(Status::OutOfMemory);
        return;
    }
    m_image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (m_image.isNull()) {
        SetLastStatus(Status::OutOfMemory);
        return;
    }
    // A new `QImage` holds uninitialised memory, so the bitmap starts fully transparent.
    m_image.fill(Qt::transparent);
    // Qt keeps resolution per metre: 96 dpi becomes 96 / 0.0254 ≈ 3779.5, rounded to 3780.
    m_image.setDotsPerMeterX(qRound(dpi / 0.0254));
    m_image.setDotsPerMeterY(qRound(dpi / 0.0254));
}

Bitmap::Bitmap(int width, int height, int stride, std::uint8_t* scan0)
{
    // Each row must hold at least 4 bytes per pixel.
    if (width <= 0 || height <= 0 || scan0 == nullptr || stride < width * 4) {
        SetLastStatus(Status::InvalidParameter);
        return;
    }
    // The image wraps the caller's pixels, which Qt requires to stay valid as long as the image.
    // It is neither cleared nor given a resolution.
    m_image = QImage(scan0, width, height, stride, QImage::Format_ARGB32_Premultiplied);
}

Metafile::Metafile(float width, float height) : m_width(width), m_height(height)
{
    // Written as negated comparisons so that NaN fails as well as negatives, and both sizes then
    // become 0.
    if (!(width >= 0) || !(height >= 0)) {
        m_width = m_height = 0;
        SetLastStatus(Status::InvalidParameter);
    }
}

void Metafile::Play(QPainter& painter) const
{
    // Saved and restored so the replay leaves the painter as it found it; `base` is the caller's
    // transform that every recorded transform is placed under.
    painter.save();
    const QTransform base = painter.worldTransform();
    for (const DrawOp& op : m_ops)
        ReplayOp(painter, op, base);
    painter.restore();
}

void ReplayOp(QPainter& painter, const DrawOp& op, const QTransform& base)
{
    // Each operation carries its own transform and hints, so they are set afresh for each one. The
    // operation's transform acts first, then `base`.
    painter.setWorldTransform(op.transform * base);
    painter.setRenderHint(QPainter::Antialiasing, op.antialias);
    painter.setRenderHint(QPainter::TextAntialiasing, op.textAntialias);
    const QColor color = QColor::fromRgba(op.color);
    switch (op.kind) {
    case DrawOp::Kind::FillPath:
        ReplayFill(painter, op);
        break;
    case DrawOp::Kind::StrokePath:
        ReplayStroke(painter, op);
        break;
    case DrawOp::Kind::Text: {
        // The em is in device pixels: at 96 dpi an em of 14 becomes 10.5 pt, which is 14 px again.
        // A painter without a device is taken as 96 dpi.
        const int dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 96;
        painter.setFont(Font::ForDevice(op.font, op.emSize, dpi));
        painter.setPen(color);
        // `drawText` takes the baseline, while `origin` is the top of the layout box, so the
        // origin is moved down by the ascent.
        painter.drawText(op.origin + QPointF(0, op.ascent), op.text);
        break;
    }
    case DrawOp::Kind::Image:
        painter.setRenderHint(QPainter::SmoothPixmapTransform, op.antialias);
        painter.drawImage(op.dest, op.image);
        break;
    }
}

// --- graphics ------------------------------------------------------------

Graphics::Graphics(Image* image) : m_image(image)
{
    if (image == nullptr) {
        m_last = Status::InvalidParameter;
        return;
    }
    // A metafile only records; any other image is taken to be a `Bitmap` and painted on directly.
    if (image->GetType() == Image::Type::Metafile) {
        m_recorder = static_cast<Metafile*>(image);
        return;
    }
    QImage& pixels = static_cast<Bitmap*>(image)->Pixels();
    if (pixels.isNull()) {
        m_last = Status::OutOfMemory;
        return;
    }
    m_painter = std::make_unique<QPainter>();
    // When `begin` fails the painter is dropped, so later drawing finds neither painter nor
    // recorder.
    if (!m_painter->begin(&pixels)) {
        m_painter.reset();
        m_last = Status::GenericError;
    }
}

// With neither a recorder nor a painter, every drawing call fails with WrongState.
Graphics::Graphics() = default;

Graphics::~Graphics()
{
    // Ending the painter finishes its drawing into the bitmap's pixels.
    if (m_painter)
        m_painter->end();
}

Status Graphics::SetSmoothingMode(SmoothingMode mode)
{
    // Only HighQuality and AntiAlias turn antialiasing on. The flag is read when each operation is
    // emitted, so it affects only later drawing.
    m_antialias = mode == SmoothingMode::HighQuality || mode == SmoothingMode::AntiAlias;
    return Status::Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint)
{
    m_textAntialias = hint == TextRenderingHint::AntiAlias;
    return Status::Ok;
}

Status Graphics::ResetWorldTransform()
{
    m_world.reset();
    return Status::Ok;
}

namespace
{

Status Combine(QTransform& world, const QTransform& step, MatrixOrder order)
{
    // Row vectors: with Prepend the step acts on points before the transform
    // already in place.
    world = order == MatrixOrder::Prepend ? step * world : world * step;
    // The product is kept even when it cannot be inverted, as with a scale by 0; the call then
    // reports InvalidParameter.
    return world.isInvertible() ? Status::Ok : Status::InvalidParameter;
}

} // namespace

Status Graphics::ScaleWorldTransform(float sx, float sy, MatrixOrder order)
{
    return Fail(Combine(m_world, QTransform::fromScale(sx, sy), order));
}

Status Graphics::RotateWorldTransform(float degrees, MatrixOrder order)
{
    return Fail(Combine(m_world, QTransform().rotate(degrees), order));
}

Status Graphics::TranslateWorldTransform(float dx, float dy, MatrixOrder order)
{
    return Fail(Combine(m_world, QTransform::fromTranslate(dx, dy), order));
}

Status Graphics::Emit(DrawOp op)
{
    // The current transform and hints are stamped on the operation here, so later changes leave
    // already emitted operations alone.
    op.transform = m_world;
    op.antialias = m_antialias;
    op.textAntialias = m_textAntialias;
    // A recorder takes precedence. A painter replays at once under the identity transform, because
    // the world transform is already in `op.transform`.
    if (m_recorder != nullptr)
        m_recorder->Append(std::move(op));
    else if (m_painter)
        ReplayOp(*m_painter, op, QTransform());
    else
        return Fail(Status::WrongState);
    return Status::Ok;
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path)
{
    if (brush == nullptr || path == nullptr)
        return Fail(Status::InvalidParameter);
    if (brush->LastStatus() != Status::Ok)
        return Fail(brush->LastStatus());
    DrawOp op = FillOperation(*brush);
    op.path = path->Path();
    return Emit(std::move(op));
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path)
{
    if (pen == nullptr || path == nullptr)
        return Fail(Status::InvalidParameter);
    DrawOp op = StrokeOperation(*pen);
    op.path = path->Path();
    return Emit(std::move(op));
}

Status Graphics::DrawString(const char16_t* text, int length, const Font* font, RectF layout,
                            const StringFormat* format, const SolidBrush* brush)
{
    if (text == nullptr || length < 0 || font == nullptr || format == nullptr || brush == nullptr)
        return Fail(Status::InvalidParameter);
    // A font that failed passes on its own status; a font with no positive em gives
    // InvalidParameter.
    if (font->LastStatus() != Status::Ok || !(font->EmSize() > 0))
        return Fail(font->LastStatus() != Status::Ok ? font->LastStatus()
                                                     : Status::InvalidParameter);
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.color = brush->Color();
    op.font = font->QtFont();
    op.emSize = font->EmSize();
    op.ascent = font->Ascent();
    // Copied, unlike the raw view used for measuring, because a recorded operation outlives the
    // caller's buffer.
    op.text = QString::fromUtf16(text, length);
    // Only the corner of the layout rectangle is kept; its size neither wraps nor clips the text.
    op.origin = QPointF(layout.X, layout.Y);
    return Emit(std::move(op));
}

} // namespace Gdiplus
