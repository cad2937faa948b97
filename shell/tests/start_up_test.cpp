// The window program started where it cannot reach a display, X11 or
// Wayland: one line that names the display, a plain exit status, and no
// crash dump in the working folder.
#include "dendrix_testing/scratch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace
{

namespace fs = std::filesystem;
using Dendrix::Testing::Quoted;
using Dendrix::Testing::TempDir;

// An X display name that no server answers to: no socket and no lock for
// it. High numbers, since xvfb-run picks the first free one from 99 up.
std::string UnusedDisplay()
{
    for (int n = 4099;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
}

TEST(StartUp, AnUnreachableDisplayIsSaidInOneLineWithoutACrashDump)
{
    const std::string display = UnusedDisplay();
    const std::string x11 = "env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE ";
    // XDG_RUNTIME_DIR, where Wayland displays have their sockets, is the
    // test's empty folder (set below).
    const std::string wayland = "env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_SOCKET ";
    struct Case
    {
        const char* name;
        std::string environment;
        std::string arguments;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"no platform named", x11 + "-u QT_QPA_PLATFORM DISPLAY=" + display, "", 1,
         "dendrix: cannot open display " + display + "\n"},
        {"the X11 platform named", x11 + "QT_QPA_PLATFORM=xcb DISPLAY=" + display, "", 1,
         "dendrix: cannot open display " + display + "\n"},
        {"Qt's own options name them", x11 + "QT_QPA_PLATFORM=offscreen DISPLAY=",
         "-platform xcb -display " + display, 1, "dendrix: cannot open display " + display + "\n"},
        {"no display at all", x11 + "-u QT_QPA_PLATFORM -u DISPLAY", "", 2,
         "dendrix: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n"},
        {"the X11 platform named without a display", x11 + "-u DISPLAY QT_QPA_PLATFORM=xcb", "", 1,
         "dendrix: cannot open an X display (DISPLAY is unset)\n"},
        // A Wayland session whose compositor is gone, with no X server to
        // fall back to; the runtime folder is the test's own, empty.
        {"a Wayland session", wayland + "WAYLAND_DISPLAY=wayland-gone XDG_SESSION_TYPE=wayland", "",
         1, "dendrix: cannot open Wayland display wayland-gone\n"},
        {"a Wayland display alone", wayland + "-u XDG_SESSION_TYPE WAYLAND_DISPLAY=wayland-gone",
         "", 1, "dendrix: cannot open Wayland display wayland-gone\n"},
        {"a Wayland session without its display's name",
         wayland + "-u WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland", "", 1,
         "dendrix: cannot open Wayland display wayland-0\n"},
        {"the Wayland platform named",
         wayland + "WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=wayland", "", 1,
         "dendrix: cannot open Wayland display wayland-gone\n"},
        {"the Wayland platform first of a list",
         wayland + "WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM='wayland-egl;xcb'", "", 1,
         "dendrix: cannot open Wayland display wayland-gone\n"},
        {"Qt's own option names it",
         wayland + "WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=offscreen", "-platform wayland", 1,
         "dendrix: cannot open Wayland display wayland-gone\n"},
        // Asked for by name, Wayland is not traded for X11.
        {"the Wayland platform named beside an X display",
         wayland + "WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=wayland DISPLAY=" + display, "", 1,
         "dendrix: cannot open Wayland display wayland-gone\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        int status = -1;
        const std::string output = Dendrix::Testing::Run(
            "cd " + Quoted(folder.path().string()) +
                " && XDG_RUNTIME_DIR=" + Quoted(folder.path().string()) + " " + c.environment +
                " " + Quoted(DENDRIX_PROGRAM) + " --root " + Quoted(folder.path().string()) + " " +
                c.arguments + " 2>&1",
            status);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(status, 128 + 6) << "ended by SIGABRT";
        EXPECT_EQ(output, c.says);
        EXPECT_FALSE(fs::exists(folder / "Dendrix.mdmp"));
        EXPECT_TRUE(fs::is_empty(folder.path())) << "the program left files behind";
    }
}

} // namespace
