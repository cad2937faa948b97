// The object-ID discipline our graphs are read with.
#pragma once

#include <cgraph.h>

namespace Dendrix
{

// Graphviz orders a graph's subgraphs by their IDs, and its own discipline
// makes a named object's ID the address of its interned name: the order then
// follows the heap, so the same text can come out with its clusters drawn and
// written in another order depending on what the process did before. This
// discipline numbers objects in the order they are made (anonymous ones
// first, as small numbers, like Graphviz's own counter), per graph, so the
// same text always gives the same order, the order of the text.
extern Agdisc_t OrderedGraphDiscipline;

} // namespace Dendrix
