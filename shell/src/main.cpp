// Entry point of the Dendrix window program: one window over a backup
// folder (--root DIR, else the one chosen last, else the default one).
#include "crashdump/crash_dump.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/command_line.h"
#include "shell/first_refresh.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <wayland-client-core.h>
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
    // A Wayland session's display may go unnamed: it is then "wayland-0".
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return session != nullptr && std::string_view(session) == "wayland";
}

std::string_view Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The display Qt is going to open: on which platform, and its name.
struct DisplayChoice
{
    enum class Platform {
        X11,
        Wayland,
        Other, // offscreen, a VNC server, ...: Qt judges those itself
    };
    Platform platform = Platform::Other;
    // The X display, or the Wayland display's socket name.
    std::string display;
    // Wayland chosen here for a Wayland session, not asked for by the user.
    bool ours = false;
    // The platform Qt is to be told ("wayland", or "xcb" where a Wayland
    // session falls back to X11), or none: Qt's own choice stands.
    const char* told = nullptr;
};

// The platform asked for (Qt's -platform option, else QT_QPA_PLATFORM; the
// first of a list of fallbacks, without its options), else Wayland in a
// Wayland session, else X11. The X display is Qt's -display option, else
// DISPLAY; the Wayland display is WAYLAND_DISPLAY, else libwayland's
// "wayland-0".
DisplayChoice ChooseDisplay(int argc, char** argv)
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
    DisplayChoice choice;
    if (platform.empty()) {
        const bool wayland =
            !Variable("WAYLAND_DISPLAY").empty() || Variable("XDG_SESSION_TYPE") == "wayland";
        choice.platform = wayland ? DisplayChoice::Platform::Wayland : DisplayChoice::Platform::X11;
        choice.ours = wayland;
        choice.told = wayland ? "wayland" : nullptr;
    } else {
        std::string_view first = platform.substr(0, platform.find(';'));
        first = first.substr(0, first.find(':'));
        if (first == "xcb")
            choice.platform = DisplayChoice::Platform::X11;
        else if (first.starts_with("wayland"))
            choice.platform = DisplayChoice::Platform::Wayland;
    }
    if (choice.platform == DisplayChoice::Platform::Wayland) {
        const std::string_view name = Variable("WAYLAND_DISPLAY");
        choice.display = name.empty() ? "wayland-0" : std::string(name);
    } else {
        choice.display = display;
    }
    return choice;
}

