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


def descendants(pid):
    """The process ids below `pid`, from /proc's parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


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
        workers = descendants(run.pid)
        run.send_signal(signal.SIGKILL)
        run.communicate()
        killed = run.returncode == -signal.SIGKILL
        cut_short += killed

        present = listing(out) if os.path.isdir(out) else set()
        extra = sorted(present - expected[form])
        leftovers += len(extra)
        check(not extra, f"run {run_index} ({form}, killed after {delay:.3f} s): left {extra}")
        for name in sorted(present & expected[form]):
            why = decodes(os.path.join(out, name), form)
            undecodable += why is not None
            check(why is None, f"run {run_index} ({form}, {delay:.3f} s): {name}: {why}")
        deadline = time.monotonic() + 5
        while any(alive(p) for p in workers) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = [p for p in workers if alive(p)]
        orphans += len(left)
        check(not left, f"run {run_index} ({form}): processes {left} outlived the kill")

    print(f"{args.kills} runs, {cut_short} killed while running, {leftovers} leftover names, "
          f"{undecodable} files that do not decode, {orphans} processes left")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
