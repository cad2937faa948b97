#!/usr/bin/env python3
"""Draws Dendrix's icon (16, 32, 48 and 256 px) and the four tree images
(16 px, and 32 and 48 px for scaled screens).

The PNGs are committed under shell/resources/; run this again only to change
the artwork:  scripts/draw_icons.py shell/resources

The tree images use colours found nowhere else in the window (the phone's
teal body, the graph's orange nodes, the padlock's gold body on an encrypted
device), so the end-to-end test can find them on a screenshot.
"""

import sys
from pathlib import Path

from PIL import Image, ImageDraw

PHONE = (0, 128, 128, 255)
GRAPH_NODE = (230, 110, 0, 255)
INK = (40, 40, 40, 255)
LOCK = (200, 150, 0, 255)
SHACKLE = (96, 96, 96, 255)


def app_icon(size):
    """A rounded dark-green tile with a small tree graph: one root, two leaves."""
    scale = 8
    big = size * scale
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pad = big // 16
    d.rounded_rectangle((pad, pad, big - pad, big - pad), radius=big // 5,
                        fill=(28, 94, 62, 255))
    root = (big * 0.5, big * 0.3)
    leaves = [(big * 0.3, big * 0.72), (big * 0.7, big * 0.72)]
    line = max(scale, big // 22)
    for leaf in leaves:
        d.line((root, leaf), fill=(240, 240, 240, 255), width=line)
    r = big * 0.11
    for (x, y), colour in [(root, (255, 255, 255, 255))] + [(p, GRAPH_NODE) for p in leaves]:
        d.ellipse((x - r, y - r, x + r, y + r), fill=colour, outline=(240, 240, 240, 255),
                  width=line // 2)
    return img.resize((size, size), Image.LANCZOS)


# The tree images are drawn at 16 px as pixel art, and for screens scaled
# to 200 % and 300 % at 32 and 48 px from the same shapes, drawn eight times
# larger and scaled down, so that their edges are smooth rather than the
# 16 px pixels made bigger. Shapes are in the 16 px image's coordinates.


class Canvas:
    """An image of 16 * scale pixels; coordinates in 16 px units."""

    def __init__(self, scale):
        self.scale = scale
        self.fine = 1 if scale == 1 else 8 * scale
        size = 16 * self.fine
        self.img = Image.new("RGB", (size, size), (255, 255, 255))
        self.d = ImageDraw.Draw(self.img)

    def box(self, x0, y0, x1, y1):
        """A box of whole 16 px pixels: x0..x1 and y0..y1 inclusive."""
        f = self.fine
        if f == 1:
            return (x0, y0, x1, y1)
        return (x0 * f, y0 * f, (x1 + 1) * f - 1, (y1 + 1) * f - 1)

    def point(self, x, y):
        f = self.fine
        return (x * f + (f - 1) / 2, y * f + (f - 1) / 2)

    def width(self, w):
        return max(1, round(w * self.fine))

    def result(self):
        if self.fine == 1:
            return self.img
        # Averaging the fine pixels of each: inside a shape its colour stays
        # exact (the end-to-end test looks for it), edges are smooth.
        return self.img.resize((16 * self.scale, 16 * self.scale), Image.BOX)


def phone_image(scale=1):
    c = Canvas(scale)
    c.d.rounded_rectangle(c.box(4, 1, 11, 14), radius=2 * c.fine, fill=PHONE[:3])
    c.d.rectangle(c.box(5, 3, 10, 11), fill=(200, 235, 235))
    c.d.rectangle(c.box(7, 13, 8, 13), fill=(255, 255, 255))
    return c.result()


def graph_image(scale=1):
    c = Canvas(scale)
    for leaf in ((3, 12), (13, 12)):
        c.d.line((c.point(8, 3), c.point(*leaf)), fill=INK[:3], width=c.width(1))
    for x, y in ((8, 3), (3, 12), (13, 12)):
        c.d.ellipse(c.box(x - 2, y - 2, x + 2, y + 2), fill=GRAPH_NODE[:3])
    return c.result()


def encrypted_device_image(scale=1):
    """A padlock: an encrypted device backup, which cannot be read."""
    c = Canvas(scale)
    c.d.arc(c.box(4, 1, 11, 11), start=180, end=360, fill=SHACKLE[:3], width=c.width(2))
    c.d.line((c.point(4, 6), c.point(4, 8)), fill=SHACKLE[:3], width=c.width(2))
    c.d.line((c.point(10, 6), c.point(10, 8)), fill=SHACKLE[:3], width=c.width(2))
    c.d.rounded_rectangle(c.box(2, 7, 13, 15), radius=2 * c.fine, fill=LOCK[:3])
    c.d.ellipse(c.box(6, 9, 9, 12), fill=INK[:3])
    c.d.rectangle(c.box(7, 12, 8, 13), fill=INK[:3])
    return c.result()


def unlocked_device_image(scale=1):
    """An open padlock: an encrypted device backup unlocked with its password."""
    c = Canvas(scale)
    c.d.arc(c.box(7, 0, 14, 10), start=180, end=360, fill=SHACKLE[:3], width=c.width(2))
    c.d.line((c.point(13, 5), c.point(13, 7)), fill=SHACKLE[:3], width=c.width(2))
    c.d.rounded_rectangle(c.box(1, 7, 12, 15), radius=2 * c.fine, fill=LOCK[:3])
    c.d.ellipse(c.box(5, 9, 8, 12), fill=INK[:3])
    c.d.rectangle(c.box(6, 12, 7, 13), fill=INK[:3])
    return c.result()


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "shell/resources")
    out.mkdir(parents=True, exist_ok=True)
    for size in (16, 32, 48, 256):
        app_icon(size).save(out / f"dendrix-{size}.png")
    for scale in (1, 2, 3):
        suffix = "" if scale == 1 else f"-{16 * scale}"
        phone_image(scale).save(out / f"tree-device{suffix}.png")
        graph_image(scale).save(out / f"tree-graph{suffix}.png")
        encrypted_device_image(scale).save(out / f"tree-device-encrypted{suffix}.png")
        unlocked_device_image(scale).save(out / f"tree-device-unlocked{suffix}.png")


if __name__ == "__main__":
    main()
