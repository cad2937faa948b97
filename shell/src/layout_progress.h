// The panel the view shows while a graph is laid out: what is laid out, for
// how long, a busy bar and a Cancel button.
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Dendrix
{

class LayoutProgressPanel : public QFrame
{
    Q_OBJECT
public:
    explicit LayoutProgressPanel(QWidget* parent);

    // Starts counting for `name`; the panel appears after a short delay, so
    // that a quick layout does not flash it.
    void Start(const QString& name);
    void Stop();
    bool Running() const { return m_running; }
    QString Text() const;

signals:
    void CancelRequested();

private:
    void Tick();

    QLabel* m_label;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QString m_name;
    bool m_running = false;
};

} // namespace Dendrix
