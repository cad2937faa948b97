"""The backup generator's layouts that list files by domain: Manifest.mbdb
(iOS 4 to 9) and Manifest.db (iOS 10 and later), plain or encrypted."""

import datetime
import hashlib
import os
import plistlib
import shutil
import sqlite3
import stat
import struct

import backup_encryption
from backup_files import (FILE_MODE, FILE_TIME, FOLDER_MODE, GRAPH_TEXT, MODE_OF_FLAGS, dump,
                          noise, write)
ENTRY_KEYS = {
    "db": {"path", "contents", "domain", "file_id", "mode", "content", "flags", "raw_row",
           "encryption_key", "cut", "short"},
    "mbdb": {"path", "contents", "domain", "file_id", "mode", "content", "properties",
             "link_target", "encryption_key", "cut", "short"},
}


# Layouts that list files by domain: Manifest.mbdb and Manifest.db.

def file_id(domain, path):
    return hashlib.sha1(f"{domain}-{path}".encode("utf-8")).hexdigest()


def names_a_file(name):
    return name not in ("", ".", "..") and "/" not in name and "\0" not in name


def hex_value(value):
    """A JSON value with {"blob_hex": HEX} standing for bytes."""
    if isinstance(value, dict):
        if set(value) != {"blob_hex"}:
            raise SystemExit(f"unknown value {value!r}")
        return bytes.fromhex(value["blob_hex"])
    if isinstance(value, list):
        raise SystemExit(f"a list is no column or property value: {value!r}")
    return value


def listed_rows(device, bundle, layout):
    """Every file the manifest lists, in manifest order, as a dict of its fields."""
    companion = "AppDomain-" + bundle
    groups = []
    if device.get("folders", True):
        kind = {"flags": 2} if layout == "db" else {"mode": FOLDER_MODE}
        groups.append((companion, [dict(kind, path="Documents"),
                                   dict(kind, path="Documents/Graphs")]))
    groups.append((companion, device.get("entries", [])))
    groups += [("AppDomain-" + app, entries)
               for app, entries in device.get("other_apps", {}).items()]
    groups += list(device.get("other_domains", {}).items())
    rows = []
    for domain, entries in groups:
        for index, spec in enumerate(entries):
            spec = {"path": spec} if isinstance(spec, str) else spec
            unknown = set(spec) - ENTRY_KEYS[layout]
            if unknown:
                raise SystemExit(f"{layout} entry keys {sorted(unknown)} unknown: {spec!r}")
            rows.append(listed_row(spec, spec.get("domain", domain), index, layout))
    return rows


def listed_row(spec, domain, index, layout):
    path = spec.get("path", "")
    flags = spec.get("flags", 1)
    mode = spec.get("mode", MODE_OF_FLAGS.get(flags, FILE_MODE) if layout == "db" else FILE_MODE)
    regular = (flags == 1) if layout == "db" else stat.S_ISREG(mode)
    properties = spec.get("properties")
    if properties is None:
        properties = {}
        if regular and index % 2 == 0:
            properties["com.apple.assetsd.UUID"] = {"blob_hex": file_id("uuid", path)[:32]}
    return {"domain": domain, "path": path, "flags": flags, "mode": mode, "regular": regular,
            "contents": spec.get("contents", GRAPH_TEXT).encode("utf-8"),
            "file_id": spec.get("file_id", file_id(domain, path)),
            "content": spec.get("content", "file" if regular else "missing"),
            "properties": properties, "link_target": spec.get("link_target"),
            "raw_row": spec.get("raw_row"), "spec": spec, "key": None}


