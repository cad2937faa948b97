// Feeds arbitrary bytes to the node-picture decoder, as the image loader
// does with a user shape's file once it has read it. Whatever the bytes, a
// bitmap comes back: either a picture within the pixel budget and an Ok
// status, or no pixels and a failing status. A picture is never larger than
// its header declared, or the budget's check before decoding would not hold.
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

// A picture within the budget but large costs Qt seconds of clearing memory
// before it decodes a byte: a GIF whose screen is 2055 x 11545 pixels takes
// 95 MB and over 2 s here from a 27-byte file, 5 s under ASan. That is the
// budget's price, and Qt's decoders are not instrumented, so the fuzzer
// learns nothing from it; such inputs are passed over to keep each one
// quick. Pictures over the budget still go in: the loader must refuse them.
constexpr std::int64_t kQuickPixels = std::int64_t{4} << 20;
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
    const std::int64_t declared = Gdiplus::DeclaredImagePixels(bytes);
    if (declared > kQuickPixels && declared <= Gdiplus::MaxImagePixels) {
        return 0;
    }
    const std::unique_ptr<Gdiplus::Bitmap> picture = Gdiplus::DecodeImage(bytes);
    if (!picture) {
        std::abort();
    }
    const std::int64_t pixels = std::int64_t{picture->Width()} * picture->Height();
    const bool ok = picture->LastStatus() == Gdiplus::Status::Ok;
    if (ok != !picture->Pixels().isNull() ||
        (ok && (pixels <= 0 || pixels > Gdiplus::MaxImagePixels)) ||
        (ok && declared >= 0 && pixels > declared)) {
        std::abort();
    }
    return 0;
}
