#!/usr/bin/env python3
"""Runs the real dendrix on a generated backup root given with --root (its
title names it), on the X server that xvfb-run gives it (the test command is
`xvfb-run -a ... window_end_to_end.py`).

Drives it with xdotool and looks at it through screenshots (ImageMagick's
import, decoded by PIL): finds the phone and, below it, an encrypted tablet's
padlock, expands the phone and clicks a graph with the mouse,
finds the drawing's ink in the view, prints it with Ctrl+P and Return when
DENDRIX_PRINT_QUEUE names a CUPS PDF queue (and waits for cups-pdf's file of
one page), selects a graph whose layout takes many seconds and opens the File
menu while it runs, cancels it with Escape (its layout process goes away), zooms the first
graph with the keys and with Ctrl and the wheel,
adds a graph to the backup and waits for it to appear in the tree, selects
a graph that draws with Graphviz warnings and reads the count off the bar
under the view (the label's text selected with the mouse, read from the X
selection with xclip) and its messages (unfolded and copied with the
keyboard alone), sees the bar go with a graph without warnings, unlocks the
tablet (its padlock clicked, the password typed, Return: its graph is
drawn), finds a
node of the added graph with Ctrl+F and typing (its orange frame in the
middle of the view; DENDRIX_E2E_FIND_SHOT keeps that screenshot), then
closes the window through File > Exit and checks the exit status, that no
layout worker is left and that the folder was not remembered. Every wait
polls with a deadline.

  window_end_to_end.py DENDRIX MAKE_BACKUP
"""

import glob
import io
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

from e2e_support import ON_FAILURE, busy_job_processes, fail, layout_processes, wait_for

PHONE = (0, 128, 128)      # the tree's device image (scripts/draw_icons.py)
GRAPH_NODE = (230, 110, 0)  # the tree's graph image
WARNED = ("digraph warned { node [style=filled fillcolor=black]; "
          "a [color=nosuchcolour]; b [shape=nosuchshape]; a -> b; }",
          "Warning: using box for unknown shape nosuchshape\n"
          "Warning: nosuchcolour is not a known color.")
LOCK = (200, 150, 0)        # the padlock of an encrypted device, open or shut
TABLET_PASSWORD = "tablet pass"
FOUND = (255, 140, 0)       # the frame round a node found with Edit > Find...
DEADLINE = 15.0
# The screen's scale (QT_SCALE_FACTOR): the window's pixels, and its tree
# images drawn at that resolution, are that many times larger.
SCALE = float(os.environ.get("QT_SCALE_FACTOR") or 1)


LAST_SHOT = []


def keep_last_shot():
    keep = os.environ.get("DENDRIX_E2E_SHOT")
    if keep and LAST_SHOT:
        LAST_SHOT[-1].save(keep)
        print("last screenshot:", keep, file=sys.stderr)


ON_FAILURE.append(keep_last_shot)


def slow_graph():
    """A graph whose "dot" layout takes many seconds."""
    state, edges = 12345, []
    for i in range(300):
        for _ in range(2):
            state = (state * 1103515245 + 12345) % 2**32
            edges.append(f"n{i} -> n{((state >> 16) & 0x7fff) % 300};")
    return "digraph slow { " + " ".join(edges) + " }"


def wide_graph():
    """A chain of 80 boxes left to right, far wider than the view, labelled
    "step 0" to "step 79"."""
    nodes = " ".join(f's{i} [label="step {i}"];' for i in range(80))
    return ("digraph delta { rankdir=LR; node [shape=box]; " + nodes + " " +
            " -> ".join(f"s{i}" for i in range(80)) + "; }")


def contents(name):
    if name == "slow":
        return slow_graph()
    if name == "warned":
        return WARNED[0]
    if name == "delta":
        return wide_graph()
    return f"digraph {name} {{ node [style=filled fillcolor=black]; a -> b -> c; }}"


def write_backup(make_backup, root, names):
    entries = [{"entry": n, "path": f"Documents/Graphs/{n}.gv", "contents": contents(n)}
               for n in names]
    # Beside it an encrypted tablet, listed below the phone, without graphs
    # until it is unlocked with its password. Its graph draws like "alpha".
    spec = {"devices": [{"folder": "device-1", "display_name": "Test Phone",
                         "entries": entries},
                        {"folder": "device-2", "display_name": "Locked Tablet",
                         "layout": "db", "password": TABLET_PASSWORD,
                         "entries": [{"path": "Documents/Graphs/secret.gv",
                                      "contents": contents("secret")}]}]}
    subprocess.run([sys.executable, make_backup, root, "--spec", "-"],
                   input=json.dumps(spec).encode(), check=True)


