#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keys: A mutes channel 0 and L switches interpolation from one 960-frame call on;
the Left arrow skips exactly 48,000 frames at a call boundary. On a layout without
Latin letters the keys at the places of A and L do the same. Each key in a run of
its own, compared with renders of the built-in module."""

from e2e_support import Player, check_key_switches, run_test
from program_constants import FAST_FORWARD_FRAMES

# (key, renderer options for the sound after the key, frames skipped)
CASES = [
    ("a", ["--mute", "1"], 0),
    ("A", ["--mute", "1"], 0),
    ("l", ["--interpolate"], 0),
    ("Left", [], FAST_FORWARD_FRAMES),
]


# On the Russian layout: the keys at the places of A and L.
RUSSIAN_CASES = [
    ("Cyrillic_ef", ["--mute", "1"], 0),
    ("Cyrillic_de", ["--interpolate"], 0),
]


def test(args):
    check_key_switches(args, Player, CASES)
    check_key_switches(args, Player, RUSSIAN_CASES, layout="ru")


if __name__ == "__main__":
    run_test(__doc__, test)
