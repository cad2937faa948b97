#!/usr/bin/env python3
"""Writes device backup folders of the old per-file kind for tests and benchmarks.

Every property list is written by Python's plistlib, so the catalogue reads
documents made by a writer independent of ours. Two ways to drive it:

  make_backup.py OUT --spec FILE.json      (FILE "-" reads standard input)
  make_backup.py OUT --devices 10 --graphs 200 --others 0 --form binary

The JSON spec is {"bundle": ID, "devices": [DEVICE, ...], "files": {NAME: TEXT}},
the files being plain files in OUT itself:

  DEVICE  {"folder": NAME,                   device folder below OUT
           "display_name": TEXT,             omitted: Info.plist has no key
           "info": "plist"|"missing"|"garbage",           default "plist"
           "manifest": "plist"|"missing"|"garbage"|"no-applications"|"no-bundle",
           "form": "binary"|"xml"|"mixed",   default "binary"
           "bundle": ID,                     overrides the top-level bundle
           "entries": [ENTRY, ...],          the companion app's "Files"
           "other_apps": {ID: [ENTRY, ...]}, other applications' files
           "extra_files": {NAME: TEXT}}      loose non-record files

  ENTRY   a string: an entry with no record files at all, or
          {"entry": NAME,                    omitted: a hash of the path
           "path": BACKED-UP PATH,
           "record": "mdinfo"|"mdinfo-top"|"mdinfo-both"|"mdinfo-nopath"
                     |"mdbackup"|"none"|"garbage-mdinfo", default "mdinfo"
           "top_path": PATH,                 the top-level "Path" of mdinfo-both
           "contents": TEXT,                 the graph text
           "mdinfo_as": "folder"|"dangling", replace the .mdinfo file
           "mdbackup_as": "folder"|"dangling"}
          or {"raw": VALUE}: a non-string element written into "Files" as is.

"mixed" alternates binary and XML from one document to the next, and writes
each nested list in the other form than its container. Existing files are
overwritten; nothing else below OUT is touched.
"""

import argparse
import hashlib
import json
import os
import plistlib
import sys

DEFAULT_BUNDLE = "org.example.arborist"
GRAPH_TEXT = "digraph G {\n  a -> b;\n  b -> c;\n}\n"


class Forms:
    """Hands out the form of each document written for one device."""

    def __init__(self, form):
        if form not in ("binary", "xml", "mixed"):
            raise SystemExit(f"unknown form {form!r}")
        self.form = form
        self.count = 0

    def next(self):
        if self.form == "mixed":
            self.count += 1
            return plistlib.FMT_BINARY if self.count % 2 else plistlib.FMT_XML
        return plistlib.FMT_BINARY if self.form == "binary" else plistlib.FMT_XML

    @staticmethod
    def other(fmt):
        return plistlib.FMT_XML if fmt == plistlib.FMT_BINARY else plistlib.FMT_BINARY


def dump(value, fmt):
    return plistlib.dumps(value, fmt=fmt, sort_keys=False)


