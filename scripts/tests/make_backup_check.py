#!/usr/bin/env python3
"""Writes backups with scripts/make_backup.py and reads them back independently.

Manifest.db is read with Python's sqlite3 (read-only and immutable: the check
writes nothing beside it), Manifest.mbdb by the small reader below, property
lists by plistlib; the expected rows are written out by hand from the
generator's description. With --old OLD_SCRIPT it also writes the same
"records" backups with OLD_SCRIPT and compares the trees.

  make_backup_check.py [--old OLD_SCRIPT] [--keep DIR]

Exits 0 when every check holds, 1 otherwise, naming each failed check.
"""

import argparse
import hashlib
import json
import os
import plistlib
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish, run_groups  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make_backup.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
BUNDLE = "org.example.arborist"
CUSTOM = "org.example.custom"
GRAPH_TEXT = b"digraph G {\n  a -> b;\n  b -> c;\n}\n"
FILE, FOLDER, LINK = 0o100644, 0o040755, 0o120755
FILES_SQL = ("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
             "flags INTEGER, file BLOB)")
PROPERTIES_SQL = "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)"
SQLITE_MAGIC = b"SQLite format 3\0"
# Short names for the tables below.
C, P, G, T = "AppDomain-" + CUSTOM, "AppDomain-" + BUNDLE, "Documents/Graphs/", GRAPH_TEXT
MOVED, OTHER, THIRD = ("AppDomain-org.example.moved", "AppDomain-com.example.other",
                       "AppDomain-com.example.third")



def sha1_id(domain, path):
    return hashlib.sha1(f"{domain}-{path}".encode()).hexdigest()


def run(out, spec, script=SCRIPT, extra=()):
    return subprocess.run([PYTHON, script, out, *extra] + (["--spec", "-"] if spec else []),
                          input=json.dumps(spec).encode() if spec else None,
                          capture_output=True)


# --- the independent Manifest.mbdb reader -----------------------------------

class Truncated(Exception):
    pass


def parse_mbdb(data):
    """Returns (records, offset where parsing stopped); raises Truncated."""
    if data[:6] != b"mbdb\x05\x00":
        raise ValueError("bad magic")
    at = 6

    def take(n):
        nonlocal at
        if at + n > len(data):
            raise Truncated(at)
        at += n
        return data[at - n:at]

    def string():
        (length,) = struct.unpack(">H", take(2))
        return None if length == 0xFFFF else take(length)

    records = []
    while at < len(data):
        domain, path, target, digest, key = (string() for _ in range(5))
        (mode, inode, uid, gid, mtime, atime, ctime, size, protection,
         count) = struct.unpack(">HQIIIIIQBB", take(40))
        properties = {string().decode(): string() for _ in range(count)}
        records.append({"domain": domain.decode(), "path": path.decode(), "digest": digest,
                        "target": None if target is None else target.decode(), "key": key,
                        "mode": mode, "size": size, "inode": inode, "properties": properties})
    return records, at


# --- the backups written for the check ---------------------------------------

DB_ENTRIES = [
    {"path": G + "first.gv", "contents": "digraph A { x -> y; }\n"},
    G + "second.gv",
    {"path": G + "elsewhere.gv", "domain": "AppDomain-org.example.moved"},
    {"path": G + "renamed.gv", "file_id": "0123456789abcdef"},
    {"path": G + "unnamed.gv", "file_id": "../escape"},
    {"path": G + "nofile.gv", "content": "missing"},
    {"path": G + "dir.gv", "content": "folder"},
    {"path": G + "link.gv", "content": "dangling"},
    {"path": G + "pipe.gv", "content": "fifo"},
    {"path": G + "Sub", "flags": 2},
    {"path": G + "alias.gv", "flags": 4, "mode": 41453},
    {"raw_row": [None, {"blob_hex": "00ff10"}, 42, "one", 2.5]},
    {"raw_row": ["feed", C, G + "raw.gv", 1, {"blob_hex": "6e6f74206120706c697374"}]},
    {"path": G + "kept.gv", "flags": 2, "content": "file"},
]
OTHER_APPS = {"com.example.other": [{"path": "Library/Caches/a.bin", "contents": "xx"}],
              "com.example.third": [G + "third.gv"]}
