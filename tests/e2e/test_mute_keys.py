#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mute keys: each of A S D F G H J K, pressed once its channel of the built-in
module sounds, mutes exactly that channel from one 960-frame call on; pressing A a
second time makes channel 0 audible again from a later call on."""

from e2e_support import (Player, Renderer, check, check_key_switches, describe_offset, first_difference, run_test,
                         seconds_to_bytes)
from program_constants import BUFFER_FRAMES, FRAME_BYTES, MIX_CALL_FRAMES

MUTE_KEYS = "asdfghjk"
# How long after its channel first sounds a key is pressed.
MARGIN_SECONDS = 0.3
FIRST_SOUND_FRAMES = 10 * 48000


def first_sound_seconds(renderer, args, channel):
    """When the channel first adds to the built-in module's sound: where the render
    without it first differs from the whole render."""
    whole = renderer.frames(args.builtin, FIRST_SOUND_FRAMES)
    without = renderer.frames(args.builtin, FIRST_SOUND_FRAMES, "--mute", str(1 << channel))
    difference = first_difference(whole, without)
    check(difference is not None, f"channel {channel} never sounds in the first {FIRST_SOUND_FRAMES} frames")
    return difference // FRAME_BYTES / args.rate


def last_difference(a, b):
    """Byte offset just after the last difference of a and b over their common length, or 0."""
    length = min(len(a), len(b))
    for end in range(length, 0, -(1 << 16)):
        start = max(0, end - (1 << 16))
        if a[start:end] != b[start:end]:
            return next(i for i in range(end - 1, start - 1, -1) if a[i] != b[i]) + 1
    return 0


def check_second_press(args, renderer):
    """A, then A again: plain, then muted from one call boundary, then channel 0 is
    heard again from a later one. A muted channel is not mixed at all, so it goes on
    from where it was muted; from its next note on the sound is the plain render's."""
    with Player(args, "key-a-twice") as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.5), timeout=30)
        player.key("a")
        # The first press is heard once the three queued buffers have played.
        player.wait_capture(player.captured_size() + 4 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        player.key("a")
        player.wait_capture(player.captured_size() + (4 * BUFFER_FRAMES + 3 * args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()
    frames = len(captured) // FRAME_BYTES + MIX_CALL_FRAMES
    plain = renderer.frames(args.builtin, frames)
    muted = renderer.frames(args.builtin, frames, "--mute", "1")
    unit = MIX_CALL_FRAMES * FRAME_BYTES
    first = first_difference(captured, plain)
    check(first is not None, "the first press of A changed nothing")
    first -= first % unit
    heard = first_difference(captured[first:], muted[first:])
    check(heard is not None, "after the second press of A channel 0 stays muted")
    heard += first
    rejoined = last_difference(captured, plain)
    one_second = seconds_to_bytes(args.rate, 1)
    check(rejoined - heard <= one_second and len(captured) - rejoined >= one_second,
          f"channel 0 is heard again from {describe_offset(heard, args.rate)}, but the capture follows the plain "
          f"render only from {describe_offset(rejoined, args.rate)} of {describe_offset(len(captured), args.rate)}")
    print(f"A muted channel 0 from {describe_offset(first, args.rate)}; it is heard again from "
          f"{describe_offset(heard, args.rate)}, as in the plain render from {describe_offset(rejoined, args.rate)}")


def test(args):
    renderer = Renderer(args.renderer, args.work)
    cases = [(key, ["--mute", str(1 << channel)], 0, first_sound_seconds(renderer, args, channel) + MARGIN_SECONDS)
             for channel, key in enumerate(MUTE_KEYS)]
    check_key_switches(args, Player, cases)
    check_second_press(args, renderer)


if __name__ == "__main__":
    run_test(__doc__, test)