class Screen:
    def __init__(self, env):
        self.env = env

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True,
                              capture_output=True, text=True, timeout=DEADLINE).stdout

    def search(self, *args):
        """Window ids; none is not an error here."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", *args], env=self.env,
                              capture_output=True, text=True, timeout=DEADLINE).stdout.split()

    def shot(self):
        png = subprocess.run(["/usr/bin/import", "-window", "root", "png:-"], env=self.env,
                             check=True, capture_output=True, timeout=DEADLINE).stdout
        image = Image.open(io.BytesIO(png)).convert("RGB")
        LAST_SHOT[:] = [image]
        return image


def rows_of(image, box, colour):
    """Centres of the separate bands of rows holding `colour` inside box."""
    left, top, right, bottom = box
    pixels = image.load()
    hits = []
    for y in range(top, bottom):
        xs = [x for x in range(left, right) if pixels[x, y] == colour]
        if xs:
            hits.append((y, xs[0]))
    bands = []
    for y, x in hits:
        if bands and y - bands[-1][-1][0] <= 2:
            bands[-1].append((y, x))
        else:
            bands.append([(y, x)])
    return [(band[0][1], (band[0][0] + band[-1][0]) // 2) for band in bands]


def graph_rows(image, box):
    """One entry per graph item: the column through the top node of the
    graph image holds its orange only once per item."""
    left, top, right, bottom = box
    pixels = image.load()
    xs = [x for y in range(top, bottom) for x in range(left, right)
          if pixels[x, y] == GRAPH_NODE]
    if not xs:
        return []
    # At 16 px the image's bottom-left node starts at 1 and its top node
    # spans 6..10; the larger drawings scale that.
    column = min(xs) + round(7 * SCALE)
    return rows_of(image, (column, top, column + 1, bottom), GRAPH_NODE)


def messages_bar(image, box):
    """The rows (top, bottom) of the amber-tinted messages bar inside box,
    or None: rows more than half of whose pixels are tinted."""
    left, top, right, bottom = box
    pixels = image.load()

    def tinted(x, y):
        r, g, b = pixels[x, y]
        return r > 200 and g > 190 and r - b > 40
    rows = [y for y in range(top, bottom)
            if sum(tinted(x, y) for x in range(left, right, 4)) * 4 > (right - left) // 2]
    return (rows[0], rows[-1]) if rows else None


def highlight(image, box):
    """The box (left, top, right, bottom) of the view's orange frame round a
    found node inside `box`, or None."""
    left, top, right, bottom = box
    pixels = image.load()
    hits = [(x, y) for y in range(top, bottom) for x in range(left, right)
            if pixels[x, y] == FOUND]
    if len(hits) < 40:
        return None
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return min(xs), min(ys), max(xs), max(ys)


def selection(env, which):
    """The X selection `which` ("primary", "clipboard") as text."""
    return subprocess.run(["xclip", "-o", "-selection", which], env=env, capture_output=True,
                          text=True, timeout=DEADLINE).stdout


def dark(image, box):
    """The dark pixels of `box`, on every other row and column."""
    left, top, right, bottom = box
    pixels = image.load()
    return {(x, y) for y in range(top, bottom, 2) for x in range(left, right, 2)
            if sum(pixels[x, y]) < 150}


def ink(image, box):
    return len(dark(image, box))


def print_graph(screen, app, name):
    """Ctrl+P, Return in the print dialog, then the queue's PDF of `name`."""
    folder = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, "PDF")
    pattern = os.path.join(glob.escape(folder), glob.escape(name) + "*-job_*.pdf")
    before = set(glob.glob(pattern))
    windows = len(screen.search("--pid", str(app.pid)))
    screen.xdotool("key", "ctrl+p")
    wait_for("the print dialog", lambda: len(screen.search("--pid", str(app.pid))) > windows)
    screen.xdotool("key", "Return")
    wait_for("the print dialog to close",
             lambda: len(screen.search("--pid", str(app.pid))) == windows)
    pdf = wait_for("the printed PDF", lambda: sorted(set(glob.glob(pattern)) - before),
                   timeout=60)[0]

    def pages():
        info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True)
        lines = [l for l in info.stdout.splitlines() if l.startswith("Pages:")]
        return int(lines[0].split()[1]) if info.returncode == 0 and lines else None
    count = wait_for("a readable PDF", pages)
    if count != 1:
        fail(f"{pdf} has {count} pages, not one")
    return pdf


