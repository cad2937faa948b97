#!/usr/bin/env python3
"""Runs dendrix-cli's bash completion in bash, as the shell calls it, over a
made backup root: commands, each command's options, formats (also after
"--format="), device keys and the graphs of the device named on the line,
as "dendrix-cli list" gives them, and file names.

  cli_completion_check.py COMPLETION DENDRIX_CLI MAKE_BACKUP
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402

SPEC = {"devices": [
    {"folder": "phone", "display_name": "Phone", "entries": [
        {"path": "Documents/Graphs/flow.gv", "contents": "digraph flow { a -> b }"},
        {"path": "Documents/Graphs/family tree.gv", "contents": "digraph t { x -> y }"}]},
    {"folder": "tablet two", "display_name": "Tablet", "layout": "mbdb", "entries": [
        {"path": "Documents/Graphs/states.gv", "contents": "digraph s { on -> off }"}]},
]}


def complete(script, words):
    """COMPREPLY for the line `words`, the last word being the one completed."""
    program = (f"source {shlex.quote(script)}\n"
               f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})\n"
               f"COMP_CWORD={len(words) - 1}\n"
               "_dendrix_cli\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", program],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and result.stderr == "",
          f"completing {words}: status {result.returncode}: {result.stderr}")
    return sorted(line for line in result.stdout.splitlines() if line)


def main():
    script, cli, make_backup = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "backups")
        subprocess.run([sys.executable, make_backup, root, "--spec", "-"],
                       input=json.dumps(SPEC), text=True, check=True)
        # What the completion should offer, as the program lists it.
        listing = subprocess.run([cli, "list", "--root", root], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        devices = [line.split("\t")[1] for line in listing if line.startswith("device\t")]
        graphs = {}
        for line in listing:
            kind, key, name = line.split("\t")[:3]
            if kind == "graph":
                graphs.setdefault(key, []).append(name)
        check(len(devices) == 2 and sum(map(len, graphs.values())) == 3,
              f"the made root lists {listing}")
        phone, tablet = sorted(devices)
        # The formats --help names.
        helped = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
        listed = re.search(r"FORMAT is one of: (.*?)\(as the export dialog.*?\) or (\w+)",
                           helped, re.S)
        formats = re.findall(r"\w+", listed.group(1)) + [listed.group(2)]
        check("pdf" in formats, f"--help names the formats {formats}")
        # As bash reads them back: the made names have no other special character.
        quoted = lambda names: sorted(n.replace(" ", "\\ ") for n in names)

        cases = [
            ("commands", [""], ["--help", "--version", "export", "export-all", "help", "list"]),
            ("commands by prefix", ["ex"], ["export", "export-all"]),
            ("list's options", ["list", "--"], ["--help", "--json", "--password-file", "--root"]),
            ("export's options", ["export", "--"],
             ["--device", "--format", "--graph", "--help", "--output", "--password-file",
              "--root", "--timeout"]),
            ("export-all's options", ["export-all", "-"],
             ["--format", "--help", "--jobs", "--output", "--password-file", "--root",
              "--timeout", "-j", "-o"]),
            ("formats", ["export", "--format", ""], formats),
            ("formats by prefix", ["export-all", "--format", "p"], ["pdf", "png", "ps"]),
            ("formats after =", ["export", "--format", "=", "p"], ["pdf", "png", "ps"]),
            ("devices of --root", ["export", "--root", root, "--device", ""], quoted(devices)),
            ("devices of --root=", ["export", "--root", "=", root, "--device", ""],
             quoted(devices)),
            ("graphs of the device by path",
             ["export", "--root", root, "--device", phone, "--graph", ""], quoted(graphs[phone])),
            ("graphs of the device by folder name, quoted",
             ["export", "--root", root, "--device", "tablet\\ two", "--graph", ""],
             quoted(graphs[tablet])),
            ("graphs by prefix", ["export", "--root", root, "--device", "phone", "--graph", "fa"],
             ["family\\ tree"]),
            ("no devices of a missing root", ["export", "--root", root + "/none", "--device", ""],
             []),
            ("a file for -o", ["export", "-o", os.path.join(root, "ph")],
             [os.path.join(root, "phone")]),
            ("nothing for --jobs", ["export-all", "--jobs", ""], []),
        ]
        for name, words, expected in cases:
            got = complete(script, [cli] + words)
            check(got == sorted(expected), f"{name}: {words[-1]!r} completes to {got}, "
                                           f"expected {sorted(expected)}")
    finish()


if __name__ == "__main__":
    main()
