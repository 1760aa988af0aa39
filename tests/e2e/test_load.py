#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Loading a file with Y: a missing file is refused by the dialog in a message box
that names it, and the dialog asks again; files that cannot be played, text files,
sound files, archives, programs, a module cut short, /etc/passwd and a gigabyte of
zeros among them, are reported in one line and in a message box over the window that
names the file and says what it is, and the built-in module plays on without a gap,
also while the box is up; a module file, whose path is longer than 512 bytes, is
announced, its sample lines follow, and its sound follows the built-in module's from
its own start. No control byte of the file's name or of its sample names reaches the
terminal."""

import os
import subprocess
import sys
import time

from e2e_support import (MOST_EXTRA_MEMORY, NO_CHOOSER_TEXT, OTHER_KIND_FILES, REFUSED_FILES, TEST_MODULE_SAMPLE_LINES,
                         ZEROS_REASON, Player, Renderer, check, expect_same, file_not_found_text, find_switch, make_file,
                         make_sparse_file, peak_memory, run_test, seconds_to_bytes)
from program_constants import BUFFER_FRAMES, DIALOG_TITLE, FRAME_BYTES

BIG_FILE_BYTES = 1 << 30
# 70 letters of three bytes each in UTF-8.
LONG_FOLDER_NAME = "曲" * 70

HERE = os.path.dirname(os.path.abspath(__file__))


def load(player, path):
    """Presses Y with the dialog answering `path`; returns the console lines printed
    from then on, once the load is over."""
    player.set_dialog_answer(path)
    before = len(player.console_lines())
    player.key("y")
    return before


def lines_after(player, start):
    return player.console_lines()[start:]


def renderer_refusal(renderer, path):
    """The reason the renderer gives for not rendering `path`."""
    result = subprocess.run([renderer.path, "--info", path], capture_output=True, text=True, timeout=60)
    check(result.returncode == 1 and f"{path}: " in result.stderr,
          f"the renderer did not refuse {path}: status {result.returncode}, {result.stderr!r}")
    return result.stderr.strip().split(f"{path}: ", 1)[1]


def check_refused(player, path, length, reason, start):
    """The load of `path`, started at console line `start`, prints its refusal, shows it
    in a box, and the output goes on."""
    failure = f"Could not load {path}: {reason}"
    player.wait_console(lambda lines: failure in lines[start:], 10, f"no line \"{failure}\"")
    expected = [f"File to be loaded: {path}"]
    if length is not None:
        expected.append(f"reported len = {length}")
    expected.append(failure)
    check(lines_after(player, start) == expected,
          f"loading {path} printed:\n" + "\n".join(lines_after(player, start)))
    player.check_load_failure_box(path, reason)


def refuse_big_file(player):
    """A gigabyte of zeros: its real length is reported and it is refused for what its
    start holds, having been read only as far as a module could reach."""
    path = os.path.join(player.work, "big.mod")
    make_sparse_file(path, BIG_FILE_BYTES)
    failure = f"Could not load {path}: {ZEROS_REASON}"
    peak_before = peak_memory(player.process.pid)
    pressed = time.monotonic()
    start = load(player, path)
    player.wait_console(lambda lines: failure in lines[start:], 30, f"no line \"{failure}\"")
    grown = peak_memory(player.process.pid) - peak_before
    seconds = player.console_arrival(failure, pressed) - player.console_arrival("File to be loaded", pressed)
    print(f"a {BIG_FILE_BYTES >> 20} MB file refused {seconds:.3f} s after its name was printed; "
          f"the peak memory grew by {grown / 2**20:.1f} MB")
    expected = [f"File to be loaded: {path}", f"reported len = {BIG_FILE_BYTES}", failure]
    check(lines_after(player, start) == expected, "loading the big file printed:\n"
          + "\n".join(lines_after(player, start)))
    check(grown < MOST_EXTRA_MEMORY, f"loading the big file grew the peak memory by {grown >> 20} MB")
    player.check_load_failure_box(path, ZEROS_REASON)


def test(args):
    renderer = Renderer(args.renderer, args.work)
    with Player(args, "load") as player:
        # A name that would clear the screen, with a tab in it, in folders of 210 CJK
        # letters: a path of more than 630 bytes in UTF-8.
        folder = os.path.join(player.work, *[LONG_FOLDER_NAME] * 3)
        os.makedirs(folder)
        module = os.path.join(folder, "e2e \x1b[2J\ttest.mod")
        shown_module = os.path.join(folder, "e2e ?[2J?test.mod")
        subprocess.run([sys.executable, os.path.join(HERE, "make_test_module.py"), module], check=True)
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)

        # The dialog itself refuses a file that does not exist: a box names it and the
        # dialog is asked again; cancelled then, nothing happens.
        missing = os.path.join(player.work, "missing.mod")
        player.set_dialog_answer(missing)
        start = len(player.console_lines())
        player.press_load()
        player.wait_dialog_opened()
        box, _ = player.wait_window(DIALOG_TITLE)
        text = player.box_text(box, DIALOG_TITLE, {file_not_found_text(missing), NO_CHOOSER_TEXT})
        check(text == file_not_found_text(missing), f"the box for a missing file says {text!r}")
        player.set_dialog_answer("")
        player.dismiss_box(box)
        player.wait_dialog_opened()
        size = player.captured_size()
        player.wait_capture(size + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        check(lines_after(player, start) == [], "choosing a missing file printed:\n"
              + "\n".join(lines_after(player, start)))

        for name, data, reason in REFUSED_FILES + OTHER_KIND_FILES:
            path = os.path.join(player.work, name)
            keep = make_file(path, data)
            start = load(player, path)
            check_refused(player, path, len(data) if isinstance(data, bytes) else None, reason, start)
            if keep:
                keep.close()
        # A system's text file, whatever it holds here: refused for the renderer's reason.
        passwd = "/etc/passwd"
        start = load(player, passwd)
        check_refused(player, passwd, os.path.getsize(passwd), renderer_refusal(renderer, passwd), start)
        refuse_big_file(player)

        check(renderer.sample_lines(module) == TEST_MODULE_SAMPLE_LINES,
              "the renderer printed the sample lines:\n" + "\n".join(renderer.sample_lines(module)))
        expected_lines = [f"File to be loaded: {shown_module}", f"reported len = {os.path.getsize(module)}",
                          *TEST_MODULE_SAMPLE_LINES]
        text_start = len(player.console_text())
        start = load(player, module)
        player.wait_console(lambda lines: len(lines) - start >= len(expected_lines), 10, "the module was not loaded")
        time.sleep(0.2)
        # Byte for byte: one line end per line, and no other control byte but the tabs.
        printed = player.console_text()[text_start:]
        check(printed == "".join(line + "\n" for line in expected_lines),
              f"loading the module printed:\n{printed!r}\nexpected:\n" + "\n".join(map(repr, expected_lines)))
        loaded_at = player.captured_size()
        player.wait_capture(loaded_at + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()

    frames = len(captured) // FRAME_BYTES + BUFFER_FRAMES
    builtin = renderer.frames(args.builtin, frames)
    switch = find_switch(captured, builtin, renderer.frames(module, frames), BUFFER_FRAMES, args.rate,
                         "after the load", after_from_start=True)
    # Everything before the switch, the failed loads included, is the built-in module.
    expect_same(captured[:switch], builtin, args.rate, "before the load")
    check(switch <= loaded_at + 3 * BUFFER_FRAMES * FRAME_BYTES,
          f"the new module starts at byte {switch}, later than the three buffers queued at the load")


if __name__ == "__main__":
    run_test(__doc__, test)
