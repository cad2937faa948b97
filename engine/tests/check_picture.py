#!/usr/bin/env python3
"""Decodes a picture with PIL, independently of the program's own encoders,
and prints what the tests look at, one "key values..." line each: format,
size, mode, resolution, the four corner pixels as RGBA, and for each box
"x0,y0,x1,y1" given on the command line the number of inked pixels (dark and
mostly opaque) inside it.

  check_picture.py FILE [BOX ...]
"""
import sys

from PIL import Image


def main():
    image = Image.open(sys.argv[1])
    image.load()
    dpi = image.info.get("dpi", (0, 0))
    print("format", image.format)
    print("size", image.width, image.height)
    print("mode", image.mode)
    print("dpi", round(float(dpi[0])), round(float(dpi[1])))
    rgba = image.convert("RGBA")
    w, h = rgba.size
    for p in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
        print("corner", *rgba.getpixel(p))
    for box in sys.argv[2:]:
        x0, y0, x1, y1 = (int(v) for v in box.split(","))
        count = 0
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                r, g, b, a = rgba.getpixel((x, y))
                if a > 128 and (r + g + b) < 3 * 128:
                    count += 1
        print("ink", count)


if __name__ == "__main__":
    main()
