#!/usr/bin/env python3
"""Draws Dendrix's icon (16, 32, 48 and 256 px) and the four tree images.

The PNGs are committed under shell/resources/; run this again only to change
the artwork:  scripts/draw_icons.py shell/resources

The tree images use colours found nowhere else in the window (the phone's
teal body, the graph's orange nodes, the padlock's gold body on an encrypted
device, open on one unlocked with its password), so the end-to-end test can find them on a screenshot.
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


def phone_image():
    img = Image.new("RGB", (16, 16), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((4, 1, 11, 14), radius=2, fill=PHONE[:3])
    d.rectangle((5, 3, 10, 11), fill=(200, 235, 235))
    d.point((7, 13), fill=(255, 255, 255))
    d.point((8, 13), fill=(255, 255, 255))
    return img


def graph_image():
    img = Image.new("RGB", (16, 16), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.line(((8, 3), (3, 12)), fill=INK[:3])
    d.line(((8, 3), (13, 12)), fill=INK[:3])
    for x, y in ((8, 3), (3, 12), (13, 12)):
        d.ellipse((x - 2, y - 2, x + 2, y + 2), fill=GRAPH_NODE[:3])
    return img


def encrypted_device_image():
    """A padlock: an encrypted device backup, which cannot be read."""
    img = Image.new("RGB", (16, 16), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.arc((4, 1, 11, 11), start=180, end=360, fill=SHACKLE[:3], width=2)
    d.line(((4, 6), (4, 8)), fill=SHACKLE[:3], width=2)
    d.line(((10, 6), (10, 8)), fill=SHACKLE[:3], width=2)
    d.rounded_rectangle((2, 7, 13, 15), radius=2, fill=LOCK[:3])
    d.ellipse((6, 9, 9, 12), fill=INK[:3])
    d.line(((7, 12), (7, 13)), fill=INK[:3])
    d.line(((8, 12), (8, 13)), fill=INK[:3])
    return img


def unlocked_device_image():
    """An open padlock: an encrypted device backup unlocked with its password."""
    img = Image.new("RGB", (16, 16), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.arc((7, 0, 14, 10), start=180, end=360, fill=SHACKLE[:3], width=2)
    d.line(((13, 5), (13, 7)), fill=SHACKLE[:3], width=2)
    d.rounded_rectangle((1, 7, 12, 15), radius=2, fill=LOCK[:3])
    d.ellipse((5, 9, 8, 12), fill=INK[:3])
    d.line(((6, 12), (6, 13)), fill=INK[:3])
    d.line(((7, 12), (7, 13)), fill=INK[:3])
    return img


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "shell/resources")
    out.mkdir(parents=True, exist_ok=True)
    for size in (16, 32, 48, 256):
        app_icon(size).save(out / f"dendrix-{size}.png")
    phone_image().save(out / "tree-device.png")
    graph_image().save(out / "tree-graph.png")
    encrypted_device_image().save(out / "tree-device-encrypted.png")
    unlocked_device_image().save(out / "tree-device-unlocked.png")


if __name__ == "__main__":
    main()