OTHER_DOMAINS = {"HomeDomain": ["Library/Preferences/p.plist"], "CameraRollDomain": [
    {"path": "Media/DCIM/100APPLE/IMG_0001.JPG", "contents": "jpeg"}]}
MBDB_ENTRIES = [
    {"path": G + "first.gv"},
    {"path": G + "second.gv", "contents": "graph { a -- b }\n"},
    {"path": G + "third.gv", "properties": {}},
    {"path": G + "props.gv", "properties": {"com.example.text": "hello",
                                            "com.example.bytes": {"blob_hex": "00010203"}}},
    {"path": G + "alias.gv", "mode": 41453, "link_target": G + "first.gv"},
    {"path": G + "Sub", "mode": 16877},
    {"path": G + "renamed.gv", "file_id": "not-a-sha1"},
    {"path": G + "nofile.gv", "content": "missing"},
    {"path": G + "dir.gv", "content": "folder"},
    {"path": G + "link.gv", "content": "dangling"},
    {"path": G + "pipe.gv", "content": "fifo"},
    {"path": G + "elsewhere.gv", "domain": "AppDomain-org.example.moved"},
]
SMALL = [G + "one.gv", {"path": G + "two.gv", "contents": "digraph {}"}]


def device(folder, layout, entries=SMALL, **keys):
    return dict({"folder": folder, "layout": layout, "entries": entries}, **keys)


SPEC = {"bundle": BUNDLE, "devices": [
    device("db-all", "db", DB_ENTRIES, form="xml", display_name="Ann", bundle=CUSTOM,
           other_apps=OTHER_APPS, other_domains=OTHER_DOMAINS,
           extra_files={"Status.plist": "status"}),
    device("db-wal", "db", db="wal"),
    device("db-garbage", "db", db="garbage"),
    device("db-no-table", "db", db="no-table"),
    device("db-other-columns", "db", db="other-columns"),
    device("db-empty", "db", [], folders=False, manifest="no-applications"),
    device("db-encrypted", "db", encrypted=True, manifest="no-bundle"),
    device("db-twin", "db", manifest="no-bundle"),
    device("db-lost", "db", manifest="missing", info="missing"),
    device("db-broken", "db", manifest="garbage", info="garbage"),
    device("mbdb-all", "mbdb", MBDB_ENTRIES, form="mixed", other_apps=OTHER_APPS,
           other_domains=OTHER_DOMAINS),
    device("mbdb-twin", "mbdb"),
    device("mbdb-cut", "mbdb", mbdb={"truncate": 100}),
    device("mbdb-short", "mbdb", mbdb={"truncate": -7}),
    device("mbdb-tail", "mbdb", mbdb={"append_hex": "0004abcd"}),
    device("mbdb-magic", "mbdb", mbdb={"bad_magic": True}),
    device("mbdb-encrypted", "mbdb", encrypted=True),
    device("rec-encrypted", "records", [{"path": G + "a.gv"}, {"path": G + "b.gv",
                                                               "record": "mdbackup"}],
           encrypted=True),
]}

SMALL_ROWS = [(P, "Documents", 2), (P, "Documents/Graphs", 2), (P, G + "one.gv", 1),
              (P, G + "two.gv", 1)]
SMALL_CONTENTS = {G + "one.gv": GRAPH_TEXT, G + "two.gv": b"digraph {}"}

OUTSIDE = [(OTHER, "Library/Caches/a.bin", b"xx"), (THIRD, G + "third.gv", T),
           ("HomeDomain", "Library/Preferences/p.plist", T),
           ("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", b"jpeg")]

