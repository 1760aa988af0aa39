#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Programs written in C against an installed libmodplayer. cmake --install puts the
build into a temporary prefix; the consumer program (consumer.c) is built as C through
pkg-config, and through find_package on the shared and on the static library, and the
README's example through pkg-config; a program that uses the whole header is built as C89,
C11, C++98, C++11 and C++20. The consumers render the built-in module and a
module of the corpus at both rates, plain and interpolated, in calls of 1, 7, 960 and
4,801 frames, and must write the renderer's frames byte for byte; the consumer built
through pkg-config must write them also through its other modes (a repeat count, a
seek, float frames, the channels' states read between calls), and at 44,100 frames/s
(where the renderer is not) through every mode the frames of its first; the example
must write the renderer's frames too.

  check_consumer.py --build DIR --cmake CMAKE --renderer48 R48 --renderer24 R24
                    --builtin MOD --corpus DIR --source DIR --readme README.md
                    --example render_example.c --libdir LIBDIR
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

RATES = (48000, 24000)
COUNTS = (1, 7, 960, 4801)
# The consumer's ways to its frames besides the row callback's, each in calls of these.
MODES = ("repeat", "seek", "float", "states")
MODE_COUNTS = (960, 4801)
OTHER_RATE = 44100
CORPUS_MODULE = os.path.join("micromod", "Strange.mod")
C_FLAGS = ["-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"]
# The languages and standards that programs including the header are written in: the
# compiler and its standard, each with the usual warnings and -Wshadow as errors.
HEADER_LANGUAGES = [("cc", "-std=c89"), ("cc", "-std=c11"), ("c++", "-std=c++98"), ("c++", "-std=c++11"),
                    ("c++", "-std=c++20")]
SKIPPED = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, env=None):
    result = subprocess.run(command, capture_output=True, env=env, timeout=600)
    check(result.returncode == 0, f"{' '.join(command)} exited {result.returncode}:\n"
          f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
    return result.stdout.decode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def rendered(renderer, module, interpolate, work):
    """The frames of the renderer's default render: one pass of the song."""
    raw = os.path.join(work, "reference.raw")
    run([renderer] + (["--interpolate"] if interpolate else []) + [module, raw])
    data = read(raw)
    check(len(data) > 0, f"{renderer} wrote no frames")
    return data


def readme_example(readme):
    """The C program of the README's section "Use it from your program"."""
    with open(readme) as f:
        text = f.read()
    section = text[text.index("## Use it from your program\n"):]
    found = re.search(r"```c( [^\n]*)?\n(.*?)```\n", section, re.S)
    check(found, "the README's section has no C program")
    return found.group(2)


def build_with_pkg_config(source, output, prefix, libdir, env):
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "modplayer"], env=env))
    includes = [os.path.realpath(flag[2:]) for flag in flags if flag.startswith("-I")]
    libraries = [os.path.realpath(flag[2:]) for flag in flags if flag.startswith("-L")]
    check(includes == [os.path.join(prefix, "include")] and libraries == [os.path.join(prefix, libdir)],
          f"pkg-config names {flags}, not the prefix {prefix}")
    run(["cc", *C_FLAGS, source, *flags, "-o", output])
    return output


def build_in_every_language(source, prefix, env, work):
    """The program that uses every declaration of the header, built through pkg-config as
    each language and standard, C++ too."""
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "modplayer"], env=env))
    for compiler, standard in HEADER_LANGUAGES:
        language = ["-x", "c++"] if compiler == "c++" else []
        program = os.path.join(work, "header" + standard[len("-std="):].replace("+", "p"))
        run([compiler, standard, "-Wall", "-Wextra", "-pedantic", "-Wshadow", "-Werror", *language, source,
             "-x", "none", *flags, "-o", program])
        run([program], env=env)


