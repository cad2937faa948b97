#!/usr/bin/env python3
"""dendrix-cli export-all --format png beside one "dot -Tpng -O" over the same graphs.

Two sets of generated graphs, each written as a backup (scripts/make_backup.py)
and as plain DOT files for dot:

  medium  4 devices x 40 graphs of 5-30 nodes (call trees, state machines,
          clusters, records, networks)
  small   5 devices x 400 graphs of 2-6 nodes, of the same kinds

Contenders, run interleaved (each round in a rotated order) after one
unmeasured run each:

  export-all                  the default number of jobs
  export-all, fresh process   the same with DENDRIX_LAYOUT_JOBS_PER_PROCESS=1:
                              every graph in a job process forked for it
  dot -Tpng -O                one dot process over all the files

For each: the median wall time and processor time (user + system of the
program and every process it waited for), and their ratios to dot's; then
the PNG files' total size against dot's, and the median of the per-graph
size ratios. Asserts nothing; not run by ctest.

  export_bench.py --cli build/release/cli/dendrix-cli [--repeats 5] [medium] [small]
"""

import argparse
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MAKE_BACKUP = HERE.parent.parent / "scripts" / "make_backup.py"
BUNDLE = "org.example.arborist"
WORDS = ["parse", "load", "draw", "scan", "merge", "split", "sort", "index", "fetch",
         "store", "print", "check", "build", "close", "open", "write", "queue", "reply"]


def graph_text(index, low, high):
    """A graph of one of five kinds an app would keep, `low`-`high` nodes."""
    rnd = random.Random(index * 7919 + 17)
    pick = rnd.randint
    word = lambda: rnd.choice(WORDS)
    nodes = pick(low, high)
    extra = nodes // 3
    kind = index % 5
    out = []
    if kind == 0:
        out.append(f'digraph calls{index} {{\n  node [shape=box, fontname="Helvetica"];\n')
        out += [f'  f{n} [label="{word()}_{n}()"];\n' for n in range(nodes)]
        out += [f"  f{pick(0, n - 1)} -> f{n};\n" for n in range(1, nodes)]
        for _ in range(extra):
            a = pick(0, nodes - 2)
            out.append(f"  f{a} -> f{pick(a + 1, nodes - 1)} [style=dashed];\n")
    elif kind == 1:
        out.append(f"digraph states{index} {{\n  rankdir=LR;\n"
                   f"  node [shape=doublecircle]; s0; s{nodes - 1};\n  node [shape=circle];\n")
        out += [f'  s{n} -> s{n + 1} [label="{word()}"];\n' for n in range(nodes - 1)]
        out += [f'  s{pick(0, nodes - 1)} -> s{pick(0, nodes - 1)} [label="{word()}"];\n'
                for _ in range(extra)]
    elif kind == 2:
        clusters = min(pick(2, 3), nodes)
        out.append(f"digraph parts{index} {{\n  node [style=filled, fillcolor=white];\n")
        for k in range(clusters):
            out.append(f'  subgraph cluster_{k} {{\n    label="{word()} {k}";\n'
                       "    style=filled;\n    color=lightgrey;\n")
            out += [f'    p{n} [label="{word()}"];\n' for n in range(k, nodes, clusters)]
            out += [f"    p{n - clusters} -> p{n};\n" for n in range(k + clusters, nodes, clusters)]
            out.append("  }\n")
        out += [f"  p{pick(0, nodes - 1)} -> p{pick(0, nodes - 1)};\n" for _ in range(extra)]
    elif kind == 3:
        out.append(f"digraph records{index} {{\n  rankdir=LR;\n  node [shape=record];\n")
        out += [f'  r{n} [label="<f0> {word()}|<f1> {n}|<f2> {word()}"];\n' for n in range(nodes)]
        out += [f"  r{pick(0, n - 1)}:f2 -> r{n}:f0;\n" for n in range(1, nodes)]
    else:
        out.append(f"graph net{index} {{\n  node [shape=ellipse, color=navy];\n")
        out += [f'  h{n} [label="host{n}"];\n' for n in range(nodes)]
        out += [f'  h{pick(0, n - 1)} -- h{n} [label="{pick(1, 99)}"];\n' for n in range(1, nodes)]
        out += [f"  h{pick(0, nodes - 1)} -- h{pick(0, nodes - 1)};\n" for _ in range(extra)]
    out.append("}\n")
    return "".join(out)


