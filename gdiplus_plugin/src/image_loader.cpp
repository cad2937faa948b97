// The image loader of the "gdiplus" renderer: decodes a user shape's file
// once, keeps the picture with the user shape, and draws it into its box.
#include "gdiplus_plugin/image_loader.h"

#include "plugin_internal.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <atomic>

namespace Gdiplus
{

namespace
{

std::atomic<std::uint64_t> decoded{0};

// The formats Graphviz hands this loader ("bmp", "gif", "jpeg", "png", by
// the file's signature), as Qt names them. Qt reads more (TIFF, MNG, WebP,
// TGA, ...) from the same bytes; none of those decoders is needed, and each
// would be one more to trust with whatever a backup holds.
bool NodePictureFormat(const QByteArray& format)
{
    return format == "bmp" || format == "gif" || format == "jpeg" || format == "png";
}

// The pixels the picture will take once decoded, as its header declares
// them; -1 when it declares none that Qt can read. Qt reports a GIF's size
// from its first frame, but decodes onto the logical screen (bytes 6 to 9,
// little-endian width and height), which it allocates and clears even when
// the frame is a few pixels, taking the frame's extent for a side the screen
// gives as 0: each side counts at the larger of the two.
std::int64_t DeclaredPixels(QImageReader& reader, const QByteArray& bytes)
{
    const QSize size = reader.size();
    if (reader.format() != "gif" || bytes.size() < 10)
        return size.isValid() ? std::int64_t{size.width()} * size.height() : -1;
    const auto u16 = [&bytes](int at) {
        return std::int64_t{static_cast<std::uint8_t>(bytes[at])} |
               std::int64_t{static_cast<std::uint8_t>(bytes[at + 1])} << 8;
    };
    return std::max<std::int64_t>(size.width(), u16(6)) *
           std::max<std::int64_t>(size.height(), u16(8));
}

// Everything from the start of the stream, or false when it is too long or
// cannot be positioned.
bool ReadAll(FileStream& stream, QByteArray& bytes)
{
    if (stream.Seek(0, SeekOrigin::Set, nullptr) != StreamResult::Ok)
        return false;
    StreamStat stat;
    if (stream.Stat(&stat, true) == StreamResult::Ok &&
        stat.size > static_cast<std::uint64_t>(MaxImageFileBytes))
        return false;
    if (stat.size > 0)
        bytes.reserve(static_cast<qsizetype>(stat.size));
    char chunk[64 * 1024];
    for (;;) {
        std::uint32_t got = 0;
        stream.Read(chunk, sizeof chunk, &got);
        if (got == 0)
            return true;
        if (bytes.size() + got > MaxImageFileBytes)
            return false;
        bytes.append(chunk, got);
    }
}

} // namespace

std::uint64_t DecodedImageCount()
{
    return decoded.load();
}

std::unique_ptr<Bitmap> LoadImageFromStream(FileStream& stream)
{
    ++decoded;
    QByteArray bytes;
    if (!ReadAll(stream, bytes)) {
        auto failed = std::make_unique<Bitmap>(QImage());
        failed->SetLastStatus(Status::ValueOverflow);
        return failed;
    }
    return DecodeImage(bytes);
}

std::unique_ptr<Bitmap> DecodeImage(const QByteArray& bytes)
{
    QBuffer buffer; // shares the bytes, copies none
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!NodePictureFormat(reader.format())) {
        auto failed = std::make_unique<Bitmap>(QImage());
        failed->SetLastStatus(Status::UnknownImageFormat);
        return failed;
    }
    if (DeclaredPixels(reader, bytes) > MaxImagePixels) {
        auto refused = std::make_unique<Bitmap>(QImage());
        refused->SetLastStatus(Status::ValueOverflow);
        return refused;
    }
    // Qt's own allocation limit is lower than our budget; our check above is
    // the one that refuses.
    constexpr int budgetMegabytes = static_cast<int>(MaxImagePixels * 4 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() < budgetMegabytes)
        QImageReader::setAllocationLimit(budgetMegabytes);
    QImage picture;
    if (!reader.read(&picture) || picture.isNull() ||
        static_cast<std::int64_t>(picture.width()) * picture.height() > MaxImagePixels) {
        auto failed = std::make_unique<Bitmap>(QImage());
        failed->SetLastStatus(Status::UnknownImageFormat);
        return failed;
    }
    return std::make_unique<Bitmap>(std::move(picture));
}

std::int64_t DeclaredImagePixels(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return NodePictureFormat(reader.format()) ? DeclaredPixels(reader, bytes) : -1;
}

namespace Plugin
{

namespace
{

// The user shape's `datafree` for pictures this loader made; the loader
// recognises its own pictures by it.
void ReleaseUserImage(usershape_t* us)
{
    if (us == nullptr)
        return;
    delete static_cast<Image*>(us->data);
    us->data = nullptr;
    us->datafree = nullptr;
}

} // namespace

// The picture of a user shape, decoded at the first call and kept with the
// shape; null when the file cannot be opened. A picture that did not decode
// is kept too (with its failing status), so the file is not decoded again.
Image* LoadUserImage(usershape_t* us)
{
    if (us == nullptr)
        return nullptr;
    if (us->data != nullptr && us->datafree != &ReleaseUserImage) {
        if (us->datafree != nullptr)
            us->datafree(us);
        us->data = nullptr;
        us->datafree = nullptr;
    }
    if (us->data != nullptr)
        return static_cast<Image*>(us->data);
    if (!gvusershape_file_access(us))
        return nullptr;
    {
        // Decoded completely here: Graphviz may close the file at release.
        FileStream stream(us->name, us->f);
        std::unique_ptr<Bitmap> picture = LoadImageFromStream(stream);
        us->data = picture.release();
        us->datafree = &ReleaseUserImage;
    }
    gvusershape_file_release(us);
    return static_cast<Image*>(us->data);
}

void loadimage(GVJ_t* job, usershape_t* us, boxf b, boolean)
{
    auto* dc = static_cast<DrawingContext*>(job != nullptr ? job->context : nullptr);
    if (dc == nullptr || dc->graphics == nullptr)
        return;
    try {
        const Image* picture = LoadUserImage(us);
        if (picture == nullptr)
            return;
        const RectF dest{static_cast<float>(b.LL.x), static_cast<float>(-b.UR.y),
                         static_cast<float>(b.UR.x - b.LL.x), static_cast<float>(b.UR.y - b.LL.y)};
        Keep(dc->lastStatus, dc->graphics->DrawImage(picture, dest));
    } catch (...) {
        // Out of memory: the shape stays empty.
    }
}

} // namespace Plugin

} // namespace Gdiplus
