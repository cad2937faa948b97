#!/usr/bin/env python3
"""The real dendrix's start on a backup of 3 devices x 2,000 graphs, on the X
server that xvfb-run gives it: the window becomes visible, then the whole
tree arrives (the line DENDRIX_START_REPORT=1 asks for says how many devices
and graphs it holds, and the three phones are seen in the tree), and the view
never says anything on the way: on a folder with devices there is no message
to show, so every screenshot from the window's first appearance until after
the tree is filled has a view without ink (a flash of "No device backups"
would put its text there).

  first_tree_end_to_end.py DENDRIX MAKE_BACKUP
"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import fail, wait_for
from window_end_to_end import PHONE, Screen, dark, rows_of

DEVICES, GRAPHS = 3, 2000


def main():
    dendrix, make_backup = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        fail("no DISPLAY: run this under xvfb-run -a")
    for tool in ("xdotool", "/usr/bin/import"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed (scripts/install-deps.sh test installs it)")
    work = tempfile.mkdtemp(prefix="dendrix-start-")
    root = os.path.join(work, "backups")
    subprocess.run([sys.executable, make_backup, root, "--devices", str(DEVICES), "--graphs",
                    str(GRAPHS)], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=work,
               DENDRIX_START_REPORT="1")
    env.pop("QT_QPA_PLATFORM", None)
    screen = Screen(env)
    app = subprocess.Popen([dendrix, "--root", root], env=env, stderr=subprocess.PIPE)
    fcntl.fcntl(app.stderr, fcntl.F_SETFL, os.O_NONBLOCK)
    said = []

    def reported():
        chunk = app.stderr.read()
        if chunk:
            said.append(chunk.decode(errors="replace"))
        return [line for line in "".join(said).splitlines()
                if line.startswith("dendrix: tree filled")]

    try:
        wid = wait_for("the window", lambda: screen.search("--name", "^Dendrix")
                       if app.poll() is None else fail(f"dendrix ended with {app.returncode}"),
                       every=0.01)[0]
        geometry = dict(line.split("=") for line in
                        screen.xdotool("getwindowgeometry", "--shell", wid).split())
        x0, y0 = int(geometry["X"]), int(geometry["Y"])
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        tree = (x0, y0 + 20, x0 + width // 4, y0 + height)
        view = (x0 + width // 4 + 10, y0 + 30, x0 + width - 20, y0 + height - 20)
        shots, filled_at = 0, None
        end = time.monotonic() + 30
        # Screenshots from now until three after the tree's line.
        while filled_at is None or shots < filled_at + 3:
            if time.monotonic() > end:
                fail(f"no tree within 30 s; the program said {''.join(said)!r}")
            image = screen.shot()
            # A window the X server maps before its first paint shows black
            # all over: nothing is drawn in it yet, so nothing is judged.
            left, top, right, bottom = view
            sampled = len(range(top, bottom, 2)) * len(range(left, right, 2))
            if len(dark(image, view)) > 0.9 * sampled:
                continue
            shots += 1
            if dark(image, view):
                fail(f"the view shows ink in screenshot {shots} "
                     f"({'after' if filled_at else 'before'} the tree was filled)")
            if filled_at is None and reported():
                filled_at = shots
        lines = reported()
        expected = f"dendrix: tree filled, {DEVICES} devices, {DEVICES * GRAPHS} graphs"
        if lines != [expected]:
            fail(f"the program said {lines}, not [{expected!r}]")
        phones = wait_for("the devices in the tree", lambda: (lambda r: r if len(r) == DEVICES
                                                              else None)(
            rows_of(screen.shot(), tree, PHONE)))
        print(f"window visible, tree of {len(phones)} devices filled; {shots} screenshots "
              f"without ink in the view, {filled_at - 1} of them before the tree")
    finally:
        if app.poll() is None:
            app.terminate()
        app.wait(timeout=15)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