# (fileID or None for the SHA-1 name, domain, path, flags, content kind, contents)
DB_ALL_ROWS = [
    (None, C, "Documents", 2, "missing", b""),
    (None, C, "Documents/Graphs", 2, "missing", b""),
    (None, C, G + "first.gv", 1, "file", b"digraph A { x -> y; }\n"),
    (None, C, G + "second.gv", 1, "file", T),
    (None, MOVED, G + "elsewhere.gv", 1, "file", T),
    ("0123456789abcdef", C, G + "renamed.gv", 1, "file", T),
    ("../escape", C, G + "unnamed.gv", 1, "missing", T),
    (None, C, G + "nofile.gv", 1, "missing", T),
    (None, C, G + "dir.gv", 1, "folder", T),
    (None, C, G + "link.gv", 1, "dangling", T),
    (None, C, G + "pipe.gv", 1, "fifo", T),
    (None, C, G + "Sub", 2, "missing", b""),
    (None, C, G + "alias.gv", 4, "missing", b""),
    "raw1", "raw2",
    (None, C, G + "kept.gv", 2, "file", T),
] + [(None, domain, path, 1, "file", contents) for domain, path, contents in OUTSIDE]
UUID = "com.apple.assetsd.UUID"
# (fileID or None, domain, path, mode, content kind, contents, link target, property names)
MBDB_ALL_ROWS = [
    (None, P, "Documents", FOLDER, "missing", b"", None, set()),
    (None, P, "Documents/Graphs", FOLDER, "missing", b"", None, set()),
    (None, P, G + "first.gv", FILE, "file", T, None, {UUID}),
    (None, P, G + "second.gv", FILE, "file", b"graph { a -- b }\n", None, set()),
    (None, P, G + "third.gv", FILE, "file", T, None, set()),
    (None, P, G + "props.gv", FILE, "file", T, None, {"com.example.text", "com.example.bytes"}),
    (None, P, G + "alias.gv", LINK, "missing", b"", G + "first.gv", set()),
    (None, P, G + "Sub", FOLDER, "missing", b"", None, set()),
    ("not-a-sha1", P, G + "renamed.gv", FILE, "file", T, None, {UUID}),
    (None, P, G + "nofile.gv", FILE, "missing", T, None, set()),
    (None, P, G + "dir.gv", FILE, "folder", T, None, {UUID}),
    (None, P, G + "link.gv", FILE, "dangling", T, None, set()),
    (None, P, G + "pipe.gv", FILE, "fifo", T, None, {UUID}),
    (None, MOVED, G + "elsewhere.gv", FILE, "file", T, None, set()),
] + [(None, domain, path, FILE, "file", contents, None, {UUID})
     for domain, path, contents in OUTSIDE]


# --- readers ----------------------------------------------------------------

def open_db(path):
    uri = "file:" + urllib.parse.quote(path) + "?mode=ro&immutable=1"
    return sqlite3.connect(uri, uri=True)


def kind_at(path):
    if not os.path.lexists(path):
        return "missing"
    mode = os.lstat(path).st_mode
    if stat.S_ISLNK(mode):
        return "link" if os.path.exists(path) else "dangling"
    return "folder" if stat.S_ISDIR(mode) else "fifo" if stat.S_ISFIFO(mode) else "file"


def all_files(folder):
    """Every name below folder (folders included), relative, as a set."""
    return {os.path.relpath(os.path.join(top, name), folder)
            for top, dirs, files in os.walk(folder) for name in dirs + files}


def read(path):
    return Path(path).read_bytes()


def check_manifest_plist(folder, name, layout, encrypted, apps, form="binary"):
    data = read(os.path.join(folder, "Manifest.plist"))
    check(data.startswith(b"bplist00") == (form == "binary"), f"{name}: Manifest.plist form")
    manifest = plistlib.loads(data)
    expected_keys = {"BackupKeyBag", "Version", "Date", "SystemDomainsVersion", "WasPasscodeSet",
                     "Lockdown", "IsEncrypted"} | ({"Applications"} if apps is not None else set())
    check(set(manifest) == expected_keys, f"{name}: Manifest.plist keys {sorted(manifest)}")
    check(manifest["Version"] == ("9.1" if layout == "mbdb" else "10.0"), f"{name}: Version")
    check(manifest["IsEncrypted"] is encrypted, f"{name}: IsEncrypted")
    check(isinstance(manifest["BackupKeyBag"], bytes) and manifest["SystemDomainsVersion"] ==
          "24.0" and manifest["WasPasscodeSet"] is False, f"{name}: the other keys' values")
    check({"ProductVersion", "DeviceName"} <= set(manifest["Lockdown"]), f"{name}: Lockdown")
    if apps is not None:
        check(list(manifest["Applications"]) == apps, f"{name}: Applications {apps}")
        for app, value in manifest["Applications"].items():
            check(value == {"CFBundleIdentifier": app, "CFBundleVersion": "1.0",
                            "ContainerContentClass": "Data/Application"}, f"{name}: app {app}")
    return manifest


