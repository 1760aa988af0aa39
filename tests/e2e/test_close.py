#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Closing: the window manager's close request ends the process with exit code 0;
so does Alt+F4 where a window manager runs. Each prints how long it took: a busy
machine may take its time, a program that hangs does not end at all."""

import os
import shutil
import subprocess
import time

from e2e_support import Player, check, run_test, seconds_to_bytes, wait_window_manager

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


class ManagedPlayer(Player):
    """The player on a display where a window manager runs, and takes new windows, from
    before the player starts, as on a desktop."""

    def __init__(self, args, name, manager):
        super().__init__(args, name)
        self.manager_name = manager
        self.manager = None

    def start_player(self):
        self.manager = subprocess.Popen([self.manager_name], env=dict(os.environ, DISPLAY=self.display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_window_manager(self.display, self.manager, timeout=60)
        super().start_player()

    def stop(self):
        super().stop()
        if self.manager and self.manager.poll() is None:
            self.manager.kill()
            self.manager.wait()


def close_by_alt_f4(args, manager):
    with ManagedPlayer(args, "close-alt-f4", manager) as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.2), timeout=30)
        player.key("alt+F4")
        start = time.monotonic()
        code = player.wait_exit(EXIT_SECONDS)
        check(code == 0, f"exit code {code} after Alt+F4")
        print(f"closed by Alt+F4 under {manager} in {time.monotonic() - start:.2f} s")


def test(args):
    close_by_request(args)
    manager = next((name for name in WINDOW_MANAGERS if shutil.which(name)), None)
    if manager is None:
        print("Alt+F4: skipped, no window manager is installed")
    else:
        close_by_alt_f4(args, manager)


if __name__ == "__main__":
    run_test(__doc__, test)
