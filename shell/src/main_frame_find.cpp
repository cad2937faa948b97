// The main frame's find commands: they open the find bar and step through
// its matches; Escape, shared with cancelling a layout, closes it.
#include "shell/dendrix_view.h"
#include "shell/find_bar.h"
#include "shell/main_frame.h"

#include <QAction>

namespace Dendrix
{

// The bar opens on a picture, or while one is being laid out: what is typed
// then is searched when the picture arrives.
void CMainFrame::OnEditFind()
{
    if (m_view->Picture() == nullptr && !IsLayingOut())
        return;
    m_findBar->Open();
    UpdateCommandStates();
}

void CMainFrame::OnEditFindNext()
{
    if (m_findBar->isHidden())
        OnEditFind();
    else
        m_findBar->FindNext();
}

void CMainFrame::OnEditFindPrevious()
{
    if (m_findBar->isHidden())
        OnEditFind();
    else
        m_findBar->FindPrevious();
}

// A running layout is what Escape stops first; the bar waits for a second
// Escape.
void CMainFrame::OnEscape()
{
    if (IsLayingOut())
        CancelLayout();
    else
        m_findBar->Close();
}

} // namespace Dendrix
