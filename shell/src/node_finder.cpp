// Finding nodes by their text, in reading order, wrapping at either end.
#include "shell/node_finder.h"

#include <algorithm>
#include <cmath>

namespace Dendrix
{

void NodeFinder::SetNodes(const std::vector<Gdiplus::NodeRecord>& nodes)
{
    m_nodes = nodes;
    const auto row = [](const Gdiplus::NodeRecord& n) {
        return std::lround(n.bounds.center().y());
    };
    std::stable_sort(m_nodes.begin(), m_nodes.end(),
                     [&](const Gdiplus::NodeRecord& a, const Gdiplus::NodeRecord& b) {
                         const long ya = row(a), yb = row(b);
                         return ya != yb ? ya < yb : a.bounds.center().x() < b.bounds.center().x();
                     });
    // The matches are indices into m_nodes, which the sort has just reordered, so the last search
    // is run again; this also puts the current match back on the first one.
    Search(m_text);
}

int NodeFinder::Search(const QString& text)
{
    m_text = text;
    m_matches.clear();
    if (!text.isEmpty())
        for (std::size_t i = 0; i < m_nodes.size(); ++i)
            if (SearchedText(m_nodes[i]).contains(text, Qt::CaseInsensitive))
                m_matches.push_back(i);
    // -1 marks "no match", which makes Current return null.
    m_current = m_matches.empty() ? -1 : 0;
    return MatchCount();
}

const Gdiplus::NodeRecord* NodeFinder::Current() const
{
    return m_current < 0 ? nullptr : &m_nodes[m_matches[static_cast<std::size_t>(m_current)]];
}

const Gdiplus::NodeRecord* NodeFinder::Next()
{
    return Step(1);
}

const Gdiplus::NodeRecord* NodeFinder::Previous()
{
    return Step(-1);
}

const Gdiplus::NodeRecord* NodeFinder::Step(int by)
{
    const int count = MatchCount();
    if (count == 0)
        return nullptr;
    // C++'s % keeps the sign of its left side, so count is added before the second %. With 3
    // matches, stepping back from 0 gives (-1 % 3 + 3) % 3 = 2, the last match.
    m_current = ((m_current + by) % count + count) % count;
    return Current();
}

const QString& NodeFinder::SearchedText(const Gdiplus::NodeRecord& node)
{
    // A node's label is searched; its name is searched only when the label is empty.
    return node.label.isEmpty() ? node.name : node.label;
}

} // namespace Dendrix
