#!/usr/bin/env python3
"""Writes the demo backups (scripts/demo_backup.json) and looks at them as a user would.

  demo_backup_check.py [DENDRIX_CLI] [--keep DIR]

DENDRIX_CLI defaults to build/debug/cli/dendrix-cli of this checkout. Checks
that the demo holds every backup layout and property-list form the program
reads (read back with plistlib and sqlite3), that `dendrix-cli list` shows the
devices and graph names demo_backup.json gives, that every demo graph but the one
draft exports to PNG and SVG without a Graphviz message, at about the size
Graphviz's own `dot` gives it and with every node drawn, and that the draft
fails with the reason `dot` gives. Also checks that the committed large graph
is what its generator writes, and how make_backup.py reads "contents_file".
Exits 0 when every check holds, 1 otherwise, naming each failed check. Prints
how long the large graph's export took; that is no check.
"""

import argparse
import json
import os
import plistlib
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish, run_groups  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
SPEC = os.path.join(SCRIPTS, "demo_backup.json")
MAKE_BACKUP = os.path.join(SCRIPTS, "make_backup.py")
GENERATOR = os.path.join(SCRIPTS, "demo", "make_package_graph.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
GRAPHS = "Documents/Graphs/"
# The one demo graph that must fail, and the line its syntax error is on.
FAILING, FAILING_LINE = "Garden ideas (draft)", 9
LARGE = "Package dependencies"


def run(*command, **keys):
    return subprocess.run(list(command), capture_output=True, **keys)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def spec_graphs(device):
    """(graph name, DOT text) of a device's entries, in manifest order."""
    result = []
    for entry in device.get("entries", []):
        path = entry.get("path", "")
        if not (path.startswith(GRAPHS) and path.endswith(".gv") and
                "/" not in path[len(GRAPHS):]):
            continue
        if "contents_file" in entry:
            with open(os.path.join(SCRIPTS, entry["contents_file"]), encoding="utf-8") as f:
                text = f.read()
        else:
            text = entry["contents"]
        result.append((path[len(GRAPHS):-len(".gv")], text))
    return result


def is_encrypted(device):
    return device.get("encrypted", False) or "password" in device


def plist_form(data):
    if data.startswith(b"bplist00"):
        return "binary"
    return "xml" if data.lstrip().startswith(b"<?xml") else "neither"


def check_layouts(root, spec):
    """Every layout and form the catalogue reads, told from the files written."""
    layouts, forms, records = set(), set(), set()
    encrypted = 0
    for device in spec["devices"]:
        folder = os.path.join(root, device["folder"])
        names = os.listdir(folder)
        with open(os.path.join(folder, "Info.plist"), "rb") as f:
            data = f.read()
        forms.add(plist_form(data))
        check(plistlib.loads(data).get("Display Name") == device["display_name"],
              f"{device['folder']}: Info.plist names the device")
        with open(os.path.join(folder, "Manifest.plist"), "rb") as f:
            data = f.read()
        forms.add(plist_form(data))
        manifest = plistlib.loads(data)
        if manifest.get("IsEncrypted"):
            encrypted += 1
            continue
        if "Manifest.db" in names:
            uri = "file:" + os.path.join(folder, "Manifest.db") + "?mode=ro&immutable=1"
            with sqlite3.connect(uri, uri=True) as db:
                count = db.execute("SELECT count(*) FROM Files WHERE flags = 1 AND "
                                   "relativePath LIKE 'Documents/Graphs/%.gv'").fetchone()[0]
            check(count == len(spec_graphs(device)), f"{device['folder']}: Manifest.db rows")
            layouts.add("db")
        elif "Manifest.mbdb" in names:
            layouts.add("mbdb")
        elif "Data" in manifest:
            layouts.add("records")
            for name in names:
                if name.endswith((".mdinfo", ".mdbackup")):
                    records.add(name.rsplit(".", 1)[1])
                    with open(os.path.join(folder, name), "rb") as f:
                        forms.add(plist_form(f.read()))
    check(layouts == {"records", "mbdb", "db"}, f"every layout: {sorted(layouts)}")
    check(records == {"mdinfo", "mdbackup"}, f"both kinds of record: {sorted(records)}")
    check({"binary", "xml"} <= forms and "neither" not in forms, f"both forms: {sorted(forms)}")
    check(encrypted >= 1, "an encrypted device")


def check_list(cli, root, spec):
    listing = run(cli, "list", "--root", root, "--json")
    if not check(listing.returncode == 0, f"list: {listing.stderr.decode()}"):
        return
    shown = {d["folder"]: d for d in json.loads(listing.stdout)}
    check(sorted(shown) == sorted(d["folder"] for d in spec["devices"]), "list: the devices")
    for device in spec["devices"]:
        got = shown.get(device["folder"], {})
        encrypted = is_encrypted(device)
        want = [] if encrypted else [name for name, _ in spec_graphs(device)]
        check(got.get("displayName") == device["display_name"], f"list: {device['folder']} name")
        check(got.get("encrypted") == encrypted, f"list: {device['folder']} encrypted")
        check([g["name"] for g in got.get("graphs", [])] == want,
              f"list: {device['folder']} graphs {got.get('graphs')}")
    # The user guide's password opens the encrypted tablet (given on standard
    # input, as a user would pipe it).
    passwords = "".join(d["password"] + "\n" for d in spec["devices"] if "password" in d)
    check(passwords != "", "the demo has a device encrypted with a password")
    unlocked = run(cli, "list", "--root", root, "--json", "--password-file", "-",
                   input=passwords.encode())
    if not check(unlocked.returncode == 0 and unlocked.stderr == b"",
                 f"list with the password: {unlocked.stderr.decode()}"):
        return
    shown = {d["folder"]: d for d in json.loads(unlocked.stdout)}
    for device in spec["devices"]:
        if "password" not in device:
            continue
        got = shown.get(device["folder"], {})
        check(got.get("unlocked") is True, f"list: {device['folder']} unlocked")
        check([g["name"] for g in got.get("graphs", [])] ==
              [name for name, _ in spec_graphs(device)],
              f"list: {device['folder']} unlocked graphs {got.get('graphs')}")


def dot_plain(text):
    """dot's own layout: (width, height) in inches and the node count, or its error."""
    result = run("dot", "-Tplain", input=text.encode())
    if result.returncode != 0:
        return None, result.stderr.decode()
    lines = result.stdout.decode().splitlines()
    width, height = (float(v) for v in lines[0].split()[2:4])
    return (width, height, sum(1 for line in lines if line.startswith("node "))), ""


def check_picture(png, layout, what):
    from PIL import Image  # python3-pil, installed for the tests
    with Image.open(png) as image:
        image.load()
        size = image.size
        colours = image.convert("RGB").getcolors(1 << 24)
    # 96 pixels an inch, plus dot's 4-point pad on each side. Our text layout
    # measures lines taller than dot's (a 10-point line of an HTML-like table
    # takes 14 points, not 11), so a graph of many such lines is up to a
    # quarter taller; a picture cut short or scaled wrongly is further off.
    for got, inches in zip(size, layout[:2]):
        want = inches * 96 + 8 * 96 / 72
        check(abs(got - want) <= 0.3 * want, f"{what}: {size} pixels, dot says {layout[:2]} in")
    most = max(count for count, _ in colours)
    check(len(colours) > 16 and most < 0.97 * size[0] * size[1], f"{what}: a picture, not blank")


def check_exports(cli, root, spec, out):
    for device in spec["devices"]:
        if is_encrypted(device):
            continue
        for name, text in spec_graphs(device):
            layout, reason = dot_plain(text)
            what = f"{device['display_name']}/{name}"
            base = os.path.join(out, f"{device['folder']}-{len(os.listdir(out))}")
            command = [cli, "export", "--root", root, "--device", device["folder"],
                       "--graph", name]
            started = time.monotonic()
            png = run(*command, "--format", "png", "-o", base + ".png")
            seconds = time.monotonic() - started
            if name == FAILING:
                line = f"syntax error in line {FAILING_LINE}"
                check(layout is None and line in reason, f"{what}: dot says {reason!r}")
                message = png.stderr.decode()
                check(png.returncode == 4 and line in message, f"{what}: export says {message!r}")
                check(not os.path.exists(base + ".png"), f"{what}: no file written")
                continue
            if not check(layout is not None, f"{what}: dot reads it: {reason}"):
                continue
            check(png.returncode == 0 and png.stderr == b"",
                  f"{what}: PNG export, status {png.returncode}: {png.stderr.decode()}")
            if png.returncode == 0:
                check_picture(base + ".png", layout, what)
            svg = run(*command, "--format", "svg", "-o", base + ".svg")
            if check(svg.returncode == 0 and svg.stderr == b"", f"{what}: SVG export"):
                with open(base + ".svg", encoding="utf-8") as f:
                    nodes = len(re.findall(r'<g id="node\d+" class="node"', f.read()))
                check(nodes == layout[2], f"{what}: {nodes} nodes drawn, dot has {layout[2]}")
            if name == LARGE:
                check(layout[2] == 2000, f"{what}: {layout[2]} nodes")
                print(f"{what}: PNG export took {seconds:.1f} s")
    check(all(n != FAILING for d in spec["devices"] if is_encrypted(d)
              for n, _ in spec_graphs(d)) and
          sum(n == FAILING for d in spec["devices"] for n, _ in spec_graphs(d)) == 1,
          f"the demo holds {FAILING!r} once, on a readable device")


def check_generator(scratch):
    fresh = os.path.join(scratch, "fresh.gv")
    result = run(PYTHON, GENERATOR, fresh)
    if check(result.returncode == 0, f"generator: {result.stderr.decode()}"):
        with open(fresh, "rb") as a, open(os.path.join(SCRIPTS, "demo", LARGE + ".gv"),
                                          "rb") as b:
            check(a.read() == b.read(), f"{LARGE}.gv is what make_package_graph.py writes")


def check_contents_files(scratch):
    """An entry's "contents_file" is read whole, relative to the JSON file's
    folder (or the working folder when the JSON comes on standard input)."""
    text = "digraph \"Ünïcode\" {\r\n  a -> b;\r\n}\n"
    folder = os.path.join(scratch, "specs")
    os.makedirs(os.path.join(folder, "graphs"), exist_ok=True)
    with open(os.path.join(folder, "graphs", "g.gv"), "w", encoding="utf-8", newline="") as f:
        f.write(text)
    cases = [  # (what, layout, entry, spec given on standard input)
        ("records", "records", {"path": GRAPHS + "g.gv", "record": "mdbackup"}, False),
        ("mbdb", "mbdb", {"path": GRAPHS + "g.gv"}, False),
        ("db from stdin", "db", {"path": GRAPHS + "g.gv"}, True),
    ]
    for what, layout, entry, stdin in cases:
        out = os.path.join(scratch, "contents-" + layout)
        spec = {"devices": [{"folder": "d", "layout": layout, "display_name": "D",
                             "entries": [dict(entry, contents_file="graphs/g.gv")]}]}
        if stdin:
            result = run(PYTHON, MAKE_BACKUP, out, "--spec", "-", cwd=folder,
                         input=json.dumps(spec).encode())
        else:
            path = os.path.join(folder, layout + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(spec, f)
            result = run(PYTHON, MAKE_BACKUP, out, "--spec", path, cwd="/")
        if not check(result.returncode == 0, f"contents_file, {what}: {result.stderr.decode()}"):
            continue
        files = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names]
        if layout == "records":  # the text is the .mdbackup's Data
            holding = [p for p in files if p.endswith(".mdbackup") and
                       plistlib.loads(read(p))["Data"] == text.encode()]
        else:
            holding = [p for p in files if read(p) == text.encode()]
        check(len(holding) == 1, f"contents_file, {what}: the file's bytes, once: {holding}")
    for what, entry in (("both keys", {"contents": "x", "contents_file": "graphs/g.gv"}),
                        ("no such file", {"contents_file": "graphs/none.gv"})):
        spec = {"devices": [{"folder": "d", "layout": "db",
                             "entries": [dict(entry, path=GRAPHS + "g.gv")]}]}
        result = run(PYTHON, MAKE_BACKUP, os.path.join(scratch, "refused"), "--spec", "-",
                     cwd=folder, input=json.dumps(spec).encode())
        check(result.returncode != 0 and b"contents" in result.stderr,
              f"contents_file refused: {what}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli", nargs="?", default=os.path.join(
        SCRIPTS, "..", "build", "debug", "cli", "dendrix-cli"))
    parser.add_argument("--keep", help="write into this folder and keep it")
    args = parser.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"demo_backup_check.py: no dendrix-cli at {args.cli}")
    with open(SPEC, encoding="utf-8") as f:
        spec = json.load(f)
    with tempfile.TemporaryDirectory() as temporary:
        scratch = args.keep or temporary
        root, out = os.path.join(scratch, "Backup"), os.path.join(scratch, "exports")
        os.makedirs(out, exist_ok=True)
        made = run(PYTHON, MAKE_BACKUP, root, "--spec", SPEC)
        if made.returncode != 0:
            sys.exit("make_backup.py failed: " + made.stderr.decode())
        groups = [(check_layouts, (root, spec)), (check_list, (args.cli, root, spec)),
                  (check_exports, (args.cli, root, spec, out)), (check_generator, (scratch,)),
                  (check_contents_files, (scratch,))]
        run_groups(groups)
    finish()


if __name__ == "__main__":
    main()
