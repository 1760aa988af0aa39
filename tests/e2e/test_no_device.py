#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No usable sound device: a message box captioned "wtf" reports the failed open,
and once it is dismissed the window opens and stays silent, without status lines."""

import time

from e2e_support import Player, check, dark_pixel_count, gray_pixels, run_test
from program_constants import CAPTION, INDICATOR_Y, OPEN_FAILURE_CAPTION, OPEN_FAILURE_TEXTS, STATUS_X


def test(args):
    with Player(args, "no-device", device="missing") as player:
        box, _ = player.wait_window(OPEN_FAILURE_CAPTION)
        player.screenshot("message-box.png")
        text = player.box_text(box, OPEN_FAILURE_CAPTION, set(OPEN_FAILURE_TEXTS))
        print(f"message box: {text!r}")
        player.dismiss_box(box)

        player.wait_main_window()
        # Several buffers' time: nothing completes, so nothing is drawn.
        time.sleep(1.0)
        shot = player.screenshot("silent-window.png")
        x, y, width, _ = player.geometry(player.window)
        rows = gray_pixels(shot, x + STATUS_X, y + INDICATOR_Y, width - 2 * STATUS_X, 170)
        check(dark_pixel_count(rows) == 0, f"status lines were drawn without a device; see {shot}")
        check(player.find_windows(CAPTION), "the window is gone")
        player.close_and_check()


if __name__ == "__main__":
    run_test(__doc__, test)
