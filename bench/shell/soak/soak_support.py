"""What the window's soak drives and reads besides the window: the backup
it generates (export_soak.py's mix and graphs slow to lay out), the writer
that keeps rewriting a second device, and the program's loop probe file."""

import json
import os
import random
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(CHECKOUT, "bench", "cli"))
from export_soak import CORRUPT, CRASHER, large, ordinary  # noqa: E402

MAKE_BACKUP = os.path.join(CHECKOUT, "scripts", "make_backup.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def slow(rng, index):
    """A graph whose "dot" layout takes many seconds: 300 nodes, 600 random
    edges."""
    edges = " ".join(f"n{i} -> n{rng.randrange(300)};" for i in range(300) for _ in range(2))
    return f"digraph slow{index} {{ {edges} }}"


def phone_entries(count, rng):
    """The phone's entries, the kind of each graph by its number, and the
    entries whose record is to become a FIFO."""
    entries, kinds, fifos = [], {}, []
    for i in range(count):
        slot, entry = i % 100, {"entry": f"e{i}", "path": f"Documents/Graphs/Graph {i}.gv"}
        if slot == 0:
            entry["contents"], kinds[i] = large(rng, i), "large"
        elif slot in (1, 2):
            entry["contents"], kinds[i] = CRASHER, "crash"
        elif slot in (3, 4):
            entry["contents"], kinds[i] = CORRUPT, "corrupt"
        elif slot in (5, 6):
            entry["contents"], kinds[i] = "", "fifo"
            fifos.append(f"e{i}")
        elif slot in (7, 8):
            entry["contents"], kinds[i] = slow(rng, i), "slow"
        else:
            entry["contents"], kinds[i] = ordinary(rng, i), "ordinary"
        entries.append(entry)
    return entries, kinds, fifos


def write_devices(root, devices):
    subprocess.run([PYTHON, MAKE_BACKUP, root, "--spec", "-"], check=True,
                   input=json.dumps({"devices": devices}).encode())


def write_phone(root, count, rng):
    entries, kinds, fifos = phone_entries(count, rng)
    write_devices(root, [{"folder": "phone", "display_name": "Phone", "entries": entries}])
    for name in fifos:
        data = os.path.join(root, "phone", name + ".mddata")
        os.remove(data)
        os.mkfifo(data)
    return kinds


class TabletWriter(threading.Thread):
    """Rewrites the tablet every `every` seconds (give or take a third),
    each time with 3 to 6 other graphs, as a phone backing up would."""

    def __init__(self, root, every, seed):
        super().__init__(daemon=True)
        self.root, self.every, self.rng = root, every, random.Random(seed)
        self.stop = threading.Event()
        self.writes = 0
        self.error = None

    def write(self):
        entries = [{"entry": f"t{i}", "path": f"Documents/Graphs/Tablet {i}.gv",
                    "contents": ordinary(self.rng, self.writes * 10 + i)}
                   for i in range(3 + self.writes % 4)]
        write_devices(self.root, [{"folder": "tablet", "display_name": "Tablet",
                                   "entries": entries}])
        self.writes += 1

    def run(self):
        try:
            while not self.stop.wait(self.every * self.rng.uniform(0.67, 1.33)):
                self.write()
        except (OSError, subprocess.CalledProcessError) as error:
            self.error = error


class Probe:
    """What the program's loop probe has written so far."""

    def __init__(self, path):
        self.path, self.offset, self.rest = path, 0, ""
        self.stalls, self.selections, self.focus, self.refreshes = [], [], [], []

    def poll(self):
        try:
            with open(self.path) as f:
                f.seek(self.offset)
                text = f.read()
                self.offset = f.tell()
        except FileNotFoundError:
            return
        lines = (self.rest + text).split("\n")
        self.rest = lines.pop()
        for line in lines:
            what, when, detail = (line.split(" ", 2) + [""])[:3]
            when = float(when)
            if what == "stall":
                late, used, waited = (detail.split() + ["nan", "nan"])[:3]
                self.stalls.append((when, float(late), float(used), float(waited)))
            elif what == "selected":
                self.selections.append((when, detail))
            elif what == "focus":
                self.focus.append((when, detail))
            elif what == "refreshed":
                self.refreshes.append(when)

    def longest_stall(self, since, until, own=False):
        """The longest stall between two times; with `own`, less the time the
        UI thread waited for a processor in it (the machine running
        something else): what the window itself spent computing or blocked."""
        return max((ms - (waited if own and waited == waited else 0)
                    for when, ms, used, waited in self.stalls if since <= when <= until),
                   default=0.0)
