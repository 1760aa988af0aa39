#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Wine prefix of the Wine tests, made fresh once per test run and shared by
the cases (CTest fixture wine_prefix).

  wine_prefix.py create --wine W --wineserver S --prefix DIR --log FILE [--programs EXE...]
  wine_prefix.py remove --wine W --wineserver S --prefix DIR

`create` makes a new 64-bit prefix in DIR and sends Wine's sound to ALSA (the
registry value HKCU\\Software\\Wine\\Drivers Audio = alsa), where the cases'
ALSA configuration takes it; Wine's relay channel, when a case turns it on, logs
only the calls of RELAYED_CALLS (HKCU\\Software\\Wine\\Debug RelayInclude). It
skips when Wine or one of the programs is missing, since the cases then skip too.
`remove` ends the prefix's Wine server and deletes the folder.
"""

import argparse
import os
import shutil
import subprocess
import sys

from wine_support import check_programs, check_wine, end_wineserver, wine_arguments, wine_environment

AUDIO_KEY = r"HKCU\Software\Wine\Drivers"
DEBUG_KEY = r"HKCU\Software\Wine\Debug"
# The close test's wait for the device thread.
RELAYED_CALLS = "kernel32.WaitForMultipleObjects"


def fail(message, log):
    print(f"FAIL: {message}")
    if log and os.path.exists(log):
        with open(log, errors="replace") as f:
            print(f"--- {log}:\n" + f.read())
    sys.exit(1)


def create(args):
    check_wine(args)
    check_programs(args.programs)
    end_wineserver(args)
    shutil.rmtree(args.prefix, ignore_errors=True)
    env = wine_environment(args)
    # No display: nothing needs to be shown, and the cases each bring their own.
    env.pop("DISPLAY", None)
    env["WINEARCH"] = "win64"
    steps = [
        ("wineboot", [args.wine, "wineboot", "--init"]),
        ("reg add", [args.wine, "reg", "add", AUDIO_KEY, "/v", "Audio", "/t", "REG_SZ", "/d", "alsa", "/f"]),
        ("reg add", [args.wine, "reg", "add", DEBUG_KEY, "/v", "RelayInclude", "/t", "REG_SZ", "/d", RELAYED_CALLS,
                     "/f"]),
        # The server writes the registry to the prefix's files when it ends.
        ("wineserver -w", [args.wineserver, "-w"]),
    ]
    with open(args.log, "w") as log:
        for name, command in steps:
            try:
                result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        timeout=120)
            except subprocess.TimeoutExpired:
                end_wineserver(args)
                fail(f"{name} did not finish within 120 s", args.log)
            if result.returncode != 0:
                end_wineserver(args)
                fail(f"{name} ended with exit code {result.returncode}", args.log)
    with open(os.path.join(args.prefix, "user.reg"), errors="replace") as f:
        registry = f.read()
    if '[Software\\\\Wine\\\\Drivers]' not in registry or '"Audio"="alsa"' not in registry:
        fail("the prefix's registry has no Audio=alsa under Software\\Wine\\Drivers", args.log)
    print(f"made the Wine prefix {args.prefix}, sound through ALSA")


def remove(args):
    if os.path.isdir(args.prefix):
        end_wineserver(args)
        shutil.rmtree(args.prefix, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["create", "remove"])
    wine_arguments(parser)
    parser.add_argument("--log", help="where the output of Wine's set-up goes")
    parser.add_argument("--programs", nargs="*", default=[], help="the Windows programs the cases run")
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    if args.action == "create":
        create(args)
    else:
        remove(args)


if __name__ == "__main__":
    main()
