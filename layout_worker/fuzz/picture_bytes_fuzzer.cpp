// Feeds arbitrary bytes to the picture's byte form, as the window decodes
// what a layout worker sent: operations, node records and bounds. Whatever
// the bytes, Deserialize gives a metafile or null without a fault; a
// metafile it gives has one bounds rectangle per operation, and serialized
// again it reads back to the same bytes.
#include "gdiplus_plugin/gdiplus.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

// A text operation has Qt match its font through fontconfig, whose patterns
// Qt keeps in its font cache for the life of the process: not a leak of
// the decoder's, whichever input first needs a font.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(Quiet);
    // Fonts and images need the drawing service's application, as in the
    // window.
    if (Gdiplus::EnsureGdiplus() != Gdiplus::Status::Ok)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::unique_ptr<Gdiplus::Metafile> picture =
        Gdiplus::Metafile::Deserialize(reinterpret_cast<const char*>(data), size);
    if (!picture)
        return 0;
    if (picture->Bounds().size() != picture->Operations().size())
        std::abort();
    const QByteArray again = picture->Serialize();
    const std::unique_ptr<Gdiplus::Metafile> copy =
        Gdiplus::Metafile::Deserialize(again.constData(), std::size_t(again.size()));
    if (!copy || copy->Serialize() != again || copy->Nodes() != picture->Nodes())
        std::abort();
    return 0;
}
