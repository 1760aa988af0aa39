#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Status lines as a user sees them: with the output paused, the window shows, pixel
for pixel, the indicator, position, channel and help lines that the same layer draws
for the texts the player must show at that point - also right after a two-digit row
has turned into a one-digit one, where a line without its trailing blanks would leave
a stale digit, and with interpolation off and on."""

import os
import subprocess
import time

from e2e_support import Player, check, gray_pixels, run_test
from program_constants import (BUFFER_COUNT, BUFFER_FRAMES, BUFFER_INDICATORS, CHANNELS_LINE_Y, FRAME_BYTES,
                               HELP_LINES, INDICATOR_Y, POSITION_LINE_Y, STATUS_X, WINDOW_SIZE)

# The first completion is drawn after the buffers of the initial fill.
INITIAL_FRAMES = BUFFER_COUNT * BUFFER_FRAMES
CHANNELS = 8
# The client area the lines are drawn in, and compared over.
COMPARED = (0, 0, WINDOW_SIZE[0], 200)
ATTEMPTS = 4
# Completions looked ahead for a row that turns from two digits into one.
LOOKAHEAD = 200


def expected_lines(position, completion, interpolate):
    order, row = position
    return [(STATUS_X, INDICATOR_Y, BUFFER_INDICATORS[(completion - 1) % BUFFER_COUNT]),
            (STATUS_X, POSITION_LINE_Y, f"ord={order}   row={row}    "),
            (STATUS_X, CHANNELS_LINE_Y, f"numchannels={CHANNELS}     interp={'Y' if interpolate else 'N'}     "),
            *[(STATUS_X, y, text) for y, text in HELP_LINES]]


def positions(args, completions):
    """The song position drawn at each completion: that of the frames rendered by then."""
    counts = [str(INITIAL_FRAMES + (n - 1) * BUFFER_FRAMES) for n in completions]
    result = subprocess.run([args.song_position, args.builtin, *counts], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"song_position failed: {result.stderr}")
    return {n: tuple(int(value) for value in line.split()) for n, line in zip(completions, result.stdout.splitlines())}


def client_pixels(player, window, shot):
    x, y, _, _ = player.geometry(window)
    left, top, width, height = COMPARED
    return gray_pixels(player.window_image(window, shot), left, top, width, height)


def probe_pixels(player, lines, name):
    """The same lines drawn by the probe through the layer, on the player's display."""
    arguments = [argument for x, y, text in lines for argument in (str(x), str(y), text)]
    env = dict(os.environ, DISPLAY=player.display)
    probe = subprocess.Popen([player.args.status_probe, *arguments], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    try:
        check(probe.stdout.readline().strip() == "drawn", "the status probe drew nothing")
        window, _ = player.wait_window("status probe", timeout=10)
        return client_pixels(player, window, name)
    finally:
        probe.kill()
        probe.wait()


def differing_rows(shown, drawn):
    return [row for row in range(len(shown)) if shown[row] != drawn[row]]


def check_paused_status(args, interpolate):
    mode = "interpolated" if interpolate else "plain"
    with Player(args, f"status-{mode}", speed=1) as player:
        player.wait_main_window()
        if interpolate:
            player.key("l")
        # Completions whose position line follows one of a two-digit row with a one-digit row.
        shown = positions(args, range(1, LOOKAHEAD + 2))
        turns = [n for n in range(2, LOOKAHEAD + 1) if shown[n - 1][1] >= 10 and shown[n][1] < 10]
        after_turn = False
        for attempt in range(ATTEMPTS):
            played = player.captured_size() // (BUFFER_FRAMES * FRAME_BYTES)
            # A turn far enough ahead for the interpolation key to have been drawn.
            target = next((n for n in turns if n > played + 4), None)
            check(target is not None, f"no row turns from two digits into one within {LOOKAHEAD} completions")
            player.wait_capture(target * BUFFER_FRAMES * FRAME_BYTES, timeout=60)
            player.click(3)
            # A completion under way when the pause came is drawn meanwhile.
            time.sleep(0.5)
            completion = player.captured_size() // (BUFFER_FRAMES * FRAME_BYTES)
            lines = expected_lines(shown[completion], completion, interpolate)
            window_rows = client_pixels(player, player.window, f"paused-{attempt}.png")
            probe_rows = probe_pixels(player, lines, f"probe-{attempt}.png")
            wrong = differing_rows(window_rows, probe_rows)
            check(not wrong, f"{mode}, paused after completion {completion}: client rows {wrong[:8]}... differ "
                  f"from the lines {[text for _, _, text in lines[:3]]} drawn by the probe; see {player.work}")
            print(f"{mode}: completion {completion} shows {lines[1][2]!r} {lines[2][2]!r} exactly")
            if completion in turns:
                after_turn = True
                break
            player.click(1)
        check(after_turn, f"{mode}: the pause never came right after a row turned from two digits into one")
        player.close_and_check()


def test(args):
    check(args.status_probe and args.song_position, "--status-probe and --song-position are needed")
    for interpolate in (False, True):
        check_paused_status(args, interpolate)


if __name__ == "__main__":
    run_test(__doc__, test)
