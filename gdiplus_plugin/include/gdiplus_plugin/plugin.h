// The renderer plugin as Graphviz and its callers see it: the library record,
// the drawing context of a job and the text layout kept with each measured
// run of text (the output formats and encoders are in encoders.h).
#pragma once

#include "gdiplus_plugin/encoders.h"
#include "gdiplus_plugin/gdiplus.h"

#include <array>
#include <cstdint>
#include <gvplugin.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" {
// Package "gdiplus": renderer "gdiplus", text layout "textlayout", the image
// loaders and the devices "metafile", "bmp", "emf", "emfplus", "gif", "jpe",
// "jpeg", "jpg", "pdf", "png", "tif", "tiff" (all ":gdiplus").
extern gvplugin_library_t gvplugin_gdiplus_LTX_library;
}

namespace Gdiplus
{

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
