// The job's surface: made at the first page (a bitmap or metafile of our
// own for exported files, a new metafile in the caller's picture slot for the
// view), finished at the end of the job, where an owned surface is encoded in
// memory and handed to Graphviz's writer in one piece.
#include "gdiplus_plugin/emf_writer.h"
#include "gdiplus_plugin/pdf_writer.h"
#include "plugin_internal.h"

#include <cgraph.h>

namespace Gdiplus
{

const StringFormat* FetchStringFormat()
{
    static const StringFormat* slot = nullptr;
    slot = StringFormat::GenericTypographic();
    return slot;
}

namespace Plugin
{

namespace
{

// Devices whose job records a metafile (drawn into a file at the job's end,
// or handed to the caller) instead of drawing on a bitmap.
bool IsMetafileKind(int id)
{
    return id == static_cast<int>(OutputFormat::Metafile) ||
           id == static_cast<int>(OutputFormat::Emf) ||
           id == static_cast<int>(OutputFormat::EmfPlus) ||
           id == static_cast<int>(OutputFormat::Pdf);
}

// The root graph's name, which a PDF keeps as its title.
std::string GraphName(const GVJ_t* job)
{
    if (job->obj == nullptr || job->obj->type != ROOTGRAPH_OBJTYPE || job->obj->u.g == nullptr)
        return {};
    const char* name = agnameof(job->obj->u.g);
    return name != nullptr && name[0] != '%' ? name : std::string();
}

const char* TypeOf(const GVJ_t* job)
{
    return job->device.type != nullptr ? job->device.type : "?";
}

} // namespace

void begin_job(GVJ_t* job)
{
    EnsureGdiplus();
    if (!job->external_context) {
        job->context = nullptr;
    } else if (job->device.id == static_cast<int>(OutputFormat::Metafile)) {
        // The caller passed the address of its picture slot.
        job->window = job->context;
        if (auto* slot = static_cast<Metafile**>(job->window))
            *slot = nullptr;
        job->context = nullptr;
    }
}

void MakeSurface(GVJ_t* job)
{
    if (job->context != nullptr)
        return;
    const int id = job->device.id;
    const auto width = static_cast<float>(job->width);
    const auto height = static_cast<float>(job->height);
    if (!job->external_context) {
        if (id == static_cast<int>(OutputFormat::Metafile)) {
            agerr(AGERR, "%s draws only into a caller's picture\n", TypeOf(job));
            return;
        }
        auto context = std::make_unique<PluginContext>();
        context->title = GraphName(job);
        if (IsMetafileKind(id))
            context->image = std::make_unique<Metafile>(width, height);
        else
            context->image = std::make_unique<Bitmap>(static_cast<int>(job->width),
                                                      static_cast<int>(job->height),
                                                      job->dpi.x > 0 ? job->dpi.x : 96);
        context->ownedGraphics = std::make_unique<Graphics>(context->image.get());
        context->graphics = context->ownedGraphics.get();
        Keep(context->lastStatus, context->graphics->LastStatus());
        job->context = context.release();
    } else if (id == static_cast<int>(OutputFormat::Metafile)) {
        auto picture = std::make_unique<Metafile>(width, height);
        auto context = std::make_unique<PluginContext>();
        context->ownedGraphics = std::make_unique<Graphics>(picture.get());
        context->graphics = context->ownedGraphics.get();
        if (auto* slot = static_cast<Metafile**>(job->window))
            *slot = picture.release();
        else
            context->image = std::move(picture); // no slot: dropped at the job's end
        job->context = context.release();
    }
}

void end_job(GVJ_t* job)
{
    const int id = job->device.id;
    if (!job->external_context) {
        std::unique_ptr<PluginContext> context(static_cast<PluginContext*>(job->context));
        job->context = nullptr;
        if (!context)
            return;
        std::vector<std::uint8_t> bytes;
        try {
            context->ownedGraphics.reset();
            if (id == static_cast<int>(OutputFormat::Emf) ||
                id == static_cast<int>(OutputFormat::EmfPlus)) {
                const Status s = WriteEmf(static_cast<const Metafile&>(*context->image),
                                          id == static_cast<int>(OutputFormat::Emf)
                                              ? EmfType::EmfPlusDual
                                              : EmfType::EmfPlusOnly,
                                          bytes, ScreenDpi());
                if (s != Status::Ok)
                    agerr(AGERR, "cannot write the %s file (status %d)\n", TypeOf(job),
                          static_cast<int>(s));
            } else if (id == static_cast<int>(OutputFormat::Pdf)) {
                const Status s =
                    WritePdf(static_cast<const Metafile&>(*context->image), context->title, bytes);
                if (s != Status::Ok)
                    agerr(AGERR, "cannot write the %s file of %ux%u points (status %d)\n",
                          TypeOf(job), job->width, job->height, static_cast<int>(s));
            } else if (!IsMetafileKind(id)) {
                const Status s = EncodeImage(*context->image, bytes, id);
                if (s != Status::Ok || context->image->LastStatus() != Status::Ok)
                    agerr(AGERR, "cannot encode the %s picture of %ux%u pixels (status %d)\n",
                          TypeOf(job), job->width, job->height,
                          static_cast<int>(context->image->LastStatus()));
            }
        } catch (...) {
            bytes.clear();
            agerr(AGERR, "out of memory while encoding the %s picture\n", TypeOf(job));
        }
        context.reset();
        if (!bytes.empty())
            gvwrite(job, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else if (id == static_cast<int>(OutputFormat::Metafile)) {
        // Ends the recording: the metafile in the caller's slot is complete.
        delete static_cast<PluginContext*>(job->context);
        job->context = nullptr;
    }
}

void PassThroughFormat(GVJ_t* job)
{
    if (job->imagedata == nullptr || job->width == 0 || job->height == 0)
        return;
    try {
        Bitmap bitmap(static_cast<int>(job->width), static_cast<int>(job->height),
                      static_cast<int>(job->width * 4),
                      reinterpret_cast<std::uint8_t*>(job->imagedata));
        std::vector<std::uint8_t> bytes;
        EncodeImage(bitmap, bytes, job->device.id);
        if (!bytes.empty())
            gvwrite(job, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (...) {
        agerr(AGERR, "out of memory while encoding the %s picture\n", TypeOf(job));
    }
}

} // namespace Plugin

} // namespace Gdiplus
