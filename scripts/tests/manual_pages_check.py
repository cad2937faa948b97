#!/usr/bin/env python3
"""Checks the manual pages against the programs: each page reads without a
warning from man, and says what the program's --help and --version say (the
same options, and for dendrix-cli the same commands, formats and exit
statuses). Both programs print their version without a display.

  manual_pages_check.py PAGES_DIR DENDRIX DENDRIX_CLI VERSION
"""
import gzip
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish, run_groups  # noqa: E402

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])(?![\w-])")


def no_display():
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    env["LC_ALL"] = "C.UTF-8"
    return env


def render(page):
    """The page as man prints it, plain text at 200 columns (no line of a
    list or an option wraps)."""
    env = dict(no_display(), MANWIDTH="200", MANPAGER="cat", PAGER="cat", GROFF_NO_SGR="1")
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, env=env)
    check(result.returncode == 0 and result.stderr == b"",
          f"man -l {page}: status {result.returncode}: {result.stderr.decode(errors='replace')}")
    text = subprocess.run(["col", "-bx"], input=result.stdout, capture_output=True,
                          check=True).stdout.decode()
    # Plain hyphens and quotes, whatever the page's glyphs.
    return text.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'")


def sections(text):
    """Section title -> its lines."""
    found, current = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            current = found.setdefault(line, [])
        elif current is not None:
            current.append(line)
    return found


def plain(roff):
    """A line of roff as text: fonts dropped, escapes spelt out."""
    text = re.sub(r"\\f[BIRP]", "", roff)
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def tags(page):
    """Section title -> the tags of its tagged paragraphs, from the roff."""
    found, current, lines = {}, None, open(page, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            current = found.setdefault(plain(line[4:]).strip('"'), [])
        elif line == ".TP" and current is not None and i + 1 < len(lines):
            current.append(plain(lines[i + 1]))
    return found


def program_output(command):
    result = subprocess.run(command, capture_output=True, text=True, env=no_display(), timeout=60)
    return result.returncode, result.stdout, result.stderr


def installed_form(folder, name):
    """The gzipped page holds the same text as the plain one."""
    with open(os.path.join(folder, name), "rb") as plain, \
            gzip.open(os.path.join(folder, name + ".gz")) as packed:
        check(plain.read() == packed.read(), f"{name}.gz differs from {name}")


def window_page(folder, dendrix, version):
    installed_form(folder, "dendrix.1")
    path = os.path.join(folder, "dendrix.1")
    page, tagged = sections(render(path)), tags(path)
    check(page.get("NAME", [""])[0].strip().startswith("dendrix - "), f"NAME is {page.get('NAME')}")
    code, out, err = program_output([dendrix, "--help"])
    check(code == 0, f"dendrix --help: status {code}: {err}")
    helped = set(OPTION.findall(out)) - {"-platform", "-style"}
    documented = {o for term in tagged["OPTIONS"] for o in OPTION.findall(term)}
    check(helped == documented,
          f"dendrix --help lists {sorted(helped)}, its page {sorted(documented)}")
    code, out, err = program_output([dendrix, "--version"])
    check(code == 0 and out == f"dendrix {version}\n" and err == "",
          f"dendrix --version without a display: status {code}, {out!r}, {err!r}")
    check(any(version in line for line in page["VERSION"]), f"the page's version: {page['VERSION']}")


def help_formats(text):
    """The formats of "one of: bmp, ... (as the export dialog offers them) or
    emfplus", wherever the lines break."""
    match = re.search(r"one of:? ((?:\w+,\s+)+\w+)\s+\(as the export dialog offers them\)\s+or\s+(\w+)",
                      text)
    return re.findall(r"\w+", match.group(1)) + [match.group(2)] if match else None


def cli_page(folder, cli, version):
    installed_form(folder, "dendrix-cli.1")
    path = os.path.join(folder, "dendrix-cli.1")
    page, tagged = sections(render(path)), tags(path)
    code, out, err = program_output([cli, "--help"])
    check(code == 0, f"dendrix-cli --help: status {code}: {err}")
    help_text = out

    helped = set(OPTION.findall(help_text))
    documented = {o for term in tagged["OPTIONS"] for o in OPTION.findall(term)}
    check(helped == documented,
          f"dendrix-cli --help lists {sorted(helped)}, its page {sorted(documented)}")

    commands = sorted(set(re.findall(r"^  dendrix-cli ([a-z][a-z-]*)", help_text, re.M)))
    check(commands == sorted(tagged["COMMANDS"]),
          f"commands: --help {commands}, the page {tagged['COMMANDS']}")
    synopsis = " ".join(page["SYNOPSIS"])
    check(all(f"dendrix-cli {c}" in synopsis for c in commands), f"synopsis: {synopsis}")

    formats = help_formats(help_text)
    paged = " ".join(line.strip() for line in page["OPTIONS"])
    check(formats == help_formats(paged), f"formats: --help {formats}, the page {help_formats(paged)}")
    check("pdf" in formats, f"no pdf among {formats}")

    statuses = re.findall(r"^  (\d)  ", help_text.split("Exit status:")[1], re.M)
    paged_statuses = tagged["EXIT STATUS"]
    check(statuses == paged_statuses, f"exit statuses: --help {statuses}, the page {paged_statuses}")

    code, out, err = program_output([cli, "--version"])
    check(code == 0 and out == f"dendrix-cli {version}\n" and err == "",
          f"dendrix-cli --version: status {code}, {out!r}, {err!r}")
    check(any(version in line for line in page["VERSION"]), f"the page's version: {page['VERSION']}")
    # Each option the page names is one the program takes.
    for option in sorted(documented - {"-h", "--help", "--version"}):
        code, _, err = program_output([cli, "help", option])
        check("unknown option" not in err, f"dendrix-cli does not know {option}: {err}")


def main():
    folder, dendrix, cli, version = sys.argv[1:5]
    run_groups([(window_page, (folder, dendrix, version)), (cli_page, (folder, cli, version))])
    finish()


if __name__ == "__main__":
    main()
