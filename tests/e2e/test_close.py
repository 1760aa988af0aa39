#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Closing: the window manager's close request ends the process with exit code 0;
so does Alt+F4 where a window manager runs. Each prints how long it took: a busy
machine may take its time, a program that hangs does not end at all."""

import os
import shutil
import subprocess
import time

from e2e_support import Player, check, run_test, seconds_to_bytes

# A close that does not end the program within this long has hung.
EXIT_SECONDS = 30
WINDOW_MANAGERS = ["openbox", "fluxbox", "icewm", "twm"]


def close_by_request(args):
    with Player(args, "close-request") as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.2), timeout=30)
        player.close_window()
        start = time.monotonic()
        code = player.wait_exit(EXIT_SECONDS)
        check(code == 0, f"exit code {code} after the close request; stderr:\n{player.stderr_text()}")
        print(f"closed by WM_DELETE_WINDOW in {time.monotonic() - start:.2f} s")
        player.check_no_sanitizer_report()


def close_by_alt_f4(args, manager):
    with Player(args, "close-alt-f4") as player:
        wm = subprocess.Popen([manager], env=dict(os.environ, DISPLAY=player.display), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        try:
            player.wait_main_window()
            player.wait_capture(seconds_to_bytes(args.rate, 0.2), timeout=30)
            player.key("alt+F4")
            start = time.monotonic()
            code = player.wait_exit(EXIT_SECONDS)
            check(code == 0, f"exit code {code} after Alt+F4")
            print(f"closed by Alt+F4 under {manager} in {time.monotonic() - start:.2f} s")
        finally:
            wm.kill()
            wm.wait()


def test(args):
    close_by_request(args)
    manager = next((name for name in WINDOW_MANAGERS if shutil.which(name)), None)
    if manager is None:
        print("Alt+F4: skipped, no window manager is installed")
    else:
        close_by_alt_f4(args, manager)


if __name__ == "__main__":
    run_test(__doc__, test)
