#!/usr/bin/env python3
"""Compares a reader's rendering of a metafile with the PNG export of the
same graph, coarsely: both flattened onto white, brought to the metafile's
frame size, reduced to cells of 4x4 pixels and compared as grey levels.

  compare_pictures.py REFERENCE.png CANDIDATE.png WIDTH HEIGHT

REFERENCE is the raster export (any size, scaled to WIDTH x HEIGHT).
CANDIDATE is either exactly WIDTH x HEIGHT (Inkscape) or a page with the
picture centred on it (LibreOffice), which is cropped; the best of a few
one-pixel shifts is taken, as readers round the page offset differently.
Prints "diff D" (mean absolute grey difference of the cells, 0-255), "ink R C"
(share of dark cells in each, per mille) and "colour R G B" (mean channel
difference of the cells, to see that colours, not only shapes, agree).
"""
import sys

from PIL import Image, ImageChops, ImageStat


def flat(image):
    image = image.convert("RGBA")
    white = Image.new("RGBA", image.size, (255, 255, 255, 255))
    return Image.alpha_composite(white, image).convert("RGB")


def cells(image, w, h):
    return image.resize((max(1, w // 4), max(1, h // 4)), Image.BOX)


def ink(image):
    grey = image.convert("L")
    dark = sum(1 for v in grey.getdata() if v < 160)
    return 1000 * dark // (grey.width * grey.height)


def main():
    ref_path, cand_path, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    ref = cells(flat(Image.open(ref_path)).resize((w, h), Image.LANCZOS), w, h)
    cand_full = flat(Image.open(cand_path))
    best = None
    if cand_full.size == (w, h):
        offsets = [(0, 0)]
    else:
        x0, y0 = (cand_full.width - w) // 2, (cand_full.height - h) // 2
        offsets = [(x0 + dx, y0 + dy) for dx in (-2, -1, 0, 1, 2) for dy in (-2, -1, 0, 1, 2)]
    for x, y in offsets:
        cand = cells(cand_full.crop((x, y, x + w, y + h)), w, h)
        diff = ImageChops.difference(ref, cand)
        mean = sum(ImageStat.Stat(diff.convert("L")).mean)
        if best is None or mean < best[0]:
            best = (mean, cand, diff)
    mean, cand, diff = best
    print("diff", round(mean, 2))
    print("ink", ink(ref), ink(cand))
    print("colour", *(round(v, 2) for v in ImageStat.Stat(diff).mean))


if __name__ == "__main__":
    main()
