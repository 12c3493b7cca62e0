#!/usr/bin/env python3
"""Builds the binding glyph font ("promptfont") from our own drawings.

Every glyph is a frame (a ring for controller parts, a rounded key for keyboard keys) around a
short label drawn in a 5 x 7 dot alphabet, or a bare label for the few plain letters and digits
that binding texts spell out. Usage: make_glyph_font.py OUTPUT.ttf
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ASCENT = 880
DESCENT = 120
ADVANCE = 1000

# The dot alphabet, seven rows of five columns each, top row first.
DOTS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "^": ["00100", "01110", "10101", "00100", "00100", "00100", "00100"],
    "v": ["00100", "00100", "00100", "00100", "10101", "01110", "00100"],
    "<": ["00000", "00100", "01000", "11111", "01000", "00100", "00000"],
    ">": ["00000", "00100", "00010", "11111", "00010", "00100", "00000"],
}

RING = "ring"
KEY = "key"
BARE = "bare"

# Code point -> (frame, label).
GLYPHS = {
    # Controller buttons.
    0x21A7: (RING, "A"), 0x21A6: (RING, "B"), 0x21A4: (RING, "X"), 0x21A5: (RING, "Y"),
    0x21FA: (RING, "BK"), 0x21F9: (RING, "G"), 0x21FB: (RING, "ST"),
    0x21BA: (RING, "LS"), 0x21BB: (RING, "RS"), 0x2198: (RING, "LB"), 0x2199: (RING, "RB"),
    0x219F: (RING, "^"), 0x21A1: (RING, "v"), 0x219E: (RING, "<"), 0x21A0: (RING, ">"),
    0x21E5: (RING, "M1"), 0x2276: (RING, "P1"), 0x2277: (RING, "P2"), 0x2278: (RING, "P3"),
    0x2279: (RING, "P4"), 0x21E7: (RING, "TP"),
    # Stick directions and triggers.
    0x21C0: (RING, "L>"), 0x21BC: (RING, "L<"), 0x21C2: (RING, "Lv"), 0x21BE: (RING, "L^"),
    0x21C1: (RING, "R>"), 0x21BD: (RING, "R<"), 0x21C3: (RING, "Rv"), 0x21BF: (RING, "R^"),
    0x2196: (RING, "LT"), 0x21DC: (RING, "LT"), 0x2197: (RING, "RT"), 0x21DD: (RING, "RT"),
    # Keyboard keys.
    0x23F5: (KEY, ">"), 0x23F4: (KEY, "<"), 0x23F7: (KEY, "v"), 0x23F6: (KEY, "^"),
    0x242E: (KEY, "ENT"), 0x242F: (KEY, "ESC"), 0x242D: (KEY, "BS"), 0x242B: (KEY, "TAB"),
    0x243A: (KEY, "SPC"), 0x242C: (KEY, "CAP"), 0x2430: (KEY, "PRT"), 0x2431: (KEY, "SCR"),
    0x2432: (KEY, "PAU"), 0x2434: (KEY, "INS"), 0x2435: (KEY, "HOM"), 0x2436: (KEY, "PGU"),
    0x2437: (KEY, "DEL"), 0x2438: (KEY, "END"), 0x2439: (KEY, "PGD"), 0x2433: (KEY, "NUM"),
    0x2429: (KEY, "SH"), 0x2303: (KEY, "CTL"), 0x2325: (KEY, "ALT"), 0x2318: (KEY, "GUI"),
}
for i in range(26):
    GLYPHS[0xFF21 + i] = (KEY, chr(ord("A") + i))
for i in range(10):
    GLYPHS[0xFF10 + i] = (KEY, str(i))
for i in range(12):
    GLYPHS[0x2460 + i] = (KEY, "F" + str(i + 1))
# Plain letters and digits ("F13", the "L" and "R" before the shift, control, alt and GUI keys).
for ch in "0123456789FLR":
    GLYPHS[ord(ch)] = (BARE, ch)


def rect(pen, x0, y0, x1, y1, clockwise=True):
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if not clockwise:
        points.reverse()
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def rounded(cx, cy, half_w, half_h, radius, segments=6):
    """A rounded rectangle's outline, clockwise in font coordinates (y up)."""
    points = []
    corners = [(half_w - radius, half_h - radius, 90), (half_w - radius, -(half_h - radius), 0),
               (-(half_w - radius), -(half_h - radius), -90), (-(half_w - radius), half_h - radius, -180)]
    for ox, oy, start in corners:
        for s in range(segments + 1):
            a = math.radians(start - 90.0 * s / segments)
            points.append((round(cx + ox + radius * math.cos(a)), round(cy + oy + radius * math.sin(a))))
    return points


def polygon(pen, points):
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def draw_frame(pen, kind):
    cx, cy = ADVANCE // 2, (ASCENT - DESCENT) // 2
    if kind == RING:
        r_out, r_in, n = 440, 370, 48
        outer = [(round(cx + r_out * math.cos(-2 * math.pi * k / n)), round(cy + r_out * math.sin(-2 * math.pi * k / n)))
                 for k in range(n)]
        inner = [(round(cx + r_in * math.cos(2 * math.pi * k / n)), round(cy + r_in * math.sin(2 * math.pi * k / n)))
                 for k in range(n)]
        polygon(pen, outer)
        polygon(pen, inner)
    elif kind == KEY:
        polygon(pen, rounded(cx, cy, 450, 450, 110))
        polygon(pen, list(reversed(rounded(cx, cy, 380, 380, 60))))


BARE_ADVANCE = 650


def advance_of(kind):
    return BARE_ADVANCE if kind == BARE else ADVANCE


def draw_label(pen, label, kind):
    cols = len(label) * 6 - 1
    box = 560 if kind == BARE else 600
    dot = min(box // cols, 110 if kind == BARE else 62)
    width = cols * dot
    x0 = advance_of(kind) // 2 - width // 2
    y_top = (ASCENT - DESCENT) // 2 + 7 * dot // 2
    for index, ch in enumerate(label):
        rows = DOTS[ch]
        for r, row in enumerate(rows):
            for c, bit in enumerate(row):
                if bit == "1":
                    x = x0 + (index * 6 + c) * dot
                    y = y_top - (r + 1) * dot
                    rect(pen, x, y, x + dot, y + dot)


def glyph_name(code):
    return "uni%04X" % code


def main():
    out = sys.argv[1]
    order = [".notdef", "space"] + [glyph_name(c) for c in sorted(GLYPHS)]
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    cmap = {0x20: "space"}
    cmap.update({c: glyph_name(c) for c in GLYPHS})
    fb.setupCharacterMap(cmap)
    glyphs = {}
    pen = TTGlyphPen(None)
    rect(pen, 100, 0, 900, 800)
    rect(pen, 180, 80, 820, 720, clockwise=False)
    glyphs[".notdef"] = pen.glyph()
    glyphs["space"] = TTGlyphPen(None).glyph()
    for code, (kind, label) in GLYPHS.items():
        pen = TTGlyphPen(None)
        draw_frame(pen, kind)
        draw_label(pen, label, kind)
        glyphs[glyph_name(code)] = pen.glyph()
    fb.setupGlyf(glyphs)
    metrics = {".notdef": (ADVANCE, 0), "space": (BARE_ADVANCE, 0)}
    metrics.update({glyph_name(c): (advance_of(kind), 0) for c, (kind, _) in GLYPHS.items()})
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({"familyName": "promptfont", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT, usWinDescent=DESCENT)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main()
