#!/usr/bin/env python3
"""Writes the seed corpus of graph_record_fuzzer into record_corpus/.

The records are written by scripts/make_backup.py (Python's plistlib): each
kind the catalogue reads (".mdinfo" with "Path" in the nested "Metadata"
list, at the top, or both; ".mdbackup" with "Path" and "Data"), in binary
and XML form, with the nested list of the other form too. A few damaged
copies follow. A seed is one kind byte (0 ".mdinfo", 1 ".mdbackup") and the
record's bytes, as the fuzz target takes them. Run it again after changing
the generator; the output is the same every time.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
MAKE_BACKUP = HERE.parent.parent / "scripts" / "make_backup.py"
OUT = HERE / "record_corpus"
KIND_BYTE = {".mdinfo": b"\x00", ".mdbackup": b"\x01"}

ENTRIES = [
    {"entry": "info", "record": "mdinfo", "path": "Documents/Graphs/States.gv"},
    {"entry": "infotop", "record": "mdinfo-top", "path": "Documents/Graphs/Top.gv"},
    {"entry": "infoboth", "record": "mdinfo-both", "path": "Documents/Graphs/Both.gv",
     "top_path": "Library/Preferences/other.plist"},
    {"entry": "infonopath", "record": "mdinfo-nopath", "path": "Documents/Graphs/None.gv"},
    {"entry": "backup", "record": "mdbackup", "path": "Documents/Graphs/Backup.gv",
     "contents": "digraph B {\n  x -> y [label=\"\u00e9t\u00e9\"];\n}\n"},
    {"entry": "backupzero", "record": "mdbackup", "path": "Documents/Graphs/Zero.gv",
     "contents": "digraph Z { a -> b }\u0000trailing bytes after the zero"},
    {"entry": "notgraph", "record": "mdbackup", "path": "Documents/Notes/readme.txt",
     "contents": "not a graph"},
]


def damaged(seeds):
    """A few broken records next to the good ones."""
    out = {}
    info = seeds["info.binary.mdinfo"]
    out["damaged_truncated.binary.mdinfo"] = info[: len(info) // 2]
    # The trailer's offset-table offset pointing past the end.
    out["damaged_trailer.binary.mdbackup"] = (seeds["backup.binary.mdbackup"][:-8]
                                              + b"\x7f\xff\xff\xff\xff\xff\xff\xff")
    xml = seeds["backup.xml.mdbackup"]
    out["damaged_base64.xml.mdbackup"] = xml.replace(b"<data>", b"<data>!!", 1)
    out["damaged_unclosed.xml.mdinfo"] = seeds["info.xml.mdinfo"][:-20]
    # "Metadata" whose nested list is text rather than a property list.
    out["damaged_nested.xml.mdinfo"] = (
        b'<?xml version="1.0" encoding="UTF-8"?>\n'
        b'<plist version="1.0"><dict><key>Metadata</key><data>bm90IGEgbGlzdA==</data>'
        b"</dict></plist>\n")
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        spec = {"devices": [{"folder": form, "form": form, "entries": ENTRIES}
                            for form in ("binary", "xml", "mixed")]}
        subprocess.run([sys.executable, str(MAKE_BACKUP), tmp, "--spec", "-"],
                       input=json.dumps(spec).encode(), check=True)
        seeds = {}
        for form in ("binary", "xml", "mixed"):
            for record in sorted(pathlib.Path(tmp, form).iterdir()):
                data = record.read_bytes()
                # The mixed folder's ".mdbackup" records match one of the
                # other forms byte for byte.
                if record.suffix in KIND_BYTE and data not in seeds.values():
                    seeds[f"{record.stem}.{form}{record.suffix}"] = data
    seeds.update(damaged(seeds))
    OUT.mkdir(exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    for name, data in sorted(seeds.items()):
        (OUT / name).write_bytes(KIND_BYTE[pathlib.Path(name).suffix] + data)
    print(f"wrote {len(seeds)} seeds to {OUT}")


if __name__ == "__main__":
    main()