def build_with_cmake(cmake, project, prefix, libdir, work):
    folder = os.path.join(work, "cmake")
    run([cmake, "-S", project, "-B", folder, f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_BUILD_TYPE=Release"])
    cache = read(os.path.join(folder, "CMakeCache.txt")).decode()
    check(f"modplayer_DIR:PATH={prefix}/{libdir}/cmake/modplayer\n" in cache, "find_package found another modplayer")
    run([cmake, "--build", folder])
    return [os.path.join(folder, name) for name in ("consumer_shared", "consumer_static")]


def uses_the_prefix(program, prefix, libdir, env, shared):
    libraries = run(["ldd", program], env=env)
    installed = os.path.join(prefix, libdir, "libmodplayer.so.1")
    if shared:
        check(f"libmodplayer.so.1 => {installed} " in libraries, f"{program} does not load {installed}:\n{libraries}")
    else:
        check("libmodplayer" not in libraries and "libstdc++" not in libraries,
              f"{program} needs more than the C library:\n{libraries}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("build", "cmake", "renderer48", "renderer24", "builtin", "corpus", "source", "readme",
                   "example", "libdir"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    corpus_module = os.path.join(args.corpus, CORPUS_MODULE)
    if not os.path.exists(corpus_module):
        # Under CI the corpus is part of the set-up: without it the run is broken, not done.
        print(f"no corpus module at {corpus_module} (MODPLAYER_CORPUS_DIR)")
        return 1 if os.environ.get("CI") else SKIPPED

    work = tempfile.mkdtemp(prefix="check_consumer_")
    try:
        prefix = os.path.realpath(os.path.join(work, "prefix"))
        run([args.cmake, "--install", args.build, "--prefix", prefix])
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, args.libdir, "pkgconfig"),
                   LD_LIBRARY_PATH=os.path.join(prefix, args.libdir))

        with open(args.example) as f:
            example = f.read()
        check(readme_example(args.readme) == example, f"the README's example is not {args.example}")
        example_source = os.path.join(work, "render.c")
        with open(example_source, "w") as f:
            f.write(example)
        render = build_with_pkg_config(example_source, os.path.join(work, "render"), prefix, args.libdir, env)
        consumers = [build_with_pkg_config(os.path.join(args.source, "consumer.c"),
                                           os.path.join(work, "consumer_pkg_config"), prefix, args.libdir, env)]
        build_in_every_language(os.path.join(args.source, "header_languages.c"), prefix, env, work)
        consumers += build_with_cmake(args.cmake, os.path.join(args.source, "consumer"), prefix, args.libdir, work)
        for program in [render] + consumers:
            uses_the_prefix(program, prefix, args.libdir, env, not program.endswith("static"))

        out = os.path.join(work, "out.raw")
        runs = 0
        for module in (args.builtin, corpus_module):
            for rate in RATES + (OTHER_RATE,):
                for interpolate in (0, 1):
                    case = f"{os.path.basename(module)} at {rate} frames/s, interpolate {interpolate}"
                    if rate in RATES:
                        expected = rendered(getattr(args, f"renderer{rate // 1000}"), module, interpolate, work)
                        runs_of = [(consumer, count, "pass") for consumer in consumers for count in COUNTS]
                    else:
                        run([consumers[0], module, str(rate), str(interpolate), "960", out], env=env)
                        expected = read(out)
                        check(len(expected) > 0, f"the consumer renders nothing of {case}")
                        runs_of = []
                    runs_of += [(consumers[0], count, mode) for mode in MODES for count in MODE_COUNTS]
                    for consumer, count, mode in runs_of:
                        run([consumer, module, str(rate), str(interpolate), str(count), out, mode], env=env)
                        check(read(out) == expected,
                              f"{os.path.basename(consumer)}: {case}, calls of {count}, {mode}: "
                              f"{len(read(out))} bytes unlike the expected {len(expected)}")
                        runs += 1
                    if rate == 48000 and interpolate == 0:
                        run([render, module, out], env=env)
                        check(read(out) == expected,
                              f"the example renders {case} in {len(read(out))} bytes unlike the renderer's "
                              f"{len(expected)}")
        print(f"{runs} renders by {len(consumers)} consumers and the example match the renderer's")
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
