#!/usr/bin/env python3
"""Writes the pictures the image-loader tests put into graph nodes, with PIL
as an independent writer:

  upright.{png,jpg,gif,bmp}  40x40, the top half red, the bottom half blue
  upright.{tif,webp}         the same picture in formats Qt reads but node
                             pictures are not taken in
  noise.png                  300x300 random colours (a PNG too big for one
                             EMF+ object record)
  broken.png                 a PNG signature followed by garbage
  huge.png                   a valid PNG header claiming 20000x20000 pixels,
                             with a few bytes of pixel data
  screen.gif, huge_screen.gif, tall_screen.gif, wide_screen.gif
                             a 7x5 GIF whose logical screen is 300x200,
                             20000x20000, 0x5000 (no width) and 3000x2

  make_pictures.py OUTDIR
"""
import os
import random
import struct
import sys
import zlib

from PIL import Image


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    out = sys.argv[1]
    upright = Image.new("RGB", (40, 40), (255, 0, 0))
    upright.paste((0, 0, 255), (0, 20, 40, 40))
    upright.save(os.path.join(out, "upright.png"))
    upright.save(os.path.join(out, "upright.jpg"), quality=95)
    upright.save(os.path.join(out, "upright.gif"))
    upright.save(os.path.join(out, "upright.bmp"))
    upright.save(os.path.join(out, "upright.tif"))
    upright.save(os.path.join(out, "upright.webp"), lossless=True)

    small = Image.new("RGB", (7, 5), (255, 0, 0))
    small.save(os.path.join(out, "small.gif"))
    with open(os.path.join(out, "small.gif"), "rb") as f:
        gif = f.read()
    os.remove(os.path.join(out, "small.gif"))
    for name, (width, height) in (("screen.gif", (300, 200)), ("huge_screen.gif", (20000, 20000)),
                                  ("tall_screen.gif", (0, 5000)), ("wide_screen.gif", (3000, 2))):
        with open(os.path.join(out, name), "wb") as f:
            f.write(gif[:6] + struct.pack("<HH", width, height) + gif[10:])

    rng = random.Random(7)
    noise = Image.frombytes("RGB", (300, 300), bytes(rng.randrange(256) for _ in range(300 * 300 * 3)))
    noise.save(os.path.join(out, "noise.png"))

    with open(os.path.join(out, "broken.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(200)))

    header = struct.pack(">IIBBBBB", 20000, 20000, 8, 6, 0, 0, 0)
    with open(os.path.join(out, "huge.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(1000))) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
