#!/usr/bin/env python3
"""The catalogue listing of Manifest.db backups done with Python's sqlite3 and
plistlib: for each device folder (name order) its display name, whether the
backup is encrypted, and the companion app's graphs in row order, by the same
path rule. A peer for the benchmark, not used by the program.

  sqlite_peer.py ROOT BUNDLE            print one line per device and graph
  sqlite_peer.py ROOT BUNDLE --repeat N print the median seconds of N listings
"""

import os
import plistlib
import sqlite3
import statistics
import sys
import time
import urllib.parse


def graph_name(path):
    slash, dot = path.rfind("/"), path.rfind(".")
    if slash < 0 or dot < 0 or slash > dot:
        return None
    if path[:slash] != "Documents/Graphs" or path[dot:] != ".gv":
        return None
    return path[slash + 1:dot]


def read_plist(path):
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return None


def listing(root, bundle):
    lines = []
    domain = "AppDomain-" + bundle
    for name in sorted(os.listdir(root)):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder):
            continue
        info = read_plist(os.path.join(folder, "Info.plist"))
        if not isinstance(info, dict):
            continue
        manifest = read_plist(os.path.join(folder, "Manifest.plist")) or {}
        encrypted = bool(manifest.get("IsEncrypted", False))
        lines.append(("device", folder, info.get("Display Name", ""), encrypted))
        if encrypted:
            continue
        uri = "file:" + urllib.parse.quote(os.path.join(folder, "Manifest.db")) + "?mode=ro&immutable=1"
        try:
            db = sqlite3.connect(uri, uri=True)
            rows = db.execute("SELECT fileID, relativePath, flags FROM Files "
                              "WHERE domain = ? ORDER BY rowid", (domain,))
            for file_id, path, flags in rows:
                if flags != 1 or not isinstance(path, str) or not isinstance(file_id, str):
                    continue
                graph = graph_name(path)
                if graph is not None:
                    lines.append(("graph", os.path.join(folder, file_id[:2], file_id), graph))
            db.close()
        except sqlite3.Error:
            pass
    return lines


def main():
    root, bundle = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 4 and sys.argv[3] == "--repeat":
        times = []
        for _ in range(int(sys.argv[4])):
            start = time.perf_counter()
            count = len(listing(root, bundle))
            times.append(time.perf_counter() - start)
        print(f"{statistics.median(times):.6f} {count}")
        return
    for line in listing(root, bundle):
        print("\t".join(str(x) for x in line))


if __name__ == "__main__":
    main()
