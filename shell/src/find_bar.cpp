// The find bar: every edit of the text searches the picture's nodes again
// and goes to the first match; Enter and the buttons step through them.
#include "shell/find_bar.h"

#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace Dendrix
{

namespace
{

// Buttons take no focus, so after a click the text box keeps it and Enter still steps to the next
// match.
QToolButton* Button(QWidget* parent, const QString& objectName, const QString& text,
                    const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

FindBar::FindBar(CDendrixView* view, QWidget* parent) : QFrame(parent), m_view(view)
{
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::NoFrame);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("findText"));
    m_text->setPlaceholderText(QStringLiteral("Node label or name"));
    m_text->setClearButtonEnabled(true);
    m_text->setMaximumWidth(320);
    label->setBuddy(m_text);
    m_previous = Button(this, QStringLiteral("findPrevious"), QStringLiteral("\u2191"),
                        QStringLiteral("Previous match (Shift+F3)"));
    m_next = Button(this, QStringLiteral("findNext"), QStringLiteral("\u2193"),
                    QStringLiteral("Next match (F3)"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_close = Button(this, QStringLiteral("findClose"), QString(),
                     QStringLiteral("Close the find bar (Escape)"));
    m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    row->addWidget(label);
    row->addWidget(m_text, 1);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_status, 1);
    row->addWidget(m_close);
    // textChanged also fires for programmatic changes, so any change to the text searches again.
    connect(m_text, &QLineEdit::textChanged, this, &FindBar::Search);
    connect(m_text, &QLineEdit::returnPressed, this, &FindBar::FindNext);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::FindPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::FindNext);
    connect(m_close, &QToolButton::clicked, this, &FindBar::Close);
    // Starts hidden; Open shows it.
    hide();
}

void FindBar::Open()
{
    // Measured before show so that a bar that was already open is only refocused, with its text
    // selected.
    const bool opening = isHidden();
    show();
    // The view is made smaller at once, so that a match is centred in the
    // viewport it will have.
    if (parentWidget() != nullptr && parentWidget()->layout() != nullptr)
        parentWidget()->layout()->activate();
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
    if (opening)
        PictureChanged();
}

void FindBar::Close()
{
    // Already hidden: nothing happens, so Closed is emitted once for each closing.
    if (isHidden())
        return;
    hide();
    m_view->ClearHighlight();
    m_view->setFocus(Qt::OtherFocusReason);
    emit Closed();
}

void FindBar::PictureChanged()
{
    const Gdiplus::Metafile* picture = m_view->Picture();
    // With no picture the finder gets an empty node list, so every search finds nothing.
    m_finder.SetNodes(picture != nullptr ? picture->Nodes() : std::vector<Gdiplus::NodeRecord>());
    // A hidden bar shows nothing, so only an open bar updates its status and highlight.
    if (!isHidden())
        ShowCurrent();
}

void FindBar::Search()
{
    m_finder.Search(m_text->text());
    ShowCurrent();
}

void FindBar::FindNext()
{
    // If the text differs from the last search, a fresh search lands on the first match instead of
    // stepping past it.
    if (m_finder.Text() != m_text->text())
        m_finder.Search(m_text->text());
    else
        m_finder.Next();
    ShowCurrent();
}

void FindBar::FindPrevious()
{
    if (m_finder.Text() != m_text->text())
        m_finder.Search(m_text->text());
    // Unlike FindNext, this steps back even after a fresh search.
    m_finder.Previous();
    ShowCurrent();
}

void FindBar::ShowCurrent()
{
    const QString status = Status();
    m_status->setText(status);
    // Both buttons are enabled only while there is at least one match.
    m_previous->setEnabled(m_finder.MatchCount() > 0);
    m_next->setEnabled(m_finder.MatchCount() > 0);
    const Gdiplus::NodeRecord* match = m_finder.Current();
    if (match == nullptr) {
        m_view->ClearHighlight();
        return;
    }
    // Centred first, then highlighted at the same bounds.
    m_view->CenterOn(match->bounds);
    m_view->SetHighlight(match->bounds);
}

QString FindBar::Status() const
{
    // Blank while there is no text, and while a picture is still being laid out, so no "No match"
    // appears for a graph not yet drawn.
    if (m_finder.Text().isEmpty() || (m_view->Picture() == nullptr && m_pictureComing))
        return {};
    if (m_finder.MatchCount() == 0)
        return QStringLiteral("No match");
    // CurrentIndex counts from 0: index 1 of 4 matches shows "2 of 4".
    return QStringLiteral("%1 of %2").arg(m_finder.CurrentIndex() + 1).arg(m_finder.MatchCount());
}

} // namespace Dendrix
