#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start-up: the sample list comes before the window, the window has its caption,
class and size and tells the desktop its program (by the class that the launcher
names), process and icon, the sound is the built-in module's render frame for frame,
and the status and help lines are drawn. Also when fontconfig takes its time to start (a
configuration of many rules, as on a desktop of many fonts): the first status line drawn
does not hold up the refill of a buffer queued again before it, so no buffer plays twice."""

import os
import re
import socket
import struct
import subprocess
import zlib

from e2e_support import Player, Renderer, check, check_status_lines, expect_same, run_test, seconds_to_bytes
from program_constants import CAPTION, WINDOW_CLASS, WINDOW_SIZE

PACKAGING = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "packaging")
LAUNCHER = os.path.join(PACKAGING, "modplayer48.desktop")
ICON = os.path.join(PACKAGING, "modplayer48.svg")
# The sizes of the icon's pictures, the picture compared with the scalable icon.
ICON_SIZES = [16, 24, 32, 48, 64, 128]
COMPARED_ICON_SIZE = 48

COMPARED_SECONDS = 10
# Dark pixels at least of a status line, and of the indicator: one small character, " _ " has
# only a few pixels, below the baseline.
LINE_PIXELS = 20
INDICATOR_PIXELS = 4


def png_pixels(data):
    """The pixels (red, green, blue, alpha) of a PNG of 8-bit RGBA, as rsvg-convert writes it,
    row by row."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "rsvg-convert wrote no PNG")
    at, compressed = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colours, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    check((depth, colours, interlace) == (8, 6, 0), "rsvg-convert wrote a PNG of another kind than 8-bit RGBA")
    raw, stride = zlib.decompress(compressed), width * 4
    above, pixels = bytearray(stride), []
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = above[i]
            up_left = above[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - up_left
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - up_left), 2, up_left))
                row[i] = (row[i] + nearest[2]) & 0xFF
        pixels += [tuple(row[i:i + 4]) for i in range(0, stride, 4)]
        above = row
    return pixels


def icon_pictures(player):
    """The window's _NET_WM_ICON: its pictures by size, each its pixels (red, green, blue,
    alpha) row by row."""
    text = player.x("xprop", "-id", str(player.window), "-notype", "-f", "_NET_WM_ICON", "32c",
                    "_NET_WM_ICON").stdout
    check(text.startswith("_NET_WM_ICON = "), "the window has no icon: " + text)
    values = [int(value) for value in text.split("=", 1)[1].split(",")]
    pictures, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        argb = values[at + 2:at + 2 + width * height]
        check(width == height and len(argb) == width * height, f"a picture of the icon is cut short: {width}x{height}")
        pictures[width] = [(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, v >> 24 & 0xFF) for v in argb]
        at += 2 + width * height
    return pictures


