#!/usr/bin/env python3
"""Start-up under Wine: the sample list comes before the window; Windows finds the
window by its class and reports its caption, place and size; the X window bears
the caption; the status and help lines are drawn; the sound is the built-in
module's render byte for byte; closing the window ends the program with 0."""

from wine_support import MAIN_WINDOW_STYLE, WinePlayer, run_wine_test
from e2e_support import (CAPTION, WINDOW_CLASS, WINDOW_SIZE, Renderer, check, dark_pixel_count, expect_same,
                         gray_pixels, seconds_to_bytes)

COMPARED_SECONDS = 10
# (y of the line in the client area, what it shows, dark pixels at least). The X
# window is the client area. The indicator is one small character in Wine's font:
# " o " or " _ " has only a few pixels.
STATUS_ROWS = [(10, "buffer indicator", 4), (60, "position", 40), (80, "channels and interpolation", 40),
               (120, "first help line", 40), (140, "second help line", 40), (160, "third help line", 40)]
LINE_HEIGHT = 18


def check_status_lines(player):
    shot = player.screenshot("running-window.png")
    x, y, width, _ = player.geometry(player.window)
    for row, what, least in STATUS_ROWS:
        rows = gray_pixels(shot, x + 10, y + row, width - 20, LINE_HEIGHT)
        check(dark_pixel_count(rows) >= least, f"the {what} (client row {row}) is not drawn; see {shot}")
    below = gray_pixels(shot, x + 10, y + 200, width - 20, 40)
    check(dark_pixel_count(below) == 0, f"dark pixels below the help lines; see {shot}")


def check_window(player, probe):
    code, lines = player.run_windows_program(probe, WINDOW_CLASS)
    check(code == 0, f"Windows finds no window of the class \"{WINDOW_CLASS}\"")
    report = dict(line.split("=", 1) for line in lines if "=" in line)
    check(report.get("caption") == CAPTION, f"the window of the class has the caption {report.get('caption')!r}")
    width, height = WINDOW_SIZE
    check(report.get("rect") == f"0,0,{width},{height}",
          f"the window's outer rectangle is {report.get('rect')}, expected 0,0,{width},{height}")
    style = int(report.get("style", "0"), 16)
    check(style & MAIN_WINDOW_STYLE == MAIN_WINDOW_STYLE,
          f"the window's style {style:#010x} lacks bits of {MAIN_WINDOW_STYLE:#010x}")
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
        check_status_lines(player)
        captured = player.captured()
        expected = renderer.frames(args.builtin, len(captured) // 4 + 1)
        expect_same(captured, expected, args.rate, "start")
        player.close_and_check()


if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_probe=True)
