#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Loading a file with Y under Wine, through the system's open-file dialog: a
missing file is refused by the dialog itself and nothing happens; files that cannot
be played are reported in one line and in a message box over the window, which names
the file and says what it is, and the built-in module plays on without a gap;
a module file is announced, its sample lines follow, and its sound follows the
built-in module's from its own start. The module lies in folders and a file named
with letters outside every Windows ANSI code page but UTF-8: the program's manifest
makes UTF-8 its code page, so the dialog hands the name over whole, the file opens
and the console shows the name as it is. Its path is shorter than MAX_PATH letters
but longer than 512 bytes in UTF-8. Another Windows program holds the module open
for writing and deleting while it loads, as a tracker that has it open may: the
load shares the file with it, as the Linux build does."""

import os
import subprocess
import sys
import time

from wine_support import E2E, WinePlayer, follow_with_replays, run_wine_test, windows_path
from e2e_support import (MOST_EXTRA_MEMORY, OTHER_KIND_FILES, REFUSED_FILES, TEST_MODULE_SAMPLE_LINES, ZEROS_REASON, Renderer, check,
                         describe_offset, first_difference, make_file, make_sparse_file, peak_memory,
                         seconds_to_bytes)
from program_constants import BUFFER_FRAMES, FRAME_BYTES

# The load pauses the output for each file chosen, and Wine may play a little again
# after each restart (see follow_with_replays); less than a buffer each time.
LONGEST_REPLAY = BUFFER_FRAMES - 1
# Of the files of other kinds, which the Linux build's test takes all: a sound file, an
# archive and a program. Each refused load costs about two seconds more here than on our
# layer: on a display without a window manager, Wine takes a closed box's window away only
# two seconds after its OK.
WINE_OTHER_KIND_FILES = [entry for entry in OTHER_KIND_FILES if entry[0] in ("song.wav", "notes.zip", "program.exe")]
CHOSEN_FILES = REFUSED_FILES + WINE_OTHER_KIND_FILES
# Files that pause the output on their way: the refused ones and the big one.
PAUSING_FILES = len(CHOSEN_FILES) + 1
BIG_FILE_BYTES = 1536 << 20


def choose(player, path):
    """Presses Y and chooses `path` in the dialog by typing it, or by having the file
    name probe enter it when the keyboard has no keys for its letters, and Return;
    returns the dialog and the number of console lines before the choice."""
    dialog = player.open_file_dialog()
    before = len(player.console_lines())
    if path.isascii():
        player.type_into(dialog, path, "Return")
    else:
        player.enter_file_name(dialog, path)
        player.type_into(dialog, None, "Return")
    return dialog, before


def lines_after(player, start):
    return player.console_lines()[start:]


def check_playing_on(player):
    size = player.captured_size()
    player.wait_capture(size + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)


def refuse_missing(player):
    """The dialog refuses a file that does not exist in a message box of its own
    and stays. The main window takes no input while the dialog is open: a right
    click and the key A there are no commands, then or later. Cancelled, the
    dialog leaves the program as it was."""
    dialog, start = choose(player, windows_path(os.path.join(player.work, "missing.mod")))
    box = player.wait_transient(dialog)
    player.type_into(box, None, "Return")
    player.wait_gone(box, "the dialog's message box")
    check(player.viewable(dialog), "the dialog closed on a missing file")
    # Below the dialog, which covers the top left of the main window.
    x, y, width, height = player.geometry(player.window)
    player.x("xdotool", "mousemove", str(x + width // 2), str(y + height - 20), "click", "3")
    player.type_into(player.window, None, "a")
    player.type_into(dialog, None, "Escape")
    player.wait_gone(dialog, "the cancelled dialog")
    check_playing_on(player)
    check(lines_after(player, start) == [], "choosing a missing file printed:\n"
          + "\n".join(lines_after(player, start)))


def refuse_bad_files(player):
    check(len(WINE_OTHER_KIND_FILES) == 3, "the files of other kinds to choose are not all there")
    for name, data, reason in CHOSEN_FILES:
        path = os.path.join(player.work, name)
        keep = make_file(path, data)
        shown_path = windows_path(path)
        _, start = choose(player, shown_path)
        failure = f"Could not load {shown_path}: {reason}"
        player.wait_console(lambda lines: failure in lines[start:], 20, f"no line \"{failure}\"")
        expected = [f"File to be loaded: {shown_path}"]
        if isinstance(data, bytes):
            expected.append(f"reported len = {len(data)}")
        expected.append(failure)
        check(lines_after(player, start) == expected,
              f"loading {name} printed:\n" + "\n".join(lines_after(player, start)))
        # The output was resumed: it goes on growing.
        player.check_load_failure_box(shown_path, reason)
        if keep:
            keep.close()


def refuse_big_file(player):
    """A gigabyte and a half of zeros: its real length is reported and it is refused
    for what its start holds, having been read only as far as a module could reach."""
    path = os.path.join(player.work, "big.mod")
    make_sparse_file(path, BIG_FILE_BYTES)
    shown_path = windows_path(path)
    failure = f"Could not load {shown_path}: {ZEROS_REASON}"
    program = player.program_pid()
    peak_before = peak_memory(program)
    chosen = time.monotonic()
    _, start = choose(player, shown_path)
    player.wait_console(lambda lines: failure in lines[start:], 60, f"no line \"{failure}\"")
    grown = peak_memory(program) - peak_before
    seconds = player.console_arrival(failure, chosen) - player.console_arrival("File to be loaded", chosen)
    print(f"a {BIG_FILE_BYTES >> 20} MB file refused {seconds:.3f} s after its name was printed; "
          f"the peak memory of the program grew by {grown / 2**20:.1f} MB")
    expected = [f"File to be loaded: {shown_path}", f"reported len = {BIG_FILE_BYTES}", failure]
    check(lines_after(player, start) == expected, "loading the big file printed:\n"
          + "\n".join(lines_after(player, start)))
    check(grown < MOST_EXTRA_MEMORY, f"loading the big file grew the peak memory by {grown >> 20} MB")
    player.check_load_failure_box(shown_path, ZEROS_REASON)


def test(args):
    renderer = Renderer(args.renderer, args.work)
    with WinePlayer(args, "load") as player:
        # 150 letters of three bytes each in UTF-8 among the folders.
        folder = os.path.join(player.work, "Кириллица", "曲" * 75, "曲" * 75)
        os.makedirs(folder)
        module = os.path.join(folder, "песня ü é.mod")
        letters = len(windows_path(module))
        check(letters < 260 < 512 < len(windows_path(module).encode()),
              f"the module's path has {letters} letters, {len(windows_path(module).encode())} bytes")
        subprocess.run([sys.executable, os.path.join(E2E, "make_test_module.py"), module], check=True)
        player.wait_main_window(timeout=30)
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)

        refuse_missing(player)
        refuse_bad_files(player)
        refuse_big_file(player)

        shown_path = windows_path(module)
        expected_lines = [f"File to be loaded: {shown_path}", f"reported len = {os.path.getsize(module)}",
                          *TEST_MODULE_SAMPLE_LINES]
        # Another program holds the module open to write and delete it meanwhile.
        with player.file_held(module):
            _, start = choose(player, shown_path)
            player.wait_console(lambda lines: len(lines) - start >= len(expected_lines)
                                or any(line.startswith("Could not load") for line in lines[start:]), 20,
                                "the module was not loaded")
            time.sleep(0.2)
        check(lines_after(player, start) == expected_lines, "loading the module printed:\n"
              + "\n".join(lines_after(player, start)) + "\nexpected:\n" + "\n".join(expected_lines))
        loaded_at = player.captured_size()
        player.wait_capture(loaded_at + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()

    frames = len(captured) // FRAME_BYTES + BUFFER_FRAMES
    builtin = renderer.frames(args.builtin, frames)
    # The built-in module plays on through the refused files up to the load.
    replays, switch = follow_with_replays(captured, builtin, LONGEST_REPLAY, args.rate, "before the load")
    check(switch is not None, "the capture never leaves the built-in module")
    check(len(replays) <= PAUSING_FILES + 1, f"{len(replays)} replays in the capture for {PAUSING_FILES + 1} pauses")
    # The new module starts at a buffer boundary of what was rendered, from its own
    # start, and plays on unbroken.
    captured_at, rendered_at = switch
    buffer_bytes = BUFFER_FRAMES * FRAME_BYTES
    boundary = captured_at - rendered_at % buffer_bytes
    check(not replays or boundary > replays[-1][0], "the new module starts before the last replay has played")
    tail = captured[boundary:]
    mismatch = first_difference(tail, renderer.frames(module, frames))
    check(mismatch is None, f"after the switch at {describe_offset(boundary, args.rate)} the capture differs from the "
          f"new module's render at {describe_offset(boundary + (mismatch or 0), args.rate)}")
    replayed = sum(length for _, length in replays) * FRAME_BYTES
    check(boundary <= loaded_at + 3 * buffer_bytes + replayed,
          f"the new module starts at byte {boundary}, later than the three buffers queued at the load")

if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_name_probe=True, needs_file_holder=True, needs_box_probe=True)
