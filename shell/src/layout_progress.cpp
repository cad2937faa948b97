// The layout progress panel: text updated four times a second.
#include "layout_progress.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Dendrix
{

namespace
{
// Layouts quicker than this show no panel at all.
constexpr int kShowAfterMs = 150;
} // namespace

// Shows a panel with the name being laid out, the whole seconds elapsed, a busy bar, and a Cancel
// button that re-emits CancelRequested. Start resets the clock and starts a 250 ms timer. Each
// Tick rewrites the text and, once 150 ms have passed while the panel is hidden, sizes it, centres
// it over its parent and shows it. Stop halts the timer and hides the panel.
LayoutProgressPanel::LayoutProgressPanel(QWidget* parent)
    : QFrame(parent), m_label(new QLabel(this)), m_bar(new QProgressBar(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("layoutProgress"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    m_label->setObjectName(QStringLiteral("layoutProgressText"));
    m_bar->setRange(0, 0); // busy: no end is known
    m_bar->setTextVisible(false);
    m_cancel->setObjectName(QStringLiteral("layoutCancel"));
    m_cancel->setToolTip(QStringLiteral("Stop laying out this graph (Esc)"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &LayoutProgressPanel::CancelRequested);
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &LayoutProgressPanel::Tick);
    hide();
}

void LayoutProgressPanel::Start(const QString& name)
{
    m_name = name;
    m_running = true;
    m_clock.start();
    // The panel is hidden again, so a restarted layout waits out the delay before it shows.
    hide();
    // The first Tick at 0 ms sets the text at once, so Text() holds the new name before any
    // timeout.
    Tick();
    m_timer.start();
}

void LayoutProgressPanel::Stop()
{
    m_running = false;
    m_timer.stop();
    hide();
}

QString LayoutProgressPanel::Text() const
{
    return m_label->text();
}

void LayoutProgressPanel::Tick()
{
    const qint64 ms = m_clock.elapsed();
    // Integer division truncates: 1900 ms reads "1 s".
    m_label->setText(QStringLiteral("Laying out %1... %2 s").arg(m_name).arg(ms / 1000));
    // The first tick runs at 0 ms, so the panel first appears on the 250 ms tick.
    if (ms >= kShowAfterMs && !isVisible()) {
        adjustSize();
        if (parentWidget() != nullptr) {
            const QSize area = parentWidget()->size();
            // When the panel is larger than its parent, std::max pins that edge at 0 rather than a
            // negative offset.
            move(std::max(0, (area.width() - width()) / 2),
                 std::max(0, (area.height() - height()) / 2));
        }
        show();
        raise();
    }
}

} // namespace Dendrix
