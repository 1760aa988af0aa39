#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No usable display under Wine: the window cannot be created once WM_CREATE has
opened the sound, and CreateWindowExA returns null without a WM_DESTROY. The
program prints the sample lines, shuts the stream and ends with exit code 0,
without an abort."""

import os

from wine_support import WinePlayer, run_wine_test
from e2e_support import Renderer, check

ABORT_TEXT = "terminate called"


def unused_display():
    """A display name that no X server answers to on this machine."""
    for number in range(900, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise AssertionError("every display from :900 to :999 is taken")


class NoDisplayPlayer(WinePlayer):
    def environment(self):
        env = super().environment()
        env["DISPLAY"] = unused_display()
        return env


def test(args):
    expected_lines = Renderer(args.renderer, args.work).sample_lines(args.builtin)
    with NoDisplayPlayer(args, "no-display") as player:
        code = player.wait_exit(30)
        log = player.stderr_text()
        check(code == 0, f"the program ended with exit code {code}")
        check(ABORT_TEXT not in log, "the program aborted:\n" + log)
        player.wait_console_closed(20)
        printed = [line for line in player.console_lines() if line.startswith("sample[")]
        check(printed == expected_lines, "the console showed:\n" + player.console_text())


if __name__ == "__main__":
    run_wine_test(__doc__, test)
