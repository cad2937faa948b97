// The find bar above the view: a text field, previous and next buttons, what
// was found ("3 of 17", "No match") and a close button. It searches the
// view's picture for nodes, scrolls the current match into the middle of
// the view and frames it.
#pragma once

#include "shell/node_finder.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

namespace Dendrix
{

class CDendrixView;

class FindBar : public QFrame
{
    Q_OBJECT
public:
    explicit FindBar(CDendrixView* view, QWidget* parent = nullptr);

    // Shows the bar (hidden at first) with its text selected and the
    // keyboard in its field; the text is searched again.
    void Open();
    // Hides the bar and takes the frame off the view; the keyboard goes to
    // the view. The text stays for the next Open.
    void Close();
    // Goes to the next (previous) match, wrapping at either end.
    void FindNext();
    void FindPrevious();
    // The view shows another picture, or none: an open bar searches it for
    // its text and goes to the first match.
    void PictureChanged();
    // Whether a picture is being laid out for the view: till it comes an
    // open bar says nothing of its text, after it "No match" when none came.
    void SetPictureComing(bool coming) { m_pictureComing = coming; }

    // "N of M", "No match", or empty (no text, or a picture still coming).
    QString Status() const;
    QLineEdit* TextField() const { return m_text; }
    const NodeFinder& Finder() const { return m_finder; }

signals:
    void Closed();

private:
    void Search();
    void ShowCurrent();

    CDendrixView* m_view;
    NodeFinder m_finder;
    QLineEdit* m_text;
    QToolButton* m_previous;
    QToolButton* m_next;
    QLabel* m_status;
    QToolButton* m_close;
    bool m_pictureComing = false;
};

} // namespace Dendrix