def clear(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def place_content(path, kind, data):
    """Puts the content file, or what a test wants in its place, at path."""
    clear(path)
    if kind == "file":
        with open(path, "wb") as out:
            out.write(data)
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "dangling":
        os.symlink(os.path.basename(path) + ".gone", path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind != "missing":
        raise SystemExit(f"unknown content kind {kind!r}")


def write_contents(folder, rows, layout, secret):
    made = set()
    for row in rows:
        name = row["file_id"]
        if (row["raw_row"] is not None or row["content"] == "missing"
                or not isinstance(name, str) or not names_a_file(name)):
            continue
        where = folder
        if layout == "db":
            if not names_a_file(name[:2]):
                continue
            where = os.path.join(folder, name[:2])
            if where not in made:
                os.makedirs(where, exist_ok=True)
                made.add(where)
        data = row["contents"]
        if "cipher" in row:
            data = row["cipher"]
        elif secret is not None:
            data = noise(secret + name, len(data))
        place_content(os.path.join(where, name), row["content"], data)


def keyed_archive(row, inode):
    """The "file" column: a file's metadata as an NSKeyedArchiver archive."""
    size = len(row["contents"]) if row["regular"] else 0
    metadata = {"$class": plistlib.UID(3), "LastModified": FILE_TIME, "Birth": FILE_TIME,
                "LastStatusChange": FILE_TIME, "InodeNumber": inode, "Mode": row["mode"],
                "UserID": 501, "GroupID": 501, "Size": size, "Flags": 0,
                "ProtectionClass": 3 if row["regular"] else 0, "RelativePath": plistlib.UID(2)}
    objects = ["$null", metadata, row["path"],
               {"$classname": "MBFile", "$classes": ["MBFile", "NSObject"]}]
    if row["key"] is not None:
        metadata["EncryptionKey"] = plistlib.UID(4)
        objects += [{"$class": plistlib.UID(5), "NS.data": row["key"]},
                    {"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData",
                                                                  "NSObject"]}]
    return dump({"$version": 100000, "$archiver": "NSKeyedArchiver",
                 "$top": {"root": plistlib.UID(1)}, "$objects": objects},
                plistlib.FMT_BINARY)


def write_manifest_db(folder, device, rows, secret, crypto=None):
    path = os.path.join(folder, "Manifest.db")
    for stale in ("", "-journal", "-wal", "-shm"):
        clear(path + stale)
    kind = device.get("db", "sqlite")
    if kind not in ("sqlite", "garbage", "no-table", "other-columns", "wal"):
        raise SystemExit(f"unknown db kind {kind!r}")
    if kind == "garbage":
        write(path, noise(device["folder"] + ":garbage", 8192))
        return
    columns = "(id TEXT PRIMARY KEY, dom TEXT, path TEXT, kind INTEGER, meta BLOB)" \
        if kind == "other-columns" else \
        "(fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)"
    values = []
    for inode, row in enumerate(rows, start=1000):
        if row["raw_row"] is not None:
            if not isinstance(row["raw_row"], list) or len(row["raw_row"]) != 5:
                raise SystemExit(f"raw_row needs five values: {row['raw_row']!r}")
            values.append(tuple(hex_value(v) for v in row["raw_row"]))
        else:
            values.append((row["file_id"], row["domain"], row["path"], row["flags"],
                           keyed_archive(row, inode)))
    database = sqlite3.connect(path, isolation_level=None)
    try:
        if kind == "wal":
            database.execute("PRAGMA journal_mode=WAL")
        database.execute("BEGIN")
        if kind != "no-table":
            database.execute("CREATE TABLE Files " + columns)
        database.execute("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)")
        database.execute("INSERT INTO Properties VALUES ('salt', ?)",
                         (noise(device["folder"] + ":salt", 16),))
        if kind != "no-table":
            database.executemany("INSERT INTO Files VALUES (?, ?, ?, ?, ?)", values)
        database.execute("COMMIT")
    except sqlite3.IntegrityError as error:
        raise SystemExit(f"{path}: {error} (two rows with one fileID?)")
    finally:
        database.close()
    if crypto is not None:
        with open(path, "rb") as f:
            data, device["_manifest_key"] = backup_encryption.encrypt_manifest_db(
                crypto, device, f.read())
        write(path, data)
    elif secret is not None:
        write(path, noise(secret + "Manifest.db", os.path.getsize(path)))


def mbdb_string(value):
    if value is None:
        return b"\xff\xff"
    if isinstance(value, str):
        value = value.encode("utf-8")
    if len(value) >= 0xFFFF:
        raise SystemExit("an mbdb string holds at most 65534 bytes")
    return struct.pack(">H", len(value)) + value


def write_manifest_mbdb(folder, device, rows, secret):
    records = [b"mbdb\x05\x00"]
    for inode, row in enumerate(rows, start=1000):
        regular = row["regular"]
        key = noise(secret + "key:" + row["file_id"], 44) if secret and regular else None
        if "cipher" in row:
            key = row["key"]
        records.append(b"".join(mbdb_string(s) for s in (
            row["domain"], row["path"], row["link_target"],
            hashlib.sha1(row["contents"]).digest() if regular else None, key)))
        properties = row["properties"]
        records.append(struct.pack(">HQIIIIIQBB", row["mode"], inode, 501, 501, FILE_TIME,
                                   FILE_TIME, FILE_TIME, len(row["contents"]) if regular else 0,
                                   3 if regular else 0, len(properties)))
        for name, value in properties.items():
            records.append(mbdb_string(name) + mbdb_string(hex_value(value)))
    data = b"".join(records)
    damage = device.get("mbdb", "ok")
    if damage != "ok":
        if not isinstance(damage, dict) or set(damage) - {"truncate", "append_hex", "bad_magic"}:
            raise SystemExit(f"unknown mbdb kind {damage!r}")
        data += bytes.fromhex(damage.get("append_hex", ""))
        if "truncate" in damage:
            cut = damage["truncate"]
            data = data[:cut] if cut >= 0 else data[:max(0, len(data) + cut)]
        if damage.get("bad_magic", False):
            data = b"mbdx" + data[4:]
    write(os.path.join(folder, "Manifest.mbdb"), data)


def write_listed_manifest_plist(folder, device, bundle, layout, forms):
    kind = device.get("manifest", "plist")
    path = os.path.join(folder, "Manifest.plist")
    if kind == "garbage":
        write(path, b"<plist version='1.0'><dict><key>Data</key>")
        return
    if kind == "missing":
        return
    if kind not in ("plist", "no-bundle", "no-applications"):
        raise SystemExit(f"unknown manifest kind {kind!r}")
    apps = ([] if kind == "no-bundle" else [bundle]) + list(device.get("other_apps", {}))
    manifest = {
        "BackupKeyBag": noise(device["folder"] + ":keybag", 96),
        "Version": "9.1" if layout == "mbdb" else "10.0",
        "Date": datetime.datetime(2017, 6, 1, 12, 0, 0),
        "SystemDomainsVersion": "24.0",
        "WasPasscodeSet": False,
        "Lockdown": {"ProductVersion": "9.3.5" if layout == "mbdb" else "10.3.3",
                     "ProductType": "iPhone8,1", "BuildVersion": "14G60",
                     "DeviceName": device.get("display_name", "iPhone"),
                     "UniqueDeviceID": os.path.basename(device["folder"])},
        "Applications": {app: {"CFBundleIdentifier": app, "CFBundleVersion": "1.0",
                               "ContainerContentClass": "Data/Application"} for app in apps},
        "IsEncrypted": bool(device.get("encrypted", False)),
    }
    if device.get("_keybag") is not None:
        manifest["BackupKeyBag"] = device["_keybag"]
    if device.get("_manifest_key") is not None:
        manifest["ManifestKey"] = device["_manifest_key"]
    if kind == "no-applications":
        del manifest["Applications"]
    write(path, dump(manifest, forms.next()))


def write_listed_device(folder, device, bundle, layout, forms):
    crypto = None
    if "password" in device:
        device["encrypted"] = True
        crypto = backup_encryption.DeviceCrypto(device, layout)
        device["_keybag"] = crypto.keybag()
    secret = device["folder"] + ":" if device.get("encrypted", False) else None
    rows = listed_rows(device, bundle, layout)
    if crypto is not None:
        for row in rows:
            if row["regular"] and row["raw_row"] is None:
                row["cipher"], row["key"] = backup_encryption.encrypt_content(
                    crypto, row["file_id"], row["spec"], row["contents"])
    if layout == "db":
        write_manifest_db(folder, device, rows, secret, crypto)
    else:
        write_manifest_mbdb(folder, device, rows, secret)
    write_contents(folder, rows, layout, secret)
    write_listed_manifest_plist(folder, device, bundle, layout, forms)
    for name, text in device.get("extra_files", {}).items():
        write(os.path.join(folder, name), text)
