// Entry point of the Dendrix window program: one window over the user's
// backups, no command line, no settings kept.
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

} // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::fprintf(stderr, "dendrix: no display to open the window on "
                             "(DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 2;
    }
    // Arguments reach Qt only: the program itself reads none.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dendrix"));
    QApplication::setApplicationVersion(QStringLiteral(DENDRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dendrix"));

    auto* frame = new Dendrix::CMainFrame;
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->resize(1000, 700);
    frame->show();
    return QApplication::exec();
}
