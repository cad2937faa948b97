// The frame's client area: tree and view side by side, the tree keeping its
// share of the width as the window is resized.
#pragma once

#include <QSplitter>

namespace Dendrix
{

// Two panes with the bar at a proportional position: resizing keeps the left
// pane's share, dragging the bar sets a new share, a double click on the bar
// centres it. In single-pane mode only the right pane shows.
class PaneSplitter : public QSplitter
{
    Q_OBJECT
public:
    static constexpr int kScale = 10000;

    explicit PaneSplitter(QWidget* parent = nullptr);

    void SetSplitterPanes(QWidget* left, QWidget* right);
    // The left pane's share in percent (SetSplitterPosPct).
    void SetSplitterPosPct(int percent);
    // The share on the scale of kScale.
    int Share() const { return m_share; }
    // The width the left pane gets from the share.
    int LeftWidth() const;
    bool IsSinglePane() const { return m_singlePane; }
    void SetSinglePaneMode(bool rightOnly);

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyShare();
    void Moved();

    int m_share = kScale / 2;
    bool m_singlePane = false;
};

} // namespace Dendrix
