#!/usr/bin/env python3
"""Start-up: the sample list comes before the window, the window has its caption,
class and size, the sound is the built-in module's render frame for frame, and the
status and help lines are drawn."""

from e2e_support import (CAPTION, WINDOW_CLASS, WINDOW_SIZE, Player, Renderer, check, dark_pixel_count,
                         expect_same, gray_pixels, run_test, seconds_to_bytes)

COMPARED_SECONDS = 10
# (y of the line in the client area, what it shows, dark pixels at least). The
# indicator is one small character: " _ " has only a few pixels, below the baseline.
STATUS_ROWS = [(10, "buffer indicator", 4), (60, "position", 20), (80, "channels and interpolation", 20),
               (120, "first help line", 20), (140, "second help line", 20), (160, "third help line", 20)]
LINE_HEIGHT = 18


def check_window(player):
    check(WINDOW_CLASS in player.property(player.window, "WM_CLASS"),
          "WM_CLASS is " + player.property(player.window, "WM_CLASS"))
    check(f'"{CAPTION}"' in player.property(player.window, "WM_NAME"),
          "WM_NAME is " + player.property(player.window, "WM_NAME"))
    x, y, width, height = player.geometry(player.window)
    check((width, height) == WINDOW_SIZE, f"the window is {width}x{height}, expected {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}")
    check((x, y) == (0, 0), f"the window is at {x},{y}, expected 0,0")


def check_status_lines(player):
    shot = player.screenshot("running-window.png")
    x, y, width, _ = player.geometry(player.window)
    for row, what, least in STATUS_ROWS:
        rows = gray_pixels(shot, x + 10, y + row, width - 20, LINE_HEIGHT)
        check(dark_pixel_count(rows) >= least, f"the {what} (client row {row}) is not drawn; see {shot}")
    # Between the lines and below the last one the window is white.
    below = gray_pixels(shot, x + 10, y + 200, width - 20, 40)
    check(dark_pixel_count(below) == 0, f"dark pixels below the help lines; see {shot}")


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
        check_status_lines(player)
        captured = player.captured()
        expected = renderer.frames(args.builtin, len(captured) // 4 + 1)
        expect_same(captured, expected, args.rate, "start")
        player.close_and_check()


if __name__ == "__main__":
    run_test(__doc__, test)
