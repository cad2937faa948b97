// Pictures on the drawing service: a bitmap over a decoded picture, and
// drawing an image scaled into a rectangle.
#include "gdiplus_plugin/gdiplus.h"

#include <cmath>

namespace Gdiplus
{

Bitmap::Bitmap(QImage pixels) : m_image(std::move(pixels))
{
    if (m_image.isNull())
        SetLastStatus(Status::InvalidParameter);
}

Status Graphics::DrawImage(const Image* image, RectF dest)
{
    if (image == nullptr || !std::isfinite(dest.X) || !std::isfinite(dest.Y) ||
        !std::isfinite(dest.Width) || !std::isfinite(dest.Height))
        return Fail(Status::InvalidParameter);
    if (image->LastStatus() != Status::Ok)
        return Fail(image->LastStatus());
    if (image->GetType() != Image::Type::Bitmap)
        return Fail(Status::NotImplemented);
    const QImage& pixels = static_cast<const Bitmap*>(image)->Pixels();
    if (pixels.isNull())
        return Fail(Status::InvalidParameter);
    DrawOp op;
    op.kind = DrawOp::Kind::Image;
    op.image = pixels;
    op.dest = QRectF(dest.X, dest.Y, dest.Width, dest.Height);
    return Emit(std::move(op));
}

} // namespace Gdiplus
