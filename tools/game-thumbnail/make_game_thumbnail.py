#!/usr/bin/env python3
"""Draws the game's launcher picture, a 512 x 512 PNG: a night sky over a ridge of hills, with an
amber disc standing above them. Our own drawing, made from simple shapes; run it to make the picture
again: make_game_thumbnail.py assets/game_thumbnail.png"""
import math
import random
import struct
import sys
import zlib

SIZE = 512
# The disc's one solid colour (tests look for it in the launcher's screenshots).
DISC = (245, 166, 35)
# Fixed stars: the same seed draws the same sky every time.
_sky = random.Random(1987)
STARS = {(_sky.randrange(SIZE), _sky.randrange(300)) for _ in range(70)}


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def ridge(x, base, waves):
    return base + sum(amplitude * math.sin(x * frequency + phase) for amplitude, frequency, phase in waves)


def pixel(x, y):
    # Sky: deep violet at the top to dusky blue at the horizon, with a few fixed stars.
    colour = mix((24, 16, 56), (58, 72, 128), y / SIZE)
    if (x, y) in STARS:
        colour = (230, 230, 250)
    # The disc, with a soft halo around it.
    dx, dy = x - 330, y - 205
    distance = math.hypot(dx, dy)
    if distance < 150:
        colour = mix(colour, (120, 90, 80), max(0.0, (150 - distance) / 150) * 0.35)
    if distance < 92:
        colour = DISC
    elif distance < 95:
        colour = mix(DISC, colour, (distance - 92) / 3)
    # Two ridges of hills in front of it.
    far = ridge(x, 330, [(18, 0.021, 0.4), (9, 0.057, 1.9)])
    near = ridge(x, 400, [(26, 0.013, 2.2), (11, 0.043, 0.7)])
    if y > far:
        colour = mix((44, 40, 84), (30, 28, 60), (y - far) / SIZE)
    if y > near:
        colour = mix((20, 22, 40), (10, 12, 22), (y - near) / (SIZE - near + 1))
    return colour


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(channel for colour in row for channel in colour) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_game_thumbnail.py <output.png>")
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(rows))


if __name__ == "__main__":
    main()
