#!/usr/bin/env python3
"""Renders the fixture modules with both renderers, plain and interpolated, and
compares checksums of every WAV and timeline with the committed list.

  check_golden.py --renderer48 R48 --renderer24 R24 --fixtures DIR --checksums FILE [--update]
"""

import argparse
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


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def render_all(renderers, fixtures, work):
    results = {}
    for rate, renderer in renderers:
        for name, args in RENDERS:
            for mode in ("plain", "interpolated"):
                wav = os.path.join(work, "out.wav")
                timeline = os.path.join(work, "timeline.txt")
                command = [renderer, *args, "--timeline", timeline]
                if mode == "interpolated":
                    command.append("--interpolate")
                command += [os.path.join(fixtures, name), wav]
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
                key = f"{rate} {name} {mode}"
                results[key] = f"{sha256(wav)} {sha256(timeline)}"
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderer48", required=True)
    parser.add_argument("--renderer24", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--checksums", required=True)
    parser.add_argument("--update", action="store_true")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        results = render_all([("48000", options.renderer48), ("24000", options.renderer24)], options.fixtures, work)

    lines = [f"{key} {value}" for key, value in results.items()]
    if options.update:
        with open(options.checksums, "w") as f:
            f.write("# rate fixture mode sha256(wav) sha256(timeline); written by tools/update_golden.sh\n")
            f.write("\n".join(lines) + "\n")
        print(f"wrote {len(lines)} checksums to {options.checksums}")
        return 0

    expected = {}
    with open(options.checksums) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rate, name, mode, wav, timeline = line.split()
            expected[f"{rate} {name} {mode}"] = f"{wav} {timeline}"
    failures = [key for key in results if expected.get(key) != results[key]]
    failures += [key for key in expected if key not in results]
    for key in failures:
        print(f"changed: {key}: expected {expected.get(key)}, got {results.get(key)}")
    if failures:
        print("Output changed. If the change is intended, run tools/update_golden.sh and say why in the commit.")
        return 1
    print(f"{len(results)} renders match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
