#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares the first pass of every corpus module, as the renderer plays it, with the
first pass that two other module players play (recorded once by record_timelines.c into
timelines/<player>/). For each file: whether both open it, whether the rows that start
are the same rows in the same order, and whether the playing times agree within 0.1 %.

With --table it prints that for both rule sets and both players; with --rules tracker
--require it fails unless, under the trackers' rules, every file that a player opens
opens, and its rows and playing time agree with the reference player's, but for the
files listed in deviations.txt with the reason they differ."""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

PLAYERS = ("openmpt", "xmp")
RATE = 48000
TOLERANCE = 0.001


def read_reference(path):
    """(opened, rows, frames) of one recorded pass: rows as (order, row) pairs."""
    meta, rows = {}, []
    with open(path) as lines:
        for line in lines:
            if line.startswith("#"):
                key, _, value = line[2:].strip().partition(" ")
                meta[key] = value
                continue
            order, row, count, _frame = map(int, line.split())
            rows.extend((order, row + k) for k in range(count))
    opened = "refused" not in meta and "crashed" not in meta
    # The player's own playing time besides the frames where its pass was seen to end
    # (one player tells only the row playing, so it cannot see a row that jumps to itself).
    frames = [int(meta.get("frames", 0)), round(float(meta.get("time", 0)) * RATE)]
    return opened, rows, frames


def play(renderer, module, rules):
    """(opened, rows, frames) of the first pass as the renderer plays it."""
    with tempfile.TemporaryDirectory() as folder:
        timeline = os.path.join(folder, "timeline")
        done = subprocess.run(
            [renderer, "--rules", rules, "-q", "-m", "0xffffffff", "-f", "raw", "-t", timeline, module, os.devnull],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            return False, [], 0
        rows, frames = [], 0
        with open(timeline) as lines:
            for line in lines:
                if line.startswith("# end"):
                    frames = int(line.split()[2])
                else:
                    _frame, order, row = map(int, line.split())
                    rows.append((order, row))
        return True, rows, frames


def without_repeats(rows):
    """The rows without a row that starts again at once: one player cannot see those."""
    kept = []
    for row in rows:
        if not kept or kept[-1] != row:
            kept.append(row)
    return kept


def compare(ours, theirs, player):
    opened, rows, frames = ours
    their_opened, their_rows, their_frames = theirs
    if not their_opened:
        return {"theirs": False}
    result = {"theirs": True, "opened": opened, "rows": False, "time": False}
    if not opened:
        return result
    seen = without_repeats(rows) if player == "openmpt" else rows
    result["rows"] = seen == (without_repeats(their_rows) if player == "openmpt" else their_rows)
    result["time"] = any(f > 0 and abs(frames - f) <= TOLERANCE * f for f in their_frames)
    result["frames"] = (frames, their_frames)
    if not result["rows"]:
        theirs_seen = without_repeats(their_rows) if player == "openmpt" else their_rows
        at = next((i for i, (a, b) in enumerate(zip(seen, theirs_seen)) if a != b), min(len(seen), len(theirs_seen)))
        result["first_difference"] = (at, seen[at:at + 2], theirs_seen[at:at + 2])
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--renderer", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--references", default=os.path.join(os.path.dirname(__file__), "timelines"))
    parser.add_argument("--rules", choices=("player", "tracker"), action="append")
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--require", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    if not os.path.isdir(args.corpus):
        print(f"no module corpus at {args.corpus}")
        return 1 if os.environ.get("CI") else 77
    names = sorted(os.path.relpath(os.path.join(folder, name), os.path.join(args.references, PLAYERS[0]))[:-4]
                   for folder, _, files in os.walk(os.path.join(args.references, PLAYERS[0])) for name in files)
    if not names:
        print(f"no reference passes under {args.references}")
        return 1
    deviations = {}
    with open(os.path.join(os.path.dirname(__file__), "deviations.txt")) as lines:
        for line in lines:
            if line.strip() and not line.startswith("#"):
                name, player, what = line.split()[:3]
                deviations.setdefault((name, player), set()).add(what)
    failures = []
    for rules in args.rules or ["tracker"]:
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            plays = dict(zip(names, pool.map(lambda n: play(args.renderer, os.path.join(args.corpus, n), rules), names)))
        for player in PLAYERS:
            counts = {"theirs": 0, "opened": 0, "rows": 0, "time": 0}
            for name in names:
                result = compare(plays[name], read_reference(os.path.join(args.references, player, name + ".txt")),
                                 player)
                if not result["theirs"]:
                    continue
                for key in ("theirs", "opened", "rows", "time"):
                    counts[key] += 1 if result[key] else 0
                allowed = deviations.get((name, player), set())
                for key in ("opened", "rows", "time"):
                    if not result[key] and key not in allowed and rules == "tracker" and player == "openmpt":
                        failures.append(f"{name}: {key} differ from {player}: {result}")
                if args.verbose and not all(result[k] for k in ("opened", "rows", "time")):
                    print(f"  {rules} {player} {name}: {result}")
            if args.table:
                print(f"| {rules} | {player} | {counts['theirs']} | {counts['opened']} | {counts['rows']} | "
                      f"{counts['time']} |")
    if args.require and failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
