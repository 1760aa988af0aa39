#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The X display: when the connection breaks under a playing program (the server
ends or is killed, or the server closes the program's connection as xkill does),
the program ends with exit status 1 and one line on standard error that names the
display, without a signal or an abort. Without a display at start it prints the
sample lines, one line on standard error naming the display it could not open, and
ends with exit status 0."""

import os
import subprocess

from e2e_support import Player, Renderer, check, run_test, seconds_to_bytes


def end_server(player):
    player.xvfb.terminate()


def kill_server(player):
    player.xvfb.kill()


def kill_client(player):
    result = player.x("xdotool", "windowkill", str(player.window))
    check(result.returncode == 0, f"xdotool windowkill failed: {result.stderr}")


# (what happens, how the test makes it happen)
LOSSES = [("server ended", end_server), ("server killed", kill_server), ("client killed", kill_client)]


def check_lost_display(args, what, lose):
    with Player(args, "lost-" + what.replace(" ", "-")) as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.5), timeout=30)
        lose(player)
        code = player.wait_exit(10)
        stderr = player.stderr_text()
        check(code == 1, f"{what}: exit status {code} (negative: the signal); stderr:\n{stderr}")
        expected = f'Lost the connection to the X display "{player.display}".'
        check(stderr.splitlines() == [expected], f"{what}: standard error shows:\n{stderr}\nexpected:\n{expected}")
        print(f"{what}: exit status 1, {expected!r}")


def free_display():
    """A display number that no server of this machine has."""
    number = 1000
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


def check_no_display(args, renderer, display):
    env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    if display is not None:
        env["DISPLAY"] = display
    result = subprocess.run([args.player], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                            timeout=30)
    what = f"DISPLAY={display}" if display is not None else "DISPLAY unset"
    check(result.returncode == 0, f"{what}: exit status {result.returncode}; stderr:\n{result.stderr}")
    check(result.stdout.splitlines() == renderer.sample_lines(args.builtin),
          f"{what}: standard output shows:\n{result.stdout}")
    expected = (f'Cannot open the X display "{display}".' if display is not None
                else "Cannot open an X display: DISPLAY is not set.")
    check(result.stderr.splitlines() == [expected], f"{what}: standard error shows:\n{result.stderr}")
    print(f"{what}: {expected!r}")


def test(args):
    for what, lose in LOSSES:
        check_lost_display(args, what, lose)
    renderer = Renderer(args.renderer, args.work)
    check_no_display(args, renderer, free_display())
    check_no_display(args, renderer, None)


if __name__ == "__main__":
    run_test(__doc__, test)
