#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program on a console of its own under Wine, as started from a terminal: the
load's lines name a file in Cyrillic and Greek folders with their letters as they
are, not with one character for each byte of a letter in UTF-8."""

import os
import subprocess
import sys

from wine_support import E2E, WinePlayer, console_lines, run_wine_test, windows_path
from e2e_support import check


def test(args):
    with WinePlayer(args, "console", console="pty") as player:
        folder = os.path.join(player.work, "Кириллица", "Ελληνικά")
        os.makedirs(folder)
        module = os.path.join(folder, "песня ü é.mod")
        subprocess.run([sys.executable, os.path.join(E2E, "make_test_module.py"), module], check=True)
        player.wait_main_window(timeout=30)
        dialog = player.open_file_dialog()
        # The last line is the one not yet begun.
        start = len(console_lines(player.console_text())) - 1
        player.enter_file_name(dialog, windows_path(module))
        player.type_into(dialog, None, "Return")

        expected = [f"File to be loaded: {windows_path(module)}", f"reported len = {os.path.getsize(module)}"]
        player.wait_console(lambda _: console_lines(player.console_text())[start:start + 2] == expected, 20,
                            f"no lines {expected}")
        player.close_and_check()
        print("the console shows: " + expected[0])


if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_name_probe=True)
