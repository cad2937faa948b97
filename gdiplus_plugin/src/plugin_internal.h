// Callbacks and shared state of the plugin, known only to its own files.
#pragma once

#include "gdiplus_plugin/plugin.h"

#include <types.h>

#include <gvcjob.h>
#include <gvplugin_device.h>
#include <gvplugin_loadimage.h>
#include <gvplugin_render.h>
#include <gvplugin_textlayout.h>

#include <cstddef>
#include <string>

extern "C" {
// Graphviz's output writer; its header is not installed.
std::size_t gvwrite(GVJ_t* job, const char* s, std::size_t len);
}

namespace Gdiplus
{

// The shared string-format slot: fetched again before every measurement and
// every drawing of text.
const StringFormat* FetchStringFormat();

// The run's text with the font its description resolves to (name, alias,
// emphasis and size), as measuring makes it.
std::unique_ptr<TextLayout> MakeTextLayout(const textfont_t* font, const char* utf8Text);

namespace Plugin
{

// What the plugin keeps in a job's `context` for a surface it made: the
// graphics it owns and, for exported files, the image behind it.
struct PluginContext : DrawingContext
{
    std::unique_ptr<Graphics> ownedGraphics;
    std::unique_ptr<Image> image;
    std::string title; // the graph's name, for a document that keeps one
};

// Device (job) callbacks.
void begin_job(GVJ_t* job);
void end_job(GVJ_t* job);
void MakeSurface(GVJ_t* job);
void PassThroughFormat(GVJ_t* job);

// The largest bitmap an exported picture is drawn on: no side beyond what
// Graphviz's own bitmap renderers accept, and no more pixels than half a
// gigabyte of 32-bit colour.
inline constexpr double MaxBitmapSide = 32767;
inline constexpr double MaxBitmapPixels = 128.0 * 1024 * 1024;

// Shrinks a job's picture and drawing scale to fit those limits, keeping its
// proportions, with a warning on Graphviz's error channel as Graphviz gives.
void FitBitmapSize(GVJ_t* job);

// Renderer callbacks.
void begin_page(GVJ_t* job);
void textspan(GVJ_t* job, pointf p, textspan_t* span);
void ellipse(GVJ_t* job, pointf* A, int filled);
void polygon(GVJ_t* job, pointf* A, int n, int filled);
void beziercurve(GVJ_t* job, pointf* A, int n, int arrowAtStart, int arrowAtEnd, int filled);
void polyline(GVJ_t* job, pointf* A, int n);

void begin_node(GVJ_t* job);
void end_node(GVJ_t* job);

// The graph's node and edge counts, into the metafile the page records.
void RecordGraphCounts(GVJ_t* job);
// A run of the open node's label: its text, its left end and baseline in
// graph points, joined to the label recorded so far.
void RecordNodeText(DrawingContext& dc, double left, double baseline, const textspan_t& span);

// Text layout callback.
boolean textlayout(textspan_t* span, char** fontpath);

// Image loader callback.
void loadimage(GVJ_t* job, usershape_t* us, boxf b, boolean filled);

} // namespace Plugin

} // namespace Gdiplus
