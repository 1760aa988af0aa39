#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sound on devices that take one format only, as real ones do: 48,000 frames a
second only, 44,100 only, 32-bit samples only; and on one that keeps a buffer of
153,600 bytes whatever is asked (0.8 s at 48,000 frames a second, more than the
program's three buffers). The program opens without a message
box and plays through ALSA's conversion: the sound comes at the device's pace,
without gaps, and a steady tone keeps its pitch: within 1 % of the tone, and of the
render's own. Where the device takes the stream
as it is, or only widens its samples, it gets the render's values exactly, over the
first two seconds: each buffer played once, never again before its refill."""

import os
import subprocess
import sys
import time

from e2e_support import Player, Renderer, check, expect_same, run_test
from program_constants import CAPTION, FRAME_BYTES, OPEN_FAILURE_CAPTION
from sound_checks import longest_silence, mono_samples, to_16_bit_frames, tone_frequency

HERE = os.path.dirname(os.path.abspath(__file__))
TONE_HZ = 522.7  # make_tone_module.py
MEASURED_SECONDS = 2.5
LONGEST_SILENCE_SECONDS = 0.005
# (name, the device's options, its rate or None for any, channels, bytes per sample)
DEVICES = [
    ("rate-48000-only", "rate 48000", 48000, 2, 2),
    ("rate-44100-only", "rate 44100", 44100, 2, 2),
    ("s32-only", "format S32_LE", None, 2, 4),
    ("long-buffer", "min_buffer_bytes 153600", None, 2, 2),
]
EXACT_SECONDS = 2


def wait_window_without_box(player, what):
    """Waits for the main window; a message box of the failed open comes up before it."""
    deadline = time.monotonic() + 20
    while not any(player.viewable(window) for window in player.find_windows(CAPTION)):
        check(not player.find_windows(OPEN_FAILURE_CAPTION), f"{what}: a message box came up at the open")
        check(time.monotonic() < deadline, f"{what}: the main window did not come up")
        player.check_running()
        time.sleep(0.02)
    player.wait_main_window()
    check(not player.find_windows(OPEN_FAILURE_CAPTION), f"{what}: a message box came up at the open")


def rendered_pitch(args, renderer, tone_module):
    samples = mono_samples(renderer.frames(tone_module, int(MEASURED_SECONDS * args.rate)), 2, 2)
    return tone_frequency(samples, args.rate)


def play_on(args, renderer, tone_module, name, options, device_rate, channels, sample_bytes):
    device_rate = device_rate or args.rate
    device_frame_bytes = channels * sample_bytes
    with Player(args, name, device_options=options, speed=1) as player:
        wait_window_without_box(player, name)
        player.wait_capture(EXACT_SECONDS * device_rate * device_frame_bytes, timeout=30)
        if device_rate == args.rate:
            captured = to_16_bit_frames(player.captured(), channels, sample_bytes)
            expect_same(captured, renderer.frames(args.builtin, len(captured) // FRAME_BYTES + 1), args.rate, name)

        player.set_dialog_answer(tone_module)
        player.key("y")
        player.wait_console(lambda lines: any("steady sine" in line for line in lines), 10, "the tone was not loaded")
        # The buffers rendered before the load play out first.
        player.wait_capture(player.captured_size() + int(1.5 * device_rate) * device_frame_bytes, timeout=30)
        start_size, start_time = player.captured_size(), time.monotonic()
        player.wait_capture(start_size + int(MEASURED_SECONDS * device_rate) * device_frame_bytes, timeout=30)
        end_size, end_time = player.captured_size(), time.monotonic()
        player.close_and_check()
        tone = player.captured()[start_size:end_size]

    pace = (end_size - start_size) / device_frame_bytes / (end_time - start_time)
    samples = mono_samples(tone, channels, sample_bytes)
    pitch = tone_frequency(samples, device_rate)
    rendered = rendered_pitch(args, renderer, tone_module)
    gap = longest_silence(samples) / device_rate
    print(f"{name}: {pace:.0f} frames/s of {device_rate}; tone {pitch:.3f} Hz, rendered {rendered:.3f} Hz "
          f"({100 * (pitch - rendered) / rendered:+.3f} %); longest silence {1000 * gap:.2f} ms")
    check(abs(pace - device_rate) < 0.05 * device_rate, f"{name}: the sound came at {pace:.0f} frames a second")
    check(abs(pitch - TONE_HZ) < 0.01 * TONE_HZ, f"{name}: the tone is {pitch:.2f} Hz, not {TONE_HZ} Hz")
    check(abs(pitch - rendered) < 0.01 * rendered, f"{name}: the tone is {pitch:.2f} Hz, rendered {rendered:.2f} Hz")
    check(gap < LONGEST_SILENCE_SECONDS, f"{name}: the tone has a gap of {1000 * gap:.1f} ms")


def test(args):
    renderer = Renderer(args.renderer, args.work)
    tone_module = os.path.join(args.work, "tone.mod")
    subprocess.run([sys.executable, os.path.join(HERE, "make_tone_module.py"), tone_module], check=True)
    for device in DEVICES:
        play_on(args, renderer, tone_module, *device)


if __name__ == "__main__":
    run_test(__doc__, test)
