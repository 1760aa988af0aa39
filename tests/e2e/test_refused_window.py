#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A window that cannot be created: when CreateWindowExA fails after WM_CREATE has
started the sound, the program shuts the stream and ends with exit code 0 after
the sample lines, without an abort."""

from e2e_support import Player, check, run_test

ABORT_TEXT = "terminate called"


def test(args):
    with Player(args, "refused-window") as player:
        code = player.wait_exit(20)
        stderr = player.stderr_text()
        check(code == 0, f"the program ended with exit code {code}; stderr:\n{stderr}")
        check(ABORT_TEXT not in stderr, "the program aborted:\n" + stderr)
        player.check_no_sanitizer_report()
        player.wait_console_closed(20)
        lines = [line for line in player.console_lines() if line.startswith("sample[")]
        check(len(lines) == 31, f"{len(lines)} sample lines instead of 31:\n" + player.console_text())


if __name__ == "__main__":
    run_test(__doc__, test)
