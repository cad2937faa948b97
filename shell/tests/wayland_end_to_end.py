#!/usr/bin/env python3
"""Runs the window on a real Wayland compositor: Weston with its headless
backend (drawing in memory with pixman), an output of the given scale, its
socket in a runtime folder of this run, and --debug so that its own
screenshot client (weston-screenshooter) may take the output's pixels.

1. The real dendrix, started as a Wayland session starts programs (no X
   display, no platform named): its window comes up natively on the
   compositor, seen in Weston's screenshot by the tree's images (the
   phone's teal and the padlock's gold); it ends with its layout workers.
2. The window tests that need a compositor (shell_tests, WaylandWindow.*)
   on Qt's wayland platform: a graph laid out, drawn, seen on the
   compositor's output, and the window closed.

  wayland_end_to_end.py SCALE DENDRIX SHELL_TESTS MAKE_BACKUP
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from PIL import Image

from e2e_support import fail, layout_processes, wait_for

PHONE = (0, 128, 128)   # the tree's device image (scripts/draw_icons.py)
LOCK = (200, 150, 0)    # the padlock of an encrypted device
DEADLINE = 20.0


def screenshot(env, folder):
    """The compositor's output as a PIL image, or None."""
    for old in glob.glob(os.path.join(folder, "*.png")):
        os.remove(old)
    done = subprocess.run(["weston-screenshooter"], env=env, cwd=folder,
                          capture_output=True, text=True, timeout=DEADLINE)
    shots = glob.glob(os.path.join(folder, "*.png"))
    if done.returncode != 0 or not shots:
        return None
    return Image.open(shots[0]).convert("RGB")


def count(image, colour):
    return sum(1 for pixel in image.getdata() if pixel == colour)


def main():
    scale = sys.argv[1]
    dendrix, shell_tests, make_backup = (os.path.abspath(p) for p in sys.argv[2:5])
    if shutil.which("weston") is None:
        fail("weston is not installed (scripts/install-deps.sh test installs it)")
    work = tempfile.mkdtemp(prefix="dendrix-wayland-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    shots = os.path.join(work, "shots")
    os.mkdir(shots)
    socket = "wayland-dendrix-test"
    width, height = 1280 * int(scale), 800 * int(scale)
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                         "QT_SCALE_FACTOR", "XDG_SESSION_TYPE")}
    base.update(XDG_RUNTIME_DIR=runtime, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"))
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}",
         f"--width={width}", f"--height={height}", f"--scale={scale}", "--idle-time=0",
         "--debug", f"--log={os.path.join(work, 'weston.log')}"],
        env=base, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    app = None
    try:
        wait_for("Weston's socket", lambda: os.path.exists(os.path.join(runtime, socket)) or
                 (weston.poll() is not None and fail(f"weston ended with {weston.returncode}")))
        env = dict(base, WAYLAND_DISPLAY=socket)

        # 1. The real program, as a Wayland session starts it.
        root = os.path.join(work, "backups")
        spec = {"devices": [
            {"folder": "phone", "display_name": "Test Phone", "entries": [
                {"path": "Documents/Graphs/flow.gv", "contents": "digraph flow { a -> b }"}]},
            {"folder": "tablet", "display_name": "Locked Tablet", "encrypted": True,
             "entries": []}]}
        subprocess.run(["/usr/bin/python3", make_backup, root, "--spec", "-"],
                       input=json.dumps(spec), text=True, check=True, env=env)
        app = subprocess.Popen([dendrix, "--root", root], env=dict(env, XDG_SESSION_TYPE="wayland"),
                               cwd=work)

        def tree_shown():
            if app.poll() is not None:
                fail(f"dendrix ended with {app.returncode}")
            image = screenshot(env, shots)
            return image is not None and count(image, PHONE) >= 40 * int(scale) ** 2 and \
                count(image, LOCK) >= 40 * int(scale) ** 2
        wait_for("the window's tree on the compositor's output", tree_shown)
        workers = [pid for pid, _ in wait_for("the window's layout workers",
                                              lambda: layout_processes(app.pid))]
        app.terminate()
        app.wait(timeout=DEADLINE)
        wait_for("the layout workers to end with the window",
                 lambda: not any(os.path.exists(f"/proc/{pid}") for pid in workers), timeout=5)
        if os.path.exists(os.path.join(work, "Dendrix.mdmp")):
            fail("the window wrote a crash dump")

        # 2. The window's cases that need a compositor.
        tests = subprocess.run(
            [shell_tests, "--gtest_filter=WaylandWindow.*"],
            env=dict(env, DENDRIX_TEST_PLATFORM="wayland", DENDRIX_EXPECTED_RATIO=scale),
            capture_output=True, text=True, timeout=180)
        sys.stdout.write(tests.stdout)
        sys.stderr.write(tests.stderr)
        if tests.returncode != 0:
            fail(f"the window's Wayland cases failed (status {tests.returncode})")
        if "[  PASSED  ] 1 test." not in tests.stdout:
            fail("the window's Wayland cases did not run")
        print(f"ok: at scale {scale} the window came up natively on Weston, drew a graph that "
              "the compositor showed, and closed with its layout workers")
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        weston.send_signal(signal.SIGTERM)
        try:
            weston.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            weston.kill()
            weston.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
