#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program's console under Wine. On a console of its own, as started from a terminal: the
load's lines name a file in Cyrillic and Greek folders with their letters as they
are, not with one character for each byte of a letter in UTF-8. On a pipe that nobody reads,
full right after the start-up lines: loads play their modules, the window takes every key and
the close, and the sound goes on while the lines wait (Wine's C runtime writes a pipe line by
line, so a line printed during a load would hold it up)."""

import array
import fcntl
import os
import subprocess
import sys
import termios

from wine_support import E2E, WinePlayer, console_lines, run_wine_test, windows_path
from e2e_support import Renderer, check, seconds_to_bytes
from program_constants import BUFFER_FRAMES, FRAME_BYTES


def bytes_waiting(pipe):
    count = array.array("i", [0])
    fcntl.ioctl(pipe, termios.FIONREAD, count)
    return count[0]


def unread_console(args):
    renderer = Renderer(args.renderer, args.work)

    def lines(texts):
        # Windows ends the lines with CR LF.
        return "".join(text + "\r\n" for text in texts)

    startup = lines(renderer.sample_lines(args.builtin))
    module = os.path.join(args.work, "unread.mod")
    subprocess.run([sys.executable, os.path.join(E2E, "make_test_module.py"), module], check=True)
    loads = [module, args.builtin, module]
    printed = [lines([f"File to be loaded: {windows_path(path)}", f"reported len = {os.path.getsize(path)}",
                      *renderer.sample_lines(path)]) for path in loads]
    expected = startup + "".join(printed)
    # The pipe takes the start-up lines, the first load's and half of the second's: the rest waits.
    room = len((startup + printed[0]).encode()) + len(printed[1].encode()) // 2
    with WinePlayer(args, "unread-console", console="unread", console_room=room) as player:
        player.wait_main_window(timeout=30)
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        for path in loads:
            dialog = player.open_file_dialog()
            player.type_into(dialog, windows_path(path), "Return")
            player.wait_gone(dialog, "the dialog")
            # The sound goes on while the lines wait.
            player.wait_capture(player.captured_size() + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        loaded_at = player.captured_size()
        player.wait_capture(loaded_at + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        captured = player.captured()
        player.close_and_check()
        shown = os.read(player.console_pipe, bytes_waiting(player.console_pipe)).lstrip(b"\0")
    tail = captured[-2 * BUFFER_FRAMES * FRAME_BYTES:]
    check(renderer.frames(module, len(captured) // FRAME_BYTES).find(tail) >= 0,
          "the sound after the last load is not the module it loaded")
    # A line goes into a pipe whole or waits.
    check(expected.encode().startswith(shown) and len((startup + printed[0]).encode()) < len(shown) <= room,
          f"the pipe holds other lines than the program's first {room} bytes:\n{shown.decode(errors='replace')}")
    print("unread console: three loads played, the window closed")


def own_console(args):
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


def test(args):
    own_console(args)
    unread_console(args)


if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_name_probe=True)