def check_icon(player):
    pictures = icon_pictures(player)
    check(sorted(pictures) == ICON_SIZES, f"the icon has pictures of {sorted(pictures)} pixels, expected {ICON_SIZES}")
    drawn = subprocess.run(["rsvg-convert", "--width", str(COMPARED_ICON_SIZE), "--height", str(COMPARED_ICON_SIZE),
                            ICON], capture_output=True, check=True).stdout
    # The colours as they show over a background: a faint pixel's colour is the less certain.
    def shown(pixel):
        return [channel * pixel[3] // 255 for channel in pixel[:3]] + [pixel[3]]
    differing = [i for i, (got, wanted) in enumerate(zip(pictures[COMPARED_ICON_SIZE], png_pixels(drawn)))
                 if any(abs(a - b) > 1 for a, b in zip(shown(got), shown(wanted)))]
    check(not differing, f"{len(differing)} pixels of the icon's {COMPARED_ICON_SIZE}-pixel picture differ from "
          f"{ICON} drawn at that size, the first at {divmod(differing[0], COMPARED_ICON_SIZE)[::-1] if differing else ''}")


def launcher_entries():
    with open(LAUNCHER) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def check_identity(player, program_path):
    """What a desktop reads to tie the window to its launcher and its process: WM_CLASS,
    whose class is the program's name (the launcher's StartupWMClass) and whose instance is
    the Windows class; _NET_WM_PID on WM_CLIENT_MACHINE; and the icon, the launcher's."""
    program = os.path.basename(program_path)
    wm_class = player.property(player.window, "WM_CLASS")
    check(wm_class == f'WM_CLASS(STRING) = "{WINDOW_CLASS}", "{program}"', "WM_CLASS is " + wm_class)
    entries = launcher_entries()
    if entries["Exec"] == program:
        check(entries.get("StartupWMClass") == program,
              f"the launcher's StartupWMClass is {entries.get('StartupWMClass')}, the window's class {program}")
    process = player.property(player.window, "_NET_WM_PID")
    check(re.fullmatch(r"_NET_WM_PID\(CARDINAL\) = (\d+)", process) and int(process.split()[-1]) == player.process.pid,
          f"{process}, the player's process is {player.process.pid}")
    machine = player.property(player.window, "WM_CLIENT_MACHINE")
    check(machine == f'WM_CLIENT_MACHINE(STRING) = "{socket.gethostname()}"', machine)
    check_icon(player)
    print(f"{wm_class}; {process}; the icon has pictures of {ICON_SIZES} pixels")


def check_window(player):
    check(f'"{CAPTION}"' in player.property(player.window, "WM_NAME"),
          "WM_NAME is " + player.property(player.window, "WM_NAME"))
    x, y, width, height = player.geometry(player.window)
    check((width, height) == WINDOW_SIZE, f"the window is {width}x{height}, expected {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}")
    check((x, y) == (0, 0), f"the window is at {x},{y}, expected 0,0")


# Rules that match no family: fontconfig reads each and tries it on every pattern, which
# takes it a second or so to start in a release build.
SLOW_FONTCONFIG_RULES = 40000
SLOW_FONTCONFIG_SECONDS = 2


def write_slow_fontconfig(folder):
    """The machine's fontconfig configuration and SLOW_FONTCONFIG_RULES rules more; returns
    its path."""
    path = os.path.join(folder, "fonts.conf")
    rule = ('<match target="pattern"><test name="family"><string>no family {0}</string></test>'
            '<edit name="family" mode="append"><string>no face {0}</string></edit></match>\n')
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                '<include>/etc/fonts/fonts.conf</include>\n')
        f.writelines(rule.format(number) for number in range(SLOW_FONTCONFIG_RULES))
        f.write("</fontconfig>\n")
    return path


class SlowFontconfigPlayer(Player):
    def environment(self):
        env = super().environment()
        env["FONTCONFIG_FILE"] = write_slow_fontconfig(self.work)
        return env


def check_slow_fontconfig(args, renderer):
    with SlowFontconfigPlayer(args, "slow-fontconfig") as player:
        player.wait_main_window(timeout=60)
        player.wait_capture(seconds_to_bytes(args.rate, SLOW_FONTCONFIG_SECONDS), timeout=60)
        player.close_and_check()
        captured = player.captured()
    expected = renderer.frames(args.builtin, len(captured) // 4 + 1)
    expect_same(captured, expected, args.rate, "start with a slow fontconfig")


def test(args):
    renderer = Renderer(args.renderer, args.work)
    expected_lines = renderer.sample_lines(args.builtin)
    check(len(expected_lines) == 31, f"the built-in module has {len(expected_lines)} sample lines, not 31")
    with Player(args, "start") as player:
        mapped = player.wait_main_window()
        printed = [line for line in player.console_lines(until=mapped) if line.startswith("sample[")]
        check(printed == expected_lines, "before the window was mapped the console showed:\n" + "\n".join(printed)
              + "\nexpected:\n" + "\n".join(expected_lines))
        check_window(player)
        check_identity(player, args.player)

        size = seconds_to_bytes(args.rate, COMPARED_SECONDS)
        player.wait_capture(size, timeout=60)
        check_status_lines(player, INDICATOR_PIXELS, LINE_PIXELS)
        captured = player.captured()
        expected = renderer.frames(args.builtin, len(captured) // 4 + 1)
        expect_same(captured, expected, args.rate, "start")
        player.close_and_check()
    check_slow_fontconfig(args, renderer)


if __name__ == "__main__":
    run_test(__doc__, test)
