#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No usable sound device under Wine, as the Windows read-me tells it. With Wine's audio
driver set to none there is no device to play on: a message box captioned "wtf" says
"baddevid", and once it is dismissed the window opens, silent. With sound drivers that
cannot start at all (Wine's ALSA and PulseAudio drivers switched off) the window opens
silent without a box."""

import subprocess
import time

from wine_support import WinePlayer, run_wine_test, wine_environment
from e2e_support import check
from program_constants import OPEN_FAILURE_CAPTION

# Where Wine reads which audio driver to use; an empty value is none.
DRIVERS_KEY = r"HKCU\Software\Wine\Drivers"
# Long enough for several buffers to play, had the device opened.
SILENT_SECONDS = 1.0


def set_audio_driver(args, value):
    """Sets Wine's audio driver in the prefix, or back to its default with None."""
    command = ["reg", "add", DRIVERS_KEY, "/v", "Audio", "/d", value, "/f"] if value is not None else \
        ["reg", "delete", DRIVERS_KEY, "/v", "Audio", "/f"]
    subprocess.run([args.wine, *command], env=wine_environment(args), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


class DriverlessPlayer(WinePlayer):
    """The player with Wine's sound drivers switched off."""

    def environment(self):
        env = super().environment()
        env["WINEDLLOVERRIDES"] += ";winealsa.drv,winepulse.drv=d"
        return env


def check_silent(player, what):
    time.sleep(SILENT_SECONDS)
    check(player.captured_size() == 0, f"{what}: the window plays")
    player.close_and_check()


def no_driver(args):
    set_audio_driver(args, "")
    try:
        with WinePlayer(args, "no-driver") as player:
            box, _ = player.wait_window(OPEN_FAILURE_CAPTION, timeout=30)
            code, lines = player.run_windows_program(args.probe, "#32770")
            check(code == 0, "Windows finds no message box")
            check(f"caption={OPEN_FAILURE_CAPTION}" in lines and "text=baddevid" in lines,
                  "the message box shows:\n" + "\n".join(lines))
            player.type_into(box, None, "Return")
            player.wait_main_window(timeout=30)
            check_silent(player, "no driver")
    finally:
        set_audio_driver(args, None)
    print("audio driver none: the box says baddevid, the window opens silent")


def drivers_off(args):
    with DriverlessPlayer(args, "drivers-off") as player:
        # The box would come up before the window, from its creation.
        player.wait_main_window(timeout=30)
        check(not player.find_windows(OPEN_FAILURE_CAPTION), "a message box came up")
        check_silent(player, "drivers off")
    print("sound drivers off: no box, the window opens silent")


def test(args):
    no_driver(args)
    drivers_off(args)


if __name__ == "__main__":
    run_wine_test(__doc__, test, needs_probe=True)
