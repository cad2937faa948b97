#!/usr/bin/env python3
"""Hours of use in minutes: the real window, driven through its own keys,
over a backup with every kind of graph, while the backup keeps changing.

  window_soak.py [--dendrix PROGRAM] [--selections 2000] [--graphs 100]
                 [--seed 28] [--check] [--keep DIR]

Runs under an X server (DISPLAY; e.g. `xvfb-run -a -s "-screen 0 1280x800x24"
window_soak.py`). PROGRAM defaults to build/release/shell/dendrix of this
checkout, else build/debug. The backup (export_soak.py's mix, per hundred
graphs: 1 of 1,500 nodes, 2 that crash Graphviz, 2 whose text is corrupt,
2 whose record is a FIFO nobody writes, 2 whose layout takes many seconds,
91 ordinary ones) is the "Phone"; beside it a writer rewrites a "Tablet"
every few seconds, each time with other graphs, so that the window's watcher
refreshes the tree while it is used.

Each selection is the Down key in the tree: the next graph. Between them, at
random: zoom keys, Ctrl+F with a search typed and closed, and Escape;
Escape cancels every other slow or large graph's layout once it runs;
the keyboard goes back to the tree with Shift+Tab. The program's loop probe
(DENDRIX_LOOP_PROBE) says what the window did: a selection counts only once
the tree has said it changed; it also gives the longest stall of the event
loop (how much later than asked a 5 ms timer came back), which a driver
outside could only sample, and how long the UI thread waited in it for a
processor (/proc/thread-self/schedstat): "own ms" is the longest stall less
that wait, what the window itself spent computing or blocked, apart from a
machine busy with something else. Resident memory (VmRSS), descriptors (/proc/PID/fd)
and the layout processes below the window are read from /proc.

The first large graph is always drawn, so that the warm-up has held the
largest picture. At 100, 500, 1,000 and the last selection the same graph
(a corrupt one: no picture on show) is selected from the top of the tree,
running layouts are let end, and the window is measured (VmRSS, and of it
RssAnon and RssShmem);
the table gives those figures, the most workers and job processes seen
alive since the previous row, and the longest stall since it. Then File >
Exit, and the layout processes left. With --check (the CI form) it exits 1
when resident memory grew from selection 100 to the end by more than 10 MiB
scaled to the selections in between (the aim: 10 MiB over 2,000), when the
descriptors differ, when more workers or job processes than the pool holds
were alive, when any is left after the window closed, or when the window
did not close cleanly; the longest stall is reported, not checked.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(CHECKOUT, "shell", "tests"))
from e2e_support import layout_processes  # noqa: E402
from soak_support import Probe, TabletWriter, write_phone  # noqa: E402

TREE_CLASS = "Dendrix::CatalogueTreeWidget"
# The window keeps two idle workers (one a warm spare) and runs one job at a
# time for the graph on show; a worker's job process is its only child.
POOL_WORKERS = 3
AIM_GROWTH_MIB, AIM_SELECTIONS = 10.0, 2000
WAIT = 15.0
SETTLE_GRAPH = "Graph 3"  # corrupt in every hundred


class Soak:
    def __init__(self, args, app, pid, probe, kinds, env):
        self.args, self.app, self.probe, self.kinds, self.env = args, app, probe, kinds, env
        self.pid = pid  # the window's own process (below --under's, if any)
        self.rng = random.Random(args.seed)
        self.seen_pids = {}
        self.segment_workers = self.segment_jobs = 0
        self.counts = {"zoom": 0, "find": 0, "cancel": 0, "cancel of a running layout": 0,
                       "Escape after the layout ended": 0, "wraps": 0}
        self.selected_kinds = {}
        self.large_drawn = False
        self.slow_seen = 0

    def fail(self, message):
        raise SystemExit(f"FAIL: {message}")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=WAIT,
                       stdout=subprocess.DEVNULL)

    def alive(self):
        if self.app.poll() is not None:
            self.fail(f"the window ended with status {self.app.returncode}")

    def wait_for(self, what, probe, timeout=WAIT):
        end = time.monotonic() + timeout
        while True:
            self.probe.poll()
            result = probe()
            if result:
                return result
            self.alive()
            if time.monotonic() > end:
                self.fail(f"timed out waiting for {what}")
            time.sleep(0.01)

    def sample_processes(self):
        found = layout_processes(self.pid)
        workers = [pid for pid, ppid in found if ppid == self.pid]
        for pid, _ in found:
            self.seen_pids.setdefault(pid, 0)
        self.segment_workers = max(self.segment_workers, len(workers))
        self.segment_jobs = max(self.segment_jobs, len(found) - len(workers))
        return len(workers), len(found) - len(workers)

    def tree_has_keyboard(self):
        self.probe.poll()
        return not self.probe.focus or self.probe.focus[-1][1] == TREE_CLASS

    def give_tree_keyboard(self):
        for _ in range(6):
            if self.tree_has_keyboard():
                return
            seen = len(self.probe.focus)
            self.xdotool("key", "shift+Tab")
            self.wait_for("the keyboard to move", lambda: len(self.probe.focus) > seen)
        self.fail(f"Shift+Tab did not bring the keyboard back to the tree ({self.probe.focus[-1]})")

    def press_for_selection(self, key):
        """Sends `key`; the tree's new selection, or None when it stayed. A
        refresh clears the selection and selects the same graph again: that
        is no new selection."""
        self.probe.poll()
        seen = len(self.probe.selections)
        before = self.probe.selections[-1][1] if seen else None
        self.xdotool("key", key)
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            self.probe.poll()
            new = [text for _, text in self.probe.selections[seen:] if text and text != before]
            if new:
                return new[-1]  # a key sent earlier may have been handled late
            time.sleep(0.005)
        self.alive()
        return None

    def graph_number(self, text):
        name = text[:-3] if text.endswith(".gv") else text
        if name.startswith("Graph ") and name[6:].isdigit():
            return int(name[6:])
        return None

    def select_next_graph(self):
        """Down to the next graph; past the phone's last one (the tablet,
        which is not selected: a device never is), back to its first."""
        self.give_tree_keyboard()
        text = self.press_for_selection("Down")
        if text is not None and self.graph_number(text) is not None:
            return self.graph_number(text)
        self.counts["wraps"] += 1
        for _ in range(3):
            number = self.first_graph()
            if number is not None:
                return number
        self.fail("Home, + and Down did not reach the phone's first graph")

    def first_graph(self):
        """Home (the phone, the tree's first item), + (opens it; nothing
        when open), Down: the number of the graph selected, or None."""
        self.xdotool("key", "Home", "plus")
        text = self.press_for_selection("Down")
        return self.graph_number(text) if text is not None else None

    def select_from_top(self, name):
        """Down from the top of the phone to the graph `name`."""
        self.give_tree_keyboard()
        self.xdotool("key", "Home", "plus")
        for _ in range(10):
            self.press_for_selection("Down")
            if self.probe.selections[-1][1] == name:
                return
        self.fail(f"Down from the top did not reach {name}")

    def busy_layout(self, seconds=0.3):
        """The job processes below the window that used the processor over
        `seconds`: a layout under way."""
        def ticks(pid):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                return None
        jobs = [pid for pid, ppid in layout_processes(self.pid) if ppid != self.pid]
        before = {pid: ticks(pid) for pid in jobs}
        time.sleep(seconds)
        return [pid for pid in jobs
                if before[pid] is not None and (ticks(pid) or 0) > before[pid]]

    def cancel_running_layout(self):
        """Escape once the graph's layout runs; whether its job process then
        went (a cancel ends the process that lays out)."""
        time.sleep(self.rng.uniform(0.05, 0.4))
        end = time.monotonic() + 3
        running = self.busy_layout(0.1)
        while not running and time.monotonic() < end:
            running = self.busy_layout(0.1)
        self.xdotool("key", "Escape")
        self.counts["cancel"] += 1
        if not running:
            return
        # A cancelled layout's process is ended. One that was busy for
        # another reason (its layout just done, its picture on its way)
        # stays, and waits for its next graph without using the processor.
        end = time.monotonic() + 5
        while any(start_time(pid) is not None for pid in running):
            if time.monotonic() > end:
                if self.busy_layout(0.5):
                    self.fail(f"Escape left the layout process {running} running")
                self.counts["Escape after the layout ended"] += 1
                return
            time.sleep(0.02)
        self.counts["cancel of a running layout"] += 1

    def after_selection(self, kind):
        r = self.rng.random()
        # The warm-up draws the largest picture once: the window's memory is
        # measured after it has held one. Of the other slow or large graphs
        # every other one is cancelled; the rest run until drawn or until
        # the next selection replaces them.
        warm_up = kind == "large" and not self.large_drawn
        self.large_drawn |= warm_up
        if kind in ("slow", "large") and not warm_up:
            self.slow_seen += 1
            if self.slow_seen % 2:
                self.cancel_running_layout()
                return
        if kind == "large":
            # Drawn: the picture of 1,500 nodes reaches the view once its
            # layout, which may not have begun yet, has run.
            end = time.monotonic() + 10
            while not self.busy_layout(0.1) and time.monotonic() < end:
                self.alive()
            end = time.monotonic() + 20
            while self.busy_layout() and time.monotonic() < end:
                self.alive()
            time.sleep(0.5)
        elif kind == "slow":
            time.sleep(self.rng.uniform(0.5, 2.0))  # the next selection supersedes it
        elif r < 0.03:
            time.sleep(self.rng.uniform(0.0, 0.2))
            self.xdotool("key", "Escape")
            self.counts["cancel"] += 1
        elif r < 0.18:
            keys = [self.rng.choice(["ctrl+plus", "ctrl+minus", "ctrl+0", "ctrl+9"])
                    for _ in range(self.rng.randrange(1, 4))]
            self.xdotool("key", "--delay", "30", *keys)
            self.counts["zoom"] += 1
        elif r < 0.22 and kind == "ordinary":
            # Find opens over a picture or during its layout.
            self.xdotool("key", "ctrl+f")
            self.wait_for("the find bar's field", lambda: self.probe.focus and
                          self.probe.focus[-1][1] != TREE_CLASS, timeout=5)
            self.xdotool("type", "--delay", "20", f"n{self.rng.randrange(40)}")
            time.sleep(0.05)
            self.xdotool("key", "Escape", "Escape")  # a layout first, then the bar
            self.counts["find"] += 1
        time.sleep(self.rng.uniform(0.0, self.args.dwell))

    def settle_and_measure(self):
        """The same graph selected each time (one whose text is corrupt: no
        picture on show), layouts ended: the window's figures."""
        self.select_from_top(SETTLE_GRAPH)
        end = time.monotonic() + 30
        while self.busy_layout() and time.monotonic() < end:
            self.alive()
        time.sleep(1.0)
        workers, jobs = self.sample_processes()
        pid = self.pid
        with open(f"/proc/{pid}/status") as f:
            status = {k: v.split() for k, v in (line.split(":", 1) for line in f)}
        rss = int(status["VmRSS"][0])
        # Of which the heap and other anonymous memory; the rest is pages of
        # mapped files (libraries, fonts) and shared memory with the X server.
        anon = int(status["RssAnon"][0])
        shmem = int(status["RssShmem"][0])
        fds = os.listdir(f"/proc/{pid}/fd")
        targets = {}
        for fd in fds:
            try:
                targets[fd] = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                pass
        return {"rss": rss, "anon": anon, "shmem": shmem, "fds": len(fds), "fd_targets": targets, "workers": workers,
                "jobs": jobs}

    def run(self, checkpoints):
        rows = []
        started = time.monotonic()
        done = 0
        # There is no window manager to give the window the keyboard: the
        # soak gives it, and leaves the pointer over it.
        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.pid)], env=self.env, capture_output=True,
                                   text=True, timeout=WAIT).stdout.split()
            return found[0] if found else None
        wid = self.wait_for("the window", window, timeout=60)
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("mousemove", "--window", wid, "100", "100")
        # The phone in the tree: the first reading is over.
        end = time.monotonic() + 60
        number = None
        while number is None:
            if time.monotonic() > end:
                self.fail("the phone's graphs never came into the tree")
            number = self.first_graph()
        since = time.monotonic()  # the start's own stalls are the start-up's
        while True:
            kind = self.kinds.get(number, "ordinary")
            self.selected_kinds[kind] = self.selected_kinds.get(kind, 0) + 1
            done += 1
            self.sample_processes()
            if done in checkpoints:
                until = time.monotonic()
                row = self.settle_and_measure()
                row.update(selections=done, stall=self.probe.longest_stall(since, until),
                           own_stall=self.probe.longest_stall(since, until, own=True),
                           max_workers=self.segment_workers, max_jobs=self.segment_jobs,
                           refreshes=len(self.probe.refreshes),
                           seconds=time.monotonic() - started)
                rows.append(row)
                print_row(row)
                self.segment_workers = self.segment_jobs = 0
                since = time.monotonic()
            else:
                self.after_selection(kind)
            if done == self.args.selections:
                return rows
            number = self.select_next_graph()

    def close(self):
        """File > Exit; the exit status and the layout processes left."""
        for pid in list(self.seen_pids):
            self.seen_pids[pid] = start_time(pid)
        self.xdotool("key", "alt+f")
        time.sleep(0.3)
        self.xdotool("key", "x")
        try:
            status = self.app.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.fail("the window did not close after File > Exit")
        end = time.monotonic() + 5
        while True:
            left = [pid for pid, since in self.seen_pids.items()
                    if since is not None and start_time(pid) == since]
            if not left or time.monotonic() > end:
                return status, left
            time.sleep(0.1)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def program_pid(app, program):
    """The process below `app` (itself, or a descendant) that runs
    `program`."""
    program = os.path.realpath(program)
    end = time.monotonic() + 30
    while time.monotonic() < end:
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{entry}/exe") != program:
                    continue
            except OSError:
                continue
            pid = int(entry)
            while pid > 1 and pid != app.pid:
                pid = parent_of(pid)
            if pid == app.pid:
                return int(entry)
        time.sleep(0.1)
    sys.exit(f"no {program} below the command given with --under")


