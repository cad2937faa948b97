#!/usr/bin/env python3
"""Checks dendrix-cli's PDF exports with poppler's tools, beside Graphviz's
own "dot -Tpdf" and the program's PNG of the same graph.

  pdf_export_check.py DENDRIX_CLI

For real graphs (the demo's but its draft and its largest: Cyrillic, Greek
and Arabic, records, HTML-like tables, clusters, linear and radial
gradients) and one with a node picture:
- one page, exactly the picture's size: the PNG export's at 72 dpi, and the
  page "dot -Tpdf" gives the same graph less dot's margin (half an inch a
  side), given our picture's blank border (-Gpad=0.25: 18 points a side where
  the graph sets no "pad", where dot's is 4);
- the graph's name as the document's title;
- every font embedded (pdffonts);
- the text is text: pdftotext finds the labels;
- drawn in vectors: no image in the file but the node pictures, each with
  its own pixels, stored losslessly, at the size dot's PDF gives it
  (pdfimages);
- the same picture as the PNG export: poppler's rendering at 96 dpi differs
  from it only where text is smoothed differently. (Node pictures are left
  out of this: raster exports draw them a pixel per pixel, as dot -Tpng
  does, and PDFs at their size in points, as dot -Tpdf does.)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish, run_groups  # noqa: E402

from PIL import Image, ImageChops, ImageDraw, ImageStat  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
MAKE_BACKUP = os.path.join(SCRIPTS, "make_backup.py")
DEMO = os.path.join(SCRIPTS, "demo")
OUR_PAD = 18  # points a side, where the graph sets no "pad"
DOT_MARGIN = 36  # points a side round dot's PDF page

# Demo graphs and the labels (their words) that pdftotext must find.
DEMO_GRAPHS = {
    "Из Петербурга в Каир": ["Санкт-Петербург", "Московский вокзал", "Θεσσαλονίκη",
                             "Αθήνα", "Красная стрела"],
    "Family tree": [],
    "Recipe database": [],
    "Build pipeline": [],
    # Linear and radial gradients (one off centre), which stay vectors.
    "Home network": ["Internet"],
    "Coffee machine": [],
    "Phone book hash table": [],
    "Village map": [],
}


def run(*command, **keys):
    return subprocess.run(list(command), capture_output=True, **keys)


def pdfinfo(path):
    out = run("pdfinfo", path, text=True).stdout
    fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
    return {k.strip(): v.strip() for k, v in fields.items()}


def page_size(path):
    match = re.match(r"([\d.]+) x ([\d.]+) pts", pdfinfo(path).get("Page size", ""))
    return (float(match.group(1)), float(match.group(2))) if match else None


def words(text):
    return " ".join(text.split())


def dot_labels(text):
    """The labels dot lays out for the graph's nodes (from "dot -Tplain")."""
    plain = run("dot", "-Tplain", input=text.encode(), timeout=120).stdout.decode()
    labels = []
    for line in plain.splitlines():
        parts = line.split(" ")
        if parts[0] == "node" and len(parts) > 6:
            label = re.match(r'node \S+ [\d.-]+ [\d.-]+ [\d.-]+ [\d.-]+ ("(?:[^"\\]|\\.)*"|\S+)',
                             line)
            if label:
                labels.append(label.group(1).strip('"'))
    return labels


def export(cli, root, graph, form, out):
    return run(cli, "export", "--root", root, "--device", "phone", "--graph", graph,
               "--format", form, "-o", out, text=True, timeout=300)


def compare_with_png(pdf, png, work, name):
    """Poppler's rendering of the page at 96 dpi against the PNG export."""
    prefix = os.path.join(work, "rendered")
    result = run("pdftoppm", "-r", "96", "-png", "-singlefile", pdf, prefix)
    check(result.returncode == 0, f"{name}: pdftoppm: {result.stderr}")
    ours = Image.open(png).convert("RGB")
    theirs = Image.open(prefix + ".png").convert("RGB")
    # Whole pixels of a page of whole points: within one pixel.
    check(abs(ours.width - theirs.width) <= 1 and abs(ours.height - theirs.height) <= 1,
          f"{name}: the PDF renders at {theirs.size}, the PNG export is {ours.size}")
    size = (min(ours.width, theirs.width), min(ours.height, theirs.height))
    difference = ImageChops.difference(ours.crop((0, 0) + size), theirs.crop((0, 0) + size))
    grey = difference.convert("L")
    mean = ImageStat.Stat(grey).mean[0]
    # Pixels that differ by more than a smoothing step.
    far = sum(grey.point(lambda v: 255 if v > 96 else 0).histogram()[255:]) / (size[0] * size[1])
    print(f"{name}: PDF at 96 dpi against the PNG export: mean difference {mean:.2f}/255, "
          f"{far * 100:.2f} % of pixels differ by more than 96")
    check(mean < 4 and far < 0.02,
          f"{name}: the PDF's picture is not the PNG's (mean {mean:.2f}, far {far:.4f})")


