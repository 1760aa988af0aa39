#!/usr/bin/env python3
"""Keys under Wine: A mutes channel 0 from one 960-frame call on, and the Left arrow
skips exactly 48,000 frames at a call boundary, as on our own layer. Each key in a
run of its own, compared with renders of the built-in module."""

from wine_support import WinePlayer, run_wine_test
from e2e_support import BUFFER_FRAMES, FAST_FORWARD_FRAMES, FRAME_BYTES, MIX_CALL_FRAMES, Renderer, find_switch, \
    seconds_to_bytes

# (key, renderer options for the sound after the key, frames skipped)
CASES = [
    ("a", ["--mute", "1"], 0),
    ("Left", [], FAST_FORWARD_FRAMES),
]


def test(args):
    renderer = Renderer(args.renderer, args.work)
    for number, (key, options, skipped) in enumerate(CASES):
        with WinePlayer(args, f"key-{number}-{key}") as player:
            player.wait_main_window(timeout=30)
            player.wait_capture(seconds_to_bytes(args.rate, 0.5), timeout=30)
            player.key(key)
            # The key acts on the next render call; three queued buffers play first.
            player.wait_capture(player.captured_size() + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
            player.close_and_check()
            captured = player.captured()
        frames = len(captured) // FRAME_BYTES + skipped + MIX_CALL_FRAMES
        before = renderer.frames(args.builtin, frames)
        after = renderer.frames(args.builtin, frames, *options)
        find_switch(captured, before, after, MIX_CALL_FRAMES, args.rate, f"key {key}",
                    after_offset=skipped * FRAME_BYTES)


if __name__ == "__main__":
    run_wine_test(__doc__, test)
