// Entry point of the Dendrix window program: one window over a backup
// folder (--root DIR, else the one chosen last, else the default one).
#include "crashdump/crash_dump.h"
#include "shell/command_line.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <xcb/xcb.h>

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

std::string_view Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The X display Qt is going to open, when it will certainly use X11: the
// xcb platform asked for (Qt's -platform option, else QT_QPA_PLATFORM), or
// none asked for and no sign of Wayland. The display is Qt's -display
// option, else DISPLAY.
std::optional<std::string> X11Display(int argc, char** argv)
{
    std::string_view platform = Variable("QT_QPA_PLATFORM");
    std::string_view display = Variable("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view option = argv[i];
        if (option.starts_with("--"))
            option.remove_prefix(1); // Qt takes its options with either
        if (option == "-platform")
            platform = argv[++i];
        else if (option == "-display")
            display = argv[++i];
    }
    if (platform.empty()) {
        if (!Variable("WAYLAND_DISPLAY").empty() || Variable("XDG_SESSION_TYPE") == "wayland")
            return std::nullopt;
    } else if (platform != "xcb" && !platform.starts_with("xcb:")) {
        return std::nullopt;
    }
    if (display.empty())
        return std::nullopt;
    return std::string(display);
}

// Qt's X11 platform ends the process with abort() when it cannot connect,
// after lines about plugins and reinstalling; a crash writer already armed
// would record that as a crash. Connecting first lets the program say what
// is wrong in one line instead.
bool CanConnect(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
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
    if (const std::optional<std::string> display = X11Display(argc, argv);
        display && !CanConnect(*display)) {
        std::fprintf(stderr, "dendrix: cannot open display %s\n", display->c_str());
        return 1;
    }
    // Qt takes its own options out of argv; the rest are ours.
    GuardedApplication app(argc, argv);
    // Armed once the toolkit has its display, so that a display Qt could not
    // open is never recorded as a crash; before the backup watcher and the
    // layout jobs start their threads, with the frame.
    Dendrix::InstallCrashDumpWriter();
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