def check_no_side_files(folder, name):
    left = [n for n in os.listdir(folder) if n.endswith(("-journal", "-wal", "-shm"))]
    check(not left, f"{name}: journal files left {left}")


# --- the checks -------------------------------------------------------------

def check_db_rows(folder, name, expected):
    """expected: (fileID or None, domain, path, flags, kind, contents) per row."""
    with open_db(os.path.join(folder, "Manifest.db")) as db:
        rows = db.execute("SELECT fileID, domain, relativePath, flags, file FROM Files "
                          "ORDER BY rowid").fetchall()
    check(len(rows) == len(expected), f"{name}: {len(rows)} rows, expected {len(expected)}")
    content_names = set()
    for row, want in zip(rows, expected):
        if isinstance(want, str):
            continue
        file_id, domain, path, flags, kind, contents = want
        file_id = file_id or sha1_id(domain, path)
        check(row[:4] == (file_id, domain, path, flags), f"{name}: row {row[:4]} != {want[:4]}")
        archive = plistlib.loads(row[4])
        objects = archive["$objects"]
        top = objects[archive["$top"]["root"].data]
        check(archive["$archiver"] == "NSKeyedArchiver", f"{name}: {path} archiver")
        check(objects[top["RelativePath"].data] == path, f"{name}: {path} RelativePath")
        check(top["Size"] == (len(contents) if flags == 1 else 0), f"{name}: {path} Size")
        mode = {1: FILE, 2: FOLDER, 4: LINK}[flags]
        check(top["Mode"] == mode, f"{name}: {path} Mode {top['Mode']:o}")
        where = os.path.join(folder, file_id[:2], file_id)
        if kind != "missing":
            content_names |= {file_id[:2], os.path.join(file_id[:2], file_id)}
        if "/" not in file_id:
            check(kind_at(where) == kind, f"{name}: {path} content is {kind_at(where)}")
        if kind == "file":
            check(read(where) == contents, f"{name}: {path} contents")
    return rows, content_names


def check_db_all(root):
    folder = os.path.join(root, "db-all")
    rows, content_names = check_db_rows(folder, "db-all", DB_ALL_ROWS)
    with open_db(os.path.join(folder, "Manifest.db")) as db:
        schema = db.execute("SELECT type, name, sql FROM sqlite_master "
                            "WHERE sql IS NOT NULL ORDER BY name").fetchall()
        types = db.execute("SELECT typeof(fileID), typeof(domain), typeof(relativePath), "
                           "typeof(flags), typeof(file) FROM Files ORDER BY rowid").fetchall()
        properties = db.execute("SELECT key, typeof(value) FROM Properties").fetchall()
    check(schema == [("table", "Files", FILES_SQL), ("table", "Properties", PROPERTIES_SQL)],
          f"db-all: schema {schema}")
    check(1 <= len(properties) <= 2, f"db-all: Properties rows {properties}")
    raw = DB_ALL_ROWS.index("raw1")
    # The TEXT columns turn numbers into text; a BLOB keeps its type anywhere.
    check(rows[raw] == (None, b"\x00\xff\x10", "42", "one", 2.5), f"db-all: raw row {rows[raw]}")
    check(types[raw] == ("null", "blob", "text", "text", "real"), f"db-all: types {types[raw]}")
    check(rows[raw + 1] == ("feed", C, G + "raw.gv", 1, b"not a plist"),
          f"db-all: second raw row {rows[raw + 1]}")
    check(types[raw + 1][4] == "blob", "db-all: raw file column is a BLOB")
    check(all_files(folder) == content_names | {"Info.plist", "Manifest.db", "Manifest.plist",
                                                "Status.plist"},
          f"db-all: stray files {sorted(all_files(folder) - content_names)}")
    manifest = check_manifest_plist(folder, "db-all", "db", False,
                                    [CUSTOM, "com.example.other", "com.example.third"], "xml")
    check(manifest["Lockdown"]["DeviceName"] == "Ann", "db-all: DeviceName")
    info = plistlib.loads(read(os.path.join(folder, "Info.plist")))
    check(info.get("Display Name") == "Ann", "db-all: Info.plist Display Name")


