// Entry point of the Dendrix window program: one window over the user's
// backups, no command line, no settings kept.
#include "crashdump/crash_dump.h"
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
    if (!HasDisplay()) {
        std::fprintf(stderr, "dendrix: no display to open the window on "
                             "(DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 2;
    }
    // Before any other thread exists (the backup watcher starts with the frame).
    Dendrix::InstallCrashDumpWriter();
    // Arguments reach Qt only: the program itself reads none.
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dendrix"));
    QApplication::setApplicationVersion(QStringLiteral(DENDRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dendrix"));

    auto* frame = new Dendrix::CMainFrame;
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->resize(1000, 700);
    frame->show();
    return QApplication::exec();
}