def make_set(folder, devices, graphs, low, high):
    """The backup at folder/root and the same texts as folder/dot/NAME.gv."""
    dot_folder = folder / "dot"
    dot_folder.mkdir(parents=True)
    spec = {"bundle": BUNDLE, "devices": []}
    files = []
    for d in range(devices):
        entries = []
        for g in range(graphs):
            name = f"Graph{d:02d}-{g:03d}"
            text = graph_text(d * graphs + g, low, high)
            entries.append({"entry": name, "path": f"Documents/Graphs/{name}.gv",
                            "record": "mdbackup" if g % 2 else "mdinfo", "contents": text})
            path = dot_folder / f"{name}.gv"
            path.write_text(text)
            files.append(path)
        spec["devices"].append({"folder": f"device{d:02d}", "display_name": f"Phone {d}",
                                "entries": entries})
    subprocess.run([sys.executable, str(MAKE_BACKUP), str(folder / "root"), "--spec", "-"],
                   input=json.dumps(spec).encode(), check=True)
    return files


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def run_case(name, folder, cli, dot, repeats, devices, graphs, low, high):
    files = make_set(folder, devices, graphs, low, high)
    out = folder / "out"
    fresh_env = dict(os.environ, DENDRIX_LAYOUT_JOBS_PER_PROCESS="1")

    def export_all(env=None):
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run([cli, "export-all", "--format", "png", "--root", str(folder / "root"),
                        "-o", str(out)], check=True, env=env, stderr=subprocess.DEVNULL)

    def dot_all():
        for f in files:
            Path(str(f) + ".png").unlink(missing_ok=True)
        subprocess.run([dot, "-Tpng", "-O"] + [str(f) for f in files], check=True)

    contenders = [("export-all", lambda: export_all()),
                  ("export-all, fresh process", lambda: export_all(fresh_env)),
                  ("dot -Tpng -O", dot_all)]
    for _, run in contenders:
        run()
    walls = {n: [] for n, _ in contenders}
    cpus = {n: [] for n, _ in contenders}
    before = load_average()
    for r in range(repeats):
        for i in range(len(contenders)):
            n, run = contenders[(i + r) % len(contenders)]
            cpu0, t0 = children_cpu(), time.perf_counter()
            run()
            walls[n].append(time.perf_counter() - t0)
            cpus[n].append(children_cpu() - cpu0)
    after = load_average()

    # The last export-all run was the default one or the fresh one: the
    # pictures are the same, so either's files serve for the sizes.
    ours = {p.stem: p.stat().st_size for p in out.rglob("*.png")}
    theirs = {f.stem: Path(str(f) + ".png").stat().st_size for f in files}
    common = sorted(set(ours) & set(theirs))
    print(f"\n{name}: export-all --format png over {devices} devices x {graphs} graphs of "
          f"{low}-{high} nodes beside one dot -Tpng -O over the same {len(files)} files; "
          f"{repeats} interleaved runs, {os.cpu_count()} processors; "
          f"load average {before} before, {after} after")
    dot_wall, dot_cpu = statistics.median(walls["dot -Tpng -O"]), statistics.median(
        cpus["dot -Tpng -O"])
    print(f"  {'':28s} {'wall s':>9s} {'ours/dot':>9s} {'cpu s':>9s} {'ours/dot':>9s}")
    for n, _ in contenders:
        wall, cpu = statistics.median(walls[n]), statistics.median(cpus[n])
        print(f"  {n:28s} {wall:9.3f} {wall / dot_wall:9.2f} {cpu:9.3f} {cpu / dot_cpu:9.2f}")
    if common:
        total_ours = sum(ours[s] for s in common)
        total_dot = sum(theirs[s] for s in common)
        per_graph = statistics.median(ours[s] / theirs[s] for s in common)
        print(f"  PNG bytes over {len(common)} graphs: ours {total_ours}, dot {total_dot}, "
              f"ratio {total_ours / total_dot:.2f}; median per graph {per_graph:.2f}")
    else:
        print("  no PNG files to compare")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the dendrix-cli program")
    parser.add_argument("--dot", default=shutil.which("dot") or "dot")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("cases", nargs="*", choices=["medium", "small"],
                        default=["medium", "small"])
    args = parser.parse_args()
    cases = {"medium": (4, 40, 5, 30), "small": (5, 400, 2, 6)}
    with tempfile.TemporaryDirectory(prefix="dendrix-export-bench-") as scratch:
        for name in args.cases:
            folder = Path(scratch) / name
            run_case(name, folder, args.cli, args.dot, args.repeats, *cases[name])


if __name__ == "__main__":
    main()