def zoom_steps(screen, view):
    """Zooms the small graph shown with the keys and with Ctrl and the
    wheel: its ink grows with the square of the zoom and comes back with
    Actual Size. DENDRIX_E2E_SHOTS names a folder for the zoomed screenshot."""
    own = ink(screen.shot(), view)
    screen.xdotool("key", "ctrl+equal", "ctrl+plus", "ctrl+equal")  # 125, 150, 200 %
    big = wait_for("the drawing at 200 %",
                   lambda: (lambda n: n if n > 3 * own else None)(ink(screen.shot(), view)))
    shots = os.environ.get("DENDRIX_E2E_SHOTS")
    if shots:
        LAST_SHOT[0].save(os.path.join(shots, "zoom-200.png"))
    screen.xdotool("key", "ctrl+0")
    wait_for("the drawing back at its own size",
             lambda: abs(ink(screen.shot(), view) - own) <= own // 10)
    # A notch up with Ctrl over the middle of the view: 125 %.
    middle_x, middle_y = (view[0] + view[2]) // 2, (view[1] + view[3]) // 2
    screen.xdotool("mousemove", str(middle_x), str(middle_y),
                   "keydown", "ctrl", "click", "4", "keyup", "ctrl")
    wheeled = wait_for("the drawing zoomed by the wheel",
                       lambda: (lambda n: n if n > own * 5 // 4 else None)(
                           ink(screen.shot(), view)))
    if shots:
        LAST_SHOT[0].save(os.path.join(shots, "zoom-wheel.png"))
    screen.xdotool("key", "ctrl+0")
    wait_for("the drawing back at its own size again",
             lambda: abs(ink(screen.shot(), view) - own) <= own // 10)
    return own, big, wheeled


def unlock_tablet(screen, tree, view, work):
    """A click on the tablet's padlock puts the password field in place of
    the drawing, the keyboard in it; typing the password (from a file, so it
    is in no process's arguments) and Return unlocks the tablet, which opens
    under an open padlock and draws its graph."""
    drawn = dark(screen.shot(), view)
    lx, ly = wait_for("the tablet's padlock",
                      lambda: (lambda r: r[0] if len(r) == 1 else None)(
                          rows_of(screen.shot(), tree, LOCK)))
    screen.xdotool("mousemove", str(lx + 30), str(ly), "click", "1")
    wait_for("the password field in place of the drawing",
             lambda: len(drawn & dark(screen.shot(), view)) < len(drawn) // 3)
    typed = os.path.join(work, "typed")
    with open(typed, "w") as f:
        f.write(TABLET_PASSWORD)
    screen.xdotool("type", "--delay", "40", "--file", typed)
    screen.xdotool("key", "Return")
    wait_for("the tablet's graph in the tree", lambda: len(graph_rows(screen.shot(), tree)) == 1)
    wait_for("the tablet's graph drawn",
             lambda: len(drawn & dark(screen.shot(), view)) > len(drawn) * 2 // 3)
    if len(rows_of(screen.shot(), tree, LOCK)) != 1:
        fail("the unlocked tablet lost its (open) padlock")


def main():
    dendrix, make_backup = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        fail("no DISPLAY: run this under xvfb-run -a")
    for tool in ("xdotool", "xclip", "/usr/bin/import"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed (scripts/install-deps.sh test installs it)")
    work = tempfile.mkdtemp(prefix="dendrix-e2e-")
    # The backups are where --root says, not in the default folder (which
    # stays empty), as "idevicebackup2 backup DIR" leaves them.
    root = os.path.join(work, "backups")
    os.makedirs(root)
    write_backup(make_backup, root, ["alpha", "beta", "gamma", "slow", "warned"])
    config = os.path.join(work, "config")

    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=work)
    env.pop("QT_QPA_PLATFORM", None)
    queue = os.environ.get("DENDRIX_PRINT_QUEUE")
    if queue:
        env["PRINTER"] = queue  # CUPS's default destination for this process
    screen = Screen(env)
    app = subprocess.Popen([dendrix, "--root", root], env=env)
    try:
        wid = wait_for("the window", lambda: screen.search("--name", "^Dendrix")
            if app.poll() is None else fail(f"dendrix ended with {app.returncode}"))[0]
        title = screen.xdotool("getwindowname", wid).strip()
        if title != f"Dendrix \u2014 {root}":
            fail(f"the window's title is {title!r}, not the folder given with --root")
        geometry = dict(line.split("=") for line in
                        screen.xdotool("getwindowgeometry", "--shell", wid).split())
        x0, y0 = int(geometry["X"]), int(geometry["Y"])
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        tree = (x0, y0 + 20, x0 + width // 4, y0 + height)
        view = (x0 + width // 4 + 10, y0 + 30, x0 + width - 20, y0 + height - 20)

        phones = wait_for("the device in the tree",
                          lambda: rows_of(screen.shot(), tree, PHONE))
        locks = wait_for("the encrypted device's padlock in the tree",
                         lambda: rows_of(screen.shot(), tree, LOCK))
        if len(phones) != 1 or len(locks) != 1 or locks[0][1] <= phones[0][1]:
            fail(f"expected one phone above one padlock, found {phones} and {locks}")
        px, py = phones[0]
        screen.xdotool("mousemove", str(px + 30), str(py), "click", "--repeat", "2",
                       "--delay", "80", "1")
        graphs = wait_for("five graphs under the device",
                          lambda: (lambda r: r if len(r) == 5 else None)(
                              graph_rows(screen.shot(), tree)))
        if ink(screen.shot(), view):
            fail("the view shows ink before a graph is selected")

        gx, gy = graphs[0]
        screen.xdotool("mousemove", str(gx + 30), str(gy), "click", "1")
        wait_for("the drawing's ink in the view", lambda: ink(screen.shot(), view) > 50)
        printed = print_graph(screen, app, "alpha") if queue else None

        # A slow layout: its job runs in a process of a worker below the
        # window, and the window answers meanwhile. On a busy machine the
        # progress panel may already be up in the middle of the view when the
        # screen is looked at, with ink of its own: what counts is that the
        # previous drawing's ink (three black nodes in a column, the panel
        # over the middle one at most) is gone.
        drawn = dark(screen.shot(), view)
        sx, sy = graphs[3]
        screen.xdotool("mousemove", str(sx + 30), str(sy), "click", "1")
        # Its job process is the one working; others below the workers wait
        # for their next graph.
        slow = wait_for("the slow graph's layout process",
                        lambda: busy_job_processes(app.pid))
        if len(drawn & dark(screen.shot(), view)) > len(drawn) // 3:
            fail("the view still shows the previous drawing while the slow graph is laid out")
        windows = len(screen.search("--pid", str(app.pid)))
        opened = time.monotonic()
        screen.xdotool("mousemove", str(x0 + 15), str(y0 + 10), "click", "1")
        wait_for("the File menu during the layout",
                 lambda: len(screen.search("--pid", str(app.pid))) > windows, timeout=3)
        menu_seconds = time.monotonic() - opened
        # A click outside closes the menu (Escape would leave the menu bar
        # holding the keyboard, as Qt's menu bars do).
        screen.xdotool("mousemove", str(view[0] + 20), str(view[3] - 20), "click", "1")
        wait_for("the File menu to close",
                 lambda: len(screen.search("--pid", str(app.pid))) == windows)
        if not all(os.path.exists(f"/proc/{pid}") for pid in slow):
            fail("the slow layout ended before it was cancelled")
        screen.xdotool("key", "Escape")  # cancels the layout
        wait_for("the slow layout to stop after Escape",
                 lambda: not any(os.path.exists(f"/proc/{pid}") for pid in slow),
                 timeout=3)
        screen.xdotool("mousemove", str(gx + 30), str(gy), "click", "1")
        wait_for("the first graph drawn again", lambda: ink(screen.shot(), view) > 50)
        zoomed = zoom_steps(screen, view)

        write_backup(make_backup, root, ["alpha", "beta", "gamma", "slow", "warned", "delta"])
        wait_for("the added graph in the tree",
                 lambda: len(graph_rows(screen.shot(), tree)) == 6, timeout=10)
        if ink(screen.shot(), view) <= 50:
            fail("the selected graph's drawing is gone after the refresh")
        if messages_bar(screen.shot(), view):
            fail("a graph without warnings shows the messages bar")

        # Find: the added graph is a chain of boxes far wider than the view;
        # Ctrl+F and typing a label scroll its box into the middle of the
        # view and frame it; Escape takes the frame away.
        dx, dy = wait_for("the added graph's row",
                          lambda: (lambda r: r[5] if len(r) == 6 else None)(
                              graph_rows(screen.shot(), tree)))
        screen.xdotool("mousemove", str(dx + 30), str(dy), "click", "1")
        wait_for("the wide graph's ink in the view", lambda: ink(screen.shot(), view) > 50)
        if highlight(screen.shot(), view):
            fail("a node is framed before anything was searched")
        screen.xdotool("key", "ctrl+f")
        time.sleep(0.3)  # the bar takes the keyboard when it opens
        screen.xdotool("type", "--delay", "40", "STEP 41")
        found = wait_for("the found node framed in the view",
                         lambda: highlight(screen.shot(), view))
        centre = (found[0] + found[2]) / 2
        third = (view[2] - view[0]) / 3
        if not (view[0] + third < centre < view[2] - third):
            fail(f"the found node's frame {found} is not in the middle of the view {view}")
        if os.environ.get("DENDRIX_E2E_FIND_SHOT"):
            screen.shot().save(os.environ["DENDRIX_E2E_FIND_SHOT"])
        screen.xdotool("key", "F3")  # the only match: it stays
        time.sleep(0.3)
        if highlight(screen.shot(), view) != found:
            fail("F3 moved away from the only match")
        screen.xdotool("key", "Escape")
        wait_for("the frame to go with the find bar",
                 lambda: not highlight(screen.shot(), view))

        # Graphviz's warnings: the bar under the view says how many.
        wx, wy = graphs[4]
        screen.xdotool("mousemove", str(wx + 30), str(wy), "click", "1")
        top, bottom = wait_for("the messages bar under the warning graph",
                               lambda: messages_bar(screen.shot(), view))
        if ink(screen.shot(), (view[0], view[1], view[2], top - 5)) <= 50:
            fail("the warning graph is not drawn above its messages bar")
        # Tab from the tree to the view, then to the bar's button; Space
        # unfolds the list, Tab enters it, and it copies what it holds.
        screen.xdotool("key", "Tab", "Tab", "space")
        wait_for("the list unfolded above the bar's new place",
                 lambda: (lambda b: b and b[0] < top - 40)(messages_bar(screen.shot(), view)))
        screen.xdotool("key", "Tab", "ctrl+a", "ctrl+c")
        copied = wait_for("the messages on the clipboard",
                          lambda: selection(env, "clipboard").strip() or None)
        if copied != WARNED[1]:
            fail(f"the clipboard holds {copied!r}, not the graph's warnings")
        top, bottom = messages_bar(screen.shot(), view)
        screen.xdotool("mousemove", str(view[0] + 60), str((top + bottom) // 2),
                       "click", "--repeat", "3", "--delay", "60", "1")
        # The list's own selection was the X selection until then.
        seen = []
        wait_for("the bar's text '2 Graphviz messages' selected",
                 lambda: seen.append(selection(env, "primary").strip()) or
                 seen[-1] == "2 Graphviz messages")
        screen.xdotool("mousemove", str(gx + 30), str(gy), "click", "1")
        wait_for("the messages bar to go with a graph without warnings",
                 lambda: not messages_bar(screen.shot(), view))

        unlock_tablet(screen, tree, view, work)

        windows = len(screen.search("--pid", str(app.pid)))
        screen.xdotool("mousemove", str(x0 + 15), str(y0 + 10), "click", "1")
        wait_for("the File menu", lambda: len(screen.search("--pid", str(app.pid))) > windows)
        workers = [pid for pid, _ in layout_processes(app.pid)]
        if not workers:
            fail("no warm layout worker below the window")
        screen.xdotool("key", "Up", "Return")
        try:
            status = app.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            fail("the window did not close after File > Exit")
        if status != 0:
            fail(f"exit status {status} after a normal close")
        wait_for("the layout workers to end with the window",
                 lambda: not any(os.path.exists(f"/proc/{pid}") for pid in workers), timeout=5)
        if os.path.exists(os.path.join(config, "Dendrix", "Dendrix.conf")):
            fail("the folder given with --root was remembered")
        print("ok: graph drawn, a node found,",
              "zoomed (ink %d at 100 %%, %d at 200 %%, %d after a Ctrl+wheel notch)," % zoomed,
              f"File menu opened in {menu_seconds:.2f} s during a slow layout, Escape cancelled it,",
              f"printed to {printed}," if printed else "printing not checked (no queue),",
              "refresh seen, the warning graph's bar read, the tablet unlocked and drawn,",
              "exit status 0")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
