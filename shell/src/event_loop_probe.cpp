// With DENDRIX_LOOP_PROBE naming a file (soaks, benchmarks), the program
// writes there, one line each, what a driver outside it cannot see for
// itself: every turn of the event loop that came late, and what the window
// did with the keys it was sent. Time is CLOCK_MONOTONIC in seconds, the
// clock other processes read too:
//   stall T MS CPU WAIT  the loop came back MS milliseconds later than
//                    asked; meanwhile the UI thread used CPU milliseconds of
//                    processor time and waited WAIT milliseconds for a
//                    processor (the machine running something else); the
//                    rest of MS it was blocked (a system call, a lock)
//   selected T TEXT  the tree's selection changed; TEXT is the item's text
//   focus T CLASS    the keyboard went to a widget of that class
//   refreshed T      a refresh of the catalogue reached the tree
// Nothing is written, and no timer runs, without the variable.
#include "shell/catalogue_tree_widget.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// How often the loop is asked to come back; a stall is the lateness beyond
// it, and lateness under kReported is the ordinary jitter of a busy machine.
constexpr int kTickMs = 5;
constexpr double kReportedMs = 5.0;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The processor time of the calling thread (the UI thread), in seconds.
double ThreadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// How long the thread that opened `schedstat` (/proc/thread-self/schedstat)
// has waited on a run queue, in seconds; 0 where the kernel keeps no such
// figure.
double RunQueueWait(int schedstat)
{
    char text[96] = {};
    if (schedstat < 0 || pread(schedstat, text, sizeof text - 1, 0) <= 0)
        return 0;
    unsigned long long ran = 0, waited = 0;
    return std::sscanf(text, "%llu %llu", &ran, &waited) == 2 ? double(waited) / 1e9 : 0;
}

class LoopProbe : public QObject
{
public:
    LoopProbe(std::FILE* out, QObject* parent) : QObject(parent), m_out(out)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, &LoopProbe::Tick);
        m_last = Now();
        m_lastUsed = ThreadTime();
        m_lastWaited = RunQueueWait(m_schedstat);
        m_timer.start();
    }

    ~LoopProbe() override
    {
        std::fclose(m_out);
        if (m_schedstat >= 0)
            close(m_schedstat);
    }

private:
    void Tick()
    {
        const double now = Now();
        const double used = ThreadTime();
        const double waited = RunQueueWait(m_schedstat);
        const double lateMs = (now - m_last) * 1000.0 - kTickMs;
        if (lateMs >= kReportedMs)
            Say("stall", QByteArray::number(lateMs, 'f', 1) + ' ' +
                             QByteArray::number((used - m_lastUsed) * 1000.0, 'f', 1) + ' ' +
                             QByteArray::number((waited - m_lastWaited) * 1000.0, 'f', 1));
        m_last = now;
        m_lastUsed = used;
        m_lastWaited = waited;
        if (m_frame == nullptr)
            FindFrame();
    }

    // The frame is made after the application (and this probe, which starts
    // inside the application's constructor); it is looked for until it is
    // there.
    void FindFrame()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* frame = qobject_cast<Dendrix::CMainFrame*>(widget);
            if (frame == nullptr || frame->Tree() == nullptr)
                continue;
            m_frame = frame;
            Dendrix::CatalogueTreeWidget* tree = frame->Tree();
            connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, tree] {
                const QList<QTreeWidgetItem*> items = tree->selectedItems();
                Say("selected", items.isEmpty() ? QByteArray() : items.front()->text(0).toUtf8());
            });
            connect(frame, &Dendrix::CMainFrame::CatalogueRefreshed, this,
                    [this] { Say("refreshed", {}); });
            connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
                Say("focus", now != nullptr ? now->metaObject()->className() : "none");
            });
            return;
        }
    }

    void Say(const char* what, const QByteArray& detail)
    {
        std::fprintf(m_out, "%s %.4f %s\n", what, Now(), detail.constData());
        std::fflush(m_out);
    }

    std::FILE* m_out;
    QTimer m_timer;
    double m_last = 0;
    double m_lastUsed = 0;
    double m_lastWaited = 0;
    // Opened on the UI thread, which makes the probe.
    int m_schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    QPointer<Dendrix::CMainFrame> m_frame;
};

void StartLoopProbe()
{
    const char* path = std::getenv("DENDRIX_LOOP_PROBE");
    if (path == nullptr || *path == '\0')
        return;
    std::FILE* out = std::fopen(path, "we");
    if (out == nullptr) {
        std::fprintf(stderr, "dendrix: cannot write the loop probe's file %s\n", path);
        return;
    }
    new LoopProbe(out, QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartLoopProbe)
