#!/usr/bin/env python3
"""Gathers the sessions of a sweep (run-one.sh) into one table and one
picture: OUTDIR/table.txt has a row per session, from its stash file
SWEEP.TIM (records of t, x, v as 32-bit little-endian REALs), and
OUTDIR/overlay.png lays the sessions' graphs (SWEEP-001.png) over each
other, every session's curve in its own colour, the frame in grey.
Only the standard library is used: the PNG files are read and written
with zlib.

Usage: gather.py OUTDIR"""
import os
import struct
import sys
import zlib

COLOURS = [("red", (255, 80, 80)), ("green", (80, 220, 80)), ("blue", (90, 140, 255)),
           ("yellow", (240, 220, 60)), ("magenta", (230, 90, 230)), ("cyan", (70, 220, 220)),
           ("orange", (255, 160, 40)), ("white", (255, 255, 255))]
FRAME = (150, 150, 150)


def read_stash(path, width=3):
    """The records of a stash file: lists of `width` REALs (t first)."""
    with open(path, "rb") as f:
        data = f.read()
    count = len(data) // (4 * width)
    values = struct.unpack("<%df" % (count * width), data[:count * width * 4])
    return [values[i * width:(i + 1) * width] for i in range(count)]


def figures(records):
    """What the table shows of one run: the end point, the first time x
    crosses zero (linear between the two points around it) and the first
    minimum of x."""
    t_end, x_end = records[-1][0], records[-1][1]
    t_zero = None
    for (t0, x0, _), (t1, x1, _) in zip(records, records[1:]):
        if x0 > 0 >= x1:
            t_zero = t0 + (t1 - t0) * x0 / (x0 - x1)
            break
    t_min, x_min = None, None
    for (t0, x0, _), (t1, x1, _), (t2, x2, _) in zip(records, records[1:], records[2:]):
        if x1 < 0 and x1 <= x0 and x1 < x2:
            t_min, x_min = t1, x1
            break
    return t_end, x_end, t_zero, t_min, x_min


def read_png(path):
    """(width, height, rows of booleans: the pixel is not black, pHYs chunk)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    pos, idat, palette, phys = 8, b"", None, None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [body[i:i + 3] for i in range(0, len(body), 3)]
        elif kind == b"pHYs":
            phys = body
        elif kind == b"IDAT":
            idat += body
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    if interlace != 0 or depth > 8:
        raise ValueError(path + ": interlaced or 16-bit PNG files are not read here")
    raw = zlib.decompress(idat)
    stride = (width * channels * depth + 7) // 8
    bpp = max(1, channels * depth // 8)
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        samples = []
        if depth == 8:
            samples = list(line)
        else:
            per_byte = 8 // depth
            for byte in line:
                for k in range(per_byte):
                    samples.append((byte >> (8 - depth * (k + 1))) & ((1 << depth) - 1))
        lit = []
        for x in range(width):
            pixel = samples[x * channels:(x + 1) * channels]
            if colour_type == 3:
                lit.append(any(palette[pixel[0]]))
            else:
                lit.append(any(pixel[:3 if channels >= 3 else 1]))
        rows.append(lit)
    return width, height, rows, phys


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(path, width, height, pixels, phys=None):
    """An 8-bit RGB PNG; pixels[y][x] is an (r, g, b) tuple."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((r, g, b))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if phys:
        data += chunk(b"pHYs", phys)
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def number(v):
    return "-" if v is None else "%.5f" % v


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    runs = []
    for name in os.listdir(out):
        folder = os.path.join(out, name)
        if os.path.isfile(os.path.join(folder, "value")) and os.path.isfile(os.path.join(folder, "SWEEP.TIM")):
            with open(os.path.join(folder, "value")) as f:
                runs.append((float(f.read()), folder))
    if not runs:
        print("gather.py: no sessions in " + out, file=sys.stderr)
        return 1
    runs.sort()
    lines = ["%-8s %-8s %6s %9s %9s %9s %9s %9s" %
             ("z", "colour", "points", "t_end", "x_end", "t_zero", "t_min", "x_min")]
    pictures = []
    for i, (value, folder) in enumerate(runs):
        colour = COLOURS[i % len(COLOURS)]
        records = read_stash(os.path.join(folder, "SWEEP.TIM"))
        t_end, x_end, t_zero, t_min, x_min = figures(records)
        lines.append("%-8g %-8s %6d %9s %9s %9s %9s %9s" %
                     (value, colour[0], len(records), number(t_end), number(x_end),
                      number(t_zero), number(t_min), number(x_min)))
        picture = os.path.join(folder, "SWEEP-001.png")
        if os.path.isfile(picture):
            pictures.append((colour[1], read_png(picture)))
    with open(os.path.join(out, "table.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    if pictures:
        width, height, _, phys = pictures[0][1]
        pixels = []
        for y in range(height):
            row = []
            for x in range(width):
                lit = [rgb for rgb, (w, h, rows, _) in pictures if y < h and x < w and rows[y][x]]
                if not lit:
                    row.append((0, 0, 0))
                elif len(lit) == len(pictures):
                    row.append(FRAME)
                else:
                    row.append(lit[-1])
            pixels.append(row)
        write_png(os.path.join(out, "overlay.png"), width, height, pixels, phys)
        print("overlay of %d graphs: %s" % (len(pictures), os.path.join(out, "overlay.png")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
