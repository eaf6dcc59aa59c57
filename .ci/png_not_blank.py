#!/usr/bin/env python3
"""Fails unless the PNG image given holds more than one colour: a picture
rendered from an SVG that drew nothing is a single background colour."""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # greyscale, RGB, grey + alpha, RGBA


def paeth(left, up, up_left):
    estimate = left + up - up_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
    return (left, up, up_left)[distances.index(min(distances))]


def scanlines(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    at, header, compressed = 8, None, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        sys.exit(f"{path}: only 8-bit, non-interlaced images are checked")
    stride = CHANNELS[colour]
    raw = zlib.decompress(compressed)
    row_bytes = width * stride
    previous = bytearray(row_bytes)
    for y in range(height):
        start = y * (row_bytes + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + row_bytes])
        for i in range(row_bytes):
            left = row[i - stride] if i >= stride else 0
            up_left = previous[i - stride] if i >= stride else 0
            predictor = (0, left, previous[i], (left + previous[i]) // 2,
                         paeth(left, previous[i], up_left))[kind]
            row[i] = (row[i] + predictor) & 0xFF
        yield [bytes(row[x:x + stride]) for x in range(0, row_bytes, stride)]
        previous = row


def main(path):
    colours, pixels = {}, 0
    for row in scanlines(path):
        for pixel in row:
            colours[pixel] = colours.get(pixel, 0) + 1
            pixels += 1
    background = max(colours.values())
    if len(colours) < 2:
        sys.exit(f"{path}: blank image (one colour over {pixels} pixels)")
    print(f"{path}: {len(colours)} colours, {pixels - background} of {pixels} pixels "
          "off the background")


if __name__ == "__main__":
    main(sys.argv[1])