def check_db_variants(root):
    small = [(None, *row, "file" if row[2] == 1 else "missing",
              SMALL_CONTENTS.get(row[1], b"")) for row in SMALL_ROWS]
    for name in ("db-wal", "db-twin", "db-lost", "db-broken"):
        check_db_rows(os.path.join(root, name), name, small)
    header = read(os.path.join(root, "db-wal", "Manifest.db"))[:20]
    check(header[18:20] == b"\x02\x02", "db-wal: the header says WAL mode")
    check(read(os.path.join(root, "db-twin", "Manifest.db"))[18:20] == b"\x01\x01",
          "db-twin: the header says rollback journal")

    garbage = read(os.path.join(root, "db-garbage", "Manifest.db"))
    check(len(garbage) == 8192 and not garbage.startswith(SQLITE_MAGIC), "db-garbage: 8 KiB")
    check(len(set(garbage)) > 200, "db-garbage: random-looking")
    for name, tables in (("db-no-table", ["Properties"]), ("db-other-columns", ["Files",
                                                                              "Properties"])):
        with open_db(os.path.join(root, name, "Manifest.db")) as db:
            found = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table' "
                                              "ORDER BY name")]
            check(found == tables, f"{name}: tables {found}")
            if "Files" in found:
                columns = [r[1] for r in db.execute("PRAGMA table_info(Files)")]
                check(columns == ["id", "dom", "path", "kind", "meta"], f"{name}: {columns}")
                paths = [r[0] for r in db.execute("SELECT path FROM Files ORDER BY rowid")]
                check(paths == [r[1] for r in SMALL_ROWS], f"{name}: rows {paths}")
    with open_db(os.path.join(root, "db-empty", "Manifest.db")) as db:
        check(db.execute("SELECT count(*) FROM Files").fetchone() == (0,), "db-empty: no rows")
    check_manifest_plist(os.path.join(root, "db-empty"), "db-empty", "db", False, None)
    lost = set(os.listdir(os.path.join(root, "db-lost")))
    check(not lost & {"Manifest.plist", "Info.plist"}, f"db-lost: {lost}")
    for plist in ("Manifest.plist", "Info.plist"):
        try:
            plistlib.loads(read(os.path.join(root, "db-broken", plist)))
            check(False, f"db-broken: {plist} parses")
        except Exception:
            check(True, "")

    folder, twin = os.path.join(root, "db-encrypted"), os.path.join(root, "db-twin")
    secret, plain = (read(os.path.join(f, "Manifest.db")) for f in (folder, twin))
    check(len(secret) == len(plain) and not secret.startswith(SQLITE_MAGIC),
          "db-encrypted: Manifest.db is ciphertext of the database's length")
    check(all_files(folder) == all_files(twin), "db-encrypted: same content file names")
    for path, contents in SMALL_CONTENTS.items():
        file_id = sha1_id(P, path)
        data = read(os.path.join(folder, file_id[:2], file_id))
        check(len(data) == len(contents) and data != contents, f"db-encrypted: {path}")
    check_manifest_plist(folder, "db-encrypted", "db", True, [])
    check_manifest_plist(twin, "db-twin", "db", False, [])


