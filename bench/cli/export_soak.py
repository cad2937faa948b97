#!/usr/bin/env python3
"""export-all over backups of growing size: does peak memory grow with the number of graphs?

  export_soak.py [DENDRIX_CLI] [--sizes 1000,10000] [--format svg] [--jobs N] [--keep DIR]

DENDRIX_CLI defaults to build/release/cli/dendrix-cli of this checkout (else
build/debug). For each size, writes a backup (make_backup.py, "records"
layout) of that many graphs in a fixed mix: per hundred, 93 ordinary graphs
(5 to 60 nodes), 1 large one (1,500 nodes), 2 that crash Graphviz 2.43, 2
whose text is corrupt, 2 whose record is a FIFO nobody writes. Runs
"dendrix-cli export-all" over it once and samples, every 20 ms, the peak
resident memory (VmHWM) of dendrix-cli and of every process below it (the
layout workers and their job processes). Prints per size: graphs, wall time,
files written, graphs named as failed, the peak of dendrix-cli and the
largest peak of any worker or job process, and then each peak's ratio to the
smallest size's (the aim: 10,000 graphs within 1.2 times 1,000). Asserts
nothing; a run whose counts are not those of the mix exits 1.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))
MAKE_BACKUP = os.path.join(CHECKOUT, "scripts", "make_backup.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
CRASHER = 'digraph{a[fillcolor="red;x",style=filled]}'
CORRUPT = "x <"


def ordinary(rng, index):
    nodes = rng.randrange(5, 60)
    edges = " ".join(f"n{rng.randrange(n)} -> n{n};" for n in range(1, nodes))
    return f"digraph g{index} {{ {edges} }}"


def large(rng, index):
    edges = " ".join(f"n{rng.randrange(max(0, n - 40), n)} -> n{n};" for n in range(1, 1500))
    return f"digraph big{index} {{ {edges} }}"


def make_backup(root, count, rng):
    """The backup, and how many graphs of each kind it holds."""
    entries, fifos, kinds = [], [], {"ok": 0, "crash": 0, "corrupt": 0, "fifo": 0}
    for i in range(count):
        slot = i % 100
        entry = {"entry": f"e{i}", "path": f"Documents/Graphs/Graph {i}.gv"}
        if slot == 0:
            entry["contents"], kind = large(rng, i), "ok"
        elif slot in (1, 2):
            entry["contents"], kind = CRASHER, "crash"
        elif slot in (3, 4):
            entry["contents"], kind = CORRUPT, "corrupt"
        elif slot in (5, 6):
            entry["contents"], kind = "", "fifo"
            fifos.append(f"e{i}")
        else:
            entry["contents"], kind = ordinary(rng, i), "ok"
        kinds[kind] += 1
        entries.append(entry)
    spec = {"devices": [{"folder": "phone", "display_name": "Phone", "layout": "records",
                         "entries": entries}]}
    subprocess.run([PYTHON, MAKE_BACKUP, root, "--spec", "-"], check=True,
                   input=json.dumps(spec).encode())
    for name in fifos:
        data = os.path.join(root, "phone", name + ".mddata")
        os.remove(data)
        os.mkfifo(data)
    return kinds


def high_water(pid):
    """VmHWM of a process in KiB, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children_of(pids):
    """Every process whose parent is among `pids`, from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent in pids:
            found.append(int(entry))
    return found


def soak(cli, root, out, form, jobs):
    command = [cli, "export-all", "--root", root, "--format", form, "-o", out]
    if jobs:
        command += ["--jobs", str(jobs)]
    started = time.monotonic()
    run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    cli_peak, worker_peak, seen = 0, 0, set()
    errors = []
    os.set_blocking(run.stderr.fileno(), False)
    while run.poll() is None:
        chunk = run.stderr.read()
        if chunk:
            errors.append(chunk)
        cli_peak = max(cli_peak, high_water(run.pid) or 0)
        below = children_of({run.pid})
        below += children_of(set(below))
        for pid in below:
            seen.add(pid)
            worker_peak = max(worker_peak, high_water(pid) or 0)
        time.sleep(0.02)
    rest = run.stderr.read()
    if rest:
        errors.append(rest)
    elapsed = time.monotonic() - started
    written = sum(len(files) for _, _, files in os.walk(out))
    failed = b"".join(errors).decode(errors="replace").count("\n")
    return elapsed, written, failed, cli_peak, worker_peak, len(seen), run.returncode


def main():
    parser = argparse.ArgumentParser()
    default_cli = os.path.join(CHECKOUT, "build", "release", "cli", "dendrix-cli")
    if not os.path.exists(default_cli):
        default_cli = os.path.join(CHECKOUT, "build", "debug", "cli", "dendrix-cli")
    parser.add_argument("cli", nargs="?", default=default_cli)
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--format", default="svg")
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    work = args.keep or tempfile.mkdtemp(prefix="dendrix-soak-")
    os.makedirs(work, exist_ok=True)
    rng = random.Random(28)

    print(f"{'graphs':>7} {'seconds':>8} {'written':>8} {'failed':>7} {'cli MiB':>8} "
          f"{'worker MiB':>10} {'processes':>9}")
    rows, bad = [], False
    for size in sizes:
        root = os.path.join(work, f"backup-{size}")
        out = os.path.join(work, f"out-{size}")
        shutil.rmtree(out, ignore_errors=True)
        kinds = make_backup(root, size, rng)
        elapsed, written, failed, cli_peak, worker_peak, processes, status = soak(
            args.cli, root, out, args.format, args.jobs)
        rows.append((size, cli_peak, worker_peak))
        print(f"{size:>7} {elapsed:>8.1f} {written:>8} {failed:>7} {cli_peak / 1024:>8.1f} "
              f"{worker_peak / 1024:>10.1f} {processes:>9}")
        expected_failures = kinds["crash"] + kinds["corrupt"] + kinds["fifo"]
        if written != kinds["ok"] or failed != expected_failures or status != 1:
            print(f"  expected {kinds['ok']} written and {expected_failures} failed "
                  f"(status 1), got status {status}")
            bad = True
    base = rows[0]
    for size, cli_peak, worker_peak in rows[1:]:
        print(f"{size} / {base[0]} graphs: dendrix-cli peak x{cli_peak / base[1]:.2f}, "
              f"worker peak x{worker_peak / base[2]:.2f}")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
