#!/usr/bin/env python3
"""Draws vantro's icon: a keyboard key cap bearing a V, with a small arrow
that stands for keys sent on. Writes a .ico with two 32x32 images, one of
16 colours (4 bits per pixel) and one of 256 colours (8 bits per pixel).

    python3 client/win/make_icon.py client/win/vantro.ico
"""
import struct
import sys

SIZE = 32

# The 16 standard Windows colours (B, G, R order is applied when written).
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DKGRAY, LTGRAY, WHITE, NAVY, BLUE, RED = 0, 8, 7, 15, 4, 12, 9


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2


def draw():
    """Returns rows (top first) of pixels: a 16-colour index or None for
    transparent, plus a shade 0..1 across the key face for the 256-colour
    image."""
    pixels = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            colour, shade = None, 0.0
            if inside_rounded(px, py, 3, 5, 29, 30, 5):
                colour = DKGRAY  # the key's side
            if inside_rounded(px, py, 2, 2, 28, 27, 5):
                colour = BLACK  # outline
            if inside_rounded(px, py, 3, 3, 27, 26, 4):
                colour, shade = LTGRAY, (py - 3) / 23.0  # face
            if inside_rounded(px, py, 4, 3.5, 26, 8, 3) and colour == LTGRAY:
                colour = WHITE  # highlight along the top
            if on_segment(px, py, 8, 8, 15, 22, 1.8) or on_segment(px, py, 22, 8, 15, 22, 1.8):
                colour = NAVY  # the V
            if on_segment(px, py, 19, 24.5, 29, 24.5, 1.0) or \
               on_segment(px, py, 29, 24.5, 26, 21.5, 1.0) or \
               on_segment(px, py, 29, 24.5, 26, 27.5, 1.0):
                colour = RED  # the arrow: keys sent on
            row.append((colour, shade))
        pixels.append(row)
    return pixels


def palette256():
    colours = list(VGA16)
    # Shades of the face, from light at the top to a deeper grey below.
    for i in range(32):
        v = int(236 - i * 2.5)
        colours.append((v, v, min(255, v + 8)))
    while len(colours) < 256:
        colours.append((0, 0, 0))
    return colours


def index256(colour, shade):
    if colour == LTGRAY:
        return 16 + min(31, int(shade * 31))
    return colour


def image(pixels, bits):
    colours = VGA16 if bits == 4 else palette256()
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, bits, 0, 0, 0, 0, len(colours), 0)
    pal = b''.join(struct.pack('BBBB', b, g, r, 0) for (r, g, b) in colours)
    xor = b''
    mask = b''
    for row in reversed(pixels):  # bitmaps are stored bottom row first
        indices = [0 if c is None else (c if bits == 4 else index256(c, s)) for c, s in row]
        if bits == 4:
            line = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, SIZE, 2))
        else:
            line = bytes(indices)
        xor += line + b'\0' * (-len(line) % 4)
        m = 0
        bitsline = b''
        for i, (c, _) in enumerate(row):
            m = (m << 1) | (1 if c is None else 0)
            if i % 8 == 7:
                bitsline += bytes([m])
                m = 0
        mask += bitsline + b'\0' * (-len(bitsline) % 4)
    return header + pal + xor + mask


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUTPUT.ico')
    pixels = draw()
    images = [(16, 4, image(pixels, 4)), (0, 8, image(pixels, 8))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for count, bits, data in images:
        out += struct.pack('<BBBBHHII', SIZE, SIZE, count, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, _, data in images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
