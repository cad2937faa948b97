"""What the end-to-end window tests share: failing with a message (after
whatever a test asked to keep, such as its last screenshot), waiting for a
condition with a deadline, and the layout processes below the window."""

import os
import sys
import time

# Called with no argument before a failure ends the test.
ON_FAILURE = []


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    for keep in ON_FAILURE:
        keep()
    sys.exit(1)


def wait_for(what, probe, timeout=15.0, every=0.1):
    """probe()'s first true result, polled until `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > end:
            fail(f"timed out waiting for {what}")
        time.sleep(every)


def layout_processes(app_pid):
    """(pid, parent pid) of every process below the window that runs
    dendrix-layout: the warm workers and the processes of their jobs."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                program = cmdline.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        table[int(entry)] = (int(fields[1]), program)
    below, found = {app_pid}, []
    changed = True
    while changed:
        changed = False
        for pid, (ppid, program) in table.items():
            if ppid in below and pid not in below:
                below.add(pid)
                changed = True
                if os.path.basename(program) == "dendrix-layout":
                    found.append((pid, ppid))
    return found


def _cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except (OSError, IndexError, ValueError):
        return None


def busy_job_processes(app_pid, seconds=0.3):
    """The layout job processes below the window (children of its workers)
    that use the processor over `seconds`: a layout under way. A job process
    that waits for its next graph between jobs uses none."""
    jobs = [pid for pid, ppid in layout_processes(app_pid) if ppid != app_pid]
    before = {pid: _cpu_ticks(pid) for pid in jobs}
    time.sleep(seconds)
    return [pid for pid in jobs
            if before[pid] is not None and (_cpu_ticks(pid) or 0) > before[pid]]
