#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Closing under Wine: the window manager's close request, and Alt+F4, which on
Windows the default key handling turns into the close command without any window
manager, each end the program with exit code 0. The close waits for the wave
output's device thread for at most 500 ms, and the wait ends because that thread
has ended, not at its bound: Wine's relay channel shows what the wait returned.
A series of closes gives the time a close takes."""

import re
import statistics
import time

from wine_support import WinePlayer, run_wine_test
from e2e_support import check, seconds_to_bytes

# A close that does not end the program within this long has hung.
EXIT_SECONDS = 30
SERIES = 5
# (how, what the test does to close the window)
CASES = [
    ("close request", lambda player: player.close_window()),
    ("Alt+F4", lambda player: player.key("alt+F4")),
]
# The wait of the close for the device thread: its timeout argument is 500 ms.
THREAD_WAIT_CALL = re.compile(r"^(\w+):Call KERNEL32\.WaitForMultipleObjects\(.*,000001f4\) ret=(\w+)$", re.M)
WAIT_TIMEOUT = 0x102


def close_once(args, name, close, debug="-all"):
    """Starts the program, closes it with `close`; returns the seconds until it ended and
    the player."""
    with WinePlayer(args, name, debug=debug) as player:
        player.wait_main_window(timeout=30)
        player.wait_capture(seconds_to_bytes(args.rate, 0.2), timeout=30)
        start = time.monotonic()
        close(player)
        code = player.wait_exit(EXIT_SECONDS)
        seconds = time.monotonic() - start
        check(code == 0, f"exit code {code} after the close")
    return seconds, player


def thread_wait_result(log):
    """What the close's wait for the device thread returned, from the relay log."""
    with open(log, errors="replace") as f:
        text = f.read()
    call = THREAD_WAIT_CALL.search(text)
    check(call, "the close did not wait for the device thread")
    thread, caller = call.groups()
    returned = re.compile(rf"^{thread}:Ret  KERNEL32\.WaitForMultipleObjects\(\) retval=(\w+) ret={caller}$", re.M)
    result = returned.search(text, call.end())
    check(result, "the wait for the device thread never returned")
    return int(result.group(1), 16)


def test(args):
    for number, (how, close) in enumerate(CASES):
        seconds, _ = close_once(args, f"close-{number}", close)
        print(f"closed by the {how} in {seconds:.2f} s")

    times = [close_once(args, f"series-{n}", CASES[0][1])[0] for n in range(SERIES)]
    print(f"{SERIES} closes took {', '.join(f'{t:.2f}' for t in times)} s, median {statistics.median(times):.2f} s")

    _, player = close_once(args, "relayed", CASES[0][1], debug="-all,+relay")
    result = thread_wait_result(player.wine_log)
    check(result != WAIT_TIMEOUT, "the close waited for the device thread until its 500 ms were out")
    print(f"the wait for the device thread returned {result:#x}: the thread had ended")


if __name__ == "__main__":
    run_wine_test(__doc__, test)
