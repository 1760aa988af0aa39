#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layers of the tree as its #include lines draw them:

- in platform/, the include graph has no circle;
- a back end of the layer (a folder of platform/ such as x11/, and the ALSA files alsa_*)
  includes only its own files and the interfaces it implements or uses (BACK_END_INTERFACES),
  never a file of the Windows side above it, and names nothing of it; the Windows side includes
  no file of a back-end folder, and only the back ends include the X11 and ALSA headers;
- the front end includes of the core only its public face, player.h.

Prints each breach and exits 1 when there is one."""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_ENDINGS = (".h", ".cpp")
# utf8.h: the reading of the program's code page, which knows nothing of either side.
BACK_END_INTERFACES = {"display.h", "shutdown_hooks.h", "utf8.h"}
# The system headers of each back end, by the folder their names start with.
BACK_END_SYSTEM_HEADERS = {"X11/": "x11", "alsa/": "alsa"}
CORE_PUBLIC_FACE = "player.h"
# A back end that names these calls up into the layer's Windows side.
WINDOWS_SIDE_NAMES = re.compile(r"\bwin32::|\bnamespace win32\b")


def sources(folder):
    """Every source file below `folder`, by its path relative to it."""
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            if name.endswith(SOURCE_ENDINGS):
                found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def includes(path):
    return INCLUDE.findall(read(path))


def back_end_of(path):
    """The back end that a file of platform/ belongs to, or None for the Windows side."""
    folder = os.path.dirname(path)
    if folder and folder != "include":
        return folder
    if os.path.basename(path).startswith("alsa_"):
        return "alsa"
    return None


def find_circle(graph):
    """A list of files that include each other in a circle, its first file again at its end, or None."""
    state = {}  # a file on the path being followed: "open"; every file reached from it seen: "done"

    def follow(path):
        state[path[-1]] = "open"
        for following in sorted(graph.get(path[-1], ())):
            if state.get(following) == "open":
                return path[path.index(following):] + [following]
            if following not in state:
                circle = follow(path + [following])
                if circle:
                    return circle
        state[path[-1]] = "done"
        return None

    for start in sorted(graph):
        if start not in state:
            circle = follow([start])
            if circle:
                return circle
    return None


def check_platform(platform):
    breaches = []
    files = sources(platform)
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)
    graph = {}
    for path in files:
        graph[path] = set()
        back_end = back_end_of(path)
        for kind, name in includes(os.path.join(platform, path)):
            if kind == "<":
                for prefix, owner in BACK_END_SYSTEM_HEADERS.items():
                    if name.startswith(prefix) and back_end != owner:
                        breaches.append(f"platform/{path} includes <{name}>, a header of the {owner} back end")
                continue
            # A quoted name is the file of that name in the same folder, else the one of the layer.
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            targets = [beside] if beside in files else by_name.get(os.path.basename(name), [])
            for target in targets:
                graph[path].add(target)
                target_back_end = back_end_of(target)
                if back_end is not None and target_back_end != back_end and \
                        os.path.basename(target) not in BACK_END_INTERFACES:
                    breaches.append(f"platform/{path}, of the {back_end} back end, includes platform/{target}")
                if back_end is None and os.path.dirname(target) not in ("", "include"):
                    breaches.append(f"platform/{path} includes platform/{target}, inside the {target_back_end} "
                                    "back end")
        if back_end is not None and WINDOWS_SIDE_NAMES.search(read(os.path.join(platform, path))):
            breaches.append(f"platform/{path}, of the {back_end} back end, names the Windows side (win32::)")
    circle = find_circle(graph)
    if circle:
        breaches.append("platform/ includes in a circle: " + " -> ".join(circle))
    return breaches


def check_front_end(frontend, player):
    core_headers = {name for name in os.listdir(player) if name.endswith(".h")}
    breaches = []
    for path in sources(frontend):
        for kind, name in includes(os.path.join(frontend, path)):
            if kind == '"' and name in core_headers and name != CORE_PUBLIC_FACE:
                breaches.append(f"frontend/{path} includes the core's {name}, not its public face {CORE_PUBLIC_FACE}")
    return breaches


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the top of the tree")
    args = parser.parse_args()
    breaches = check_platform(os.path.join(args.source, "platform"))
    breaches += check_front_end(os.path.join(args.source, "frontend"), os.path.join(args.source, "player"))
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
