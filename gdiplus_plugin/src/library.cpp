// The plugin library record and its tables: what Graphviz registers.
#include "plugin_internal.h"

namespace Gdiplus::Plugin
{

namespace
{

// Hooks left null are ones this renderer does not handle; drawing arrives only through the job,
// page and node calls, text spans and the four shape primitives.
gvrender_engine_t renderEngine = {
    .begin_job = &begin_job,
    .end_job = &end_job,
    .begin_graph = nullptr,
    .end_graph = nullptr,
    .begin_layer = nullptr,
    .end_layer = nullptr,
    .begin_page = &begin_page,
    .end_page = nullptr,
    .begin_cluster = nullptr,
    .end_cluster = nullptr,
    .begin_nodes = nullptr,
    .end_nodes = nullptr,
    .begin_edges = nullptr,
    .end_edges = nullptr,
    .begin_node = &begin_node,
    .end_node = &end_node,
    .begin_edge = nullptr,
    .end_edge = nullptr,
    .begin_anchor = nullptr,
    .end_anchor = nullptr,
    .begin_label = nullptr,
    .end_label = nullptr,
    .textspan = &textspan,
    .resolve_color = nullptr,
    .ellipse = &ellipse,
    .polygon = &polygon,
    .beziercurve = &beziercurve,
    .polyline = &polyline,
    .comment = nullptr,
    .library_shape = nullptr,
};

// The y axis points down and the renderer applies Graphviz's transform itself; colours arrive as
// RGBA bytes, and no table of known colour names is supplied.
gvrender_features_t renderFeatures = {
    .flags = GVRENDER_Y_GOES_DOWN | GVRENDER_DOES_TRANSFORM,
    .default_pad = 18.0,
    .knowncolors = nullptr,
    .sz_knowncolors = 0,
    .color_type = RGBA_BYTE,
};

// Graphviz measures label text through this engine's textlayout.
gvtextlayout_engine_t textLayoutEngine = {
    .textlayout = &textlayout,
};

// One engine serves every picture format. Its loadimage decodes a user shape's file once and keeps
// the result with the shape.
gvloadimage_engine_t loadImageEngine = {
    .loadimage = &loadimage,
};

// Only the format hook is set: these devices need no start or finish step.
gvdevice_engine_t passThroughEngine = {
    .initialize = nullptr,
    .format = &PassThroughFormat,
    .finalize = nullptr,
};

// No white background is painted on a metafile. At 72 dpi one drawing unit is one point.
gvdevice_features_t metafileKind = {
    .flags = GVDEVICE_DOES_TRUECOLOR | GVDEVICE_BINARY_FORMAT | GVRENDER_NO_WHITE_BG,
    .default_margin = {0., 0.},
    .default_pagesize = {0., 0.},
    .default_dpi = {72., 72.},
};

// Raster output gets Graphviz's white background. It uses 96 dpi, the resolution text is measured
// at, so labels measured and drawn agree.
gvdevice_features_t rasterKind = {
    .flags = GVDEVICE_DOES_TRUECOLOR | GVDEVICE_BINARY_FORMAT,
    .default_margin = {0., 0.},
    .default_pagesize = {0., 0.},
    .default_dpi = {96., 96.},
};

// A page of vector drawing at one unit per point, on a white background as
// Graphviz's own PDF has.
gvdevice_features_t pdfKind = {
    .flags = GVDEVICE_DOES_TRUECOLOR | GVDEVICE_BINARY_FORMAT,
    .default_margin = {0., 0.},
    .default_pagesize = {0., 0.},
    .default_dpi = {72., 72.},
};

// A separate record with the same features as rasterKind, used only by the pass-through entries.
gvdevice_features_t passThroughKind = rasterKind;

// The output format's enumerator as the number stored in each entry below. The jpe, jpeg and jpg
// names share one number, and so do tif and tiff.
constexpr int Id(OutputFormat f)
{
    return static_cast<int>(f);
}

// The single renderer, at a lower quality than every other entry in this file; the all-zero entry
// ends each table.
gvplugin_installed_t renderTypes[] = {
    {0, "gdiplus", 1, &renderEngine, &renderFeatures},
    {0, nullptr, 0, nullptr, nullptr},
};

gvplugin_installed_t textLayoutTypes[] = {
    {0, "textlayout", 8, &textLayoutEngine, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};

// Names read as format, then renderer: pictures in these formats are loaded by this plugin when it
// renders. No TIFF entry is listed, and the decoder refuses TIFF anyway.
gvplugin_installed_t loadImageTypes[] = {
    {Id(OutputFormat::Bmp), "bmp:gdiplus", 8, &loadImageEngine, nullptr},
    {Id(OutputFormat::Gif), "gif:gdiplus", 8, &loadImageEngine, nullptr},
    {Id(OutputFormat::Jpeg), "jpe:gdiplus", 8, &loadImageEngine, nullptr},
    {Id(OutputFormat::Jpeg), "jpeg:gdiplus", 8, &loadImageEngine, nullptr},
    {Id(OutputFormat::Jpeg), "jpg:gdiplus", 8, &loadImageEngine, nullptr},
    {Id(OutputFormat::Png), "png:gdiplus", 8, &loadImageEngine, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};

// Each device has features and no engine. Metafile, EMF and EMF+ share one feature record, and the
// raster formats another.
gvplugin_installed_t deviceTypes[] = {
    {Id(OutputFormat::Metafile), "metafile:gdiplus", 8, nullptr, &metafileKind},
    {Id(OutputFormat::Bmp), "bmp:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Emf), "emf:gdiplus", 8, nullptr, &metafileKind},
    {Id(OutputFormat::EmfPlus), "emfplus:gdiplus", 8, nullptr, &metafileKind},
    {Id(OutputFormat::Gif), "gif:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Jpeg), "jpe:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Jpeg), "jpeg:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Jpeg), "jpg:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Pdf), "pdf:gdiplus", 8, nullptr, &pdfKind},
    {Id(OutputFormat::Png), "png:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Tiff), "tif:gdiplus", 8, nullptr, &rasterKind},
    {Id(OutputFormat::Tiff), "tiff:gdiplus", 8, nullptr, &rasterKind},
    {0, nullptr, 0, nullptr, nullptr},
};

// For a renderer "cairo" that hands over a finished raster; no such renderer
// is built in, so these are never chosen.
gvplugin_installed_t passThroughTypes[] = {
    {Id(OutputFormat::Bmp), "bmp:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Gif), "gif:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Jpeg), "jpe:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Jpeg), "jpeg:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Jpeg), "jpg:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Png), "png:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Tiff), "tif:cairo", 8, &passThroughEngine, &passThroughKind},
    {Id(OutputFormat::Tiff), "tiff:cairo", 8, &passThroughEngine, &passThroughKind},
    {0, nullptr, 0, nullptr, nullptr},
};

// API_device appears twice, once for each device table; the zero API with a null table ends the
// list.
gvplugin_api_t apis[] = {
    {API_render, renderTypes},
    {API_textlayout, textLayoutTypes},
    {API_loadimage, loadImageTypes},
    {API_device, deviceTypes},
    {API_device, passThroughTypes},
    {static_cast<api_t>(0), nullptr},
};

// A writable array, so that the library record's name can point at it.
char packageName[] = "gdiplus";

} // namespace

} // namespace Gdiplus::Plugin

extern "C" {
// Unmangled so Graphviz can find the library record under the name it builds from the package
// name.
gvplugin_library_t gvplugin_gdiplus_LTX_library = {Gdiplus::Plugin::packageName,
                                                   Gdiplus::Plugin::apis};
}