// Qt's X11 platform ends the process with abort() when it cannot connect,
// after lines about plugins and reinstalling, and its Wayland platform does
// the same; a crash writer already armed would record that as a crash.
// Connecting first lets the program say what is wrong in one line instead.
bool CanConnectX11(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

// The compositor of WAYLAND_DISPLAY (in XDG_RUNTIME_DIR), as Qt will look
// for it. A socket handed over in WAYLAND_SOCKET can be taken only once, so
// that one is left to Qt.
bool CanConnectWayland()
{
    if (!Variable("WAYLAND_SOCKET").empty())
        return true;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return false;
    wl_display_disconnect(display);
    return true;
}

// Whether the window can start on the display chosen, saying why not in one
// line; a Wayland session whose compositor cannot be reached falls back to
// its X server (XWayland), when it has one, as Qt itself would.
bool CheckDisplay(DisplayChoice& choice)
{
    using Platform = DisplayChoice::Platform;
    if (choice.platform == Platform::Wayland && !CanConnectWayland()) {
        const std::string x11 = std::string(Variable("DISPLAY"));
        if (!choice.ours || x11.empty() || !CanConnectX11(x11)) {
            std::fprintf(stderr, "dendrix: cannot open Wayland display %s\n",
                         choice.display.c_str());
            return false;
        }
        choice = DisplayChoice{Platform::X11, x11, false, "xcb"};
    }
    if (choice.platform == Platform::X11) {
        if (choice.display.empty()) {
            std::fprintf(stderr, "dendrix: cannot open an X display (DISPLAY is unset)\n");
            return false;
        }
        if (!CanConnectX11(choice.display)) {
            std::fprintf(stderr, "dendrix: cannot open display %s\n", choice.display.c_str());
            return false;
        }
    }
    return true;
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

// With DENDRIX_START_REPORT set (benchmarks, tests), one line on standard
// error once the first refresh is in the tree: "dendrix: tree filled, D
// devices, G graphs".
void ReportFirstRefresh(Dendrix::CMainFrame* frame)
{
    const char* report = std::getenv("DENDRIX_START_REPORT");
    if (report == nullptr || *report == '\0')
        return;
    auto say = [frame] {
        const Dendrix::CatalogueTreeWidget* tree = frame->Tree();
        int graphs = 0;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i) != tree->FilesItem())
                graphs += tree->topLevelItem(i)->childCount();
        std::fprintf(stderr, "dendrix: tree filled, %d devices, %d graphs\n", tree->DeviceCount(),
                     graphs);
    };
    if (!frame->IsAwaitingFirstRefresh()) {
        say();
        return;
    }
    auto* once = new QObject(frame);
    QObject::connect(frame, &Dendrix::CMainFrame::CatalogueRefreshed, once, [once, say] {
        say();
        once->deleteLater();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Help and the version need no display; Qt's own options may still be
    // on the line here, so nothing else is judged yet.
    const Dendrix::CommandLine asked = Dendrix::ParseCommandLine(ArgumentsOf(argc, argv));
    if (asked.help) {
        std::fputs(Dendrix::CommandLineUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (asked.version) {
        std::fputs("dendrix " DENDRIX_VERSION "\n", stdout);
        return 0;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "dendrix: no display to open the window on "
                             "(DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 2;
    }
    DisplayChoice choice = ChooseDisplay(argc, argv);
    if (!CheckDisplay(choice))
        return 1;
    // The backup folder is read on a thread of its own while the toolkit
    // starts and the window is made, its watcher started first. Qt's own
    // options are still on the line: a line that reads as ours only after
    // Qt has taken them is started on below, once it has.
    const Dendrix::CommandLine early = Dendrix::ParseCommandLine(ArgumentsOf(argc, argv));
    std::unique_ptr<Dendrix::FirstRefresh> first;
    if (early.error.isEmpty())
        first = std::make_unique<Dendrix::FirstRefresh>(early.root);
    // The window runs natively in a Wayland session (Qt would pick X11 in
    // some, through XWayland, blurred on scaled screens); told to Qt as its
    // own option, so that no program started from the window inherits it.
    std::vector<char*> arguments(argv, argv + argc);
    std::string platformOption = "-platform";
    std::string platformName = choice.told != nullptr ? choice.told : "";
    if (choice.told != nullptr)
        arguments.insert(arguments.begin() + 1, {platformOption.data(), platformName.data()});
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    // Qt takes its own options out of the arguments; the rest are ours.
    GuardedApplication app(count, arguments.data());
    // Armed once the toolkit has its display, so that a display Qt could not
    // open is never recorded as a crash; before the backup watcher and the
    // layout jobs start their threads, with the frame.
    Dendrix::InstallCrashDumpWriter();
    const Dendrix::CommandLine line =
        Dendrix::ParseCommandLine(ArgumentsOf(count, arguments.data()));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "dendrix: %s\n", line.error.toLocal8Bit().constData());
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Dendrix"));
    QApplication::setOrganizationName(QStringLiteral("Dendrix"));
    QApplication::setApplicationVersion(QStringLiteral(DENDRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dendrix"));

    if (!first || early.root != line.root)
        first = std::make_unique<Dendrix::FirstRefresh>(line.root);
    // The window shows itself at once; the tree fills once the folder is
    // read.
    auto* frame = new Dendrix::CMainFrame(std::move(first));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->resize(1000, 700);
    ReportFirstRefresh(frame);
    frame->show();
    if (!line.files.empty())
        frame->OpenFiles(line.files);
    return QApplication::exec();
}
