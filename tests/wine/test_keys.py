#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keys under Wine: A mutes channel 0 from one 960-frame call on, and the Left arrow
skips exactly 48,000 frames at a call boundary, as on our own layer. Each key in a
run of its own, compared with renders of the built-in module."""

from wine_support import WinePlayer, run_wine_test
from e2e_support import check_key_switches
from program_constants import FAST_FORWARD_FRAMES

# (key, renderer options for the sound after the key, frames skipped)
CASES = [
    ("a", ["--mute", "1"], 0),
    ("Left", [], FAST_FORWARD_FRAMES),
]


def test(args):
    check_key_switches(args, WinePlayer, CASES, timeout=30)


if __name__ == "__main__":
    run_wine_test(__doc__, test)
