// Pens and brushes as recorded operations, and those operations replayed
// through QPainter; known only to the drawing service's own files.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

class QPainter;

namespace Gdiplus
{

// The operation that fills with the brush or strokes with the pen (kind,
// colour, gradient, width, dashes); the path and state are the caller's.
DrawOp FillOperation(const Brush& brush);
DrawOp StrokeOperation(const Pen& pen);

// Draws a FillPath or StrokePath operation on the painter's current state.
void ReplayFill(QPainter& painter, const DrawOp& op);
void ReplayStroke(QPainter& painter, const DrawOp& op);

} // namespace Gdiplus
