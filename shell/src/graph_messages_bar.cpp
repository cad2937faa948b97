// The messages bar: a warning-tinted strip with the count and a Show/Hide
// button, and the read-only list it unfolds. Everything is plain text: a
// message quotes the graph's own labels, which may look like markup.
#include "shell/graph_messages_bar.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <unordered_set>

namespace Dendrix
{

namespace
{

// A line without the line end and the blanks Graphviz leaves after it.
std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// Calls `each` with every non-blank line of `text`, trimmed.
template <class F>
void ForEachLine(std::string_view text, F each)
{
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.find_first_not_of(" \t") != std::string_view::npos)
            each(line);
    }
}

// The line as shown: at most kShownLength UTF-16 units, then an ellipsis.
// Only a bounded prefix is decoded (four bytes per unit always suffice).
QString ShownLine(std::string_view line)
{
    constexpr qsizetype limit = GraphMessages::kShownLength;
    if (line.size() <= std::size_t(limit))
        return QString::fromUtf8(line.data(), qsizetype(line.size()));
    const std::string_view head = line.substr(0, std::size_t(limit) * 4);
    QString shown = QString::fromUtf8(head.data(), qsizetype(head.size()));
    if (shown.size() <= limit)
        return shown;
    qsizetype cut = limit;
    if (shown.at(cut - 1).isHighSurrogate())
        --cut;
    shown.truncate(cut);
    return shown + QChar(0x2026);
}

// The bar's tint: the window colour with a fifth of a warning amber.
QColor Tint(const QPalette& palette, double share)
{
    const QColor base = palette.color(QPalette::Window);
    const QColor amber(0xf5, 0xc2, 0x11);
    auto mix = [&](int a, int b) { return int(a + (b - a) * share + 0.5); };
    return QColor(mix(base.red(), amber.red()), mix(base.green(), amber.green()),
                  mix(base.blue(), amber.blue()));
}

// The strip itself; the list below it keeps the ordinary text colours.
class TintedStrip : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Tint(palette(), 0.3));
        painter.setPen(Tint(palette(), 0.8));
        painter.drawLine(rect().topLeft(), rect().topRight());
    }
};

// The list takes Copy's keys itself while it has the focus: the frame's
// Edit > Copy holds Ctrl+C and Ctrl+Insert and does nothing, and a window
// shortcut wins over a read-only text unless the text claims the keys.
class MessageList : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            event->accept();
            return true;
        }
        return QPlainTextEdit::event(event);
    }
};

} // namespace

GraphMessages ReadGraphMessages(std::string_view text, std::string_view alreadySaid)
{
    std::unordered_set<std::string_view> said;
    ForEachLine(alreadySaid, [&](std::string_view line) { said.insert(line); });
    GraphMessages messages;
    ForEachLine(text, [&](std::string_view line) {
        if (said.count(line) != 0 || line.substr(0, 15) == "dendrix-layout:")
            return;
        if (messages.count++ < GraphMessages::kShownLines)
            messages.lines.append(ShownLine(line));
    });
    return messages;
}

GraphMessagesBar::GraphMessagesBar(QWidget* parent)
    : QFrame(parent), m_icon(new QLabel), m_summary(new QLabel), m_toggle(new QPushButton),
      m_list(new MessageList)
{
    setObjectName(QStringLiteral("graphMessages"));
    auto* strip = new TintedStrip(this);
    strip->setObjectName(QStringLiteral("graphMessagesStrip"));
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    m_icon->setPixmap(style()
                          ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                          .pixmap(iconSize, iconSize));
    m_summary->setObjectName(QStringLiteral("graphMessagesSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_toggle->setObjectName(QStringLiteral("graphMessagesToggle"));
    m_toggle->setCheckable(true);
    m_toggle->setFocusPolicy(Qt::StrongFocus);
    m_toggle->setToolTip(
        QStringLiteral("Show or hide what Graphviz said while drawing this graph"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 3, 4, 3);
    row->addWidget(m_icon);
    row->addWidget(m_summary, 1);
    row->addWidget(m_toggle);

    m_list->setObjectName(QStringLiteral("graphMessagesList"));
    m_list->setReadOnly(true);
    m_list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_list->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_list->setFrameShape(QFrame::StyledPanel);
    m_list->setFrameShadow(QFrame::Sunken);
    m_list->setAccessibleName(QStringLiteral("Graphviz messages"));
    // About eight lines; a longer list scrolls.
    const QFontMetrics metrics(m_list->font());
    m_list->setFixedHeight(metrics.lineSpacing() * 8 + 2 * m_list->frameWidth() +
                           int(m_list->document()->documentMargin() * 2));
    m_list->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(strip);
    column->addWidget(m_list);
    connect(m_toggle, &QPushButton::toggled, this, &GraphMessagesBar::SetExpanded);
    SetExpanded(false);
    hide();
}

void GraphMessagesBar::SetMessages(GraphMessages messages)
{
    m_count = messages.count;
    if (messages.IsEmpty()) {
        m_list->clear();
        hide();
        return;
    }
    m_summary->setText(Summary());
    if (messages.count > messages.lines.size())
        messages.lines.append(QStringLiteral("... and %1 more")
                                  .arg(QLocale().toString(messages.count - messages.lines.size())));
    m_list->setPlainText(messages.lines.join(u'\n'));
    show();
}

QString GraphMessagesBar::Summary() const
{
    return m_count == 1 ? QStringLiteral("1 Graphviz message")
                        : QStringLiteral("%1 Graphviz messages").arg(QLocale().toString(m_count));
}

QString GraphMessagesBar::ListText() const
{
    return m_list->toPlainText();
}

bool GraphMessagesBar::IsExpanded() const
{
    return m_toggle->isChecked();
}

void GraphMessagesBar::SetExpanded(bool expanded)
{
    if (m_toggle->isChecked() != expanded) {
        m_toggle->setChecked(expanded); // comes back here through toggled
        return;
    }
    m_toggle->setText(expanded ? QStringLiteral("Hide") : QStringLiteral("Show"));
    m_toggle->setAccessibleName(expanded ? QStringLiteral("Hide Graphviz messages")
                                         : QStringLiteral("Show Graphviz messages"));
    if (m_list->isVisibleTo(this) == expanded)
        return;
    m_list->setVisible(expanded);
    emit ExpandedChanged(expanded);
}

} // namespace Dendrix
