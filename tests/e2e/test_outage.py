#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The sound device lost while the program plays (a card pulled out, the sound
server killed) and back some seconds later: lost as a card is, seen at the next look at
its play position, and as a sound server's client is, whose delay fails (as it does before
its first timing report) while the stream still says it runs. Meanwhile the song goes on at its
normal speed, silently, the program uses little CPU, the window takes keys, and the
device is tried again at most once a second. Once it is back the sound goes on
from wherever the song then is: the capture after the return is the render at the
position that the time passed gives. Also when the device, once back, plays a new
stream only some time after its start, as a sound server that first plays out what it
had mixed ahead (its client guessing meanwhile that the stream plays): the song goes on
silently until the device plays, and is heard at once then, where the time passed puts it."""

import os
import time

from e2e_support import Player, Renderer, TestFailure, check, describe_offset, expect_same, run_test
from program_constants import FRAME_BYTES
from sound_checks import cpu_seconds, describe_thread_cpu, read_outage_log, thread_cpu_seconds

PLAYED_SECONDS = 2  # before the device is lost
DOWN_SECONDS = 3.5
AFTER_SECONDS = 2  # of sound after its return
MOST_CPU = 0.05  # of a core, over the outage
# How far the song may be from where the time passed puts it, from the loss to the
# first frame played on the device once it is back. What the lost device still held
# was not heard: it plays again silently (a slip that counted it as played would put
# the song a tenth of a second ahead).
MOST_DRIFT_SECONDS = 0.040
# The silence that the device plays once it is back before the song is heard again.
MOST_SILENCE_SECONDS = 0.1
# How long the device, once back, plays nothing of a stream that has started.
START_LATENCY_SECONDS = 1.5


def event_times(log, name):
    return [at for event, at in log if event == name]


def wait_event(player, log_path, name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        times = event_times(read_outage_log(log_path), name)
        if times:
            return times[0]
        player.check_running()
        time.sleep(0.02)
    raise TestFailure(f"the capture device logged no \"{name}\" within {timeout} s")


def find_position(captured, render, what, rate):
    """The frame of `render` at which `captured` begins."""
    probe = captured[:960 * FRAME_BYTES]
    at = render.find(probe)
    while at >= 0 and at % FRAME_BYTES:
        at = render.find(probe, at + 1)
    check(at >= 0, f"{what}: the sound after the return is nowhere in the render")
    return at // FRAME_BYTES


# (name, more fields of the capture device): how the loss shows, and how the device comes back.
LOSSES = [
    ("outage", ""),
    ("outage-client", "client_delay true"),
    ("outage-server", f"client_delay true start_latency {START_LATENCY_SECONDS}"),
]


def silent_frames(captured):
    """How many frames at the start of `captured` are silent."""
    frames = len(captured) // FRAME_BYTES
    return next((frame for frame in range(frames) if any(captured[frame * FRAME_BYTES:(frame + 1) * FRAME_BYTES])),
                frames)


def test(args):
    renderer = Renderer(args.renderer, args.work)
    for name, loss_options in LOSSES:
        play_through_outage(args, renderer, name, loss_options)


def play_through_outage(args, renderer, name, loss_options):
    lost_after = PLAYED_SECONDS * args.rate
    # In the player's folder, which the player clears before it starts.
    log_path = os.path.join(args.work, name, "outage.log")
    options = f'fail_after {lost_after} outage "{log_path}" down_for {DOWN_SECONDS} {loss_options}'
    with Player(args, name, device_options=options, speed=1) as player:
        player.wait_main_window()
        lost = wait_event(player, log_path, "lost", timeout=30)

        # Over the outage: the CPU time of the program and of its X server.
        time.sleep(max(0.0, lost + 0.5 - time.monotonic()))
        player_cpu, xvfb_cpu, measured_from = cpu_seconds(player.process.pid), cpu_seconds(player.xvfb.pid), \
            time.monotonic()
        threads_before = thread_cpu_seconds(player.process.pid)
        time.sleep(1.0)
        player.key("l")  # interpolation on: what is heard after the return says the key was taken
        time.sleep(max(0.0, lost + DOWN_SECONDS - 0.5 - time.monotonic()))
        seconds = time.monotonic() - measured_from
        player_share = (cpu_seconds(player.process.pid) - player_cpu) / seconds
        xvfb_share = (cpu_seconds(player.xvfb.pid) - xvfb_cpu) / seconds
        threads = describe_thread_cpu(threads_before, thread_cpu_seconds(player.process.pid), seconds)

        player.wait_capture((lost_after + AFTER_SECONDS * args.rate) * FRAME_BYTES, timeout=DOWN_SECONDS + 20)
        player.close_and_check()
        captured = player.captured()
        log = read_outage_log(log_path)

    opened = [at for at in event_times(log, "opened") if at > lost]
    check(opened, f"{name}: the device was never opened again")
    tries = event_times(log, "refused") + opened[:1]
    gaps = [later - earlier for earlier, later in zip([lost] + tries, tries)]
    back_after = opened[0] - lost
    print(f"{name}: over the outage: program {100 * player_share:.2f} % of a core, X server {100 * xvfb_share:.2f} %; "
          f"{len(tries)} tries, {min(gaps):.3f} s apart at least; back {back_after - DOWN_SECONDS:.3f} s "
          f"after the device; measured over {seconds:.2f} s; the program's threads: {threads}")
    check(player_share < MOST_CPU, f"{name}: the program used {100 * player_share:.1f} % of a core over the outage")
    check(xvfb_share < MOST_CPU, f"{name}: the X server used {100 * xvfb_share:.1f} % of a core over the outage")
    check(min(gaps) >= 0.99, f"{name}: the device was tried again {min(gaps):.3f} s after the last try")
    check(back_after < DOWN_SECONDS + 1.5, f"{name}: the sound came back {back_after:.2f} s after the loss")

    before = captured[:lost_after * FRAME_BYTES]
    # The device once back may play some silence first.
    silence = silent_frames(captured[lost_after * FRAME_BYTES:])
    after = captured[(lost_after + silence) * FRAME_BYTES:]
    frames = len(captured) // FRAME_BYTES + int((back_after + START_LATENCY_SECONDS + 1) * args.rate)
    expect_same(before, renderer.frames(args.builtin, frames), args.rate, "before the loss")
    interpolated = renderer.frames(args.builtin, frames, "--interpolate")
    resumed_at = find_position(after, interpolated, "after the return", args.rate)
    expect_same(after, interpolated[resumed_at * FRAME_BYTES:], args.rate, "after the return")
    silent = (resumed_at - lost_after) / args.rate
    started = [at for at in event_times(log, "started") if at > opened[0]]
    check(started, f"{name}: the device never played again")
    heard = started[0] + silence / args.rate  # the first frame of the song played again
    drift = silent - (heard - lost)
    print(f"{name}: the song went on silently for {silent:.3f} s of the {heard - lost:.3f} s from the loss to its "
          f"first frame played again; the device played {started[0] - opened[0]:.3f} s after its open, and "
          f"{silence / args.rate:.3f} s of silence then; resumed at "
          f"{describe_offset(resumed_at * FRAME_BYTES, args.rate)}; drift {1000 * drift:+.1f} ms")
    check(abs(drift) < MOST_DRIFT_SECONDS,
          f"{name}: the song moved {silent:.3f} s from the loss to the first frame played again "
          f"{heard - lost:.3f} s later")
    check(silence / args.rate <= MOST_SILENCE_SECONDS,
          f"{name}: the device played {silence / args.rate:.3f} s of silence once back before the song")


if __name__ == "__main__":
    run_test(__doc__, test)
