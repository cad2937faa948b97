#!/usr/bin/env python3
"""Writes the seed corpora of keybag_fuzzer and mbfile_archive_fuzzer.

The keybags and archives come from the backup generator's encryption
(scripts/backup_encryption.py and listed_backup.py, with Python's plistlib
and "cryptography"): keybags of
both kinds (with DPSL/DPIC and without) and a few damaged ones, and MBFile
archives with and without "EncryptionKey". Run it again after changing the
generator; the output is the same every time.
"""
import pathlib
import plistlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "scripts"))
import backup_encryption  # noqa: E402
import listed_backup  # noqa: E402


def main():
    keybags = HERE / "keybag_corpus"
    archives = HERE / "archive_corpus"
    keybags.mkdir(exist_ok=True)
    archives.mkdir(exist_ok=True)
    variants = {
        "two_steps": ({}, "db"),
        "sha1_only": ({}, "mbdb"),
        "truncated": ({"truncate": 200}, "db"),
        "past_end": ({"length_past_end": True}, "db"),
        "short_wpky": ({"wpky_size": 32}, "mbdb"),
    }
    for name, (options, layout) in variants.items():
        crypto = backup_encryption.DeviceCrypto(
            {"folder": "seed-" + name, "password": "seed", "keybag": options}, layout)
        (keybags / (name + ".keybag")).write_bytes(crypto.keybag())

    crypto = backup_encryption.DeviceCrypto({"folder": "seed", "password": "seed"}, "db")
    _, key = crypto.wrapped_file_key("graph")
    base = {"path": "Documents/Graphs/A.gv", "contents": b"digraph A {}\n", "mode": 0o100644,
            "regular": True, "key": None}
    (archives / "with_key.archive").write_bytes(listed_backup.keyed_archive(dict(base, key=key), 7))
    (archives / "no_key.archive").write_bytes(listed_backup.keyed_archive(base, 8))
    folder = dict(base, path="Documents/Graphs", mode=0o040755, regular=False)
    (archives / "folder.archive").write_bytes(listed_backup.keyed_archive(folder, 9))
    # The key as the archive's own data object rather than NSMutableData.
    top = plistlib.loads(listed_backup.keyed_archive(dict(base, key=key), 10))
    top["$objects"][4] = key
    (archives / "plain_data_key.archive").write_bytes(plistlib.dumps(top, fmt=plistlib.FMT_BINARY))


if __name__ == "__main__":
    main()
