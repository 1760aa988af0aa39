#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks on the built-in module that need the generator or the offline renderers.

  check_builtin.py reproduce --generator GEN.py --module builtin.mod
      the generator writes exactly the committed file
  check_builtin.py loudness --renderer48 R48 --renderer24 R24 --module builtin.mod
      one song pass at both rates, plain and interpolated: 20 to 40 seconds long,
      under 0.05 % of samples at the clipping limits, peak above -6 dBFS,
      RMS between -24 and -12 dBFS
  check_builtin.py channels --renderer48 R48 --renderer24 R24 --module builtin.mod
      each of the 8 channels, alone (the others muted), makes sound at both rates

Levels are relative to 32768: a full-scale square wave has 0 dBFS RMS.
"""

import argparse
import array
import math
import operator
import os
import subprocess
import sys
import tempfile

CHANNELS = 8


def render(renderer, module, raw, *options):
    subprocess.run([renderer, *options, module, raw], check=True, stdout=subprocess.DEVNULL)
    with open(raw, "rb") as f:
        data = f.read()
    samples = array.array("h")
    samples.frombytes(data)
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def decibels(value):
    return 20 * math.log10(value / 32768) if value > 0 else float("-inf")


def levels(samples):
    peak = max(max(samples), -min(samples))
    rms = math.sqrt(sum(map(operator.mul, samples, samples)) / len(samples))
    clipped = samples.count(32767) + samples.count(-32768)
    return decibels(peak), decibels(rms), 100 * clipped / len(samples)


def reproduce(args):
    with tempfile.TemporaryDirectory() as work:
        fresh = os.path.join(work, "builtin.mod")
        subprocess.run([sys.executable, args.generator, fresh], check=True)
        with open(fresh, "rb") as f:
            made = f.read()
    with open(args.module, "rb") as f:
        committed = f.read()
    if made == committed:
        print(f"generator reproduces {args.module} ({len(made)} bytes)")
        return 0
    differ = next((i for i, (a, b) in enumerate(zip(made, committed)) if a != b), min(len(made), len(committed)))
    print(f"FAIL: generator output ({len(made)} bytes) differs from {args.module} ({len(committed)} bytes) "
          f"from offset {differ}; run the generator and commit its output")
    return 1


def renderers(args):
    return ((48000, args.renderer48), (24000, args.renderer24))


def loudness(args):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "song.raw")
        for rate, renderer in renderers(args):
            for options in ((), ("--interpolate",)):
                samples = render(renderer, args.module, raw, *options)
                seconds = len(samples) / 2 / rate
                peak, rms, clipped = levels(samples)
                name = f"{rate} Hz {'interpolated' if options else 'plain'}"
                print(f"{name}: {seconds:.2f} s, peak {peak:.2f} dBFS, RMS {rms:.2f} dBFS, {clipped:.4f} % clipped")
                if not 20 <= seconds <= 40:
                    failures.append(f"{name}: the song pass lasts {seconds:.2f} s")
                if clipped >= 0.05:
                    failures.append(f"{name}: {clipped:.4f} % of samples at the clipping limits")
                if peak <= -6:
                    failures.append(f"{name}: peak {peak:.2f} dBFS is not above -6 dBFS")
                if not -24 <= rms <= -12:
                    failures.append(f"{name}: RMS {rms:.2f} dBFS is outside -24 to -12 dBFS")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def channels(args):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "channel.raw")
        for rate, renderer in renderers(args):
            for channel in range(CHANNELS):
                others = ((1 << CHANNELS) - 1) & ~(1 << channel)
                peak, rms, _ = levels(render(renderer, args.module, raw, "--mute", str(others)))
                print(f"{rate} Hz channel {channel} alone: peak {peak:.2f} dBFS, RMS {rms:.2f} dBFS")
                if peak < -30 or rms < -50:
                    failures.append(f"{rate} Hz: channel {channel} alone is (nearly) silent")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("reproduce")
    command.add_argument("--generator", required=True)
    command.add_argument("--module", required=True)
    for name in ("loudness", "channels"):
        command = commands.add_parser(name)
        command.add_argument("--renderer48", required=True)
        command.add_argument("--renderer24", required=True)
        command.add_argument("--module", required=True)
    args = parser.parse_args()
    return {"reproduce": reproduce, "loudness": loudness, "channels": channels}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
