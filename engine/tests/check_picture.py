#!/usr/bin/env python3
"""Decodes a picture with PIL, independently of the program's own encoders,
and prints what the tests look at as JSON: format, size, mode, resolution,
the four corner pixels as RGBA, and for each box "x0,y0,x1,y1" given on the
command line the number of inked pixels (dark and mostly opaque) inside it.

  check_picture.py FILE [BOX ...]
"""
import json
import sys

from PIL import Image


def main():
    image = Image.open(sys.argv[1])
    image.load()
    info = {"format": image.format, "width": image.width, "height": image.height,
            "mode": image.mode, "dpi": [round(float(v)) for v in image.info.get("dpi", (0, 0))],
            "transparency": "transparency" in image.info}
    rgba = image.convert("RGBA")
    w, h = rgba.size
    info["corners"] = [list(rgba.getpixel(p)) for p in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1))]
    ink = []
    for box in sys.argv[2:]:
        x0, y0, x1, y1 = (int(v) for v in box.split(","))
        count = 0
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                r, g, b, a = rgba.getpixel((x, y))
                if a > 128 and (r + g + b) < 3 * 128:
                    count += 1
        ink.append(count)
    info["ink"] = ink
    print(json.dumps(info))


if __name__ == "__main__":
    main()
