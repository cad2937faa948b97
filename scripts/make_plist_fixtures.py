#!/usr/bin/env python3
"""Writes the property-list fixtures of the plist and catalogue tests.

Well-formed documents come from two independent writers: Python's plistlib
(binary and XML) and libplist's `plistutil` (each plistlib form converted to
the other form). The few binaries that no writer produces (odd widths, broken
trailers, cycles, out-of-range offsets, UTF-16 keys, ...) come from the small
hand writer below, which lays objects out in order after the header and puts
the offset table right before the trailer.

Run from anywhere:  python3 scripts/make_plist_fixtures.py
Output is deterministic; running it again reproduces the same files.
"""

import datetime
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLIST_FIXTURES = os.path.join(ROOT, "plist", "tests", "fixtures")
CATALOGUE_FIXTURES = os.path.join(ROOT, "catalogue", "tests", "fixtures")
CORPUS = os.path.join(ROOT, "plist", "fuzz", "corpus")

BUNDLE = "org.example.arborist"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def plistutil(data, fmt):
    """Converts `data` with libplist's command-line tool to `fmt` (bin|xml)."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.plist")
        dst = os.path.join(tmp, "out.plist")
        write(src, data)
        subprocess.run(["plistutil", "-i", src, "-o", dst, "-f", fmt], check=True)
        with open(dst, "rb") as f:
            return f.read()


def binary(doc):
    return plistlib.dumps(doc, fmt=plistlib.FMT_BINARY, sort_keys=False)


def xml(doc):
    return plistlib.dumps(doc, fmt=plistlib.FMT_XML, sort_keys=False)


def all_forms(name, doc, folder=PLIST_FIXTURES):
    """The same document as plistlib binary/XML and plistutil binary/XML.

    plistutil converts plistlib's output of the other form, so each pair of
    forms of one writer is also a pair across writers.
    """
    b = binary(doc)
    x = xml(doc)
    forms = {
        f"{name}.plistlib.bplist": b,
        f"{name}.plistlib.xml": x,
        f"{name}.plistutil.bplist": plistutil(x, "bin"),
        f"{name}.plistutil.xml": plistutil(b, "xml"),
    }
    for file_name, data in forms.items():
        write(os.path.join(folder, file_name), data)
    return forms


# --- Well-formed documents ------------------------------------------------

INFO = {
    "Build Version": "14E304",
    "Device Name": "Arborist test phone",
    "Display Name": "Ada's iPhone",
    "GUID": "9F1A2B3C4D5E6F708192A3B4C5D6E7F8",
    "Last Backup Date": datetime.datetime(2026, 3, 14, 9, 26, 53),
    "Product Type": "iPhone9,3",
    "Product Version": "10.3.1",
    "iTunes Files": {"IC-Info.sidv": b"\x00\x01\x02"},
}

INFO_NO_NAME = {k: v for k, v in INFO.items() if k != "Display Name"}

# Latin-1, a BMP symbol and a character outside the BMP (a surrogate pair in
# UTF-16, four bytes in UTF-8).
INFO_UNICODE = dict(INFO, **{"Display Name": "Zoë’s iPhone ☃ \U0001D11E"})

# "Display Name" present but not a string.
INFO_WRONG_TYPE = dict(INFO, **{"Display Name": 42})

MDINFO_INNER = {
    "Version": "3.0",
    "Domain": "AppDomain-" + BUNDLE,
    "Path": "Documents/Graphs/family tree.gv",
    "Greylist": False,
}

MDINFO_FLAT = {"Version": "2.0", "Path": "Documents/Graphs/flat.gv", "Greylist": False}

MDBACKUP = {
    "Version": "2.4",
    "Path": "Documents/Graphs/pipeline.gv",
    "Data": b"digraph pipeline {\n  fetch -> build -> test;\n}\n",
    "Greylist": False,
}


def manifest_inner(files):
    return {
        "Applications": {
            "com.example.other": {"Files": ["Library/Preferences/x.plist"]},
            BUNDLE: {
                "Path": "/var/mobile/Applications/0A1B/Arborist.app",
                "Files": files,
            },
        },
        "Version": "6.2",
    }


MANIFEST_FILES = [
    "Documents/Graphs/family tree.gv",
    "Documents/Graphs/pipeline.gv",
    "Library/Caches/ignored.bin",
    "Documents/Graphs/café.gv",
]

# Every category under one key each, for the category checks of both forms.
TYPES = {
    "Flag": True,
    "Off": False,
    "Count": 7,
    "Ratio": 0.5,
    "When": datetime.datetime(2026, 1, 2, 3, 4, 5),
    "Blob": b"\x00\xffbytes",
    "Name": "text",
    "List": ["one", "two"],
    "Table": {"Inner": "value"},
    "Path": "Documents/Graphs/types.gv",
}


def write_documents():
    all_forms("info", INFO)
    all_forms("info_no_name", INFO_NO_NAME)
    all_forms("info_unicode", INFO_UNICODE)
    all_forms("info_wrong_type", INFO_WRONG_TYPE)

    # .mdinfo whose Metadata holds a nested list, nested binary and nested
    # XML, each inside both outer forms.
    for inner_form, inner in (("bin", binary(MDINFO_INNER)), ("xml", xml(MDINFO_INNER))):
        doc = {"Version": "3.0", "Metadata": inner, "Greylist": False}
        all_forms(f"mdinfo_nested_{inner_form}", doc)

    # Writer-made outer lists around a malformed nested list and around bytes
    # that are neither form.
    bad_inner = bplist(path_doc(value=[b"\x5f\x14", bytes(16)]))
    all_forms("mdinfo_nested_bad", {"Version": "3.0", "Metadata": bad_inner})
    all_forms("mdinfo_nested_garbage", {"Version": "3.0", "Metadata": b"not a list"})

    all_forms("mdinfo_flat", MDINFO_FLAT)
    all_forms("mdbackup", MDBACKUP)

    for inner_form, encode in (("bin", binary), ("xml", xml)):
        doc = {"Version": "9.1", "Data": encode(manifest_inner(MANIFEST_FILES)),
               "WasPasscodeSet": False}
        all_forms(f"manifest_{inner_form}", doc)
    # Without the companion application: the chain finds nothing.
    inner = manifest_inner(MANIFEST_FILES)
    del inner["Applications"][BUNDLE]
    all_forms("manifest_no_bundle", {"Version": "9.1", "Data": binary(inner)})
    # Over 255 objects, so both writers use two-byte object references.
    many = [f"Documents/Graphs/g{i:03}.gv" for i in range(300)]
    all_forms("manifest_many", {"Data": binary(manifest_inner(many))})

    all_forms("types", TYPES)
    all_forms("empty_dict", {})
    all_forms("top_array", ["Path", "Documents/Graphs/a.gv"])

    # Three levels of lists nested in data values.
    level3 = {"Path": "Documents/Graphs/deepest.gv"}
    level2 = {"Path": "Documents/Graphs/middle.gv", "Data": binary(level3)}
    level1 = {"Path": "Documents/Graphs/outer.gv", "Data": xml(level2)}
    all_forms("nested_three", {"Data": binary(level1)})

    write_xml_variants()


def write_xml_variants():
    """XML forms that plistlib does not write but that real files carry."""
    folder = PLIST_FIXTURES
    # The same Info.plist encoded as UTF-16 (with byte-order mark).
    text = xml(INFO).decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-16"')
    write(os.path.join(folder, "info.utf16.xml"), text.encode("utf-16"))
    # Data spread over several lines with tabs, as Apple's writer indents it.
    payload = bytes(range(256)) * 2
    doc = xml({"Data": payload, "Path": "p"}).decode()
    write(os.path.join(folder, "data_multiline.plistlib.xml"), doc.encode())
    write(os.path.join(folder, "data_multiline.plistlib.bplist"),
          binary({"Data": payload, "Path": "p"}))


# --- Hand writer for binaries no writer produces --------------------------


class Ref:
    """A reference to object `index`, written with the document's ref width."""

    def __init__(self, index):
        self.index = index


