// The status line under the window's panes.
#include "shell/graph_status_line.h"

#include <QLocale>
#include <cmath>

namespace Dendrix
{

namespace
{

// Builds the plain-text summary of the picture on show, in the user's locale: node and edge
// counts, pixel size, zoom percent and layout time. DescribePicture joins the pieces, separated by
// three spaces. GraphStatusLine keeps the last facts it was given, so SetZoom can change only the
// zoom and redraw. Show writes those facts, or empty text when there are none.
QString Count(const QLocale& locale, int n, const char* one, const char* many)
{
    // The singular is used only for exactly 1, so 0 reads "0 nodes".
    return QStringLiteral("%1 %2").arg(locale.toString(n),
                                       QString::fromLatin1(n == 1 ? one : many));
}

// Below a second in milliseconds, above it in seconds with two decimals.
QString Duration(const QLocale& locale, std::chrono::steady_clock::duration time)
{
    const double seconds = std::chrono::duration<double>(time).count();
    // 0.4996 s rounds to "500 ms"; a time just under a second can still round up to 1000 ms.
    if (seconds < 1.0)
        return QStringLiteral("%1 ms").arg(
            locale.toString(static_cast<int>(std::lround(seconds * 1000.0))));
    // 1.234 s becomes "1.23 s", with the locale's decimal separator.
    return QStringLiteral("%1 s").arg(locale.toString(seconds, 'f', 2));
}

} // namespace

QString DescribePicture(const PictureFacts& facts)
{
    const QLocale locale;
    const QString gap = QStringLiteral("   ");
    return Count(locale, facts.nodes, "node", "nodes") + QStringLiteral(", ") +
           Count(locale, facts.edges, "edge", "edges") + gap +
           QStringLiteral("%1 \u00d7 %2 px")
               .arg(locale.toString(facts.size.width()), locale.toString(facts.size.height())) +
           gap +
           QStringLiteral("%1 %").arg(locale.toString(
               static_cast<int>(std::lround(facts.zoom * 100.0)))) +
           gap + QStringLiteral("laid out in %1").arg(Duration(locale, facts.layoutTime));
}

GraphStatusLine::GraphStatusLine(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("statusLine"));
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void GraphStatusLine::SetPicture(std::optional<PictureFacts> facts)
{
    m_facts = std::move(facts);
    Show();
}

void GraphStatusLine::SetZoom(double zoom)
{
    // With no picture shown, a zoom change is dropped; the next SetPicture brings its own zoom.
    if (!m_facts)
        return;
    m_facts->zoom = zoom;
    Show();
}

void GraphStatusLine::Show()
{
    // An empty optional clears the line.
    setText(m_facts ? DescribePicture(*m_facts) : QString());
}

} // namespace Dendrix
