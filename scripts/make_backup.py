#!/usr/bin/env python3
"""Writes device backup folders in the layouts the catalogue reads, for tests and benchmarks.

Every property list is written by Python's plistlib and every Manifest.db by
Python's sqlite3, so the catalogue reads documents made by writers independent
of ours. Two ways to drive it:

  make_backup.py OUT --spec FILE.json      (FILE "-" reads standard input)
  make_backup.py OUT --devices 10 --graphs 200 --others 0 --form binary --layout records

The JSON spec is {"bundle": ID, "devices": [DEVICE, ...], "files": {NAME: TEXT}},
the files being plain files in OUT itself. In every layout an entry may give
"contents_file": PATH instead of "contents": the contents are then that file's
text (UTF-8), PATH being relative to the folder of the JSON file given with
--spec (to the working folder when the JSON comes on standard input).

  DEVICE  {"folder": NAME,                   device folder below OUT
           "layout": "records"|"mbdb"|"db",  default "records" (see below)
           "display_name": TEXT,             omitted: Info.plist has no key
           "info": "plist"|"missing"|"garbage",           default "plist"
           "manifest": "plist"|"missing"|"garbage"|"no-applications"|"no-bundle",
           "form": "binary"|"xml"|"mixed",   default "binary"
           "bundle": ID,                     overrides the top-level bundle
           "encrypted": BOOL,                default false (see below)
           "entries": [ENTRY, ...],          the companion app's files
           "other_apps": {ID: [ENTRY, ...]}, other applications' files
           "other_domains": {DOMAIN: [ENTRY, ...]},  mbdb and db only, e.g.
                                             "HomeDomain", "CameraRollDomain"
           "folders": BOOL,                  mbdb and db: the companion's folder rows
                                             "Documents", "Documents/Graphs" first
                                             (default true)
           "db": "sqlite"|"garbage"|"no-table"|"other-columns"|"wal",   db only
           "mbdb": "ok"|{"truncate": N, "append_hex": HEX, "bad_magic": true},
                                             mbdb only
           "extra_files": {NAME: TEXT}}      loose files beside the manifest

"records" is the old per-file kind: ".mdinfo" + ".mddata" or ".mdbackup"
record files listed by the "Files" of each application in Manifest.plist:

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

  "encrypted" sets Manifest.plist "IsEncrypted" and replaces the graph text
  in ".mddata" and ".mdbackup" by random bytes of the same length.

"mbdb" (Manifest.mbdb, iOS 4 to 9) and "db" (Manifest.db, iOS 10 and later)
list files by domain. Manifest.plist is of today's shape: "BackupKeyBag",
"Version" ("9.1" mbdb, "10.0" db), "Date", "SystemDomainsVersion",
"WasPasscodeSet", "Lockdown" (with "DeviceName" = display_name or "iPhone"),
"Applications" ({ID: {"CFBundleIdentifier", "CFBundleVersion",
"ContainerContentClass"}} for the bundle and each other app; "no-bundle"
leaves the bundle out, "no-applications" the whole key) and "IsEncrypted";
no "Data". An entry's domain is "AppDomain-" + the device's bundle, or
"AppDomain-" + ID under "other_apps", or DOMAIN under "other_domains"; an
entry's own "domain" overrides it. Its fileID is the lowercase hex SHA-1 of
the UTF-8 of DOMAIN + "-" + PATH.

  ENTRY   a string: {"path": STRING}, or
          {"path": RELATIVE PATH,            default ""
           "contents": TEXT,                 default a small DOT graph
           "domain": DOMAIN,
           "file_id": TEXT,                  replaces the fileID: db rows and
                                             content file names; mbdb only the
                                             content file name
           "mode": INT,                      st_mode: 33188 (0o100644, file, the
                                             default), 16877 (0o40755, folder), 41453
                                             (0o120755, symlink); db: "file"'s "Mode"
           "content": "file"|"missing"|"folder"|"dangling"|"fifo",
                                             at the content file's place: the
                                             contents, nothing, a folder, a
                                             dangling symlink, a named pipe;
                                             default "file" for regular files
           "flags": INT,                     db: 1 file (default), 2 folder, 4 link
           "raw_row": [FILEID, DOMAIN, PATH, FLAGS, FILE],
                                             db: inserted as given, no content
                                             file; null is NULL, {"blob_hex": HEX}
                                             a BLOB, numbers and strings as they
                                             are (the columns' affinity applies:
                                             a number in a TEXT column is stored
                                             as text, a BLOB never converts)
           "properties": {NAME: VALUE},      mbdb: the record's properties;
                                             VALUE a string or {"blob_hex": HEX};
                                             default: every second regular file
                                             of a list (the 1st, 3rd, ...) gets
                                             "com.apple.assetsd.UUID", 16 bytes
           "link_target": TEXT}              mbdb: a symlink's target

  db: Manifest.db holds exactly the tables Files (fileID TEXT PRIMARY KEY,
  domain TEXT, relativePath TEXT, flags INTEGER, file BLOB) and Properties
  (key TEXT PRIMARY KEY, value BLOB). Rows go in this order (rowid order):
  the folder rows, "entries", "other_apps", "other_domains", each in list
  order. "file" is a binary keyed archive ("$objects"[1] holds "Size",
  "Mode", "RelativePath" -> "$objects"[2], ...). The content file is
  FOLDER/FILEID[:2]/FILEID. "db": "garbage" writes 8 KiB of random bytes,
  "no-table" a database with Properties only, "other-columns" a Files table
  with the columns (id, dom, path, kind, meta), "wal" a database in WAL
  journal mode (checkpointed, no -wal or -shm left).

  mbdb: Manifest.mbdb is "mbdb\\x05\\x00" and one record per row in the same
  order: five strings (domain, path, link target, SHA-1 of the contents,
  encryption key; a string is a big-endian u16 length and the bytes, 0xFFFF
  for none), then big-endian mode u16, inode u64, user u32, group u32,
  modified, accessed, changed u32, size u64, protection class u8, property
  count u8 and the (name, value) string pairs. The content file is
  FOLDER/FILEID. "mbdb" options apply in the order append_hex (raw bytes
  after the records), truncate (cut to N bytes; a negative N cuts -N bytes
  off the end), bad_magic (the file starts "mbdx").

  "encrypted": Manifest.plist "IsEncrypted" is true and every content file
  holds random bytes of the contents' length; Manifest.db is random bytes of
  the database's length; Manifest.mbdb stays readable, each regular file's
  record carrying a 44-byte encryption key.

  "password": TEXT encrypts the device for real, as the phone does: a
  keybag whose class keys are wrapped under the key the password gives,
  each regular file's contents AES-256-CBC under its own wrapped key (in the
  "file" archive's "EncryptionKey", or the mbdb record's fifth string), and
  Manifest.db under the "ManifestKey" of Manifest.plist. The options and
  the damage a test can ask for are described in backup_encryption.py.

A file_id that cannot name a file ("", ".", "..", a "/" or NUL in it) gets no
content file. Random bytes are SHA-256 in counter mode over the device folder
and the file's name, so every run writes the same bytes. "mixed" alternates
binary and XML from one document to the next, and writes each nested list in
the other form than its container. Existing files are overwritten; nothing
else below OUT is touched.
"""