def check_mbdb_all(root):
    folder = os.path.join(root, "mbdb-all")
    records, _ = parse_mbdb(read(os.path.join(folder, "Manifest.mbdb")))
    check(len(records) == len(MBDB_ALL_ROWS), f"mbdb-all: {len(records)} records")
    names = set()
    for record, want in zip(records, MBDB_ALL_ROWS):
        file_id, domain, path, mode, kind, contents, target, properties = want
        got = (record["domain"], record["path"], record["mode"], record["target"])
        check(got == (domain, path, mode, target), f"mbdb-all: {got}")
        regular = stat.S_ISREG(mode)
        check(record["digest"] == (hashlib.sha1(contents).digest() if regular else None),
              f"mbdb-all: {path} hash")
        check(record["size"] == (len(contents) if regular else 0), f"mbdb-all: {path} size")
        check(record["key"] is None, f"mbdb-all: {path} key")
        check(set(record["properties"]) == properties, f"mbdb-all: {path} properties")
        check(len(record["properties"].get(UUID, b"-" * 16)) == 16, f"mbdb-all: {path} UUID")
        name = file_id or sha1_id(domain, path)
        where = os.path.join(folder, name)
        check(kind_at(where) == kind, f"mbdb-all: {path} content is {kind_at(where)}")
        if kind == "file":
            check(read(where) == contents, f"mbdb-all: {path} contents")
        if kind != "missing":
            names.add(name)
    props = records[5]["properties"]
    check(props == {"com.example.text": b"hello", "com.example.bytes": b"\x00\x01\x02\x03"},
          f"mbdb-all: property values {props}")
    check(len({r["inode"] for r in records}) == len(records), "mbdb-all: inodes differ")
    check(all_files(folder) == names | {"Info.plist", "Manifest.mbdb", "Manifest.plist"},
          "mbdb-all: stray files")
    # "mixed": Info.plist binary, then Manifest.plist XML.
    check_manifest_plist(folder, "mbdb-all", "mbdb", False,
                         [BUNDLE, "com.example.other", "com.example.third"], "xml")


def check_mbdb_variants(root):
    twin = read(os.path.join(root, "mbdb-twin", "Manifest.mbdb"))
    records, _ = parse_mbdb(twin)
    check([(r["domain"], r["path"]) for r in records] == [r[:2] for r in SMALL_ROWS],
          "mbdb-twin: records")
    for name, expected in (("mbdb-cut", twin[:100]), ("mbdb-short", twin[:-7]),
                           ("mbdb-tail", twin + bytes.fromhex("0004abcd")),
                           ("mbdb-magic", b"mbdx" + twin[4:])):
        check(read(os.path.join(root, name, "Manifest.mbdb")) == expected, f"{name}: bytes")
    for name in ("mbdb-cut", "mbdb-short", "mbdb-tail"):
        try:
            parse_mbdb(read(os.path.join(root, name, "Manifest.mbdb")))
            check(False, f"{name}: parses to the end")
        except Truncated:
            check(True, "")

    folder = os.path.join(root, "mbdb-encrypted")
    records, _ = parse_mbdb(read(os.path.join(folder, "Manifest.mbdb")))
    keys = [None if r["key"] is None else len(r["key"]) for r in records]
    check(keys == [None, None, 44, 44], f"mbdb-encrypted: key lengths {keys}")
    for path, contents in SMALL_CONTENTS.items():
        data = read(os.path.join(folder, sha1_id(P, path)))
        check(len(data) == len(contents) and data != contents, f"mbdb-encrypted: {path}")
    check_manifest_plist(folder, "mbdb-encrypted", "mbdb", True, [BUNDLE])


def check_records_encrypted(root):
    folder = os.path.join(root, "rec-encrypted")
    outer = plistlib.loads(read(os.path.join(folder, "Manifest.plist")))
    check(outer["IsEncrypted"] is True, "rec-encrypted: IsEncrypted")
    first = hashlib.sha1(b"Documents/Graphs/a.gv").hexdigest()
    data = read(os.path.join(folder, first + ".mddata"))
    check(len(data) == len(GRAPH_TEXT) and data != GRAPH_TEXT, "rec-encrypted: .mddata")
    second = hashlib.sha1(b"Documents/Graphs/b.gv").hexdigest()
    record = plistlib.loads(read(os.path.join(folder, second + ".mdbackup")))
    check(len(record["Data"]) == len(GRAPH_TEXT) and record["Data"] != GRAPH_TEXT,
          "rec-encrypted: .mdbackup Data")


