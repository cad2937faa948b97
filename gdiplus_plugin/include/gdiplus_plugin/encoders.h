// The output formats of the renderer's devices and the encoders that turn an
// image into the bytes of a file: Graphviz's devices use them, and so can a
// program that never loads Graphviz.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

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
    Pdf = 9,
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
    GuidNull,       GuidNull,        ImageFormatBMP, ImageFormatEMF, ImageFormatEMF,
    ImageFormatGIF, ImageFormatJPEG, ImageFormatPNG, ImageFormatTIFF};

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

} // namespace Gdiplus
