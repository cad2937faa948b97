#!/usr/bin/env python3
"""Makes the README's picture of the window: the demo backups, the window on
them under its own X server, a graph selected, the screen captured.

  make_screenshot.py [DENDRIX [OUT.png]]

DENDRIX is the program (default build/release/shell/dendrix, then
build/debug/shell/dendrix); OUT defaults to docs/images/dendrix-window.png.
Needs xvfb-run, xdotool and ImageMagick's import (scripts/install-deps.sh
test installs them). Run it again after a change to the window.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
SIZE = (1100, 700)


def program():
    if len(sys.argv) > 1:
        return os.path.abspath(sys.argv[1])
    for build in ("release", "debug"):
        candidate = os.path.join(TOP, "build", build, "shell", "dendrix")
        if os.access(candidate, os.X_OK):
            return candidate
    sys.exit("make_screenshot.py: no dendrix program built (scripts/run.sh builds one)")


def under_x(out):
    """Runs inside xvfb-run: starts the window and captures it."""
    env = dict(os.environ)
    with tempfile.TemporaryDirectory(prefix="dendrix-shot-") as scratch:
        root = os.path.join(scratch, "Backup")
        subprocess.run([sys.executable, os.path.join(HERE, "make_backup.py"), root, "--spec",
                        os.path.join(HERE, "demo_backup.json")],
                       check=True, stdout=subprocess.DEVNULL)
        # Settings of its own, so that nothing of the user's is read or kept.
        env["XDG_CONFIG_HOME"] = os.path.join(scratch, "config")
        env["XDG_DATA_HOME"] = os.path.join(scratch, "data")
        env["XDG_RUNTIME_DIR"] = scratch
        app = subprocess.Popen([os.environ["DENDRIX_SHOT_PROGRAM"], "--root", root], env=env)
        try:
            window = wait_for_window(env)
            xdotool(env, "windowsize", window, str(SIZE[0]), str(SIZE[1]))
            xdotool(env, "windowmove", window, "0", "0")
            xdotool(env, "windowfocus", "--sync", window)
            # The tree has the focus: open the second device in it (the
            # family tree's phone), go to its first graph.
            for key in ("Home", "Down", "Right", "Down"):
                xdotool(env, "key", "--window", window, key)
                time.sleep(0.3)
            time.sleep(3)  # the layout, and the picture drawn
            crop = f"{SIZE[0]}x{SIZE[1]}+0+0"
            subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", out],
                           env=env, check=True)
        finally:
            app.terminate()
            app.wait(timeout=10)


def wait_for_window(env):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Dendrix"],
                               env=env, capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.2)
    sys.exit("make_screenshot.py: the window did not appear")


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True)


def main():
    if os.environ.get("DENDRIX_SHOT_OUT"):
        under_x(os.environ["DENDRIX_SHOT_OUT"])
        return
    out = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(
        TOP, "docs", "images", "dendrix-window.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    for tool in ("xvfb-run", "xdotool", "import"):
        if shutil.which(tool) is None:
            sys.exit(f"make_screenshot.py: {tool} is missing (scripts/install-deps.sh test)")
    env = dict(os.environ, DENDRIX_SHOT_OUT=out, DENDRIX_SHOT_PROGRAM=program())
    env.pop("WAYLAND_DISPLAY", None)
    subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {SIZE[0]}x{SIZE[1]}x24 -nolisten tcp",
                    sys.executable, os.path.abspath(__file__)], env=env, check=True)
    print(out)


if __name__ == "__main__":
    main()
