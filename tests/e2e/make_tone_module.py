#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a module that plays one steady tone for the pitch tests: a looped single
cycle of a sine, 32 bytes, started once on the first channel at period 214. The
mixer steps through the sample at 14,318,181 / (4 x 214) = 16,726.85 bytes a
second, so the tone is close to 522.7 Hz at any output rate (the mixer's step is
rounded to 1/4096 byte a frame).

  make_tone_module.py OUT.mod
"""

import math
import sys

from make_test_module import CHANNELS, ROWS, cell, sample_header

PERIOD = 214
CYCLE_BYTES = 32


def module():
    sine = bytes(round(100 * math.sin(2 * math.pi * i / CYCLE_BYTES)) & 0xFF for i in range(CYCLE_BYTES))
    headers = sample_header("steady sine", sine, 64, 0, len(sine))
    headers += b"".join(sample_header("", b"", 0) for _ in range(30))
    orders = bytes(128)
    pattern = cell(PERIOD, 1) + cell() * (CHANNELS - 1) + cell() * (CHANNELS * (ROWS - 1))
    return b"steady tone".ljust(20, b"\0") + headers + bytes([1, 127]) + orders + b"M.K." + pattern + sine


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(module())
