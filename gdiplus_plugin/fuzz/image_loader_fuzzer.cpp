// Feeds arbitrary bytes to the node-picture decoder, as the image loader
// does with a user shape's file once it has read it. Whatever the bytes, a
// bitmap comes back: either a picture within the pixel budget and an Ok
// status, or no pixels and a failing status.
#include "gdiplus_plugin/image_loader.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
// Qt's decoders warn about every damaged file; the fuzzer would spend its
// time printing them.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(Quiet);
    // The layout worker decodes pictures inside the drawing service's
    // offscreen application; so does the fuzzer.
    if (Gdiplus::EnsureGdiplus() != Gdiplus::Status::Ok) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::unique_ptr<Gdiplus::Bitmap> picture = Gdiplus::DecodeImage(bytes);
    if (!picture) {
        std::abort();
    }
    const std::int64_t pixels = std::int64_t{picture->Width()} * picture->Height();
    const bool ok = picture->LastStatus() == Gdiplus::Status::Ok;
    if (ok != !picture->Pixels().isNull() || (ok && (pixels <= 0 || pixels > Gdiplus::MaxImagePixels))) {
        std::abort();
    }
    return 0;
}