def check_graph(cli, root, work, name, text, expected_words, images=0):
    pdf = os.path.join(work, name + ".pdf")
    png = os.path.join(work, name + ".png")
    result = export(cli, root, name, "pdf", pdf)
    if not check(result.returncode == 0, f"{name}: export pdf: {result.returncode} {result.stderr}"):
        return
    with open(pdf, "rb") as f:
        check(f.read(5) == b"%PDF-", f"{name}: not a PDF")
    info = pdfinfo(pdf)
    check(info.get("Pages") == "1", f"{name}: {info.get('Pages')} pages")
    title = re.search(r'(?:di)?graph\s+("(?:[^"\\]|\\.)*"|\w+)', text)
    if title:
        check(info.get("Title") == title.group(1).strip('"'), f"{name}: title {info.get('Title')!r}")

    # Page size against dot's for the same text.
    dot_pdf = os.path.join(work, name + ".dot.pdf")
    # -G overrides the graph's own attribute: a graph's "pad" is left alone.
    pad = [] if re.search(r"\bpad\s*=", text) else [f"-Gpad={OUR_PAD / 72}"]
    dot = run("dot", "-Tpdf", *pad, "-o", dot_pdf, input=text.encode(), timeout=120)
    ours = page_size(pdf)
    if check(dot.returncode == 0, f"{name}: dot -Tpdf: {dot.stderr}"):
        theirs = page_size(dot_pdf)
        inner = theirs and (theirs[0] - 2 * DOT_MARGIN, theirs[1] - 2 * DOT_MARGIN)
        check(ours is not None and inner is not None and
              abs(ours[0] - inner[0]) <= 1 and abs(ours[1] - inner[1]) <= 1,
              f"{name}: page {ours} pt, dot -Tpdf {' '.join(pad)}: {theirs} pt with its margins")
        print(f"{name}: page {ours} pt; dot -Tpdf {' '.join(pad)}: {theirs} pt, "
              f"{inner} pt without its margins")

    # Fonts: at least one, each embedded.
    fonts = run("pdffonts", pdf, text=True).stdout.splitlines()[2:]
    check(fonts, f"{name}: pdffonts lists no font")
    for line in fonts:
        columns = line.split()
        # name type [encoding] emb sub uni object ID: "emb" is the fifth column from the end.
        check(len(columns) >= 7 and columns[-5] == "yes", f"{name}: font not embedded: {line}")

    # Text: the labels, and the words asked for. A ligature ("fi") comes out
    # as its own character, which NFKC (as readers' searches do) spells out.
    found = words(unicodedata.normalize(
        "NFKC", run("pdftotext", "-enc", "UTF-8", pdf, "-", text=True).stdout))
    for label in dot_labels(text):
        for part in re.split(r"\\[nlr]|[{}|]", label):
            part = words(part)
            # Arabic is written right to left: pdftotext's order is not ours to judge.
            if part and not re.search(r"[\u0600-\u06ff<>\\]", part):
                check(part in found, f"{name}: pdftotext does not find {part!r}")
    for word in expected_words:
        check(word in found, f"{name}: pdftotext does not find {word!r}")

    # Vectors: no picture in the file but the nodes' own.
    listed = run("pdfimages", "-list", pdf, text=True).stdout.splitlines()[2:]
    check(len(listed) == images, f"{name}: {len(listed)} images in the PDF, expected {images}")

    result = export(cli, root, name, "png", png)
    if check(result.returncode == 0, f"{name}: export png: {result.stderr}") and ours:
        size = Image.open(png).size
        check(abs(size[0] * 72 / 96 - ours[0]) <= 1 and abs(size[1] * 72 / 96 - ours[1]) <= 1,
              f"{name}: page {ours} pt, the PNG export {size} pixels at 96 dpi")
        if not images:
            compare_with_png(pdf, png, work, name)
    return listed, dot_pdf


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        # A node picture: 40 x 30 pixels of a distinct pattern.
        picture = os.path.join(work, "flag.png")
        image = Image.new("RGB", (40, 30), "white")
        ImageDraw.Draw(image).rectangle((0, 0, 39, 14), fill=(200, 30, 30))
        image.save(picture)
        graphs = {name: open(os.path.join(DEMO, name + ".gv"), encoding="utf-8").read()
                  for name in DEMO_GRAPHS}
        graphs["Picture"] = (f'digraph Picture {{ pad="0.5"; flag [shape=box, label="Flag", '
                             f'image="{picture}", labelloc=b, height=1]; flag -> pole; }}')
        entries = [{"path": f"Documents/Graphs/{name}.gv", "contents": text}
                   for name, text in graphs.items()]
        spec = {"devices": [{"folder": "phone", "display_name": "Phone", "entries": entries}]}
        root = os.path.join(work, "backups")
        subprocess.run([sys.executable, MAKE_BACKUP, root, "--spec", "-"], input=json.dumps(spec),
                       text=True, check=True)

        groups = [(check_graph, (cli, root, work, name, graphs[name], expected))
                  for name, expected in DEMO_GRAPHS.items()]
        groups.append((check_picture, (cli, root, work, graphs["Picture"], picture)))
        run_groups(groups)
    finish()


def check_picture(cli, root, work, text, picture):
    listed, dot_pdf = check_graph(cli, root, work, "Picture", text, ["Flag", "pole"], images=1)
    if not listed:
        return
    # page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
    columns = listed[0].split()
    check(columns[3:5] == ["40", "30"], f"the node picture is {columns[3:5]} pixels")
    check(columns[8] != "jpeg", f"the node picture is stored as {columns[8]}")
    theirs = run("pdfimages", "-list", dot_pdf, text=True).stdout.splitlines()[2:]
    check(theirs and columns[12:14] == theirs[0].split()[12:14],
          f"the node picture at {columns[12:14]} pixels an inch, dot's PDF {theirs}")
    # Its pixels, as the PDF holds them, are the file's.
    run("pdfimages", "-png", os.path.join(work, "Picture.pdf"), os.path.join(work, "held"))
    held = os.path.join(work, "held-000.png")
    check(os.path.exists(held) and ImageChops.difference(
        Image.open(held).convert("RGB"), Image.open(picture).convert("RGB")).getbbox() is None,
        "the node picture's pixels in the PDF are not the file's")


if __name__ == "__main__":
    main()
