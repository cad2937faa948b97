// PNG through libpng directly. Graph pictures are large areas of one colour
// with thin lines and text: row filters gain them almost nothing (unfiltered
// rows deflate to about the same size as libpng's adaptive choice per row)
// while trying all five filters on every row took most of the writing time,
// so rows go unfiltered, at zlib level 2. Measured on generated graphs of
// 5-30 nodes, the files are about as large as dot's own PNG renderer makes.
#include "png_writer.h"

#include <png.h>

#include <cstring>

namespace Gdiplus
{

namespace
{

constexpr int kCompressionLevel = 2;

struct Sink
{
    std::vector<std::uint8_t>* out = nullptr;
    bool failed = false;
};

void Append(png_structp png, png_bytep data, png_size_t size)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + size);
    } catch (...) {
        sink->failed = true;
    }
    if (sink->failed)
        png_error(png, "out of memory");
}

void Flush(png_structp) {}

// libpng's own handlers print to standard error; failures are our status.
[[noreturn]] void Fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void Ignore(png_structp, png_const_charp) {}

// Opaque 32-bit pixels (0xAARRGGBB) as RGB bytes.
void ToRgb(const std::uint8_t* line, int width, std::uint8_t* row)
{
    const auto* pixels = reinterpret_cast<const QRgb*>(line);
    for (int x = 0; x < width; ++x) {
        row[3 * x] = static_cast<std::uint8_t>(qRed(pixels[x]));
        row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(pixels[x]));
        row[3 * x + 2] = static_cast<std::uint8_t>(qBlue(pixels[x]));
    }
}

// libpng reports a failure by a long jump back into this function: nothing
// in its frame needs a destructor, and everything it changes lives outside.
bool WriteRows(const QImage& image, bool rgb, std::uint8_t* row, Sink& sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Ignore);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, &Append, &Flush);
    const auto width = static_cast<png_uint_32>(image.width());
    const auto height = static_cast<png_uint_32>(image.height());
    png_set_IHDR(png, info, width, height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(image.dotsPerMeterX()),
                     static_cast<png_uint_32>(image.dotsPerMeterY()), PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, kCompressionLevel);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* line = image.constScanLine(static_cast<int>(y));
        if (rgb) {
            ToRgb(line, image.width(), row);
            png_write_row(png, row);
        } else {
            png_write_row(png, const_cast<std::uint8_t*>(line));
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool WritePng(const QImage& pixels, bool opaque, std::vector<std::uint8_t>& out)
{
    if (pixels.isNull())
        return false;
    try {
        QImage image;
        if (!opaque)
            image = pixels.convertToFormat(QImage::Format_RGBA8888);
        else if (pixels.format() == QImage::Format_RGB32 ||
                 pixels.format() == QImage::Format_ARGB32 ||
                 pixels.format() == QImage::Format_ARGB32_Premultiplied)
            image = pixels; // shared, not copied; opaque premultiplied is straight
        else
            image = pixels.convertToFormat(QImage::Format_RGB32);
        if (image.isNull())
            return false;
        std::vector<std::uint8_t> row(opaque ? static_cast<std::size_t>(image.width()) * 3 : 0);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(image.width()) * image.height() / 8 + 1024);
        Sink sink{&bytes};
        if (!WriteRows(image, opaque, row.data(), sink))
            return false;
        out = std::move(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Gdiplus
