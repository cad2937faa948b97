#!/usr/bin/env python3
"""Checks scripts/make_screenshot.py: it makes a picture of the window at the
size it says, with the tree on the left and a graph drawn on the right.

  make_screenshot_check.py DENDRIX
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dendrix-shot-check-") as scratch:
        out = os.path.join(scratch, "window.png")
        subprocess.run([sys.executable, os.path.join(HERE, "..", "make_screenshot.py"), program,
                        out], check=True, timeout=120)
        image = Image.open(out).convert("RGB")
    problems = []
    if image.size != (1100, 700):
        problems.append(f"size {image.size}, not 1100x700")
    # The view (right of the tree) holds the drawing: the family tree's
    # pale blue and pink node fills, not only the white page.
    view = image.crop((300, 40, 1090, 660))
    colours = {colour for _, colour in view.getcolors(1 << 20)}
    near = lambda target: any(sum(abs(a - b) for a, b in zip(c, target)) < 24 for c in colours)
    for name, target in (("blue node fill", (220, 232, 246)), ("pink node fill", (248, 222, 230))):
        if not near(target):
            problems.append(f"no {name} in the view")
    # The tree's selected row: the selection colour on the left.
    tree = image.crop((0, 0, 270, 200))
    if not any(b > 150 and r < 120 for _, (r, g, b) in tree.getcolors(1 << 20)):
        problems.append("no selected row in the tree")
    if problems:
        sys.exit("make_screenshot.py: " + "; ".join(problems))
    print("make_screenshot.py: the window with a graph drawn, 1100x700")


if __name__ == "__main__":
    main()
