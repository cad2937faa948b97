// Which installed face a graph's font name stands for, found through
// fontconfig as Graphviz's text layout on Linux finds it.
#pragma once

#include <QFont>

#include <geom.h>
#include <textspan.h>

namespace Gdiplus
{

// The face for a font name: a PostScript name (with the alias Graphviz found
// for it) becomes the family Graphviz's text layout picks for it, the first
// installed of its preferred families or else its generic family, with the
// weight, slant and width it passes on; a fontconfig pattern ("DejaVu
// Sans:bold") and a family followed by style words ("Arial Bold Italic") are
// read as such; anything else is a family name, and a family that is not
// installed gets fontconfig's choice for it. The family of the result is
// installed; its weight, style and width are the ones asked for (the font
// system finds the nearest face or slants and emboldens one). Returns false,
// leaving `face` as it is, when fontconfig cannot answer.
bool ResolveFace(const char* name, const PostscriptAlias* alias, QFont& face);

} // namespace Gdiplus
