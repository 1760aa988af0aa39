#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The command line: --help and --version print to standard output and end with 0,
with no sample line and no window; an unknown option or a second path is a usage
error with status 2. One path starts the player as without one, built-in module,
sample lines and window, and then loads the file as the key Y loads a chosen one: a
module, named relative to the working folder with letters outside ASCII, is
announced, its sample lines follow and its sound follows the built-in module's from
its own start; a file that does not exist is reported in one line and in a message
box, and the built-in module plays on."""

import os
import subprocess
import sys

from e2e_support import (TEST_MODULE_SAMPLE_LINES, Player, Renderer, check, check_command_line, expect_same,
                         find_switch, program_version, run_test, seconds_to_bytes)
from program_constants import BUFFER_FRAMES, FRAME_BYTES

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join("曲", "песня ü.mod")


def run_without_display(player):
    def run(arguments):
        env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
        result = subprocess.run([player, *arguments], capture_output=True, text=True, env=env, timeout=30)
        return result.returncode, result.stdout, result.stderr
    return run


def play_module(args, renderer, builtin_lines):
    player = Player(args, "module", arguments=[MODULE])
    module = os.path.join(player.work, MODULE)
    os.makedirs(os.path.dirname(module))
    subprocess.run([sys.executable, os.path.join(HERE, "make_test_module.py"), module], check=True)
    with player:
        player.wait_main_window()
        player.wait_console_lines([*builtin_lines, f"File to be loaded: {MODULE}", f"reported len = {os.path.getsize(module)}",
                            *TEST_MODULE_SAMPLE_LINES])
        player.wait_capture((7 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()
    frames = len(captured) // FRAME_BYTES + BUFFER_FRAMES
    find_switch(captured, renderer.frames(args.builtin, frames), renderer.frames(module, frames), BUFFER_FRAMES,
                args.rate, "after the start", after_from_start=True)


def play_on_missing(args, renderer, builtin_lines):
    missing = os.path.join(args.work, "no such folder", "song.mod")
    with Player(args, "missing", arguments=[missing]) as player:
        player.wait_main_window()
        player.wait_console_lines([*builtin_lines, f"File to be loaded: {missing}",
                            f"Could not load {missing}: No such file or directory"])
        player.check_load_failure_box(missing, "No such file or directory")
        player.wait_capture(seconds_to_bytes(args.rate, 3), timeout=60)
        player.close_and_check()
        captured = player.captured()
    expect_same(captured, renderer.frames(args.builtin, len(captured) // FRAME_BYTES + 1), args.rate,
                "after a missing file")


def test(args):
    check_command_line(run_without_display(args.player), f"modplayer{args.rate // 1000}",
                       program_version(args.renderer))
    renderer = Renderer(args.renderer, args.work)
    builtin_lines = renderer.sample_lines(args.builtin)
    play_module(args, renderer, builtin_lines)
    play_on_missing(args, renderer, builtin_lines)


if __name__ == "__main__":
    run_test(__doc__, test)
