#!/usr/bin/env python3
"""Kills `dendrix-cli export-all` with SIGKILL at random moments and looks at what it leaves.

  export_kill_check.py [DENDRIX_CLI] [--kills N] [--graphs N] [--seed N] [--keep DIR]

DENDRIX_CLI defaults to build/debug/cli/dendrix-cli of this checkout. Writes a
backup of graphs of many sizes (make_backup.py), exports it once in full to
learn the names and how long that takes, then N times starts export-all into
an output folder (alternately a fresh one and one that already holds every
file, so that new files and replaced ones are both cut short) and kills it
with SIGKILL after a random time within that span. After each kill: every
file present is one of the expected names and decodes completely with an
independent reader (PIL for raster formats, ElementTree for SVG), nothing
else is in the folder (no temporary file), and every worker the killed
program had started is gone within a few seconds. Prints how many runs were
cut short and how many leftovers were found. Exits 0 when every check holds,
1 otherwise.
"""

import argparse
import ctypes
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402

from PIL import Image  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
MAKE_BACKUP = os.path.join(SCRIPTS, "make_backup.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# Formats whose files a reader here decodes to the last byte.
FORMATS = ["png", "svg", "jpeg"]


def graph_text(rng, index):
    """A digraph of a size between a handful of nodes and a few hundred, so
    that the exports take times of different lengths."""
    nodes = rng.choice([5, 20, 40, 80, 160])
    lines = [f"digraph g{index} {{", "  node [shape=box];"]
    for n in range(1, nodes):
        lines.append(f"  n{rng.randrange(n)} -> n{n} [label=\"{n}\"];")
    lines.append("}")
    return "\n".join(lines) + "\n"


def make_backup(root, count, rng):
    devices = []
    for d in range(2):
        entries = [{"path": f"Documents/Graphs/Graph {d}-{i}.gv", "contents": graph_text(rng, i)}
                   for i in range(count // 2)]
        devices.append({"folder": f"{d:040x}", "layout": "db", "entries": entries})
    subprocess.run([PYTHON, MAKE_BACKUP, root, "--spec", "-"],
                   input=json.dumps({"devices": devices}).encode(), check=True)


def listing(folder):
    """Every file below `folder`, relative to it."""
    names = set()
    for parent, _, files in os.walk(folder):
        for name in files:
            names.add(os.path.relpath(os.path.join(parent, name), folder))
    return names


def decodes(path, form):
    """None when the file decodes completely, else why not."""
    try:
        if form == "svg":
            root = ElementTree.parse(path).getroot()
            return None if root.tag.endswith("svg") else f"root element {root.tag}"
        with Image.open(path) as image:
            image.load()
        return None
    except Exception as error:  # any reader's complaint is the finding
        return repr(error)


def become_subreaper():
    """Orphans below this process (the workers of a killed export-all, and
    any process it had started to name a file) become its children, so that
    it can wait for every one of them."""
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap_all(limit):
    """Waits up to `limit` seconds for every child to end; the number still
    running then."""
    deadline = time.monotonic() + limit
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return 0
        if pid == 0:
            if time.monotonic() > deadline:
                return sum(1 for _ in children())
            time.sleep(0.02)


def children():
    """The process ids whose parent is this process."""
    me = str(os.getpid())
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[1] == me:
                        yield int(entry)
            except (OSError, IndexError):
                continue


def export_all(cli, root, out, form):
    return subprocess.Popen([cli, "export-all", "--root", root, "--format", form, "-o", out],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(SCRIPTS)
    parser.add_argument("cli", nargs="?",
                        default=os.path.join(here, "build", "debug", "cli", "dendrix-cli"))
    parser.add_argument("--kills", type=int, default=24)
    parser.add_argument("--graphs", type=int, default=24)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed}")
    rng = random.Random(seed)
    become_subreaper()

    work = args.keep or tempfile.mkdtemp(prefix="dendrix-kill-")
    os.makedirs(work, exist_ok=True)
    root = os.path.join(work, "backup")
    make_backup(root, args.graphs, rng)

    expected, spans = {}, {}
    for form in FORMATS:
        out = os.path.join(work, f"full-{form}")
        started = time.monotonic()
        run = export_all(args.cli, root, out, form)
        _, errors = run.communicate()
        spans[form] = time.monotonic() - started
        expected[form] = listing(out)
        check(run.returncode == 0 and len(expected[form]) == args.graphs,
              f"full export to {form}: status {run.returncode}, "
              f"{len(expected[form])} files, {errors.decode(errors='replace')[:300]}")
        print(f"full export to {form}: {spans[form]:.2f} s")

    cut_short = leftovers = undecodable = orphans = 0
    for run_index in range(args.kills):
        form = FORMATS[run_index % len(FORMATS)]
        out = os.path.join(work, f"kill-{form}")
        if (run_index // len(FORMATS)) % 2 == 0:
            shutil.rmtree(out, ignore_errors=True)  # a fresh folder
        elif not os.path.isdir(out):
            shutil.copytree(os.path.join(work, f"full-{form}"), out)
        delay = rng.uniform(0.0, spans[form])
        run = export_all(args.cli, root, out, form)
        time.sleep(delay)
        run.send_signal(signal.SIGKILL)
        run.communicate()
        killed = run.returncode == -signal.SIGKILL
        cut_short += killed
        # Every process it started ends (and is reaped here) before the
        # folder is looked at.
        left = reap_all(5)
        orphans += left
        check(not left, f"run {run_index} ({form}): {left} processes outlived the kill")

        present = listing(out) if os.path.isdir(out) else set()
        extra = sorted(present - expected[form])
        leftovers += len(extra)
        check(not extra, f"run {run_index} ({form}, killed after {delay:.3f} s): left {extra}")
        for name in sorted(present & expected[form]):
            why = decodes(os.path.join(out, name), form)
            undecodable += why is not None
            check(why is None, f"run {run_index} ({form}, {delay:.3f} s): {name}: {why}")

    print(f"{args.kills} runs, {cut_short} killed while running, {leftovers} leftover names, "
          f"{undecodable} files that do not decode, {orphans} processes left")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
