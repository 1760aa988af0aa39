#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mouse: a right click pauses the output (the capture stops growing), a left click
resumes it, and across the pause no frame is lost or repeated."""

import time

from e2e_support import Player, Renderer, check, expect_same, run_test, seconds_to_bytes
from program_constants import BUFFER_FRAMES, FRAME_BYTES

# Long enough for several buffers to complete if the device still played.
PAUSED_SECONDS = 1.5


def test(args):
    renderer = Renderer(args.renderer, args.work)
    with Player(args, "mouse") as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.5), timeout=30)
        player.click(3)
        # A buffer under way when the pause came may still be written out.
        time.sleep(0.5)
        paused_size = player.captured_size()
        time.sleep(PAUSED_SECONDS)
        check(player.captured_size() == paused_size,
              f"the capture grew from {paused_size} to {player.captured_size()} bytes while paused")
        player.click(1)
        player.wait_capture(paused_size + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()
    expect_same(captured, renderer.frames(args.builtin, len(captured) // FRAME_BYTES + 1), args.rate,
                "pause and resume")


if __name__ == "__main__":
    run_test(__doc__, test)