import argparse
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_files import DEFAULT_BUNDLE, GRAPH_TEXT, Forms, dump, noise, write  # noqa: E402
from listed_backup import write_listed_device  # noqa: E402

LAYOUTS = ("records", "mbdb", "db")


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


def write_records(folder, spec, forms, secret=None):
    """Writes one backed-up file's records; returns its manifest entry.

    With a secret (an encrypted device) the contents become random bytes."""
    if isinstance(spec, str):
        return spec
    if "raw" in spec:
        return spec["raw"]
    name = entry_name(spec)
    base = os.path.join(folder, name)
    record = spec.get("record", "mdinfo")
    path = spec.get("path", "")
    contents = spec.get("contents", GRAPH_TEXT).encode("utf-8")
    if secret is not None:
        contents = noise(secret + name, len(contents))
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


def write_info(folder, device, forms):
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


def write_device(root, device, bundle):
    folder = os.path.join(root, device["folder"])
    os.makedirs(folder, exist_ok=True)
    forms = Forms(device.get("form", "binary"))
    bundle = device.get("bundle", bundle)
    layout = device.get("layout", "records")
    if layout not in LAYOUTS:
        raise SystemExit(f"unknown layout {layout!r}")
    write_info(folder, device, forms)
    if layout != "records":
        write_listed_device(folder, device, bundle, layout, forms)
        return
    if "other_domains" in device:
        raise SystemExit("other_domains needs the mbdb or db layout")
    secret = device["folder"] + ":" if device.get("encrypted", False) else None

    files = [write_records(folder, e, forms, secret) for e in device.get("entries", [])]
    applications = {}
    for other, entries in device.get("other_apps", {}).items():
        applications[other] = {"Files": [write_records(folder, e, forms, secret) for e in entries]}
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
        outer = {"AuthVersion": "1.0", "Data": dump(data, nested_fmt),
                 "IsEncrypted": secret is not None}
        write(manifest_path, dump(outer, fmt))
    elif manifest_kind == "garbage":
        write(manifest_path, b"<plist version='1.0'><dict><key>Data</key>")
    elif manifest_kind != "missing":
        raise SystemExit(f"unknown manifest kind {manifest_kind!r}")


