#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a small 4-channel module of our own for the load tests: two looped
waveforms, a few notes on every channel and a volume slide, two order positions.
Its sample names hold what a hostile file might: terminal control sequences, tabs,
line ends, and a name of all 22 bytes with no zero byte after it.

  make_test_module.py OUT.mod
"""

import struct
import sys

ROWS = 64
CHANNELS = 4


def sample_header(name, data, volume, loop_start=0, loop_length=0):
    return struct.pack(">22sHBBHH", name.encode(), len(data) // 2, 0, volume, loop_start // 2, loop_length // 2)


def cell(period=0, sample=0, effect=0, param=0):
    return bytes([(sample & 0xF0) | (period >> 8), period & 0xFF, (sample & 0x0F) << 4 | effect, param])


def module():
    square = bytes((100 if i < 16 else -100) & 0xFF for i in range(32))
    saw = bytes((i * 4 - 128) & 0xFF for i in range(64))
    samples = [("\x1b]0;e2e square\x07", square, 48), ("\x1b[2J\x1b[Hsaw\ttab\nline", saw, 40)]
    empty = ["\r\x7f\x08", "twenty-two bytes\x1b[31m!"]

    headers = b"".join(sample_header(name, data, volume, 0, len(data)) for name, data, volume in samples)
    headers += b"".join(sample_header(name, b"", 0) for name in empty)
    headers += b"".join(sample_header("", b"", 0) for _ in range(31 - len(samples) - len(empty)))
    orders = bytes([0, 1] + [0] * 126)

    notes = [428, 381, 340, 320, 285, 254, 226, 214]
    patterns = b""
    for pattern in range(2):
        for row in range(ROWS):
            for channel in range(CHANNELS):
                if row % 4 == channel:
                    period = notes[(row // 4 + channel + pattern * 3) % len(notes)] >> (channel // 2)
                    patterns += cell(period, 1 + channel % 2)
                elif row % 8 == 7:
                    patterns += cell(effect=0xA, param=0x02)
                else:
                    patterns += cell()
    data = b"".join(data for _, data, _ in samples)
    return b"e2e load test".ljust(20, b"\0") + headers + bytes([2, 127]) + orders + b"M.K." + patterns + data


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(module())
