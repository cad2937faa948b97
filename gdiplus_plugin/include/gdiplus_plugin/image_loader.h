// Pictures in graph nodes: decoding a picture file read through a FileStream.
#pragma once

#include "gdiplus_plugin/file_stream.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

namespace Gdiplus
{

// Pictures whose header claims more pixels than this are refused before any
// pixel memory is taken.
inline constexpr std::int64_t MaxImagePixels = 100'000'000;
// Files longer than this are not read: no picture of the budget is so large.
inline constexpr std::int64_t MaxImageFileBytes = std::int64_t{1} << 30;

// Reads the stream from its start to its end and decodes the whole picture
// (BMP, GIF, JPEG or PNG, told by content; the first frame of an animation).
// Always returns a bitmap; one that could not be decoded, or is in any other
// format, has no pixels and a failing status (UnknownImageFormat,
// ValueOverflow when over the budget).
std::unique_ptr<Bitmap> LoadImageFromStream(FileStream& stream);

// The decoding LoadImageFromStream does once it has the file's bytes: the
// pixel budget is checked against the header before anything is decoded,
// and again on the decoded picture. The same bitmaps and statuses, but
// ValueOverflow only for the pixel budget; the bytes are taken as they are.
std::unique_ptr<Bitmap> DecodeImage(const QByteArray& bytes);

// The pixels the budget is checked against before decoding: what the
// picture's header declares, for a GIF its logical screen when that is
// larger than the first frame (Qt decodes onto the whole screen). -1 when the
// bytes are not a picture of the four formats or declare no size.
std::int64_t DeclaredImagePixels(const QByteArray& bytes);

// How many pictures LoadImageFromStream has decoded or tried to, since the
// process started.
std::uint64_t DecodedImageCount();

} // namespace Gdiplus
