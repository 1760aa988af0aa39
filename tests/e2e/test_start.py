#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start-up: the sample list comes before the window, the window has its caption,
class and size, the sound is the built-in module's render frame for frame, and the
status and help lines are drawn."""

from e2e_support import Player, Renderer, check, check_status_lines, expect_same, run_test, seconds_to_bytes
from program_constants import CAPTION, WINDOW_CLASS, WINDOW_SIZE

COMPARED_SECONDS = 10
# Dark pixels at least of a status line, and of the indicator: one small character, " _ " has
# only a few pixels, below the baseline.
LINE_PIXELS = 20
INDICATOR_PIXELS = 4


def check_window(player):
    check(WINDOW_CLASS in player.property(player.window, "WM_CLASS"),
          "WM_CLASS is " + player.property(player.window, "WM_CLASS"))
    check(f'"{CAPTION}"' in player.property(player.window, "WM_NAME"),
          "WM_NAME is " + player.property(player.window, "WM_NAME"))
    x, y, width, height = player.geometry(player.window)
    check((width, height) == WINDOW_SIZE, f"the window is {width}x{height}, expected {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}")
    check((x, y) == (0, 0), f"the window is at {x},{y}, expected 0,0")


def test(args):
    renderer = Renderer(args.renderer, args.work)
    expected_lines = renderer.sample_lines(args.builtin)
    check(len(expected_lines) == 31, f"the built-in module has {len(expected_lines)} sample lines, not 31")
    with Player(args, "start") as player:
        mapped = player.wait_main_window()
        printed = [line for line in player.console_lines(until=mapped) if line.startswith("sample[")]
        check(printed == expected_lines, "before the window was mapped the console showed:\n" + "\n".join(printed)
              + "\nexpected:\n" + "\n".join(expected_lines))
        check_window(player)

        size = seconds_to_bytes(args.rate, COMPARED_SECONDS)
        player.wait_capture(size, timeout=60)
        check_status_lines(player, INDICATOR_PIXELS, LINE_PIXELS)
        captured = player.captured()
        expected = renderer.frames(args.builtin, len(captured) // 4 + 1)
        expect_same(captured, expected, args.rate, "start")
        player.close_and_check()


if __name__ == "__main__":
    run_test(__doc__, test)
