#!/usr/bin/env python3
"""PDF exports beside Graphviz's own: time and file size of
"dendrix-cli export --format pdf" and "dot -Tpdf" for the demo graphs.

  pdf_export_bench.py [DENDRIX_CLI] [--runs N]

DENDRIX_CLI defaults to build/release/cli/dendrix-cli of this checkout (else
build/debug). For each demo graph (scripts/demo, the draft that cannot be
drawn left out), runs both N times (default 5), interleaved, and prints the
median wall time of each, their ratio (dendrix-cli over dot), and the file
sizes and their ratio. dendrix-cli's time includes its whole run: reading
the backup, starting the layout worker, the layout and the PDF. A PNG export
by dendrix-cli is timed too, as the cost of a run without the PDF. Asserts
nothing.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))
DEMO = os.path.join(CHECKOUT, "scripts", "demo")
MAKE_BACKUP = os.path.join(CHECKOUT, "scripts", "make_backup.py")
DRAFT = "Garden ideas (draft)"


def default_cli():
    for build in ("release", "debug"):
        path = os.path.join(CHECKOUT, "build", build, "cli", "dendrix-cli")
        if os.access(path, os.X_OK):
            return path
    sys.exit("no dendrix-cli built; give its path")


def timed(command, **keys):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, **keys)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli", nargs="?", default=None)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli or default_cli())
    names = sorted(n[:-3] for n in os.listdir(DEMO) if n.endswith(".gv") and n[:-3] != DRAFT)
    with tempfile.TemporaryDirectory() as work:
        entries = [{"path": f"Documents/Graphs/{n}.gv",
                    "contents_file": os.path.join(DEMO, n + ".gv")} for n in names]
        spec = os.path.join(work, "spec.json")
        with open(spec, "w") as f:
            json.dump({"devices": [{"folder": "phone", "display_name": "Phone",
                                    "entries": entries}]}, f)
        root = os.path.join(work, "backups")
        subprocess.run([sys.executable, MAKE_BACKUP, root, "--spec", spec], check=True)
        print(f"{'graph':32} {'ours pdf s':>10} {'dot pdf s':>10} {'ratio':>6} "
              f"{'ours png s':>10} {'ours KiB':>9} {'dot KiB':>8} {'ratio':>6}")
        for name in names:
            ours, dots, pngs = [], [], []
            out, dot_out, png = (os.path.join(work, f) for f in ("o.pdf", "d.pdf", "o.png"))
            export = [cli, "export", "--root", root, "--device", "phone", "--graph", name, "-o"]
            for _ in range(args.runs):
                ours.append(timed(export + [out, "--format", "pdf"]))
                dots.append(timed(["dot", "-Tpdf", "-o", dot_out, os.path.join(DEMO, name + ".gv")]))
                pngs.append(timed(export + [png, "--format", "png"]))
            a, b, c = (statistics.median(t) for t in (ours, dots, pngs))
            sa, sb = os.path.getsize(out) / 1024, os.path.getsize(dot_out) / 1024
            print(f"{name[:32]:32} {a:10.3f} {b:10.3f} {a / b:6.2f} {c:10.3f} "
                  f"{sa:9.1f} {sb:8.1f} {sa / sb:6.2f}")


if __name__ == "__main__":
    main()
