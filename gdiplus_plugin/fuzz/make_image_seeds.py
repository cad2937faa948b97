#!/usr/bin/env python3
"""Writes the seed corpus of image_loader_fuzzer into corpus/.

Tiny pictures in each format a node image may have, written by PIL (not by
the Qt writers the loader reads with): PNG (RGBA, palette, 16-bit grey,
interlaced), JPEG (baseline and progressive), GIF (still and two frames), BMP
(24-bit and 8-bit palette), TIFF (raw and LZW). Then two files over the
pixel budget: a PNG whose header claims 100000 x 100000 pixels, and a BMP
claiming 20000 x 20000. The output is the same every time.
"""
import io
import pathlib
import struct
import zlib

from PIL import Image

OUT = pathlib.Path(__file__).resolve().parent / "corpus"


def picture(mode, size=(7, 5)):
    image = Image.new("RGBA", size)
    for y in range(size[1]):
        for x in range(size[0]):
            image.putpixel((x, y), (40 * x % 256, 50 * y % 256, (x * y * 30) % 256, 255 - 20 * x))
    if mode == "RGBA":
        return image
    if mode == "P":
        return image.convert("RGB").convert("P", palette=Image.Palette.ADAPTIVE, colors=8)
    return image.convert(mode)


def save(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def huge_png():
    """A well-formed PNG header over the budget, with one short row of data."""
    header = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    rows = zlib.compress(b"\x00" + b"\x80" * 30)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", rows)
            + png_chunk(b"IEND", b""))


def huge_bmp():
    """A 24-bit BMP header claiming 20000 x 20000 pixels over a few bytes."""
    pixels = b"\x00\x00\xff" * 4
    info = struct.pack("<IiiHHIIiiII", 40, 20000, 20000, 1, 24, 0, 0, 2835, 2835, 0, 0)
    size = 14 + len(info) + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, 14 + len(info)) + info + pixels


def main():
    seeds = {
        "rgba.png": save(picture("RGBA"), "PNG"),
        "palette.png": save(picture("P"), "PNG"),
        "grey16.png": save(picture("L").convert("I"), "PNG"),
        "interlaced.png": save(picture("RGB"), "PNG", interlace=1),
        "baseline.jpg": save(picture("RGB"), "JPEG", quality=80),
        "progressive.jpg": save(picture("RGB", (17, 9)), "JPEG", progressive=True),
        "still.gif": save(picture("P"), "GIF"),
        "two_frames.gif": save(picture("P"), "GIF", save_all=True,
                               append_images=[picture("P").transpose(Image.Transpose.FLIP_LEFT_RIGHT)],
                               duration=100, loop=0),
        "rgb24.bmp": save(picture("RGB"), "BMP"),
        "palette8.bmp": save(picture("P"), "BMP"),
        "raw.tif": save(picture("RGB"), "TIFF"),
        "lzw.tif": save(picture("RGBA"), "TIFF", compression="tiff_lzw"),
        "huge_header.png": huge_png(),
        "huge_header.bmp": huge_bmp(),
    }
    OUT.mkdir(exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    for name, data in sorted(seeds.items()):
        (OUT / name).write_bytes(data)
    print(f"wrote {len(seeds)} seeds to {OUT}")


if __name__ == "__main__":
    main()
