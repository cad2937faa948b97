// Entry point of the Dendrix window program: one window over a backup
// folder (--root DIR, else the one chosen last, else the default one).
#include "crashdump/crash_dump.h"
#include "shell/command_line.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace
{

// Qt ends the process itself when it cannot reach a display; say it plainly
// first instead.
bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

QStringList ArgumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Every event handler runs guarded: an exception that escapes one writes
// "Dendrix.mdmp" with the throwing function still on the stack, before Qt's
// loop could unwind it.
class GuardedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        return Dendrix::CallGuarded([&] { return QApplication::notify(receiver, event); });
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Help needs no display; Qt's own options may still be on the line here,
    // so nothing else is judged yet.
    if (Dendrix::ParseCommandLine(ArgumentsOf(argc, argv)).help) {
        std::fputs(Dendrix::CommandLineUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "dendrix: no display to open the window on "
                             "(DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 2;
    }
    // Before any other thread exists (the backup watcher starts with the frame).
    Dendrix::InstallCrashDumpWriter();
    // Qt takes its own options out of argv; the rest are ours.
    GuardedApplication app(argc, argv);
    const Dendrix::CommandLine line = Dendrix::ParseCommandLine(ArgumentsOf(argc, argv));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "dendrix: %s\n", line.error.toLocal8Bit().constData());
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Dendrix"));
    QApplication::setOrganizationName(QStringLiteral("Dendrix"));
    QApplication::setApplicationVersion(QStringLiteral(DENDRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dendrix"));

    auto* frame = new Dendrix::CMainFrame(line.root);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->resize(1000, 700);
    frame->show();
    return QApplication::exec();
}