def check_command_line(scratch):
    for layout in ("db", "mbdb"):
        out = os.path.join(scratch, "cli-" + layout)
        result = run(out, None, extra=["--devices", "2", "--graphs", "3", "--others", "2",
                                       "--layout", layout, "--form", "xml"])
        check(result.returncode == 0, f"--layout {layout}: {result.stderr.decode()}")
        folders = sorted(os.listdir(out))
        check(len(folders) == 2, f"--layout {layout}: devices {folders}")
        for d, folder in enumerate(folders):
            path = os.path.join(out, folder)
            graphs = [f"Documents/Graphs/Graph{d:02}-{g:05}.gv" for g in range(3)]
            others = [f"Library/Caches/item{o:06}.bin" for o in range(2)]
            expected = ([(P, p) for p in ["Documents", "Documents/Graphs"] + graphs] +
                        [("AppDomain-com.example.other", p) for p in others])
            if layout == "db":
                with open_db(os.path.join(path, "Manifest.db")) as db:
                    query = "SELECT domain, relativePath FROM Files ORDER BY rowid"
                    got = db.execute(query).fetchall()
                content = lambda i: os.path.join(path, i[:2], i)
            else:
                got = [(r["domain"], r["path"]) for r in
                       parse_mbdb(read(os.path.join(path, "Manifest.mbdb")))[0]]
                content = lambda i: os.path.join(path, i)
            check(got == expected, f"--layout {layout}: rows of {folder}")
            check(read(content(sha1_id("AppDomain-com.example.other", others[1]))) == b"x" * 64,
                  f"--layout {layout}: other file contents")
            check(read(content(sha1_id(P, graphs[2]))) == GRAPH_TEXT,
                  f"--layout {layout}: graph contents")
            info = read(os.path.join(path, "Info.plist"))
            check(info.startswith(b"<?xml") and plistlib.loads(info)["Display Name"] ==
                  f"Phone {d}", f"--layout {layout}: Info.plist")
            check_no_side_files(path, f"--layout {layout}")


BAD_SPECS = [
    ("unknown layout", device("x", "sqlite")),
    ("unknown db entry key", device("x", "db", [{"path": "a", "record": "mdinfo"}])),
    ("raw_row in mbdb", device("x", "mbdb", [{"raw_row": [None] * 5}])),
    ("raw_row of four", device("x", "db", [{"raw_row": [None] * 4}])),
    ("other_domains in records", device("x", "records", other_domains={"HomeDomain": []})),
    ("unknown db kind", device("x", "db", db="postgres")),
    ("unknown mbdb damage", device("x", "mbdb", mbdb={"chop": 3})),
    ("unknown content kind", device("x", "db", [{"path": "a", "content": "socket"}])),
    ("duplicate fileID", device("x", "db", ["a", "a"])),
]


def check_refusals(scratch):
    for what, bad in BAD_SPECS:
        result = run(os.path.join(scratch, "bad"), {"devices": [bad]})
        check(result.returncode != 0, f"refused: {what}")


# --- the old per-file layout is unchanged -----------------------------------

