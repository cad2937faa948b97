#!/usr/bin/env python3
"""The real dendrix given DOT files on its command line, on the X server that
xvfb-run gives it: both files appear under "Files" in the tree and the first
is drawn; saved again (written in place, then a new file renamed over it, as
editors do) it is drawn again wider; Ctrl+C puts it on the clipboard, which
xclip reads back as image/png (decoded by PIL, the picture's size) and
image/svg+xml (with its labels as text); started again without files, the
window shows the two files it remembered.

  open_files_end_to_end.py DENDRIX
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

from e2e_support import fail, wait_for
from window_end_to_end import Screen, dark, graph_rows


def chain(count):
    return ("digraph chain { rankdir=LR; node [shape=box style=filled fillcolor=black]; " +
            " -> ".join(f"n{i}" for i in range(count)) + "; }\n")


def ink_width(image, box):
    ink = dark(image, box)
    # A window mapped before its first paint is black all over: not drawn.
    left, top, right, bottom = box
    if len(ink) > 0.9 * len(range(top, bottom, 2)) * len(range(left, right, 2)):
        return 0
    xs = [x for x, _ in ink]
    return max(xs) - min(xs) if xs else 0


def xclip(env, target, check=True):
    """The clipboard's `target`; with check=False, nothing while no program
    owns the clipboard yet."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=env,
                          check=check, capture_output=True, timeout=15).stdout


def main():
    dendrix = sys.argv[1]
    if not os.environ.get("DISPLAY"):
        fail("no DISPLAY: run this under xvfb-run -a")
    for tool in ("xdotool", "xclip", "/usr/bin/import"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed (scripts/install-deps.sh test installs it)")
    work = tempfile.mkdtemp(prefix="dendrix-files-")
    root = os.path.join(work, "backups")
    os.mkdir(root)
    first, second = os.path.join(work, "first.gv"), os.path.join(work, "second.dot")
    with open(first, "w") as out:
        out.write(chain(3))
    with open(second, "w") as out:
        out.write(chain(2))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=work)
    env.pop("QT_QPA_PLATFORM", None)
    screen = Screen(env)
    app = None

    def start(*files):
        process = subprocess.Popen([dendrix, "--root", root, *files], env=env)
        wid = wait_for("the window", lambda: screen.search("--name", "^Dendrix")
                       if process.poll() is None else fail(f"dendrix ended with "
                                                           f"{process.returncode}"))[0]
        geometry = dict(line.split("=") for line in
                        screen.xdotool("getwindowgeometry", "--shell", wid).split())
        x0, y0 = int(geometry["X"]), int(geometry["Y"])
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        tree = (x0, y0 + 20, x0 + width // 4, y0 + height - 30)
        view = (x0 + width // 4 + 10, y0 + 30, x0 + width - 20, y0 + height - 30)
        return process, wid, tree, view

    try:
        app, wid, tree, view = start("--", first, second)
        files = wait_for("two files in the tree", lambda: (lambda r: r if len(r) == 2 else None)(
            graph_rows(screen.shot(), tree)))
        drawn = wait_for("the first file drawn", lambda: ink_width(screen.shot(), view) or None)

        for how in ("in place", "by rename"):
            before = ink_width(screen.shot(), view)
            count = 6 if how == "in place" else 9
            if how == "in place":
                with open(first, "w") as out:
                    out.write(chain(count))
            else:
                with open(first + ".new", "w") as out:
                    out.write(chain(count))
                os.rename(first + ".new", first)
            wait_for(f"the file saved {how} drawn again, wider",
                     lambda: ink_width(screen.shot(), view) > before + 20 or None)

        # A click in the view gives the window the keyboard (no window
        # manager runs here); then Ctrl+C.
        screen.xdotool("mousemove", str((view[0] + view[2]) // 2), str(view[3] - 40),
                       "click", "1")
        screen.xdotool("key", "ctrl+c")
        targets = wait_for("the picture on the clipboard", lambda: (
            lambda t: t if b"image/svg+xml" in t else None)(
                xclip(env, "TARGETS", check=False).split(b"\n")))
        if b"image/png" not in targets:
            fail(f"no image/png among the clipboard's targets {targets}")
        png = Image.open(io.BytesIO(xclip(env, "image/png")))
        svg = xclip(env, "image/svg+xml")
        if b"<svg" not in svg or b">n8<" not in svg:
            fail(f"the SVG on the clipboard is not the graph's: {svg[:200]!r}")
        if png.width < png.height * 5:
            fail(f"the PNG on the clipboard is {png.size}, not a chain of 9 boxes")

        app.terminate()
        app.wait(timeout=15)
        app, wid, tree, view = start()
        remembered = wait_for("the two remembered files", lambda: (
            lambda r: r if len(r) == 2 else None)(graph_rows(screen.shot(), tree)))
        print(f"2 files opened from the command line ({len(files)} rows), drawn "
              f"({drawn} px of ink), drawn again after saves in place and by rename; "
              f"clipboard {png.size} PNG and {len(svg)}-byte SVG; "
              f"{len(remembered)} files back at the next start")
    finally:
        if app is not None and app.poll() is None:
            app.terminate()
            app.wait(timeout=15)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
