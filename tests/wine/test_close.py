#!/usr/bin/env python3
"""Closing under Wine: the window manager's close request, and Alt+F4, which on
Windows the default key handling turns into the close command without any window
manager, each end the program with exit code 0 within 2 seconds."""

import time

from wine_support import WinePlayer, run_wine_test
from e2e_support import check, seconds_to_bytes

CLOSE_SECONDS = 2
# (how, what the test does to close the window)
CASES = [
    ("close request", lambda player: player.close_window()),
    ("Alt+F4", lambda player: player.key("alt+F4")),
]


def test(args):
    for number, (how, close) in enumerate(CASES):
        with WinePlayer(args, f"close-{number}") as player:
            player.wait_main_window(timeout=30)
            player.wait_capture(seconds_to_bytes(args.rate, 0.2), timeout=30)
            start = time.monotonic()
            close(player)
            code = player.wait_exit(CLOSE_SECONDS)
            check(code == 0, f"exit code {code} after the {how}")
            print(f"closed by the {how} in {time.monotonic() - start:.2f} s")


if __name__ == "__main__":
    run_wine_test(__doc__, test)
