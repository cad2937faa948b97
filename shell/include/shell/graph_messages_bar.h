// Graphviz's messages about the graph on show (an unknown colour, a missing
// image): a bar under the view that says how many there are and unfolds a
// read-only list of them.
#pragma once

#include <QFrame>
#include <QStringList>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Dendrix
{

// The lines of a job's messages that are worth showing, with the count of
// all of them. Only the first kShownLines become text, each cut at
// kShownLength characters, so that a graph with a hundred thousand warnings
// (or one warning quoting a megabyte) costs the window nothing.
struct GraphMessages
{
    static constexpr qsizetype kShownLines = 200;
    static constexpr qsizetype kShownLength = 1000;

    QStringList lines;
    qsizetype count = 0;

    bool IsEmpty() const { return count == 0; }
};

// Splits Graphviz's text into its non-blank lines ("Warning: ..." prefixes
// kept). A line that `alreadySaid` holds is left out, since the reason for
// a failed job is often made of the same messages; so are the worker's own
// notes ("dendrix-layout: ..."), which the reason puts in words.
GraphMessages ReadGraphMessages(std::string_view text, std::string_view alreadySaid = {});

class GraphMessagesBar : public QFrame
{
    Q_OBJECT
public:
    explicit GraphMessagesBar(QWidget* parent = nullptr);

    // Shows the bar with these messages, or hides it when there are none.
    // Folded or unfolded stays as the user left it.
    void SetMessages(GraphMessages messages);
    qsizetype Count() const { return m_count; }
    // "N Graphviz messages".
    QString Summary() const;
    // The list as it reads when unfolded: a message a line, then
    // "... and N more" when not all are shown.
    QString ListText() const;
    bool IsExpanded() const;
    void SetExpanded(bool expanded);

signals:
    // The list was unfolded or folded: the bar's height changed.
    void ExpandedChanged(bool expanded);

private:
    QLabel* m_icon;
    QLabel* m_summary;
    QPushButton* m_toggle;
    QPlainTextEdit* m_list;
    qsizetype m_count = 0;
};

} // namespace Dendrix
