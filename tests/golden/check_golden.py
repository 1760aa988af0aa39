#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders the fixture modules with both renderers, plain and interpolated, and
compares each render's frames with their committed checksum and each timeline with its
committed text, showing the rows that moved when one differs.

  check_golden.py --renderer48 R48 --renderer24 R24 --fixtures DIR --golden DIR [--update]

DIR given to --golden holds checksums.txt (rate, fixture, mode, sha256 of the frames:
the headerless file, which is the WAV's data, while its tags name the program's version)
and timelines/RATE-FIXTURE.txt (the renderer's --timeline output, which is the
same plain and interpolated).
"""

import argparse
import difflib
import hashlib
import os
import subprocess
import sys
import tempfile

# (fixture, renderer arguments): the tour plays its whole song; the busy modules 3 seconds.
RENDERS = [
    ("tour.mod", []),
    ("busy6.mod", ["--seconds", "3"]),
    ("busy8.mod", ["--seconds", "3"]),
    ("busy16.mod", ["--seconds", "3", "--mute", "0x8421"]),
    ("short15.mod", ["--seconds", "3"]),
]
MODES = ("plain", "interpolated")
DIFF_LINES = 40


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def timeline_file(golden, rate, name):
    return os.path.join(golden, "timelines", f"{rate}-{os.path.splitext(name)[0]}.txt")


def render(renderer, fixtures, name, args, mode, work):
    """Returns the frames' checksum and the timeline's text of one render."""
    frames = os.path.join(work, "out.raw")
    timeline = os.path.join(work, "timeline.txt")
    command = [renderer, *args, "--timeline", timeline]
    if mode == "interpolated":
        command.append("--interpolate")
    command += [os.path.join(fixtures, name), frames]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(timeline) as f:
        return sha256(frames), f.read()


def read_checksums(path):
    checksums = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rate, name, mode, wav = line.split()
            checksums[(rate, name, mode)] = wav
    return checksums


def timeline_changes(expected, got, label):
    """The first lines of a diff of two timelines (frame, order position, row per line)."""
    diff = list(difflib.unified_diff(expected.splitlines(), got.splitlines(), f"committed {label}",
                                     f"rendered {label}", lineterm="", n=2))
    shown = diff[:DIFF_LINES]
    if len(diff) > DIFF_LINES:
        shown.append(f"... {len(diff) - DIFF_LINES} more diff lines")
    return "\n".join(shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderer48", required=True)
    parser.add_argument("--renderer24", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--update", action="store_true")
    options = parser.parse_args()
    checksums_path = os.path.join(options.golden, "checksums.txt")

    results = {}
    with tempfile.TemporaryDirectory() as work:
        for rate, renderer in (("48000", options.renderer48), ("24000", options.renderer24)):
            for name, args in RENDERS:
                for mode in MODES:
                    results[(rate, name, mode)] = render(renderer, options.fixtures, name, args, mode, work)

    if options.update:
        os.makedirs(os.path.join(options.golden, "timelines"), exist_ok=True)
        with open(checksums_path, "w") as f:
            f.write("# rate fixture mode sha256(frames); written by tools/update_golden.sh\n")
            for (rate, name, mode), (frames, _) in results.items():
                f.write(f"{rate} {name} {mode} {frames}\n")
        for (rate, name, mode), (_, timeline) in results.items():
            if mode == MODES[0]:
                with open(timeline_file(options.golden, rate, name), "w") as f:
                    f.write(timeline)
        print(f"wrote {len(results)} checksums and their timelines into {options.golden}")
        return 0

    expected = read_checksums(checksums_path)
    failures = 0
    for key, (frames, timeline) in results.items():
        rate, name, mode = key
        label = f"{rate} {name} {mode}"
        path = timeline_file(options.golden, rate, name)
        try:
            with open(path) as f:
                committed = f.read()
        except FileNotFoundError:
            committed = None
        if committed is None:
            print(f"changed: {label}: no committed timeline {path}")
            failures += 1
        elif committed != timeline:
            print(f"changed: {label}: the rows start elsewhere\n{timeline_changes(committed, timeline, path)}")
            failures += 1
        if expected.get(key) != frames:
            where = "" if committed != timeline else " (every row starts where it did: the sound within rows changed)"
            print(f"changed: {label}: frames' checksum {frames}, expected {expected.get(key)}{where}")
            failures += 1
    for key in expected.keys() - results.keys():
        print(f"changed: {' '.join(key)}: no longer rendered")
        failures += 1
    if failures:
        print("Output changed. If the change is intended, run tools/update_golden.sh and say why in the commit.")
        return 1
    print(f"{len(results)} renders match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
