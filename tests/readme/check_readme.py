#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The read-me holds word for word: its code blocks run as written, or name what is there.

What README.md keeps to (its section "Working on it" says so too):

- Every code block is fenced with three backquotes and names its language after them:
  sh for commands, c, cmake, text. An indented block is refused, so that no command
  escapes this check.
- A block marked `tested` after its language (```sh tested) runs here. All of them run in
  their order in one shell (sh -ex), as typed into one terminal: what one block exports or
  makes, the next one has. A tested block of another language names its file
  (```c tested file=render.c), which it is written to before the blocks run.
- They run in a scratch folder holding song.mod (the built-in module) and tour.mod, and
  build/programs, a link to the build under test, as if it had been made as the read-me
  says. HOME is a folder of its own there, so ~/.local is the scratch's; PATH is the
  system's without any folder that holds one of the programs, which come from the
  install that a tested block makes.
- The other blocks do not run here (they build the tree again, need root, a display or a
  sound device), but each path under scripts/, tools/, tests/, bench/ or build/default/
  that they name exists: in the tree, or in the build under test.
- The figure of the fuzzing's targets is that of tests/fuzz/run_fuzz.sh.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ["modplayer48", "modplayer24", "modrender48", "modrender24"]
CHECKED_FOLDERS = ("scripts/", "tools/", "tests/", "bench/", "build/default/")
NUMBER_WORDS = ["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
                "twelve"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Block:
    def __init__(self, line, language, flags, text):
        self.line = line  # of the opening fence, counted from 1
        self.language = language
        self.tested = "tested" in flags
        self.file = next((flag[len("file="):] for flag in flags if flag.startswith("file=")), None)
        self.text = text


def read_blocks(path):
    """The fenced code blocks of the Markdown file at `path`; refuses indented ones and
    fences without a language."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    opened = None
    previous_blank = True
    for number, line in enumerate(lines, 1):
        if opened is not None:
            if line.rstrip() == "```":
                blocks.append(Block(opened[0], opened[1], opened[2], "\n".join(opened[3]) + "\n"))
                opened = None
            else:
                opened[3].append(line)
            continue
        if line.startswith("```"):
            words = line[3:].split()
            check(words, f"{path}:{number}: a code block without its language (```sh, ```c, ```text)")
            opened = (number, words[0], words[1:], [])
        else:
            check(not (previous_blank and line.startswith("    ") and line.strip()),
                  f"{path}:{number}: an indented code block; fence it with its language (```sh)")
        previous_blank = not line.strip()
    check(opened is None, f"{path}:{opened[0] if opened else 0}: a code block that is never closed")
    return blocks


def check_paths(blocks, build):
    """Each path under CHECKED_FOLDERS that an untested block names exists."""
    missing = []
    for block in blocks:
        if block.tested:
            continue
        for match in re.finditer(r"(?<![\w./-])((?:%s)[\w./*-]*)" % "|".join(map(re.escape, CHECKED_FOLDERS)),
                                 block.text):
            path = match.group(1).rstrip(".")
            if path.startswith("build/default/"):
                where = os.path.join(build, path[len("build/default/"):])
            else:
                where = os.path.join(SOURCE, path)
            if not os.path.exists(where):
                missing.append(f"README.md:{block.line}: {path}")
    check(not missing, "the read-me names what is not there:\n" + "\n".join(missing))


def check_fuzz_figure(readme):
    """The read-me's number of fuzz targets is the number that run_fuzz.sh runs."""
    with open(os.path.join(SOURCE, "tests", "fuzz", "run_fuzz.sh")) as f:
        script = f.read()
    default = re.search(r'^targets=\$\{FUZZ_TARGETS:-"([^"]*)"\}', script, re.M)
    check(default, "tests/fuzz/run_fuzz.sh names no default targets")
    targets = len(default.group(1).split())
    with open(readme, encoding="utf-8") as f:
        said = re.findall(r"\b(\w+)\s+fuzz\s+targets\b", f.read())
    check(said, "the read-me does not say how many fuzz targets there are (\"N fuzz targets\")")
    for word in said:
        check(word in NUMBER_WORDS and NUMBER_WORDS.index(word) == targets,
              f"the read-me speaks of {word} fuzz targets; tests/fuzz/run_fuzz.sh runs {targets}")


def script_of(blocks, work):
    """The shell script of the tested blocks, each announced with its line; the files of
    tested blocks of other languages written into `work`."""
    parts = []
    for block in blocks:
        if not block.tested:
            continue
        if block.language == "sh":
            parts.append(f"echo '=== README.md, the block at line {block.line}'\n{block.text}")
        else:
            check(block.file and "/" not in block.file,
                  f"README.md:{block.line}: a tested {block.language} block names no file (file=NAME)")
            with open(os.path.join(work, block.file), "w", encoding="utf-8") as f:
                f.write(block.text)
    check(parts, "the read-me has no tested sh block")
    return "".join(parts)


def environment(home):
    """A terminal's environment: no variables of the build or the test, and none of the
    programs on PATH but those of the install that the read-me makes."""
    folders = [folder for folder in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep)
               if folder and not any(os.path.exists(os.path.join(folder, name)) for name in PROGRAMS)]
    return {"PATH": os.pathsep.join(folders), "HOME": home, "LANG": "C.UTF-8", "TERM": "dumb"}


def run_tested_blocks(readme, blocks, args):
    work = tempfile.mkdtemp(prefix="readme_")
    try:
        home = os.path.join(work, "home")
        os.mkdir(home)
        shutil.copyfile(args.builtin, os.path.join(work, "song.mod"))
        for module in args.module:
            shutil.copyfile(module, os.path.join(work, os.path.basename(module)))
        os.mkdir(os.path.join(work, "build"))
        os.symlink(os.path.abspath(args.build), os.path.join(work, "build", "programs"))
        script = os.path.join(home, "readme.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(script_of(blocks, work))
        result = subprocess.run(["sh", "-ex", script], cwd=work, env=environment(home), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=args.timeout)
        output = result.stdout.decode(errors="replace")
        print(output)
        check(result.returncode == 0, f"a command of {readme} ended with {result.returncode}: see the last block and "
              "command above")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--readme", default=os.path.join(SOURCE, "README.md"))
    parser.add_argument("--build", required=True, help="the build folder under test (the default preset's)")
    parser.add_argument("--builtin", required=True, help="data/builtin.mod, the read-me's song.mod")
    parser.add_argument("--module", action="append", default=[], help="another module for the scratch folder")
    parser.add_argument("--timeout", type=int, default=240)
    args = parser.parse_args()
    try:
        blocks = read_blocks(args.readme)
        check_paths(blocks, args.build)
        check_fuzz_figure(args.readme)
        run_tested_blocks(args.readme, blocks, args)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
