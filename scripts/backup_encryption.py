"""Encrypts device backups as the phone's backup software does, for make_backup.py.

Everything here comes from Python's standard library (hashlib.pbkdf2_hmac)
and the "cryptography" package (AES key wrap of RFC 3394, AES-256-CBC), so
the catalogue decrypts what independent implementations wrote.

A device of the JSON input may carry (with "layout" "db" or "mbdb"):

  "password": TEXT              encrypt with this password (read from the JSON
                                input, never from the command line)
  "keybag": {                   all optional:
     "iter": N, "dpic": N,      iteration counts (default 10 and 100; "real": true
     "real": BOOL,              gives 10,000 and 10,000,000)
     "two_steps": BOOL,         DPSL/DPIC present (default: true for db, false for mbdb)
     "claim_iter": N,           counts written into the keybag in place of the ones
     "claim_dpic": N,           the keys were wrapped with (a hostile keybag's, which
                                would take hours to derive for real)
     "drop": [TAG, ...],        header tags left out (say "SALT")
     "wpky_size": N,            every class's WPKY cut or padded to N bytes
     "truncate": N,             the keybag cut to N bytes
     "length_past_end": BOOL,   the last record's length made larger than what is left
     "duplicate_class": BOOL}   class 3 listed twice
  "manifest_key": {             db only: "drop" (no ManifestKey: the iOS 10.0
     "drop": BOOL,              scheme), "class" (the class it names), "size"
     "class": N, "size": N}     (cut or padded to N bytes)
  "db_cipher": "padded"|"unpadded"|"cut"|"bad-padding"   Manifest.db's encryption
                                (default padded; "cut" drops 5 bytes, so its length
                                is no multiple of 16)

and an entry:
  "encryption_key": "none"      db: no EncryptionKey in its archive; mbdb: no key
  "cut": N                      the content file's last N bytes removed after
                                encryption (damage: a wrong length or padding)
  "short": N                    the last N bytes of the contents left out before
                                encryption, so the file decrypts short of its Size
"""

import hashlib
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

CLASSES = range(1, 12)
FILE_CLASS = 3       # NSFileProtectionCompleteUntilFirstUserAuthentication
MANIFEST_CLASS = 4   # NSFileProtectionNone


def _stream(seed, size):
    out = b""
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return out[:size]


def cbc_encrypt(key, data, pad=True):
    if pad:
        n = 16 - len(data) % 16
        data = data + bytes([n]) * n
    encryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def _record(tag, value):
    if isinstance(value, int):
        value = struct.pack(">I", value)
    return tag.encode("ascii") + struct.pack(">I", len(value)) + value


class DeviceCrypto:
    """The keys of one encrypted device, all derived from its folder name."""

    def __init__(self, device, layout):
        self.seed = device["folder"]
        self.password = device["password"].encode("utf-8")
        options = device.get("keybag", {})
        unknown = set(options) - {"iter", "dpic", "real", "two_steps", "drop", "wpky_size",
                                  "claim_iter", "claim_dpic",
                                  "truncate", "length_past_end", "duplicate_class"}
        if unknown:
            raise SystemExit(f"unknown keybag options {sorted(unknown)}")
        real = options.get("real", False)
        self.iterations = options.get("iter", 10000 if real else 10)
        self.dpic = options.get("dpic", 10000000 if real else 100)
        self.two_steps = options.get("two_steps", layout == "db")
        self.options = options
        self.salt = _stream(self.seed + ":salt", 20)
        self.dpsl = _stream(self.seed + ":dpsl", 20)
        self.class_keys = {c: _stream(f"{self.seed}:class{c}", 32) for c in CLASSES}

    def kek(self):
        key = self.password
        if self.two_steps:
            key = hashlib.pbkdf2_hmac("sha256", key, self.dpsl, self.dpic, 32)
        return hashlib.pbkdf2_hmac("sha1", key, self.salt, self.iterations, 32)

    def keybag(self):
        drop = set(self.options.get("drop", []))
        header = [("VERS", 4 if self.two_steps else 3), ("TYPE", 1),
                  ("UUID", _stream(self.seed + ":uuid", 16)),
                  ("HMCK", _stream(self.seed + ":hmck", 40)), ("WRAP", 0),
                  ("SALT", self.salt),
                  ("ITER", self.options.get("claim_iter", self.iterations))]
        if self.two_steps:
            header += [("DPWT", 1), ("DPIC", self.options.get("claim_dpic", self.dpic)),
                       ("DPSL", self.dpsl)]
        out = b"".join(_record(t, v) for t, v in header if t not in drop)
        kek = self.kek()
        classes = list(CLASSES)
        if self.options.get("duplicate_class", False):
            classes.append(FILE_CLASS)
        for c in classes:
            wrapped = aes_key_wrap(kek, self.class_keys[c])
            if "wpky_size" in self.options:
                size = self.options["wpky_size"]
                wrapped = (wrapped + bytes(size))[:size]
            out += b"".join(_record(t, v) for t, v in (
                ("UUID", _stream(f"{self.seed}:uuid{c}", 16)), ("CLAS", c), ("WRAP", 3),
                ("KTYP", 0), ("WPKY", wrapped)))
        if self.options.get("length_past_end", False):
            out = out[:-44] + struct.pack(">I", 4096) + out[-40:]
        if "truncate" in self.options:
            out = out[:self.options["truncate"]]
        return out

    def wrapped_file_key(self, name, cls=FILE_CLASS):
        """(file key, the 44-byte encryption key: class LE u32 and the wrapped key)."""
        key = _stream(f"{self.seed}:file:{name}", 32)
        return key, struct.pack("<I", cls) + aes_key_wrap(self.class_keys[cls], key)

    def manifest_key(self, options):
        key, wrapped = self.wrapped_file_key("Manifest.db", MANIFEST_CLASS)
        if "class" in options:
            wrapped = struct.pack("<I", options["class"]) + wrapped[4:]
        if "size" in options:
            wrapped = (wrapped + bytes(options["size"]))[:options["size"]]
        return key, wrapped


def encrypt_manifest_db(crypto, device, plain):
    """(Manifest.db's encrypted bytes, ManifestKey or None)."""
    options = device.get("manifest_key", {})
    key, manifest_key = crypto.manifest_key(options)
    kind = device.get("db_cipher", "padded")
    if kind not in ("padded", "unpadded", "cut", "bad-padding"):
        raise SystemExit(f"unknown db_cipher {kind!r}")
    if kind == "bad-padding":
        data = cbc_encrypt(key, plain + bytes(15) + b"\x07", pad=False)
    else:
        data = cbc_encrypt(key, plain, pad=kind != "unpadded")
    if kind == "cut":
        data = data[:-5]
    return data, None if options.get("drop", False) else manifest_key


def encrypt_content(crypto, name, spec, data):
    """(the content file's bytes, the 44-byte key or None)."""
    if spec.get("encryption_key") == "none":
        return data, None
    key, wrapped = crypto.wrapped_file_key(name)
    short = spec.get("short", 0)
    out = cbc_encrypt(key, data[:len(data) - short])
    cut = spec.get("cut", 0)
    return (out[:-cut] if cut else out), wrapped
