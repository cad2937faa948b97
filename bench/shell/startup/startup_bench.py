#!/usr/bin/env python3
"""The window's start beside a bare Qt window, interleaved, on an X server of
its own (Xvfb with a black root).

Builds its own floor, bare_window.cpp (a Qt main window holding a tree
widget, 1000 x 700 as the program's), and its probe, launch_probe.c, which
starts a program and times, from just before the spawn:
  mapped   the top-level window's MapNotify on the root (viewable)
  painted  the first time the window's middle row is not all black
  tree     dendrix's "dendrix: tree filled ..." line (DENDRIX_START_REPORT=1)
Cases: an empty backup root, and 5 devices x 5,000 graphs among 20,000 other
files each (25,000 graphs), with binary and with XML property lists, made by
scripts/make_backup.py. Each round runs every case's contenders one after the
other, in the opposite order every other round; the first round warms the
caches and is not counted. Prints medians and ratios to the bare window, and
the aims: visible within 1.2 x the bare window, the tree complete within
500 ms. Asserts nothing.

  startup_bench.py DENDRIX [--before DENDRIX_BEFORE] [--rounds N] [--data DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_BACKUP = os.path.join(HERE, "..", "..", "..", "scripts", "make_backup.py")


def build(out):
    """Compiles the floor and the probe into `out`."""
    qt = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Widgets"], check=True,
                        capture_output=True, text=True).stdout.split()
    xcb = subprocess.run(["pkg-config", "--cflags", "--libs", "xcb"], check=True,
                         capture_output=True, text=True).stdout.split()
    bare = os.path.join(out, "bare_window")
    probe = os.path.join(out, "launch_probe")
    subprocess.run(["c++", "-std=c++20", "-O2", "-fPIC", os.path.join(HERE, "bare_window.cpp"),
                    "-o", bare] + qt, check=True)
    subprocess.run(["cc", "-O2", os.path.join(HERE, "launch_probe.c"), "-o", probe] + xcb,
                   check=True)
    return bare, probe


def make_roots(data):
    """The empty root and the two 25,000-graph roots (made once, kept)."""
    roots = {"empty": os.path.join(data, "empty")}
    os.makedirs(roots["empty"], exist_ok=True)
    for form in ("binary", "xml"):
        root = os.path.join(data, "5x5000+20000-" + form)
        if not os.path.isdir(root):
            print("making", root, file=sys.stderr)
            subprocess.run([sys.executable, MAKE_BACKUP, root + ".part", "--devices", "5",
                            "--graphs", "5000", "--others", "20000", "--form", form,
                            "--layout", "records"], check=True, stdout=subprocess.DEVNULL)
            os.rename(root + ".part", root)
        roots[form] = root
    return roots


def start_xvfb():
    """An Xvfb of our own, with a black root, on a display it picks itself
    (-displayfd): a number merely free when looked at may be taken by another
    server starting at the same time, whose end would end our runs."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                               "-br", "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as said:
        number = said.readline().strip()
    if not number.isdigit():
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number


def run(probe, program, env):
    # On a loaded machine the probe's own connection to the server is now and
    # then refused; that launch is tried again, nothing else is.
    for _ in range(3):
        done = subprocess.run([probe] + program, env=env, capture_output=True, text=True)
        if "cannot open the display" not in done.stderr:
            break
        time.sleep(0.5)
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s (display %s)" % (" ".join(program), done.returncode,
                                                     done.stderr.strip(), env["DISPLAY"]))
    return [float(v) for v in done.stdout.split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dendrix")
    parser.add_argument("--before", help="an earlier dendrix, run as one more contender")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--data", default=os.path.join(tempfile.gettempdir(),
                                                       "dendrix-startup-bench"))
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    roots = make_roots(args.data)
    scratch = tempfile.mkdtemp(prefix="startup-bench-")
    bare, probe = build(scratch)
    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", DENDRIX_START_REPORT="1",
               XDG_CONFIG_HOME=os.path.join(scratch, "config"))
    for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "WAYLAND_SOCKET"):
        env.pop(name, None)
    contenders = [("bare", lambda root: [bare])]
    contenders.append(("dendrix", lambda root: ["--tree", args.dendrix, "--root", root]))
    if args.before:
        contenders.append(("before", lambda root: ["--tree", args.before, "--root", root]))
    samples = {(case, who): [] for case in roots for who, _ in contenders}
    try:
        for round_ in range(args.rounds + 1):
            for case, root in roots.items():
                order = contenders if round_ % 2 == 0 else contenders[::-1]
                for who, command in order:
                    sample = run(probe, command(root), env)
                    if server.poll() is not None:
                        sys.exit("Xvfb ended (%s) during the run" % server.returncode)
                    if round_ > 0:
                        samples[(case, who)].append(sample)
            print("round %d of %d" % (round_, args.rounds), file=sys.stderr)
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    def median(case, who, i):
        values = [s[i] for s in samples[(case, who)]]
        if any(v < 0 for v in values):
            return None
        return statistics.median(values)

    print("medians of %d rounds, ms from launch; ratio = / the bare window's" % args.rounds)
    print("%-8s %-8s %8s %8s %8s %8s %8s" % ("case", "program", "mapped", "ratio", "painted",
                                             "ratio", "tree"))
    for case in roots:
        bare_map, bare_paint = median(case, "bare", 0), median(case, "bare", 1)
        for who, _ in contenders:
            mapped, painted, tree = (median(case, who, i) for i in range(3))
            fmt = lambda v: "%8.0f" % v if v is not None else "%8s" % "-"
            ratio = lambda v, b: "%8.2f" % (v / b) if v is not None and b else "%8s" % "-"
            print("%-8s %-8s %s %s %s %s %s" % (case, who, fmt(mapped), ratio(mapped, bare_map),
                                                fmt(painted), ratio(painted, bare_paint),
                                                fmt(tree)))
    print("aims: mapped and painted <= 1.2 x bare; tree <= 500 ms for 25,000 graphs")


if __name__ == "__main__":
    main()
