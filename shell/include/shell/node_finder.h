// Finding nodes of a picture by their text, as the find bar does it.
#pragma once

#include "gdiplus_plugin/gdiplus.h"

#include <QString>
#include <cstddef>
#include <vector>

namespace Dendrix
{

// Holds a picture's node records in reading order: top to bottom by the
// centre of their boxes (whole pixels, so that nodes of one rank form a
// row), then left to right. A node is found by its label, or by its name
// when its label has no text; the search text is contained in it, ignoring
// case by Unicode's case folding.
class NodeFinder
{
public:
    // The nodes of a new picture; the text searched last is searched again
    // in them.
    void SetNodes(const std::vector<Gdiplus::NodeRecord>& nodes);
    const std::vector<Gdiplus::NodeRecord>& Nodes() const { return m_nodes; }

    // Finds the nodes holding `text` (none for an empty text); the first in
    // reading order becomes the current match. Returns how many there are.
    int Search(const QString& text);
    const QString& Text() const { return m_text; }
    int MatchCount() const { return static_cast<int>(m_matches.size()); }
    // The current match's place among the matches, from 0; -1 for none.
    int CurrentIndex() const { return m_current; }
    // The current match; null when there is none.
    const Gdiplus::NodeRecord* Current() const;
    // The match after (before) the current one, the first after the last
    // (the last before the first), which becomes the current one; null when
    // there is none.
    const Gdiplus::NodeRecord* Next();
    const Gdiplus::NodeRecord* Previous();

    // The text a node is found by.
    static const QString& SearchedText(const Gdiplus::NodeRecord& node);

private:
    const Gdiplus::NodeRecord* Step(int by);

    std::vector<Gdiplus::NodeRecord> m_nodes;
    QString m_text;
    std::vector<std::size_t> m_matches;
    int m_current = -1;
};

} // namespace Dendrix
