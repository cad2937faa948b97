// The image encoders: BMP, JPEG and TIFF through Qt's image writers, PNG
// through libpng (png_writer.cpp), GIF through giflib with a palette chosen
// by libimagequant.
#include "gdiplus_plugin/encoders.h"

#include "gdiplus_plugin/emf_writer.h"
#include "png_writer.h"

#include <QBuffer>
#include <QImageWriter>
#include <gif_lib.h>
#include <libimagequant.h>
#include <memory>

namespace Gdiplus
{

namespace
{

// Returns null both for images that are not bitmaps and for bitmaps with null pixels; callers turn
// null into InvalidParameter.
const QImage* PixelsOf(const Image& image)
{
    if (image.GetType() != Image::Type::Bitmap)
        return nullptr;
    const QImage& pixels = static_cast<const Bitmap&>(image).Pixels();
    return pixels.isNull() ? nullptr : &pixels;
}

bool IsOpaque(const QImage& pixels);

// The pixels in the format the writer is given. Opaque premultiplied pixels
// already are 32-bit RGB, so they are handed over in place instead of copied.
QImage InFormat(const QImage& pixels, QImage::Format pixelFormat, bool opaque)
{
    // With every alpha at 255, premultiplied pixels equal straight ones, so RGB32 can read the
    // same bytes. The view borrows the buffer rather than owning it, so it is only valid while
    // pixels lives, which is long enough for the immediate write. Density is copied because an
    // image built from raw bits lacks it.
    if (opaque && pixelFormat == QImage::Format_RGB32 &&
        pixels.format() == QImage::Format_ARGB32_Premultiplied) {
        QImage view(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(),
                    QImage::Format_RGB32);
        view.setDotsPerMeterX(pixels.dotsPerMeterX());
        view.setDotsPerMeterY(pixels.dotsPerMeterY());
        return view;
    }
    return pixels.convertToFormat(pixelFormat);
}

// Writes the pixels; `pixelFormat` ARGB32 means "with alpha when needed".
Status WriteWithQt(const Image& image, std::vector<std::uint8_t>& out, const char* format,
                   QImage::Format pixelFormat, int quality = -1)
{
    const QImage* pixels = PixelsOf(image);
    if (pixels == nullptr)
        return Status::InvalidParameter;
    const bool opaque = IsOpaque(*pixels);
    // A request for ARGB32 drops to RGB32 when no pixel is transparent.
    if (pixelFormat == QImage::Format_ARGB32 && opaque)
        pixelFormat = QImage::Format_RGB32;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // False when Qt has no writer for the format; reported as UnknownImageFormat.
    if (!writer.canWrite())
        return Status::UnknownImageFormat;
    // The default of -1 leaves the writer's own quality unchanged.
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(InFormat(*pixels, pixelFormat, opaque)))
        return Status::Win32Error;
    // out is only filled after a successful write.
    out.assign(bytes.cbegin(), bytes.cend());
    return Status::Ok;
}

Status EncodeBmp(const Image& image, std::vector<std::uint8_t>& out)
{
    return WriteWithQt(image, out, "bmp", QImage::Format_ARGB32);
}

Status EncodeJpeg(const Image& image, std::vector<std::uint8_t>& out)
{
    // JPEG carries no alpha, so RGB32 is always requested.
    return WriteWithQt(image, out, "jpeg", QImage::Format_RGB32);
}

Status EncodePng(const Image& image, std::vector<std::uint8_t>& out)
{
    const QImage* pixels = PixelsOf(image);
    if (pixels == nullptr)
        return Status::InvalidParameter;
    // The opacity flag lets WritePng leave out the alpha channel.
    return WritePng(*pixels, IsOpaque(*pixels), out) ? Status::Ok : Status::Win32Error;
}

Status EncodeTiff(const Image& image, std::vector<std::uint8_t>& out)
{
    return WriteWithQt(image, out, "tiff", QImage::Format_ARGB32);
}

// A picture without any transparent pixel is written without alpha: a third
// less to compress, and what every viewer shows the same way.
bool IsOpaque(const QImage& pixels)
{
    if (!pixels.hasAlphaChannel())
        return true;
    // Other formats with alpha are reported as not opaque without being scanned.
    if (pixels.format() != QImage::Format_ARGB32_Premultiplied &&
        pixels.format() != QImage::Format_ARGB32)
        return false;
    const int width = pixels.width();
    const int height = pixels.height();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        // ANDing every pixel of a row keeps alpha at 255 only if all of them are 255. One pixel
        // with alpha 0xFE brings the result to 0xFE or less, and the scan stops at that row. An
        // empty image counts as opaque.
        QRgb all = 0xFF000000u;
        for (int x = 0; x < width; ++x)
            all &= row[x];
        if (qAlpha(all) != 255)
            return false;
    }
    return true;
}

