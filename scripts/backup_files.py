"""What the backup generator's writers share: the forms of property lists,
deterministic random bytes, writing a file, and the modes and times of the
files a backup lists."""

import hashlib
import os
import plistlib

DEFAULT_BUNDLE = "org.example.arborist"

GRAPH_TEXT = "digraph G {\n  a -> b;\n  b -> c;\n}\n"
LAYOUTS = ("records", "mbdb", "db")
FILE_MODE, FOLDER_MODE, LINK_MODE = 0o100644, 0o040755, 0o120755
MODE_OF_FLAGS = {1: FILE_MODE, 2: FOLDER_MODE, 4: LINK_MODE}
FILE_TIME = 1496318400  # 2017-06-01 12:00 UTC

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


def noise(seed, size):
    """Deterministic random-looking bytes: SHA-256 of the seed and a counter."""
    seed = seed.encode("utf-8")
    blocks = (hashlib.sha256(seed + b":" + str(i).encode()).digest()
              for i in range((size + 31) // 32))
    return b"".join(blocks)[:size]


def write(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    if os.path.lexists(path) and (os.path.islink(path) or os.path.isdir(path)):
        raise SystemExit(f"{path} exists and is not a plain file")
    with open(path, "wb") as out:
        out.write(data)
