#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Started with standard input, output or error closed, as some launchers and desktop
sessions start programs: nothing the program opens later takes the number, so its
console lines cannot reach the X connection. A load through the chooser works, the
status lines go on changing after it and the close request ends the program. The
chooser is given its input (/dev/null), its answer pipe and the program's standard
error (/dev/null when that was closed), nothing else; it may warn there unharmed."""

import os
import subprocess
import sys
import time

from e2e_support import Player, Renderer, check, find_switch, gray_pixels, run_test, seconds_to_bytes
from program_constants import BUFFER_FRAMES, FRAME_BYTES

HERE = os.path.dirname(os.path.abspath(__file__))
# The indicator and the position lines.
STATUS_AREA = (0, 0, 400, 100)


def status_pixels(player, name):
    return gray_pixels(player.window_image(player.window, name), *STATUS_AREA)


def check_descriptors(player, chooser, closed):
    given = player.chooser_descriptors(chooser)
    check(sorted(given) == [0, 1, 2], f"the chooser was given the descriptors {given}")
    check(given[0] == "/dev/null", f"the chooser's standard input is {given[0]}")
    check(given[1].startswith("pipe:"), f"the chooser's standard output is {given[1]}")
    error = "/dev/null" if closed == 2 else player.stderr_path
    check(given[2] == error, f"the chooser's standard error is {given[2]}, not {error}")


def run_closed(args, renderer, closed):
    with Player(args, f"closed-{closed}", closed=(closed,)) as player:
        module = os.path.join(player.work, "descriptors test.mod")
        subprocess.run([sys.executable, os.path.join(HERE, "make_test_module.py"), module], check=True)
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        player.set_dialog_answer(module)
        player.hold_dialog()
        player.press_load()
        check_descriptors(player, player.wait_dialog_opened(), closed)
        player.release_dialog()
        loaded_at = player.captured_size()
        player.wait_capture(loaded_at + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)

        # Two completions apart the indicator differs, and so do the status lines.
        before = status_pixels(player, "status-1.png")
        player.wait_capture(player.captured_size() + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        time.sleep(0.1)
        after = status_pixels(player, "status-2.png")
        check(before != after, "the status lines did not change after the load")
        player.close_and_check()
        captured = player.captured()
    frames = len(captured) // FRAME_BYTES + BUFFER_FRAMES
    find_switch(captured, renderer.frames(args.builtin, frames), renderer.frames(module, frames), BUFFER_FRAMES,
                args.rate, f"descriptor {closed} closed", after_from_start=True)
    print(f"descriptor {closed} closed: loaded, status lines moving, closed cleanly")


def test(args):
    renderer = Renderer(args.renderer, args.work)
    for closed in (0, 1, 2):
        run_closed(args, renderer, closed)


if __name__ == "__main__":
    run_test(__doc__, test)
