// The renderer plugin as Graphviz and its callers see it: the library record,
// the output formats, the drawing context of a job, the encoders and the text
// layout kept with each measured run of text.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

#include <gvplugin.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" {
// Package "gdiplus": renderer "gdiplus", text layout "textlayout", the image
// loaders and the devices "metafile", "bmp", "emf", "emfplus", "gif", "jpe",
// "jpeg", "jpg", "png", "tif", "tiff" (all ":gdiplus").
extern gvplugin_library_t gvplugin_gdiplus_LTX_library;
}

namespace Gdiplus
{

// The device id of a job, as registered in the device table.
enum class OutputFormat : int {
    Metafile = 1,
    Bmp = 2,
    Emf = 3,
    EmfPlus = 4,
    Gif = 5,
    Jpeg = 6,
    Png = 7,
    Tiff = 8,
};

struct Guid
{
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::array<std::uint8_t, 8> data4;
    friend bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr Guid GuidNull{0, 0, 0, {}};
inline constexpr Guid ImageFormatBMP{
    0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid ImageFormatEMF{
    0xB96B3CAC, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid ImageFormatJPEG{
    0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid ImageFormatPNG{
    0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid ImageFormatGIF{
    0xB96B3CB0, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr Guid ImageFormatTIFF{
    0xB96B3CB1, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// The image format that selects the encoder for each OutputFormat id.
inline constexpr std::array<Guid, 9> EncoderFormats{
    GuidNull,        GuidNull,        ImageFormatBMP,  ImageFormatEMF, ImageFormatEMF,
    ImageFormatGIF,  ImageFormatJPEG, ImageFormatPNG,  ImageFormatTIFF};

// One installed encoder: it turns an image into the bytes of a file.
struct ImageCodecInfo
{
    Guid formatId;
    const char* formatDescription;
    const char* mimeType;
    Status (*encode)(const Image& image, std::vector<std::uint8_t>& out);
};

// The encoders, in the order a lookup walks them.
std::span<const ImageCodecInfo> GetImageEncoders();

// Encodes the image with the first encoder whose format is EncoderFormats[id];
// leaves `out` empty when none matches. A failure is kept as the image's
// last status and returned.
Status EncodeImage(Image& image, std::vector<std::uint8_t>& out, int id);

// What a render job draws on, held in the job's `context`. The borrowed form
// (a caller's graphics, or the view's metafile) uses only the first two
// fields; the plugin's owned form (exports) has the image and the bytes too.
struct DrawingContext
{
    Graphics* graphics = nullptr;
    Status lastStatus = Status::Ok;
    // The node being drawn into a recording graphics, from begin_node to
    // end_node, and where its label's last run of text ended (graph
    // points): a run that starts there on the same line continues it.
    std::optional<NodeRecord> node;
    double textEndX = 0, textBaseline = 0;
};

// A measured run of text: the font it was measured with and its UTF-16 text,
// kept in Graphviz's text record so that drawing uses the same font.
struct TextLayout
{
    std::unique_ptr<Font> font;
    std::u16string text;
};

// Opens the faces that Graphviz's standard PostScript families (Times,
// Helvetica, Courier, each regular, bold and italic) come to, and measures
// and draws a text with each, so that a process that forks its jobs from this one hands
// them font engines ready to use.
void WarmStandardFaces();
// Time spent in the text-layout callback since the process started, for
// benchmarks that weigh measuring against layout.
std::int64_t TextMeasuringNanoseconds();

// The text record's `free_layout`; does nothing for null.
extern "C" void ReleaseTextLayout(void* layout);

} // namespace Gdiplus