def write(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    if os.path.lexists(path) and (os.path.islink(path) or os.path.isdir(path)):
        raise SystemExit(f"{path} exists and is not a plain file")
    with open(path, "wb") as out:
        out.write(data)


def replace_with(path, kind):
    """Turns a record file into a folder or a dangling link."""
    if os.path.lexists(path):
        os.remove(path)
    if kind == "folder":
        os.mkdir(path)
    elif kind == "dangling":
        os.symlink(path + ".gone", path)
    else:
        raise SystemExit(f"unknown replacement {kind!r}")


def entry_name(spec):
    if "entry" in spec:
        return spec["entry"]
    return hashlib.sha1(spec.get("path", "").encode("utf-8")).hexdigest()


def write_records(folder, spec, forms):
    """Writes one backed-up file's records; returns its manifest entry."""
    if isinstance(spec, str):
        return spec
    if "raw" in spec:
        return spec["raw"]
    name = entry_name(spec)
    base = os.path.join(folder, name)
    record = spec.get("record", "mdinfo")
    path = spec.get("path", "")
    contents = spec.get("contents", GRAPH_TEXT).encode("utf-8")
    fmt = forms.next()
    nested_fmt = Forms.other(fmt) if forms.form == "mixed" else fmt
    if record in ("mdinfo", "mdinfo-top", "mdinfo-both", "mdinfo-nopath"):
        metadata = {"Domain": "AppDomain-" + DEFAULT_BUNDLE, "Version": "4.0", "Greylist": False}
        if record in ("mdinfo", "mdinfo-both"):
            metadata["Path"] = path
        info = {"Metadata": dump(metadata, nested_fmt), "Version": "2.2"}
        if record == "mdinfo-top":
            info["Path"] = path
        elif record == "mdinfo-both":
            info["Path"] = spec.get("top_path", "Library/Other.txt")
        write(base + ".mdinfo", dump(info, fmt))
        write(base + ".mddata", contents)
    elif record == "mdbackup":
        write(base + ".mdbackup", dump({"Path": path, "Data": contents, "Version": "3.0"}, fmt))
    elif record == "garbage-mdinfo":
        write(base + ".mdinfo", b"this is not a property list")
        write(base + ".mdbackup", dump({"Path": path, "Data": contents}, fmt))
    elif record != "none":
        raise SystemExit(f"unknown record kind {record!r}")
    if "mdinfo_as" in spec:
        replace_with(base + ".mdinfo", spec["mdinfo_as"])
    if "mdbackup_as" in spec:
        replace_with(base + ".mdbackup", spec["mdbackup_as"])
    return name


def write_device(root, device, bundle):
    folder = os.path.join(root, device["folder"])
    os.makedirs(folder, exist_ok=True)
    forms = Forms(device.get("form", "binary"))
    bundle = device.get("bundle", bundle)

    info_kind = device.get("info", "plist")
    if info_kind == "plist":
        info = {"Device Name": "iPhone", "Product Type": "iPhone1,2"}
        if "display_name" in device:
            info["Display Name"] = device["display_name"]
        write(os.path.join(folder, "Info.plist"), dump(info, forms.next()))
    elif info_kind == "garbage":
        write(os.path.join(folder, "Info.plist"), b"\x00garbage, neither form")
    elif info_kind != "missing":
        raise SystemExit(f"unknown info kind {info_kind!r}")

    files = [write_records(folder, e, forms) for e in device.get("entries", [])]
    applications = {}
    for other, entries in device.get("other_apps", {}).items():
        applications[other] = {"Files": [write_records(folder, e, forms) for e in entries]}
    manifest_kind = device.get("manifest", "plist")
    if manifest_kind != "no-bundle":
        applications[bundle] = {"Files": files, "AppInfo": {"CFBundleVersion": "1.0"}}
    for name, text in device.get("extra_files", {}).items():
        write(os.path.join(folder, name), text)

    manifest_path = os.path.join(folder, "Manifest.plist")
    if manifest_kind in ("plist", "no-bundle", "no-applications"):
        fmt = forms.next()
        nested_fmt = Forms.other(fmt) if forms.form == "mixed" else fmt
        data = {"Version": "7.0"}
        if manifest_kind != "no-applications":
            data["Applications"] = applications
        outer = {"AuthVersion": "1.0", "Data": dump(data, nested_fmt), "IsEncrypted": False}
        write(manifest_path, dump(outer, fmt))
    elif manifest_kind == "garbage":
        write(manifest_path, b"<plist version='1.0'><dict><key>Data</key>")
    elif manifest_kind != "missing":
        raise SystemExit(f"unknown manifest kind {manifest_kind!r}")


def generated_spec(args):
    """The benchmark's shape: graphs and other apps' files per device."""
    devices = []
    for d in range(args.devices):
        entries = [{"path": f"Documents/Graphs/Graph{d:02}-{g:05}.gv",
                    "record": "mdinfo" if g % 2 == 0 else "mdbackup"}
                   for g in range(args.graphs)]
        others = [{"path": f"Library/Caches/item{o:06}.bin", "record": "mdinfo",
                   "contents": "x" * 64}
                  for o in range(args.others)]
        devices.append({"folder": f"{d:02}" + hashlib.sha1(str(d).encode()).hexdigest(),
                        "display_name": f"Phone {d}", "form": args.form,
                        "entries": entries,
                        "other_apps": {"com.example.other": others} if others else {}})
    return {"bundle": args.bundle, "devices": devices}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="the backup root to write into (created)")
    parser.add_argument("--spec", help="JSON spec file, '-' for standard input")
    parser.add_argument("--devices", type=int, default=1)
    parser.add_argument("--graphs", type=int, default=10)
    parser.add_argument("--others", type=int, default=0)
    parser.add_argument("--form", default="binary", choices=("binary", "xml", "mixed"))
    parser.add_argument("--bundle", default=DEFAULT_BUNDLE)
    args = parser.parse_args()

    if args.spec:
        text = sys.stdin.read() if args.spec == "-" else open(args.spec, encoding="utf-8").read()
        spec = json.loads(text)
    else:
        spec = generated_spec(args)
    os.makedirs(args.out, exist_ok=True)
    bundle = spec.get("bundle", args.bundle)
    for device in spec.get("devices", []):
        write_device(args.out, device, bundle)
    for name, text in spec.get("files", {}).items():
        write(os.path.join(args.out, name), text)


if __name__ == "__main__":
    main()
