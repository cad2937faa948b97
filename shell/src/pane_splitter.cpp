// The proportional splitter.
#include "shell/pane_splitter.h"

#include <QMouseEvent>
#include <QSplitterHandle>

#include <algorithm>

namespace Dendrix
{

namespace
{

// A left double-click on the divider puts it back in the middle.
class CentringHandle : public QSplitterHandle
{
public:
    CentringHandle(PaneSplitter* splitter) : QSplitterHandle(Qt::Horizontal, splitter) {}

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            static_cast<PaneSplitter*>(splitter())->SetSplitterPosPct(50);
    }
};

} // namespace

PaneSplitter::PaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("splitter"));
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, &PaneSplitter::Moved);
}

QSplitterHandle* PaneSplitter::createHandle()
{
    return new CentringHandle(this);
}

void PaneSplitter::SetSplitterPanes(QWidget* left, QWidget* right)
{
    addWidget(left);
    addWidget(right);
    setStretchFactor(0, 1);
    setStretchFactor(1, 1);
    ApplyShare();
}

void PaneSplitter::SetSplitterPosPct(int percent)
{
    // m_share is kept in kScale parts of the width, not in percent; 50 becomes kScale / 2, and
    // values outside 0 to 100 are clamped first.
    m_share = std::clamp(percent, 0, 100) * kScale / 100;
    ApplyShare();
}

int PaneSplitter::LeftWidth() const
{
    const int available = std::max(width() - handleWidth(), 0);
    // The product goes through long long so that a wide window times kScale cannot overflow int.
    return static_cast<int>(static_cast<long long>(available) * m_share / kScale);
}

void PaneSplitter::ApplyShare()
{
    // With fewer than two panes, or only the right one shown, the sizes are left alone.
    if (count() < 2 || m_singlePane)
        return;
    const int available = std::max(width() - handleWidth(), 0);
    const int left = LeftWidth();
    setSizes({left, available - left});
}

void PaneSplitter::Moved()
{
    if (count() < 2 || m_singlePane)
        return;
    // The 1 keeps the division away from zero. The share a drag leaves is what later resizes keep.
    const int available = std::max(width() - handleWidth(), 1);
    m_share = static_cast<int>(static_cast<long long>(sizes().front()) * kScale / available);
}

void PaneSplitter::SetSinglePaneMode(bool rightOnly)
{
    if (count() < 2 || rightOnly == m_singlePane)
        return;
    m_singlePane = rightOnly;
    widget(0)->setVisible(!rightOnly);
    // The layout is redone at once to take the hidden pane into account.
    refresh();
    if (!rightOnly)
        ApplyShare();
}

void PaneSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    // This runs after the base class, so width() is already the new one and the left pane keeps
    // its share.
    ApplyShare();
}

} // namespace Dendrix