def generated_spec(args):
    """The benchmark's shape: graphs and other apps' files per device."""
    records = args.layout == "records"
    devices = []
    for d in range(args.devices):
        entries = [{"path": f"Documents/Graphs/Graph{d:02}-{g:05}.gv"} for g in range(args.graphs)]
        others = [{"path": f"Library/Caches/item{o:06}.bin", "contents": "x" * 64}
                  for o in range(args.others)]
        if records:
            for g, entry in enumerate(entries):
                entry["record"] = "mdinfo" if g % 2 == 0 else "mdbackup"
            for entry in others:
                entry["record"] = "mdinfo"
        devices.append({"folder": f"{d:02}" + hashlib.sha1(str(d).encode()).hexdigest(),
                        "display_name": f"Phone {d}", "form": args.form, "layout": args.layout,
                        "entries": entries,
                        "other_apps": {"com.example.other": others} if others else {}})
    return {"bundle": args.bundle, "devices": devices}


def read_contents_files(spec, base):
    """Replaces every entry's "contents_file" by "contents" holding its text."""
    for device in spec.get("devices", []):
        groups = [device.get("entries", [])]
        groups += list(device.get("other_apps", {}).values())
        groups += list(device.get("other_domains", {}).values())
        for entries in groups:
            for entry in entries:
                if not isinstance(entry, dict) or "contents_file" not in entry:
                    continue
                if "contents" in entry:
                    raise SystemExit(f"both contents and contents_file in {entry!r}")
                path = os.path.join(base, entry.pop("contents_file"))
                try:
                    with open(path, encoding="utf-8", newline="") as f:
                        entry["contents"] = f.read()
                except (OSError, UnicodeDecodeError) as error:
                    raise SystemExit(f"contents_file {path}: {error}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="the backup root to write into (created)")
    parser.add_argument("--spec", help="JSON spec file, '-' for standard input")
    parser.add_argument("--devices", type=int, default=1)
    parser.add_argument("--graphs", type=int, default=10)
    parser.add_argument("--others", type=int, default=0)
    parser.add_argument("--form", default="binary", choices=("binary", "xml", "mixed"))
    parser.add_argument("--layout", default="records", choices=LAYOUTS)
    parser.add_argument("--bundle", default=DEFAULT_BUNDLE)
    args = parser.parse_args()

    if args.spec:
        text = sys.stdin.read() if args.spec == "-" else open(args.spec, encoding="utf-8").read()
        spec = json.loads(text)
        read_contents_files(spec, "." if args.spec == "-" else
                            os.path.dirname(os.path.abspath(args.spec)))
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
