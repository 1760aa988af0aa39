#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows library of the developer zip, used as a Windows programmer uses it: the
zip unpacked, the C programs of the library's tests (consumer.c, header_languages.c)
built with MinGW-w64 against its header and import library, and run under Wine with
modplayer.dll beside them. The consumer must write, for the built-in module and a
corpus module at each rate, plain and interpolated, the frames of the Linux renderer
byte for byte.

  test_library.py --zip-folder DIR --cc MINGW_GCC --source DIR --renderer48 R --renderer24 R
                  --builtin MOD --corpus DIR --work DIR --wine W --wineserver S --prefix DIR
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import zipfile

from wine_support import check_wine, end_wineserver, skip, wine_arguments, wine_environment

RATES = (48000, 24000)
CORPUS_MODULE = os.path.join("micromod", "Strange.mod")
C_FLAGS = ["-Wall", "-Wextra", "-pedantic", "-Werror"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, timeout=300, **kwargs)
    check(result.returncode == 0, f"{' '.join(command)} exited {result.returncode}:\n"
          f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
    return result


def body(args):
    zips = glob.glob(os.path.join(args.zip_folder, "modplayer-*-windows-dev.zip"))
    if not zips:
        skip(f"no developer zip in {args.zip_folder}: build the windows preset first "
             "(cmake --preset windows && cmake --build build/windows)")
    check(len(zips) == 1, f"{args.zip_folder} holds the developer zips {zips}")
    corpus_module = os.path.join(args.corpus, CORPUS_MODULE)
    if not os.path.exists(corpus_module):
        print(f"no corpus module at {corpus_module} (MODPLAYER_CORPUS_DIR)")
        sys.exit(1 if os.environ.get("CI") else 77)

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    with zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(args.work)
    [unpacked] = [os.path.join(args.work, name) for name in os.listdir(args.work)]

    # Built as the zip's read-me says, run from a folder that holds the DLL.
    programs = {}
    for name, standard in (("consumer", "-std=c99"), ("header_languages", "-std=c89")):
        program = os.path.join(args.work, name + ".exe")
        run([args.cc, standard, *C_FLAGS, "-I", os.path.join(unpacked, "include"),
             os.path.join(args.source, name + ".c"), "-L", os.path.join(unpacked, "lib"), "-lmodplayer",
             "-o", program])
        programs[name] = name + ".exe"
    shutil.copy(os.path.join(unpacked, "bin", "modplayer.dll"), args.work)
    modules = []
    for module in (args.builtin, corpus_module):
        shutil.copy(module, args.work)
        modules.append(os.path.basename(module))

    env = wine_environment(args)
    env.pop("DISPLAY", None)
    try:
        run([args.wine, programs["header_languages"]], cwd=args.work, env=env, stdin=subprocess.DEVNULL)
        runs = 0
        for module in modules:
            for rate in RATES:
                for interpolate in (0, 1):
                    raw = os.path.join(args.work, "reference.raw")
                    run([getattr(args, f"renderer{rate // 1000}"), "-q"] + (["-i"] if interpolate else []) +
                        [os.path.join(args.work, module), raw])
                    with open(raw, "rb") as f:
                        expected = f.read()
                    for count in (960, 4801):
                        run([args.wine, programs["consumer"], module, str(rate), str(interpolate), str(count),
                             "out.raw"], cwd=args.work, env=env, stdin=subprocess.DEVNULL)
                        with open(os.path.join(args.work, "out.raw"), "rb") as f:
                            written = f.read()
                        check(written == expected, f"{module} at {rate} frames/s, interpolate {interpolate}, calls "
                              f"of {count}: {len(written)} bytes unlike the renderer's {len(expected)}")
                        runs += 1
        print(f"{runs} renders of the consumer under Wine match the Linux renderer's")
    finally:
        end_wineserver(args)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("zip-folder", "cc", "source", "renderer48", "renderer24", "builtin", "corpus", "work"):
        parser.add_argument("--" + option, required=True)
    wine_arguments(parser)
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    check_wine(args)
    if not shutil.which(args.cc):
        skip(f"no MinGW-w64 C compiler {args.cc} (the package gcc-mingw-w64-x86-64)")
    try:
        check(os.path.isdir(args.prefix), f"no Wine prefix {args.prefix}: the test wine.prefix makes it")
        body(args)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
