#!/usr/bin/env python3
"""Draws the icons of the Windows programs, windows/tabcraft.ico and windows/tabgraft.ico.

Each is a table of records on a square of the tool's colour: tabcraft's blue, tabgraft's green
with the stretch it writes marked in orange, so that the two are told apart in Explorer. Drawn
pixel by pixel at 16, 32 and 48 pixels as 32-bit images, so that the same script always writes
the same bytes and nothing but Python is needed. Run it again after changing the drawing:

    python3 scripts/windowsicon.py windows
"""
import struct
import sys
from pathlib import Path

SIZES = (16, 32, 48)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
TOOLS = {
    "tabcraft": {"ground": (33, 92, 168, 255), "mark": None},
    "tabgraft": {"ground": (30, 130, 76, 255), "mark": (240, 140, 20, 255)},
}


def pixel(tool, size, x, y):
    """The colour at (x, y), y counted from the top."""
    edge = max(1, size // 16)
    if x < edge or y < edge or x >= size - edge or y >= size - edge:
        return CLEAR
    inner = size - 2 * edge
    u = (x - edge) / inner
    v = (y - edge) / inner
    if not (0.18 <= u < 0.82 and 0.18 <= v < 0.82):
        return tool["ground"]
    row = int((v - 0.18) / 0.64 * 4)  # four records
    line = size >= 32 and (v - 0.18) / 0.64 * 4 - row < 0.22
    if tool["mark"] is not None and row == 2:
        return tool["mark"]
    return tool["ground"] if line else WHITE


def image(tool, size):
    """One icon image: the bitmap header, the pixels bottom row first, and the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            red, green, blue, alpha = pixel(tool, size, x, y)
            pixels += bytes((blue, green, red, alpha))
    maskrow = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(maskrow)
        for x in range(size):
            if pixel(tool, size, x, y)[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def icon(tool):
    images = [image(tool, size) for size in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, each in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(each), offset)
        offset += len(each)
    return data + b"".join(images)


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else "windows")
    for name, tool in TOOLS.items():
        (folder / f"{name}.ico").write_bytes(icon(tool))


if __name__ == "__main__":
    main()
