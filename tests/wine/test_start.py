#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start-up under Wine: the sample list comes before the window; Windows finds the
window by its class and reports its caption, place and size; the X window bears
the caption; the status and help lines are drawn; the sound is the built-in
module's render byte for byte; closing the window ends the program with 0."""

from wine_support import WinePlayer, run_wine_test
from e2e_support import Renderer, check, check_status_lines, expect_same, seconds_to_bytes
from program_constants import CAPTION, WINDOW_CLASS, WINDOW_SIZE, WINDOW_STYLE

COMPARED_SECONDS = 10
# Dark pixels at least of a status line in Wine's font, and of the indicator: one small
# character, " o " or " _ " has only a few pixels.
LINE_PIXELS = 40
INDICATOR_PIXELS = 4


def check_window(player, probe):
    code, lines = player.run_windows_program(probe, WINDOW_CLASS)
    check(code == 0, f"Windows finds no window of the class \"{WINDOW_CLASS}\"")
    report = dict(line.split("=", 1) for line in lines if "=" in line)
    check(report.get("caption") == CAPTION, f"the window of the class has the caption {report.get('caption')!r}")
    width, height = WINDOW_SIZE
    check(report.get("rect") == f"0,0,{width},{height}",
          f"the window's outer rectangle is {report.get('rect')}, expected 0,0,{width},{height}")
    style = int(report.get("style", "0"), 16)
    check(style & WINDOW_STYLE == WINDOW_STYLE,
          f"the window's style {style:#010x} lacks bits of {WINDOW_STYLE:#010x}")
    check(f'"{CAPTION}"' in player.property(player.window, "WM_NAME"),
          "WM_NAME is " + player.property(player.window, "WM_NAME"))


def test(args):
    renderer = Renderer(args.renderer, args.work)
    expected_lines = renderer.sample_lines(args.builtin)
    check(len(expected_lines) == 31, f"the built-in module has {len(expected_lines)} sample lines, not 31")
    with WinePlayer(args, "start") as player:
        mapped = player.wait_main_window(timeout=30)
        printed = [line for line in player.console_lines(until=mapped) if line.startswith("sample[")]
        check(printed == expected_lines, "before the window was mapped the console showed:\n" + "\n".join(printed)
              + "\nexpected:\n" + "\n".join(expected_lines))
        check_window(player, args.probe)

        player.wait_capture(seconds_to_bytes(args.rate, COMPARED_SECONDS), timeout=60)
        check_status_lines(player, INDICATOR_PIXELS, LINE_PIXELS)
        captured = player.captured()
        expected = renderer.frames(args.builtin, len(captured) // 4 + 1)
        expect_same(captured, expected, args.rate, "start")
        player.close_and_check()


if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_probe=True)
