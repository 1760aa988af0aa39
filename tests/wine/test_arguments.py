#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The command line under Wine, as Windows hands it over: --help and --version print
to standard output and end with 0, with no sample line and no window; an unknown
option or a second path is a usage error with status 2. A file dropped on the
program arrives as its one argument, a full path: the player starts as without one
and then loads the file as the key Y loads a chosen one. The module lies in folders
and a file named with letters outside every Windows ANSI code page but UTF-8, which
the program's manifest makes its code page: the name arrives whole, the file opens
and the console shows the name as it is; its sound follows the built-in module's
from its own start. A file that does not exist is reported in one line and the
built-in module plays on, and a message box over the window says so too."""

import os
import subprocess
import sys
import tempfile

from wine_support import E2E, WinePlayer, end_wineserver, follow_with_replays, run_wine_test, windows_path, \
    wine_environment
from e2e_support import (TEST_MODULE_SAMPLE_LINES, Renderer, check, check_command_line, describe_offset,
                         first_difference, program_version, seconds_to_bytes)
from program_constants import BUFFER_FRAMES, FRAME_BYTES

# Wine may play a little again after the load's restart (see follow_with_replays).
LONGEST_REPLAY = BUFFER_FRAMES - 1


def run_without_display(args):
    def run(arguments):
        env = wine_environment(args)
        env.pop("DISPLAY", None)
        # Files, not pipes: the Wine services that the program starts keep what they were
        # given open until the Wine server ends, seconds after the program.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([args.wine, args.player, *arguments], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, env=env, cwd=args.work, timeout=60).returncode
            # Windows ends the lines with CR LF.
            texts = []
            for output in (out, err):
                output.seek(0)
                texts.append(output.read().decode().replace("\r\n", "\n"))
        return code, *texts
    return run


def play_module(args, renderer, builtin_lines):
    player = WinePlayer(args, "module")
    module = os.path.join(player.work, "Кириллица", "曲" * 20, "песня ü é.mod")
    os.makedirs(os.path.dirname(module))
    subprocess.run([sys.executable, os.path.join(E2E, "make_test_module.py"), module], check=True)
    player.arguments = [windows_path(module)]
    with player:
        player.wait_main_window(timeout=30)
        player.wait_console_lines([*builtin_lines, f"File to be loaded: {windows_path(module)}",
                            f"reported len = {os.path.getsize(module)}", *TEST_MODULE_SAMPLE_LINES])
        player.wait_capture((7 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()

    frames = len(captured) // FRAME_BYTES + BUFFER_FRAMES
    # The built-in module first, then, from a buffer boundary of what was rendered, the
    # file's module from its own start, unbroken.
    replays, switch = follow_with_replays(captured, renderer.frames(args.builtin, frames), LONGEST_REPLAY, args.rate,
                                          "before the load")
    check(switch is not None, "the capture never leaves the built-in module")
    check(len(replays) <= 2, f"{len(replays)} replays in the capture for one pause")
    captured_at, rendered_at = switch
    boundary = captured_at - rendered_at % (BUFFER_FRAMES * FRAME_BYTES)
    check(boundary > 0, "the capture is the file's module right from the start")
    mismatch = first_difference(captured[boundary:], renderer.frames(module, frames))
    check(mismatch is None, f"after the switch at {describe_offset(boundary, args.rate)} the capture differs from the "
          f"file's render at {describe_offset(boundary + (mismatch or 0), args.rate)}")


def play_on_missing(args, renderer, builtin_lines):
    missing = windows_path(os.path.join(args.work, "no such folder", "song.mod"))
    with WinePlayer(args, "missing", arguments=[missing]) as player:
        player.wait_main_window(timeout=30)
        player.wait_console_lines([*builtin_lines, f"File to be loaded: {missing}",
                            f"Could not load {missing}: No such file or directory"])
        player.check_load_failure_box(missing, "No such file or directory")
        player.wait_capture(seconds_to_bytes(args.rate, 3), timeout=60)
        player.close_and_check()
        captured = player.captured()
    builtin = renderer.frames(args.builtin, len(captured) // FRAME_BYTES + 1)
    _, switch = follow_with_replays(captured, builtin, LONGEST_REPLAY, args.rate, "after a missing file")
    check(switch is None, f"the capture leaves the built-in module at {describe_offset(switch[0], args.rate)}"
          if switch else "")


def test(args):
    try:
        check_command_line(run_without_display(args), f"modplayer{args.rate // 1000}", program_version(args.renderer))
    finally:
        end_wineserver(args)
    renderer = Renderer(args.renderer, args.work)
    builtin_lines = renderer.sample_lines(args.builtin)
    play_module(args, renderer, builtin_lines)
    play_on_missing(args, renderer, builtin_lines)


if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_box_probe=True)
