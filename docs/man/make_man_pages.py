#!/usr/bin/env python3
"""Writes the manual pages of Dendrix's programs from their one source.

  make_man_pages.py SOURCE OUTDIR VERSION [DATE]

SOURCE is docs/man/pages.txt (its head says how it is written). Each page
becomes OUTDIR/NAME.SECTION in roff (the man macros) and the same gzipped
(NAME.SECTION.gz, as installed). DATE (YYYY-MM-DD) goes into each page's
title line; without it, SOURCE_DATE_EPOCH's day, else the day of SOURCE's
last change.
"""
import datetime
import gzip
import os
import re
import sys


class Page:
    def __init__(self, name, section, summary):
        self.name = name
        self.section = section
        self.summary = summary
        self.lines = []  # the source lines of its sections


def read_pages(path):
    pages, shared, current = [], [], None
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if current is None and (line.startswith("# ") or line == "#" or not line):
                continue  # the comments before the first page
            head = re.fullmatch(r"= (\S+) (\d) -- (.+)", line)
            if head:
                current = Page(*head.groups())
                pages.append(current)
                continue
            if re.fullmatch(r"= \* \d", line):
                current = Page("*", "", "")
                shared = current.lines
                continue
            if line.startswith("= "):
                raise SystemExit(f"{path}:{number}: a page starts with '= NAME SECTION -- SUMMARY'")
            if current is None:
                raise SystemExit(f"{path}:{number}: text before the first page")
            current.lines.append((number, line))
    for page in pages:
        page.lines += shared
    return pages


def escape(text):
    """Plain text for roff: backslashes and hyphens kept as typed."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def inline(text):
    """`bold` and *italic* spans, the rest escaped."""
    out = []
    for part in re.split(r"(`[^`]+`|\*[^*\s][^*]*\*)", text):
        if part.startswith("`") and part.endswith("`") and len(part) > 1:
            out.append("\\fB" + escape(part[1:-1]) + "\\fR")
        elif part.startswith("*") and part.endswith("*") and len(part) > 1:
            out.append("\\fI" + escape(part[1:-1]) + "\\fR")
        else:
            out.append(escape(part))
    line = "".join(out)
    # A line starting with a dot or quote would be read as a request.
    return "\\&" + line if line.startswith((".", "'")) else line


def without_self(text, page):
    """A SEE ALSO list without the page itself."""
    own = f"`{page.name}`({page.section})"
    parts = [p.strip() for p in text.split(",")]
    return ", ".join(p for p in parts if p != own)


def render(page, version, date):
    title = escape(page.name.upper())
    out = [
        f'.TH {title} {page.section} "{date}" "Dendrix {version}" "User Commands"',
        ".nh",  # no words broken at the ends of lines
        ".ad l",
        ".SH NAME",
        f"{escape(page.name)} \\- {escape(page.summary)}",
    ]
    state = None  # None, "term" (after a tag), "verbatim"
    section = ""
    for number, line in page.lines:
        line = line.replace("@VERSION@", version)
        if state == "verbatim" and not line.startswith("    "):
            out.append(".fi")
            out.append(".in")
            state = None
        if not line.strip():
            if state != "verbatim":
                state = "blank"
            continue
        if line.startswith("== "):
            section = line[3:].strip()
            out.append(".SH " + escape(section))
            state = None
        elif line.startswith(": "):
            out.append(".TP")
            out.append(inline(line[2:].strip()))
            state = "term"
        elif line.startswith("- "):
            out.append(".IP \\(bu 2")
            out.append(inline(line[2:].strip()))
            state = "term"
        elif line.startswith("    "):
            if state != "verbatim":
                out.append(".in +4" if state != "term" else ".in +8")
                out.append(".nf")
                state = "verbatim"
            out.append(escape(line.strip()))
        elif line == ".br":
            out.append(".br")
        elif line.startswith("  ") and state in ("term", "termtext"):
            out.append(inline(line.strip()))
            state = "termtext"
        else:
            if state in ("blank", "term", "termtext"):
                out.append(".PP")
            text = line.strip()
            if section == "SEE ALSO" and "`(" in text:
                text = without_self(text, page)
            out.append(inline(text))
            state = "text"
    if state == "verbatim":
        out.append(".fi")
        out.append(".in")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    source, outdir, version = sys.argv[1:4]
    if len(sys.argv) == 5:
        date = sys.argv[4]
    else:
        stamp = os.environ.get("SOURCE_DATE_EPOCH") or os.stat(source).st_mtime
        date = datetime.datetime.fromtimestamp(float(stamp), datetime.timezone.utc).date().isoformat()
    os.makedirs(outdir, exist_ok=True)
    for page in read_pages(source):
        text = render(page, version, date).encode("utf-8")
        path = os.path.join(outdir, f"{page.name}.{page.section}")
        with open(path, "wb") as out:
            out.write(text)
        with open(path + ".gz", "wb") as raw:
            # No name or time in the header: the same source gives the same file.
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as out:
                out.write(text)


if __name__ == "__main__":
    main()