def count_prefix(high, n):
    """Marker with its count: in the low nibble below 15, else 0x_F + int."""
    if n < 15:
        return bytes([high | n])
    for k in range(4):
        if n < 1 << (8 << k):
            return bytes([high | 0xF, 0x10 | k]) + n.to_bytes(1 << k, "big")
    raise ValueError(n)


def s8(text):
    data = text if isinstance(text, bytes) else text.encode("ascii")
    return [count_prefix(0x50, len(data)), data]


def s16(text):
    data = text.encode("utf-16-be")
    return [count_prefix(0x60, len(data) // 2), data]


def data(payload):
    return [count_prefix(0x40, len(payload)), payload]


def integer(n):
    return [bytes([0x10]), bytes([n])]


def array(refs, high=0xA0):
    return [count_prefix(high, len(refs))] + [Ref(r) for r in refs]


def dictionary(keys, values):
    return [count_prefix(0xD0, len(keys))] + [Ref(k) for k in keys] + [Ref(v) for v in values]


def bplist(objects, top=0, offset_width=1, ref_width=1, header=b"bplist00",
           object_count=None, top_index=None, table_position=None, offsets=None,
           table_at=None):
    """Lays `objects` out after the header, then the table and the trailer.

    `object_count`, `top_index`, `table_position` and `offsets` override what
    goes into the trailer and the table; `table_at` pads so that the table
    starts at that position.
    """
    out = bytearray(header)
    positions = []
    for obj in objects:
        positions.append(len(out))
        for part in obj:
            if isinstance(part, Ref):
                out += part.index.to_bytes(ref_width, "big")
            else:
                out += part
    if table_at is not None:
        assert table_at >= len(out)
        out += b"\x00" * (table_at - len(out))
    table = len(out)
    for p in (offsets if offsets is not None else positions):
        out += p.to_bytes(offset_width, "big")
    out += bytes(6) + bytes([offset_width & 0xFF, ref_width & 0xFF])
    out += (len(objects) if object_count is None else object_count).to_bytes(8, "big")
    out += (top if top_index is None else top_index).to_bytes(8, "big")
    out += (table if table_position is None else table_position).to_bytes(8, "big")
    return bytes(out)


PATH = "Documents/Graphs/a.gv"


def path_doc(value=None, key=None):
    """{"Path": value}: dict at 0x8, key at 0xb, value at 0x10 (ref width 1)."""
    return [dictionary([1], [2]), key or s8("Path"), value or s8(PATH)]


def widths_doc():
    """A dict, a nested dict, an array and strings, for the width checks."""
    return [
        dictionary([1, 2], [3, 4]),                       # 0 top
        s8("Applications"), s8("Path"),                   # 1, 2
        dictionary([5], [6]),                             # 3 Applications
        s8(PATH),                                         # 4
        s8(BUNDLE),                                       # 5
        dictionary([7], [8]),                             # 6 bundle
        s8("Files"),                                      # 7
        array([9, 10]),                                   # 8
        s8("Documents/Graphs/a.gv"), s16("Documents/Graphs/ü.gv"),  # 9, 10
    ]


def patch(doc, at, new):
    b = bytearray(doc)
    b[at:at + len(new)] = new
    return bytes(b)


def hand_cases():
    base = bplist(path_doc())
    trailer = len(base) - 32
    cases = {
        # Widths that the writers never choose; all read the same.
        **{f"widths_o{o}_r{r}": bplist(widths_doc(), offset_width=o, ref_width=r)
           for o, r in ((1, 1), (2, 1), (4, 1), (8, 1), (1, 2), (2, 2), (4, 2), (8, 2),
                        (3, 3), (8, 8))},
        "header_bplist01": bplist(path_doc(), header=b"bplist01"),
        "header_bplist02": bplist(path_doc(), header=b"bplist02"),
        "header_only": b"bplist00",
        "header_39_bytes": b"bplist00" + bytes(31),
        "header_40_bytes_zero_trailer": b"bplist00" + bytes(32),
        "offset_width_0": patch(base, trailer + 6, b"\x00"),
        "offset_width_9": patch(base, trailer + 6, b"\x09"),
        "ref_width_0": patch(base, trailer + 7, b"\x00"),
        "ref_width_9": patch(base, trailer + 7, b"\x09"),
        "table_past_end": bplist(path_doc(), table_position=1000),
        "table_in_header": bplist(path_doc(), table_position=0),
        "table_position_max": bplist(path_doc(), table_position=2**64 - 1),
        "object_count_past_table": bplist(path_doc(), object_count=4),
        "object_count_max": bplist(path_doc(), object_count=2**64 - 1, offset_width=8),
        "top_index_at_count": bplist(path_doc(), top_index=3),
        "top_index_max": bplist(path_doc(), top_index=2**64 - 1),
        "offset_past_end": bplist(path_doc(), offsets=[200, 11, 16]),
        "offset_in_header": bplist(path_doc(), offsets=[3, 11, 16]),
        "offset_max": bplist(path_doc(), offsets=[2**64 - 1, 11, 16], offset_width=8),
        "reference_at_count": bplist([dictionary([1], [3]), s8("Path"), s8(PATH)]),
        "reference_max": bplist([[b"\xd1", b"\x00\x01", b"\xff\xff"], s8("Path"), s8(PATH)],
                                ref_width=2),
        # Counts.
        "count_k4": bplist(path_doc(value=[b"\x5f\x14", bytes(16)])),
        "count_k15": bplist(path_doc(value=[b"\x5f\x1f", bytes(16)])),
        "count_utf16_max": bplist(path_doc(value=[b"\x6f\x13", b"\xff" * 8])),
        "count_past_end": bplist(path_doc(value=[b"\x5f\x10\x40", b"abc"])),
        "dict_count_max": bplist([[b"\xdf\x13", b"\x7f" + b"\xff" * 7], s8("Path"), s8(PATH)]),
        "array_count_past_end": bplist([dictionary([1], [2]), s8("Files"),
                                        [b"\xaf\x11\x10\x00", b"\x02"]]),
        # The value's marker is the buffer's last byte (the low byte of the
        # table position, 0x5f) and announces a count that is not there.
        "count_marker_at_end": bplist(path_doc(), table_at=0x5F, offsets=[8, 11, 0x5F + 3 + 31]),
        "string_count_32": bplist(path_doc(value=[b"\x5f\x10\x20", b"A" * 32])),
        "string_count_256": bplist(path_doc(value=[b"\x5f\x11\x01\x00", b"B" * 256])),
        "string_count_k3": bplist(path_doc(value=[b"\x5f\x13", (3).to_bytes(8, "big"), b"abc"])),
        "data_count_0x23": bplist([dictionary([1], [2]), s8("Data"), [b"\x4f\x23", bytes(8)]]),
        # Strings.
        "utf16_keys": bplist(path_doc(key=s16("Path"))),
        "string_cp1252": bplist(path_doc(value=s8(b"caf\xe9 \x80 \x81 \x9f \xff"))),
        "string_utf16_ab": bplist(path_doc(value=[b"\x62", b"\x00\x41\x00\x42"])),
        "string_utf16_surrogates": bplist(path_doc(value=s16("clef \U0001D11E"))),
        "uid_value": bplist(path_doc(value=[b"\x80\x05"])),
        "null_top": bplist([[b"\x00"]]),
        "true_top": bplist([[b"\x09"]]),
        "fill_value": bplist(path_doc(value=[b"\x0f"])),
        "marker_0x70": bplist(path_doc(value=[b"\x70"])),
        "marker_0xb0": bplist(path_doc(value=[b"\xb0"])),
        "marker_0xe0": bplist(path_doc(value=[b"\xe0"])),
        "marker_0xf0": bplist(path_doc(value=[b"\xff"])),
        "top_array": bplist([array([1]), s8(PATH)]),
        # Dictionaries.
        "int_second_key": bplist([dictionary([1, 2, 3], [4, 5, 6]), s8("First"), integer(42),
                                  s8("Third"), s8("one"), s8("two"), s8("three")]),
        "duplicate_keys": bplist([dictionary([1, 1], [2, 3]), s8("Path"), s8("first"),
                                  s8("second")]),
        "key_case": bplist([dictionary([1], [2]), s8("path"), s8(PATH)]),
        "key_prefix": bplist([dictionary([1, 3], [2, 4]), s8("Pat"), s8("short"),
                              s8("Paths"), s8("long")]),
        "empty_dict": bplist([dictionary([], [])]),
        "set_files": bplist([dictionary([1], [2]), s8("Files"), array([3, 4], high=0xC0),
                             s8("a.gv"), s16("b.gv")]),
        # Cycles.
        "array_self": bplist([array([0])]),
        "dict_self": bplist([dictionary([1], [0]), s8("Self")]),
        "dict_self_key": bplist([dictionary([0], [1]), s8("value")]),
        # A data value that covers the rest of the buffer, header and trailer
        # of its own included: the nested list is the outer one shifted.
        "data_to_end": data_to_end(),
    }
    return cases


def data_to_end():
    """{"Data": <bytes to the end>}, whose bytes are again {"Data": <to the end>}.

    Both lists share the outer trailer and its table position 0x26; a second
    copy of the table sits 0x13 bytes further on, where the nested list (which
    starts at outer 0x13) looks for it. One level further down the bytes no
    longer start with a header.

      0x00 bplist00   0x08 dict {1: 2}   0x0b "Data"   0x10 data 0x13..end
      0x13 bplist00   0x1b dict {1: 2}   0x1e "Data"   0x23 data 0x26..end
      0x26 outer table   0x39 nested table   0x3c trailer   (0x5c bytes)
    """
    size = 0x5C
    out = bytearray(b"bplist00")
    out += bytes([0xD1, 1, 2]) + b"\x54Data" + bytes([0x4F, 0x10, size - 0x13])
    out += b"bplist00"
    out += bytes([0xD1, 1, 2]) + b"\x54Data" + bytes([0x4F, 0x10, size - 0x26])
    out += bytes([0x08, 0x0B, 0x10])
    out += bytes(0x39 - len(out))
    out += bytes([0x08, 0x0B, 0x10])
    out += bytes(6) + bytes([1, 1]) + (3).to_bytes(8, "big") + (0).to_bytes(8, "big")
    out += (0x26).to_bytes(8, "big")
    assert len(out) == size
    return bytes(out)


def write_hand_cases():
    folder = os.path.join(PLIST_FIXTURES, "malformed")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    for name, doc in sorted(hand_cases().items()):
        write(os.path.join(folder, name + ".bplist"), doc)


# --- Device folders and the fuzz corpus -----------------------------------


def write_catalogue():
    folder = CATALOGUE_FIXTURES
    devices = {
        "binary": binary(INFO),
        "xml": xml(INFO),
        "plistutil_binary": plistutil(xml(INFO), "bin"),
        "no_name": binary(INFO_NO_NAME),
        "unicode": binary(INFO_UNICODE),
        "unicode_xml": xml(INFO_UNICODE),
        "wrong_type": binary(INFO_WRONG_TYPE),
        "malformed_binary": bplist(path_doc(key=s8("Display Name"),
                                            value=[b"\x5f\x14", bytes(16)])),
        "malformed_xml": b"<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                         b"<key>Display Name</key><integer>abc</integer></dict></plist>\n",
        "comment_in_dict": b"<plist><dict><!-- c --><key>Display Name</key>"
                           b"<string>x</string></dict></plist>",
        "empty": b"",
    }
    for name, doc in devices.items():
        write(os.path.join(folder, "devices", name, "Info.plist"), doc)


def write_corpus():
    if os.path.isdir(CORPUS):
        for name in os.listdir(CORPUS):
            os.remove(os.path.join(CORPUS, name))
    seeds = [
        "info.plistlib.bplist", "info.plistlib.xml", "info.utf16.xml",
        "mdinfo_nested_xml.plistlib.bplist", "mdinfo_nested_bin.plistlib.xml",
        "mdinfo_flat.plistutil.bplist", "mdbackup.plistutil.xml",
        "manifest_bin.plistlib.bplist", "manifest_xml.plistutil.xml",
        "nested_three.plistlib.bplist", "types.plistlib.bplist",
        "malformed/set_files.bplist", "malformed/utf16_keys.bplist",
        "malformed/widths_o2_r2.bplist", "malformed/count_k4.bplist",
    ]
    for seed in seeds:
        with open(os.path.join(PLIST_FIXTURES, seed), "rb") as f:
            write(os.path.join(CORPUS, seed.replace("/", "_")), f.read())


def main():
    if shutil.which("plistutil") is None:
        sys.exit("plistutil (package libplist-utils) is needed")
    write_documents()
    write_hand_cases()
    write_catalogue()
    write_corpus()


if __name__ == "__main__":
    main()