int AppendGifBytes(GifFileType* gif, const GifByteType* bytes, int count)
{
    // UserData is the vector handed to EGifOpen. Returning count tells giflib that all the bytes
    // were taken.
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// One deleter type with overloads serves all three libimagequant handle types held in unique_ptr.
struct LiqDeleter
{
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

struct Quantised
{
    // One palette index per pixel, row by row, width × height bytes. transparent stays -1 when
    // there is no transparent entry.
    std::vector<std::uint8_t> indices;
    std::vector<GifColorType> colours;
    int transparent = -1;
};

// Up to 256 colours chosen for the picture, with dithering; the palette
// entry with the least opacity becomes GIF's one transparent colour when it
// is mostly transparent.
Status Quantise(const QImage& pixels, Quantised& result)
{
    // RGBA8888 gives the r, g, b, a byte order that the row input reads. rows point into rgba,
    // which is declared before the handles and so outlives them.
    const QImage rgba = pixels.convertToFormat(QImage::Format_RGBA8888);
    const int width = rgba.width();
    const int height = rgba.height();
    std::vector<const unsigned char*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = rgba.constScanLine(y);

    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr)
        return Status::OutOfMemory;
    liq_set_max_colors(attr.get(), 256);
    std::unique_ptr<liq_image, LiqDeleter> input(liq_image_create_rgba_rows(
        attr.get(), const_cast<void**>(reinterpret_cast<const void* const*>(rows.data())), width,
        height, 0));
    if (!input)
        return Status::OutOfMemory;
    liq_result* raw = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &raw) != LIQ_OK || raw == nullptr)
        return Status::GenericError;
    std::unique_ptr<liq_result, LiqDeleter> quantised(raw);
    // Set on the result before remapping so that the remap is dithered.
    liq_set_dithering_level(quantised.get(), 1.0f);
    result.indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (liq_write_remapped_image(quantised.get(), input.get(), result.indices.data(),
                                 result.indices.size()) != LIQ_OK)
        return Status::GenericError;
    const liq_palette* palette = liq_get_palette(quantised.get());
    // The first entry with the lowest alpha is picked. Alphas of 255, 40 and 200 pick index 1; if
    // the lowest were 200, there would be no transparent colour.
    int leastOpaque = 255;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color c = palette->entries[i];
        result.colours.push_back(GifColorType{c.r, c.g, c.b});
        if (c.a < leastOpaque) {
            leastOpaque = c.a;
            result.transparent = static_cast<int>(i);
        }
    }
    if (leastOpaque >= 128)
        result.transparent = -1;
    return Status::Ok;
}