def start_time(pid):
    """A process's start time, which tells it from a later one given the
    same number; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def print_header():
    print(f"{'selections':>10} {'RSS MiB':>8} {'anon MiB':>8} {'shm MiB':>7} {'fds':>4} "
          f"{'workers':>7} {'jobs':>4} {'max workers':>11} {'max jobs':>8} {'stall ms':>8} "
          f"{'own ms':>7} {'refreshes':>9} {'seconds':>7}", flush=True)


def print_row(row):
    print(f"{row['selections']:>10} {row['rss'] / 1024:>8.1f} {row['anon'] / 1024:>8.1f} "
          f"{row['shmem'] / 1024:>7.1f} {row['fds']:>4} {row['workers']:>7} {row['jobs']:>4} "
          f"{row['max_workers']:>11} {row['max_jobs']:>8} {row['stall']:>8.1f} "
          f"{row['own_stall']:>7.1f} {row['refreshes']:>9} {row['seconds']:>7.0f}", flush=True)


def judge(rows, status, left, selections):
    """The CI form's checks: what went wrong, as sentences."""
    first, last = rows[0], rows[-1]
    problems = []
    bound = AIM_GROWTH_MIB * (last["selections"] - first["selections"]) / (
        AIM_SELECTIONS - first["selections"])
    growth = (last["rss"] - first["rss"]) / 1024
    if growth > bound:
        problems.append(f"resident memory grew {growth:.1f} MiB from selection "
                        f"{first['selections']} to {last['selections']} (bound {bound:.2f} MiB)")
    if last["fds"] != first["fds"]:
        before, after = set(first["fd_targets"].items()), set(last["fd_targets"].items())
        problems.append(f"{first['fds']} descriptors after warm-up, {last['fds']} at the end "
                        f"(gone {sorted(before - after)}, new {sorted(after - before)})")
    workers = max(r["max_workers"] for r in rows)
    jobs = max(r["max_jobs"] for r in rows)
    if workers > POOL_WORKERS or jobs > POOL_WORKERS:
        problems.append(f"{workers} workers and {jobs} job processes alive at once "
                        f"(the pool holds {POOL_WORKERS})")
    if left:
        problems.append(f"layout processes {left} left after the window closed")
    if status != 0:
        problems.append(f"exit status {status} after File > Exit")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default = os.path.join(CHECKOUT, "build", "release", "shell", "dendrix")
    if not os.path.exists(default):
        default = os.path.join(CHECKOUT, "build", "debug", "shell", "dendrix")
    parser.add_argument("--dendrix", default=default)
    parser.add_argument("--selections", type=int, default=2000)
    parser.add_argument("--graphs", type=int, default=100)
    parser.add_argument("--seed", type=int, default=28)
    parser.add_argument("--refresh-every", type=float, default=3.0,
                        help="seconds between the tablet's rewrites (on average)")
    parser.add_argument("--dwell", type=float, default=0.15,
                        help="longest pause after a selection, in seconds")
    parser.add_argument("--rows", default="100,500,1000",
                        help="the selections measured before the last")
    parser.add_argument("--check", action="store_true", help="exit 1 past the bounds")
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--under", help="a command the program runs under, e.g. "
                        "\"heaptrack -o FILE\" (its figures are then the program's own)")
    args = parser.parse_args()
    if args.selections <= 100:
        parser.error("--selections must be more than 100 (the warm-up)")
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run this under xvfb-run -a")
    if shutil.which("xdotool") is None:
        sys.exit("xdotool is not installed (scripts/install-deps.sh test installs it)")
    rows = [int(c) for c in args.rows.split(",")]
    if rows[0] != 100:
        parser.error("--rows must start with 100 (the warm-up)")
    checkpoints = [c for c in rows if c < args.selections] + [args.selections]

    work = args.keep or tempfile.mkdtemp(prefix="dendrix-window-soak-")
    os.makedirs(work, exist_ok=True)
    root = os.path.join(work, "backups")
    # A kept folder's FIFOs would block the writer of the new backup.
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    kinds = write_phone(root, args.graphs, random.Random(args.seed))
    writer = TabletWriter(root, args.refresh_every, args.seed + 1)
    writer.write()
    probe_path = os.path.join(work, "probe.log")
    if os.path.exists(probe_path):
        os.remove(probe_path)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=work,
               DENDRIX_LOOP_PROBE=probe_path)
    os.chmod(work, 0o700)
    env.pop("QT_QPA_PLATFORM", None)
    print(f"{args.dendrix}: {args.selections} selections over {args.graphs} graphs, "
          f"the tablet rewritten every {args.refresh_every:g} s or so", flush=True)
    under = args.under.split() if args.under else []
    app = subprocess.Popen([*under, args.dendrix, "--root", root], env=env)
    soak = Soak(args, app, program_pid(app, args.dendrix) if under else app.pid,
                Probe(probe_path), kinds, env)
    problems = []
    try:
        writer.start()
        print_header()
        rows = soak.run(set(checkpoints))
        writer.stop.set()
        status, left = soak.close()
        print(f"after the window closed: exit status {status}, "
              f"{len(left)} of {len(soak.seen_pids)} layout processes seen still alive")
        print("selected:", ", ".join(f"{n} {k}" for k, n in sorted(soak.selected_kinds.items())),
              "|", ", ".join(f"{k}: {n}" for k, n in soak.counts.items()),
              f"| tablet rewritten {writer.writes} times")
        first, last = rows[0], rows[-1]
        print(f"resident memory {first['rss'] / 1024:.1f} MiB at selection {first['selections']}, "
              f"{last['rss'] / 1024:.1f} MiB at {last['selections']}: "
              f"{(last['rss'] - first['rss']) / 1024:+.1f} MiB (aim under "
              f"{AIM_GROWTH_MIB:g} MiB over {AIM_SELECTIONS}); longest stall "
              f"{max(r['stall'] for r in rows):.1f} ms, less its waits for a processor "
              f"{max(r['own_stall'] for r in rows):.1f} ms (aim 100 ms: "
              f"x{max(r['stall'] for r in rows) / 100:.2f}, "
              f"x{max(r['own_stall'] for r in rows) / 100:.2f})")
        if writer.error:
            problems.append(f"the tablet's writer failed: {writer.error}")
        if not soak.probe.refreshes:
            problems.append("the window never refreshed while it was used")
        if args.check:
            problems += judge(rows, status, left, args.selections)
    finally:
        writer.stop.set()
        if app.poll() is None:
            app.kill()
            app.wait()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAIL:", problem, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
