#!/usr/bin/env python3
"""No usable sound device: a message box captioned "wtf" reports the failed open,
and once it is dismissed the window opens and stays silent, without status lines."""

import time

from e2e_support import CAPTION, Player, check, dark_pixel_count, gray_pixels, run_test

BOX_CAPTION = "wtf"
# What the box says for each open failure the player reports.
BOX_TEXTS = {"baddevid", "usedup", "badfrmt"}


def test(args):
    with Player(args, "no-device", device="missing") as player:
        box, _ = player.wait_window(BOX_CAPTION)
        player.screenshot("message-box.png")
        text = player.box_text(box, BOX_CAPTION, BOX_TEXTS)
        print(f"message box: {text!r}")
        player.dismiss_box(box)

        player.wait_main_window()
        # Several buffers' time: nothing completes, so nothing is drawn.
        time.sleep(1.0)
        shot = player.screenshot("silent-window.png")
        x, y, width, _ = player.geometry(player.window)
        rows = gray_pixels(shot, x + 10, y + 10, width - 20, 170)
        check(dark_pixel_count(rows) == 0, f"status lines were drawn without a device; see {shot}")
        check(player.find_windows(CAPTION), "the window is gone")
        player.close_and_check()


if __name__ == "__main__":
    run_test(__doc__, test)