Status EncodeGif(const Image& image, std::vector<std::uint8_t>& out)
{
    const QImage* pixels = PixelsOf(image);
    if (pixels == nullptr)
        return Status::InvalidParameter;
    // GIF stores width and height in 16-bit fields.
    if (pixels->width() > 65535 || pixels->height() > 65535)
        return Status::ValueOverflow;
    Quantised q;
    if (const Status s = Quantise(*pixels, q); s != Status::Ok)
        return s;
    // GIF colour tables have a power-of-two size.
    int tableSize = 2;
    while (tableSize < static_cast<int>(q.colours.size()))
        tableSize *= 2;
    q.colours.resize(static_cast<std::size_t>(tableSize), GifColorType{0, 0, 0});

    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, &AppendGifBytes, &error);
    if (gif == nullptr)
        return Status::OutOfMemory;
    ColorMapObject* map = GifMakeMapObject(tableSize, q.colours.data());
    bool ok = map != nullptr;
    // Passing true asks for GIF89, which the graphics control extension needs.
    EGifSetGifVersion(gif, q.transparent >= 0);
    // Uses 8 bits of colour resolution, background index 0, and the global colour table.
    ok = ok && EGifPutScreenDesc(gif, pixels->width(), pixels->height(), 8, 0, map) == GIF_OK;
    // The control extension must come before the image descriptor to apply to that image.
    if (ok && q.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = q.transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                              extension) == GIF_OK;
    }
    // The image is not interlaced and has no local map, so the global table applies.
    ok = ok && EGifPutImageDesc(gif, 0, 0, pixels->width(), pixels->height(), false,
                                nullptr) == GIF_OK;
    // Writes one row of indices at a time and stops at the first failure.
    for (int y = 0; ok && y < pixels->height(); ++y)
        ok = EGifPutLine(gif,
                         q.indices.data() + static_cast<std::size_t>(y) *
                                                static_cast<std::size_t>(pixels->width()),
                         pixels->width()) == GIF_OK;
    // The file is always closed, even after a failure, so that the handle is released. A failed
    // close also fails the encode.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    GifFreeMapObject(map);
    if (!ok)
        return Status::GenericError;
    out = std::move(bytes);
    return Status::Ok;
}

// A recorded metafile as an EMF+ dual file.
Status EncodeEmf(const Image& image, std::vector<std::uint8_t>& out)
{
    // Only recorded metafiles can be written, and always as a dual file at the screen resolution.
    if (image.GetType() != Image::Type::Metafile)
        return Status::InvalidParameter;
    return WriteEmf(static_cast<const Metafile&>(image), EmfType::EmfPlusDual, out, ScreenDpi());
}

// GetImageEncoders returns a span over this table, and EncodeImage searches it in this order by
// format GUID.
const ImageCodecInfo encoders[] = {
    {ImageFormatBMP, "BMP", "image/bmp", &EncodeBmp},
    {ImageFormatJPEG, "JPEG", "image/jpeg", &EncodeJpeg},
    {ImageFormatGIF, "GIF", "image/gif", &EncodeGif},
    {ImageFormatTIFF, "TIFF", "image/tiff", &EncodeTiff},
    {ImageFormatPNG, "PNG", "image/png", &EncodePng},
    {ImageFormatEMF, "EMF", "image/x-emf", &EncodeEmf},
};

} // namespace

std::span<const ImageCodecInfo> GetImageEncoders()
{
    return encoders;
}

Status EncodeImage(Image& image, std::vector<std::uint8_t>& out, int id)
{
    // An id outside EncoderFormats, or a format with no codec in the table, returns Ok with out
    // left empty.
    out.clear();
    if (id < 0 || id >= static_cast<int>(EncoderFormats.size()))
        return Status::Ok;
    const Guid& format = EncoderFormats[static_cast<std::size_t>(id)];
    for (const ImageCodecInfo& codec : GetImageEncoders()) {
        if (codec.formatId == format) {
            // Partial output from a failed codec is discarded, and the status is also stored as
            // the image's last status.
            const Status s = codec.encode(image, out);
            if (s != Status::Ok)
                out.clear();
            return image.SetLastStatus(s);
        }
    }
    return Status::Ok;
}

} // namespace Gdiplus