RECORDS_SPECS = [
    {"devices": [{"folder": "one", "display_name": "Ann", "entries": [
        {"path": "Documents/Graphs/a.gv"},
        {"path": "Documents/Graphs/b.gv", "record": "mdbackup", "contents": "graph {}"},
        {"path": "Documents/Graphs/c.gv", "record": "mdinfo-top"},
        {"path": "Documents/Graphs/d.gv", "record": "mdinfo-both", "top_path": "x"},
        {"path": "Documents/Graphs/e.gv", "record": "mdinfo-nopath"},
        {"path": "Documents/Graphs/f.gv", "record": "garbage-mdinfo"},
        {"path": "Documents/Graphs/g.gv", "record": "none", "entry": "named"},
        {"path": "Documents/Graphs/h.gv", "mdinfo_as": "folder"},
        {"path": "Documents/Graphs/i.gv", "record": "mdbackup", "mdbackup_as": "dangling"},
        "bare", {"raw": 7}, {"raw": {"odd": True}}],
        "other_apps": {"com.example.other": [{"path": "Library/x"}]},
        "extra_files": {"Status.plist": "s"}}],
     "files": {"loose.txt": "loose"}},
    {"bundle": "org.example.else", "devices": [
        {"folder": f"f-{form}", "form": form, "bundle": "org.example.mine",
         "entries": [{"path": f"Documents/Graphs/{n}.gv"} for n in range(4)]}
        for form in ("binary", "xml", "mixed")]},
    {"devices": [{"folder": f"m-{kind}", "manifest": kind, "info": info,
                  "entries": ["Documents/Graphs/a.gv"]}
                 for kind, info in (("missing", "missing"), ("garbage", "garbage"),
                                    ("no-applications", "plist"), ("no-bundle", "plist"))]},
]
RECORDS_COMMAND_LINES = [["--devices", "3", "--graphs", "5", "--others", "4", "--form", form]
                         for form in ("binary", "xml", "mixed")]


def same_tree(a, b, what, strict=False):
    """Same names and kinds; files with the same bytes, or the same property list."""
    names = all_files(a)
    check(names == all_files(b), f"{what}: names differ")
    for name in sorted(names & all_files(b)):
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        check(kind_at(pa) == kind_at(pb), f"{what}: {name} kind")
        if kind_at(pa) != "file" or kind_at(pb) != "file":
            continue
        da, db = read(pa), read(pb)
        equal = da == db
        if not equal and not strict:
            try:
                equal = plistlib.loads(da) == plistlib.loads(db)
            except Exception:  # not a property list: the bytes differ
                pass
        check(equal, f"{what}: {name} differs")


def check_records_unchanged(old, scratch):
    cases = [(spec, []) for spec in RECORDS_SPECS] + [(None, c) for c in RECORDS_COMMAND_LINES]
    for index, (spec, extra) in enumerate(cases):
        new_out, old_out = (os.path.join(scratch, f"records-{side}-{index}")
                            for side in ("new", "old"))
        new_run, old_run = run(new_out, spec, extra=extra), run(old_out, spec, old, extra)
        check(new_run.returncode == old_run.returncode == 0, f"records case {index}: exit")
        same_tree(new_out, old_out, f"records case {index}")
    explicit = os.path.join(scratch, "records-explicit")
    run(explicit, None, extra=RECORDS_COMMAND_LINES[0] + ["--layout", "records"])
    same_tree(explicit, os.path.join(scratch, f"records-old-{len(RECORDS_SPECS)}"),
              "--layout records")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", help="an earlier make_backup.py to compare records with")
    parser.add_argument("--keep", help="write into this folder and keep it")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        scratch = args.keep or temporary
        os.makedirs(scratch, exist_ok=True)
        root, again = os.path.join(scratch, "root"), os.path.join(scratch, "again")
        for out in (root, again, root):  # the third run overwrites the first
            result = run(out, SPEC)
            if result.returncode != 0:
                sys.exit("make_backup.py failed: " + result.stderr.decode())
        for name in os.listdir(root):
            check_no_side_files(os.path.join(root, name), name)
        same_tree(root, again, "a second run", strict=True)
        groups = [(check_db_all, (root,)), (check_db_variants, (root,)),
                  (check_mbdb_all, (root,)), (check_mbdb_variants, (root,)),
                  (check_records_encrypted, (root,)), (check_command_line, (scratch,)),
                  (check_refusals, (scratch,))]
        if args.old:
            groups.append((check_records_unchanged, (args.old, scratch)))
        run_groups(groups)
    finish()


if __name__ == "__main__":
    main()
