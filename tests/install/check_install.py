#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What reaches a user's machine: the install into a prefix, the Debian package and
the Windows zip, each checked the way a user would meet it.

  tree     cmake --install into a temporary prefix: the files, the installed renderers
           against the build tree's, the manual pages, the desktop launcher and its
           icon, the licence
  deb      cpack -G DEB: the packages' control fields, contents and lintian (pedantic,
           with its informational tags), the programs of the unpacked packages run
           from PATH, and their Python package rendering on their library; the
           GStreamer plugin's package where the build has the plugin
  zip      the Windows build's zips: the two programs stripped, their hardening and
           icon, the read-me and the licence; the library's DLL stripped, with its
           exports, import library, definition file and header
"""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LICENSE = os.path.join(SOURCE, "LICENSE")
ICON_SVG = os.path.join(SOURCE, "packaging", "modplayer48.svg")
ICON_ICO = os.path.join(SOURCE, "frontend", "win32", "modplayer.ico")

PROGRAMS = ["modplayer24", "modplayer48", "modrender24", "modrender48"]
# Relative to the prefix, by the Debian package that holds it: (path, what it is). A
# link names its target.
PACKAGES = {
    "modplayer": [
        ("bin/modplayer24", "program"),
        ("bin/modplayer48", "program"),
        ("bin/modrender24", "program"),
        ("bin/modrender48", "program"),
        ("share/applications/modplayer48.desktop", "file"),
        ("share/doc/modplayer/changelog.gz", "file"),
        ("share/doc/modplayer/copyright", "file"),
        ("share/icons/hicolor/scalable/apps/modplayer48.svg", "file"),
        ("share/man/man1/modplayer24.1.gz", "-> modplayer48.1.gz"),
        ("share/man/man1/modplayer48.1.gz", "file"),
        ("share/man/man1/modrender24.1.gz", "-> modrender48.1.gz"),
        ("share/man/man1/modrender48.1.gz", "file"),
    ],
    "libmodplayer1": [
        ("{libdir}/libmodplayer.so.1", "-> libmodplayer.so.{version}"),
        ("{libdir}/libmodplayer.so.{version}", "shared library"),
        ("share/doc/libmodplayer1/changelog.gz", "file"),
        ("share/doc/libmodplayer1/copyright", "file"),
    ],
    "libmodplayer-dev": [
        ("include/modplayer/modplayer.h", "file"),
        ("{libdir}/cmake/modplayer/modplayer-config-version.cmake", "file"),
        ("{libdir}/cmake/modplayer/modplayer-config.cmake", "file"),
        ("{libdir}/cmake/modplayer/modplayer-targets-{config}.cmake", "file"),  # the build type's
        ("{libdir}/cmake/modplayer/modplayer-targets.cmake", "file"),
        ("{libdir}/libmodplayer.a", "file"),
        ("{libdir}/libmodplayer.so", "-> libmodplayer.so.1"),
        ("{libdir}/pkgconfig/modplayer.pc", "file"),
        ("share/doc/libmodplayer-dev/changelog.gz", "file"),
        ("share/doc/libmodplayer-dev/copyright", "file"),
        ("share/man/man3/modplayer.3.gz", "file"),
    ],
    "python3-modplayer": [
        ("lib/python3/dist-packages/modplayer-{version}.dist-info/METADATA", "file"),
        ("lib/python3/dist-packages/modplayer-{version}.dist-info/WHEEL", "file"),
        ("lib/python3/dist-packages/modplayer/__init__.py", "file"),
        ("lib/python3/dist-packages/modplayer/_library.py", "file"),
        ("lib/python3/dist-packages/modplayer/_player.py", "file"),
        ("lib/python3/dist-packages/modplayer/py.typed", "file"),
        ("share/doc/python3-modplayer/changelog.gz", "file"),
        ("share/doc/python3-modplayer/copyright", "file"),
    ],
}
# The GStreamer plugin's package, in the builds that have the plugin: {plugins} is
# GStreamer's plugin folder below the prefix.
GSTREAMER_PACKAGE = "gstreamer1.0-modplayer"
GSTREAMER_FILES = [
    ("{plugins}/libgstmodplayer.so", "shared library"),
    ("share/doc/gstreamer1.0-modplayer/changelog.gz", "file"),
    ("share/doc/gstreamer1.0-modplayer/copyright", "file"),
]
# A plain install leaves the Python package to pip: it is in its Debian package alone.
NOT_INSTALLED = ["python3-modplayer"]
# The packages for every architecture; the others are for the machine's.
ARCHITECTURE_ALL = ["python3-modplayer"]


def installed_packages():
    return [package for package in PACKAGES if package not in NOT_INSTALLED]


INSTALLED = [entry for package in installed_packages() for entry in PACKAGES[package]]


def for_build(config, libdir, version, plugin_folder):
    """The lists with the CMake package's file of the build type `config` (lower case), the
    libraries in the folder `libdir` of the prefix, the shared library of `version`, and
    the GStreamer plugin in `plugin_folder` below the prefix, when the build has it."""
    global INSTALLED
    if plugin_folder:
        PACKAGES[GSTREAMER_PACKAGE] = [(path.replace("{plugins}", plugin_folder), kind)
                                       for path, kind in GSTREAMER_FILES]
    for files in PACKAGES.values():
        files[:] = [(path.format(config=config, libdir=libdir, version=version),
                     kind.format(version=version)) for path, kind in files]
    INSTALLED = [entry for package in installed_packages() for entry in PACKAGES[package]]
# The library's exported functions, all of them and nothing else, by the version node of
# the release that brought them.
EXPORTED = {
    "MODPLAYER_1.0": ["modplayer_check", "modplayer_close", "modplayer_error_text", "modplayer_get_position",
                      "modplayer_info", "modplayer_open", "modplayer_render", "modplayer_render_channels",
                      "modplayer_sample_line", "modplayer_set_interpolation", "modplayer_set_mute_mask",
                      "modplayer_set_row_callback", "modplayer_song_ended"],
    "MODPLAYER_1.1": ["modplayer_check_with", "modplayer_get_cell", "modplayer_get_channel_states",
                      "modplayer_get_frame", "modplayer_get_order", "modplayer_get_sample", "modplayer_get_title",
                      "modplayer_init_options", "modplayer_open_with",
                      "modplayer_render_float", "modplayer_seek", "modplayer_seek_order", "modplayer_set_gain",
                      "modplayer_set_repeat_count", "modplayer_set_stereo_separation", "modplayer_version",
                      "modplayer_version_text"],
}
EXPORTED_NAMES = sorted(name for names in EXPORTED.values() for name in names)
# The first line of each manual page as man shows it, by the names it is reached under.
MAN_NAMES = {
    "modplayer48": "modplayer48, modplayer24 - play tracker modules of the MOD family",
    "modplayer24": "modplayer48, modplayer24 - play tracker modules of the MOD family",
    "modrender48": "modrender48, modrender24 - render tracker modules to sound files, or describe them",
    "modrender24": "modrender48, modrender24 - render tracker modules to sound files, or describe them",
}
DESKTOP_ENTRIES = {
    "Type": "Application",
    "Exec": "modplayer48 %f",
    "Icon": "modplayer48",
    "Terminal": "false",
    # The class of the program's windows (WM_CLASS), by which a desktop ties them to the launcher.
    "StartupWMClass": "modplayer48",
    "Categories": "AudioVideo;Audio;Player;",
    "MimeType": "audio/x-mod;",
}
# Libraries that each package must depend on: dpkg-shlibdeps finds them from the
# binaries, and the library package of this version comes from the packages' order.
REQUIRED_DEPENDENCIES = {
    "modplayer": ["libmodplayer1", "libasound2", "libc6", "libstdc++6", "libx11-6", "libpango-1.0-0",
                  "libpangocairo-1.0-0", "libcairo2"],
    "libmodplayer1": ["libc6"],
    "libmodplayer-dev": ["libmodplayer1"],
    "python3-modplayer": ["libmodplayer1", "python3:any"],
    GSTREAMER_PACKAGE: ["libmodplayer1", "libgstreamer1.0-0", "libgstreamer-plugins-bad1.0-0",
                        "libgstreamer-plugins-base1.0-0", "libglib2.0-0", "libc6"],
}
# lintian tags that no package may get: no hardening flag missing from a program, no
# launcher or icon that a desktop cannot show.
FORBIDDEN_LINTIAN_TAGS = re.compile(r"hardening-|icon")
ZIP_FILES = ["LICENSE.txt", "README.txt", "modplayer24.exe", "modplayer48.exe"]
DEV_ZIP_FILES = ["LICENSE.txt", "README.txt", "bin/modplayer.dll", "include/modplayer/modplayer.h",
                 "lib/libmodplayer.dll.a", "lib/modplayer.def"]
# The only DLLs that the library's DLL loads: Windows' own.
DLL_IMPORTS = ["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"]
# What the Windows programs' headers must say (objdump -p): address space layout
# randomisation, also of the high addresses, and no execution of data.
WINDOWS_HARDENING = ["DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, env=None, cwd=None, expect=0):
    result = subprocess.run(command, capture_output=True, env=env, cwd=cwd, timeout=300)
    check(expect is None or result.returncode == expect,
          f"{' '.join(command)} exited {result.returncode}, not {expect}:\n"
          f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
    return result


def listing(root):
    """The files under root as (relative path, what it is), sorted."""
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                found.append((relative, "-> " + os.readlink(path)))
            elif re.search(r"\.so(\.|$)", name):
                # Executable in an install, not in a package: both are right.
                found.append((relative, "shared library"))
            elif os.access(path, os.X_OK):
                found.append((relative, "program"))
            else:
                found.append((relative, "file"))
    return sorted(found)


def expect_listing(found, expected, what):
    check(found == sorted(expected), f"{what} holds:\n" + "\n".join(f"  {p}  {k}" for p, k in found)
          + "\nexpected:\n" + "\n".join(f"  {p}  {k}" for p, k in sorted(expected)))


def renders_alike(installed, built, module, work, env=None):
    """The installed renderer (run with `env`) and the build tree's write the same file
    and print the same lines."""
    outputs = []
    for n, renderer in enumerate((installed, built)):
        wav = os.path.join(work, f"render{n}.wav")
        result = run([renderer, module, wav], env=env if n == 0 else None)
        with open(wav, "rb") as f:
            outputs.append((f.read(), result.stdout))
    check(len(outputs[0][0]) > 44, f"{installed} wrote only {len(outputs[0][0])} bytes")
    check(outputs[0] == outputs[1], f"{installed} renders {module} unlike {built}")


def check_manual_pages(man_folder):
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for name, first_line in MAN_NAMES.items():
        page = os.path.join(man_folder, name + ".1.gz")
        result = run(["man", "--warnings", "-l", page], env=environment)
        check(result.stderr == b"", f"man warns about {page}:\n{result.stderr.decode(errors='replace')}")
        text = result.stdout.decode()
        check(first_line in re.sub(r"\s+", " ", text), f"{page} does not name its programs:\n{text[:400]}")
        for section in ("SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS"):
            check("\n" + section + "\n" in text, f"{page} has no {section} section")
        check(("\nKEYS\n" if name.startswith("modplayer") else "\nOPTIONS\n") in text,
              f"{page} has neither its keys nor its options")


def check_library_page(page, example):
    """modplayer(3): no warnings, its sections, every function, and the example program as it
    is in the tree."""
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    result = run(["man", "--warnings", "-l", page], env=environment)
    check(result.stderr == b"", f"man warns about {page}:\n{result.stderr.decode(errors='replace')}")
    text = result.stdout.decode()
    check("modplayer - play tracker modules of the MOD family" in re.sub(r"\s+", " ", text),
          f"{page} names no library:\n{text[:400]}")
    for section in ("SYNOPSIS", "DESCRIPTION", "ERRORS", "EXAMPLE"):
        check("\n" + section + "\n" in text, f"{page} has no {section} section")
    # Every exported function, in the synopsis and with a paragraph of its own.
    synopsis = text[text.index("\nSYNOPSIS\n"):text.index("\nDESCRIPTION\n")]
    description = text[text.index("\nDESCRIPTION\n"):text.index("\nERRORS\n")]
    for name in EXPORTED_NAMES:
        check(re.search(rf"\b{name}\(", synopsis) and re.search(rf"^\s+{name}\(\)$", description, re.MULTILINE),
              f"{page} does not describe {name}")
    with gzip.open(page, "rt") as f:
        source = f.read()
    shown = source[source.index(".EX\n") + 4:source.index(".EE\n")].replace("\\e", "\\")
    with open(example) as f:
        check(shown == f.read(), f"{page} shows an example other than {example}:\n{shown}")


def check_library(library):
    """The shared library: its soname, and only the public functions exported, each in its
    version node (and the nodes themselves, as absolute symbols)."""
    dynamic = run(["readelf", "-d", library]).stdout.decode()
    check("Library soname: [libmodplayer.so.1]" in dynamic, f"{library} has no soname libmodplayer.so.1:\n{dynamic}")
    symbols = run(["nm", "-D", "--defined-only", "--with-symbol-versions", library]).stdout.decode().split()
    exported = sorted(symbols[i + 2] for i in range(0, len(symbols), 3))
    expected = sorted([f"{name}@@{node}" for node, names in EXPORTED.items() for name in names] + list(EXPORTED))
    check(exported == expected, f"{library} exports {exported}, not {expected}")


def check_desktop_entry(prefix):
    """The launcher validates, and its icon is a scalable picture in the hicolor theme."""
    path = os.path.join(prefix, "share", "applications", "modplayer48.desktop")
    result = run(["desktop-file-validate", path])
    check(result.stdout + result.stderr == b"", f"desktop-file-validate reports:\n{result.stdout.decode()}")
    entries = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                entries[key] = value
    for key, value in DESKTOP_ENTRIES.items():
        check(entries.get(key) == value, f"{path}: {key}={entries.get(key)}, expected {value}")
    icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", entries["Icon"] + ".svg")
    check(os.path.isfile(icon), f"the launcher's icon {entries['Icon']} is not at {icon}")
    check(xml.etree.ElementTree.parse(icon).getroot().tag == "{http://www.w3.org/2000/svg}svg",
          f"{icon} is not an SVG picture")


def license_paragraphs():
    """LICENSE as its title, its copyright line and its paragraphs, each on one line."""
    with open(LICENSE) as f:
        paragraphs = [" ".join(p.split()) for p in f.read().split("\n\n")]
    check(paragraphs[:2] == ["MIT License", "Copyright (c) 2026 the modplayer authors"],
          f"LICENSE begins {paragraphs[:2]}")
    return paragraphs


def check_copyright(path):
    """The copyright file in Debian's machine-readable form: every file under the Expat
    licence, whose text is LICENSE's."""
    with open(path) as f:
        stanzas = [stanza.splitlines() for stanza in f.read().strip().split("\n\n")]
    check(stanzas[0][0] == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          f"{path} is not in the machine-readable form: {stanzas[0][0]}")
    fields = [dict(line.split(": ", 1) for line in stanza if not line.startswith(" ")) for stanza in stanzas]
    check(fields[1] == {"Files": "*", "Copyright": "2026 the modplayer authors", "License": "Expat"},
          f"{path}: the files stanza is {fields[1]}")
    check(fields[2] == {"License": "Expat"} and len(stanzas) == 3, f"{path} has no one Expat licence text")
    text = " ".join(line.strip() for line in stanzas[2][1:])
    paragraphs = [" ".join(p.split()) for p in text.split(" . ")]
    check(paragraphs == license_paragraphs()[2:], f"{path}: the licence text is not LICENSE's")


def check_from_path(bin_folder, library_folder, args, work):
    """The renderers run by name from PATH, on the library of `library_folder` beside
    them: --version, --info, and a render."""
    env = dict(os.environ, PATH=bin_folder + os.pathsep + "/usr/bin:/bin")
    env.pop("LD_LIBRARY_PATH", None)
    for suffix in ("48", "24"):
        name = "modrender" + suffix
        version = run([name, "--version"], env=env).stdout.decode()
        check(version == f"{name} {args.version}\n", f"{name} --version printed {version!r}")
        info = run([name, "--info", args.builtin], env=env).stdout.decode()
        built = run([getattr(args, "renderer" + suffix), "--info", args.builtin]).stdout.decode()
        check(info == built and "title: lantern run\n" in info, f"{name} --info printed:\n{info}")
        renders_alike(name, getattr(args, "renderer" + suffix), args.builtin, work, env=env)
    for program in PROGRAMS:
        located = shutil.which(program, path=env["PATH"])
        check(located == os.path.join(bin_folder, program), f"{program} is found at {located}")
        libraries = run(["ldd", located], env=env).stdout.decode()
        missing = [line for line in libraries.splitlines() if "not found" in line]
        check(not missing, f"{program} misses libraries: {missing}")
        if program.startswith("modrender"):
            found = re.search(r"libmodplayer\.so\.1 => (\S+)", libraries)
            check(found and os.path.realpath(found.group(1)) == os.path.realpath(
                os.path.join(library_folder, "libmodplayer.so.1")),
                  f"{program} does not run on the library of {library_folder}:\n{libraries}")


def check_plugin(plugin_folder, library_folder, args, work):
    """The installed GStreamer plugin, found by GStreamer in `plugin_folder`, on the library
    of `library_folder` (its run path), plays the built-in module as the renderer renders
    it."""
    plugin = os.path.join(plugin_folder, "libgstmodplayer.so")
    libraries = run(["ldd", plugin]).stdout.decode()
    found = re.search(r"libmodplayer\.so\.1 => (\S+)", libraries)
    check(found and os.path.realpath(found.group(1)) == os.path.realpath(
        os.path.join(library_folder, "libmodplayer.so.1")),
          f"{plugin} does not load the library of {library_folder}:\n{libraries}")
    env = dict(os.environ, GST_PLUGIN_PATH=plugin_folder, GST_REGISTRY=os.path.join(work, "registry.bin"))
    env.pop("LD_LIBRARY_PATH", None)
    if args.gstreamer_preload:
        # A sanitized build's plugin, in programs without the sanitizer's run time.
        env.update(LD_PRELOAD=args.gstreamer_preload, ASAN_OPTIONS="fast_unwind_on_malloc=0")
    inspect = run(["gst-inspect-1.0", "modplayerdec"], env=env).stdout.decode()
    check(re.search(rf"^\s+Filename\s+{re.escape(plugin)}$", inspect, re.MULTILINE),
          f"gst-inspect-1.0 does not find modplayerdec in {plugin}:\n{inspect}")
    played = os.path.join(work, "played.raw")
    run(["gst-launch-1.0", "-q", "filesrc", f"location={args.builtin}", "!", "modplayerdec", "rules=player", "!",
         "filesink", f"location={played}"], env=env)
    rendered = os.path.join(work, "rendered.raw")
    run([args.renderer48, "-f", "raw", args.builtin, rendered])
    with open(played, "rb") as f, open(rendered, "rb") as g:
        check(f.read() == g.read(), f"{plugin} plays the built-in module unlike {args.renderer48}")


def check_tree(args, work):
    prefix = os.path.join(work, "prefix")
    run([args.cmake, "--install", args.build, "--prefix", prefix])
    found = listing(prefix)
    print("installed:\n" + "\n".join(f"  {path}  {kind}" for path, kind in found))
    expect_listing(found, INSTALLED, "the install")
    check_from_path(os.path.join(prefix, "bin"), os.path.join(prefix, args.libdir), args, work)
    check_library(os.path.join(prefix, args.libdir, f"libmodplayer.so.{args.version}"))
    check_manual_pages(os.path.join(prefix, "share", "man", "man1"))
    check_library_page(os.path.join(prefix, "share", "man", "man3", "modplayer.3.gz"), args.example)
    check_desktop_entry(prefix)
    if args.gstreamer_plugins:
        check_plugin(os.path.join(prefix, args.gstreamer_plugins), os.path.join(prefix, args.libdir), args, work)
    for package in installed_packages():
        check_copyright(os.path.join(prefix, "share", "doc", package, "copyright"))
        with gzip.open(os.path.join(prefix, "share", "doc", package, "changelog.gz"), "rt") as f:
            check(f.readline().startswith(f"modplayer ({args.version}) "), "the changelog is not for this version")


def control_fields(deb):
    fields = {}
    key = None
    for line in run(["dpkg-deb", "-f", deb]).stdout.decode().splitlines():
        if not line.strip():
            continue
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def check_package(deb, package, args, root):
    """One package: its control fields, its dependencies, its files (unpacked into
    `root`, which the packages share) and lintian, which may report nothing but notes."""
    print(run(["dpkg-deb", "-I", deb]).stdout.decode())
    fields = control_fields(deb)
    check(fields.get("Package") == package, f"Package: {fields.get('Package')}")
    check(fields.get("Version") == args.version, f"Version: {fields.get('Version')}")
    check(fields.get("Architecture") == architecture(package), f"Architecture: {fields.get('Architecture')}")
    check(fields.get("Source") == "modplayer", f"Source: {fields.get('Source')}")
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", fields.get("Maintainer", "")), f"Maintainer: {fields.get('Maintainer')}")
    description = fields.get("Description", "").split("\n")
    check(len(description) >= 3 and description[0] and all(line.startswith(" ") for line in description[1:]),
          "the description has no summary and long text:\n" + "\n".join(description))
    depends = {entry.split()[0]: entry for entry in fields.get("Depends", "").split(", ") if entry}
    for library in REQUIRED_DEPENDENCIES[package]:
        check(library in depends, f"{package}: Depends: {fields.get('Depends')} lacks {library}")
    if package == "libmodplayer1":
        # The library uses nothing of the C++ run time.
        check(sorted(depends) == ["libc6"], f"{package} depends on {fields.get('Depends')}")
    if "libmodplayer1" in depends:
        check(depends["libmodplayer1"] == f"libmodplayer1 (= {args.version})",
              f"{package} depends on {depends['libmodplayer1']}")

    if package == "libmodplayer1":
        # What lets other packages depend on it, and the loader's cache updated.
        shlibs = run(["dpkg-deb", "-I", deb, "shlibs"]).stdout.decode()
        check(shlibs == f"libmodplayer 1 libmodplayer1 (>= {args.version})\n", f"{package}'s shlibs: {shlibs!r}")
        triggers = run(["dpkg-deb", "-I", deb, "triggers"]).stdout.decode()
        check(triggers == "activate-noawait ldconfig\n", f"{package}'s triggers: {triggers!r}")

    print(run(["dpkg-deb", "-c", deb]).stdout.decode())
    alone = os.path.join(root + "-" + package)
    run(["dpkg-deb", "-x", deb, alone])
    check(sorted(os.listdir(alone)) == ["usr"], f"{package} puts files in {sorted(os.listdir(alone))}")
    expect_listing(listing(os.path.join(alone, "usr")), PACKAGES[package], f"{package}'s /usr")
    run(["dpkg-deb", "-x", deb, root])

    lintian = run(["lintian", "--pedantic", "-I", deb], expect=None)
    report = lintian.stdout.decode() + lintian.stderr.decode()
    print(f"lintian --pedantic -I {package}:\n" + report)
    tags = [line for line in report.splitlines() if re.match(r"[EWIPX]: ", line)]
    complaints = [line for line in tags if line[:2] in ("E:", "W:")]
    check(lintian.returncode == 0 and not complaints, f"lintian reports on {package}:\n{report}")
    forbidden = [line for line in tags if FORBIDDEN_LINTIAN_TAGS.search(line.split()[2])]
    check(not forbidden, f"lintian reports on {package}:\n" + "\n".join(forbidden))


def architecture(package):
    if package in ARCHITECTURE_ALL:
        return "all"
    return run(["dpkg", "--print-architecture"]).stdout.decode().strip()


def check_python_package(root, args, work):
    """The unpacked Python package, run by Debian's Python with nothing of the tests'
    environment: it finds the library of the unpacked packages (under the same prefix)
    and renders the built-in module as the renderer does; pip sees its metadata."""
    packages = os.path.join(root, "usr", "lib", "python3", "dist-packages")
    env = {name: value for name, value in os.environ.items()
           if name not in ("MODPLAYER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(PYTHONPATH=packages, PYTHONDONTWRITEBYTECODE="1")
    out = os.path.join(work, "python.raw")
    program = ("import sys, modplayer\n"
               "with modplayer.open(sys.argv[1], repeat_count=0) as player, open(sys.argv[2], 'wb') as out:\n"
               "    for block in player.blocks(4096):\n"
               "        out.write(bytes(block))\n"
               "print(modplayer.library_path(), modplayer.__version__)\n")
    said = run(["/usr/bin/python3", "-c", program, args.builtin, out], env=env, cwd=work).stdout.decode().split()
    library = os.path.join(root, "usr", args.libdir, "libmodplayer.so.1")
    check(said == [library, args.version], f"the Python package loaded {said}, not {library} {args.version}")
    reference = os.path.join(work, "renderer.raw")
    run([args.renderer48, "-q", "-f", "raw", args.builtin, reference])
    with open(out, "rb") as f, open(reference, "rb") as g:
        check(f.read() == g.read(), "the Python package renders the built-in module unlike the renderer")
    metadata = run(["/usr/bin/python3", "-c", "import importlib.metadata as m; print(m.version('modplayer'))"],
                   env=env, cwd=work).stdout.decode().strip()
    check(metadata == args.version, f"importlib.metadata gives the version {metadata}")


# The version of the library package that a machine has installed in check_deb's
# stand-in, from an earlier release.
EARLIER_VERSION = "0.9.0"


def earlier_library_installed(args, folder):
    """An environment in which the machine has the library package of EARLIER_VERSION
    installed, as a developer who tried the packages has: a dpkg database of its own that
    says so, beside every package of the real one, and the library in a folder on the
    library path, which the package owns."""
    admin = os.path.join(folder, "dpkg")
    library_folder = os.path.join(folder, "lib")
    os.makedirs(os.path.join(admin, "info"))
    os.makedirs(library_folder)
    for name in os.listdir("/var/lib/dpkg/info"):
        os.symlink(os.path.join("/var/lib/dpkg/info", name), os.path.join(admin, "info", name))
    library = os.path.join(library_folder, "libmodplayer.so.1")
    shutil.copy(os.path.join(args.build, "library", "libmodplayer.so.1"), library)
    architecture = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    with open("/var/lib/dpkg/status") as real, open(os.path.join(admin, "status"), "w") as status:
        status.write(real.read().rstrip("\n") + "\n\n")
        status.write(f"Package: libmodplayer1\nStatus: install ok installed\nSource: modplayer\n"
                     f"Version: {EARLIER_VERSION}\nArchitecture: {architecture}\n"
                     "Maintainer: someone <someone@example.org>\n"
                     "Description: an earlier release\n an earlier release\n")
    with open(os.path.join(admin, "info", "libmodplayer1.list"), "w") as f:
        f.write(f"{library_folder}\n{library}\n")
    with open(os.path.join(admin, "info", "libmodplayer1.shlibs"), "w") as f:
        f.write(f"libmodplayer 1 libmodplayer1 (>= {EARLIER_VERSION})\n")
    return dict(os.environ, DPKG_ADMINDIR=admin, LD_LIBRARY_PATH=library_folder)


def package_dependencies(args, work, env=None):
    """Makes the packages into `work`; returns each one's Depends field."""
    run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", work],
        cwd=args.build, env=env)
    return {name: control_fields(os.path.join(work, name)).get("Depends") for name in os.listdir(work)
            if name.endswith(".deb")}


def check_deb(args, work):
    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.decode().strip()
    check(args.libdir == f"lib/{multiarch}", f"the libraries go into {args.libdir}, not the multiarch lib/{multiarch}")
    depends = package_dependencies(args, work)
    # The packages are the same on a machine that has an earlier library package installed.
    elsewhere = os.path.join(work, "earlier-installed")
    env = earlier_library_installed(args, os.path.join(elsewhere, "machine"))
    packages = os.path.join(elsewhere, "packages")
    os.makedirs(packages)
    depends_there = package_dependencies(args, packages, env)
    check(depends_there == depends,
          f"with libmodplayer1 {EARLIER_VERSION} installed the packages depend on {depends_there}, not {depends}")
    debs = sorted(name for name in os.listdir(work) if name.endswith(".deb"))
    expected = sorted(f"{package}_{args.version}_{architecture(package)}.deb" for package in PACKAGES)
    check(debs == expected, f"cpack made {debs}, not {expected}")
    root = os.path.join(work, "root")
    for package in PACKAGES:
        check_package(os.path.join(work, f"{package}_{args.version}_{architecture(package)}.deb"), package, args,
                      root)
    check_desktop_entry(os.path.join(root, "usr"))
    check_from_path(os.path.join(root, "usr", "bin"), os.path.join(root, "usr", args.libdir), args, work)
    check_library(os.path.join(root, "usr", args.libdir, f"libmodplayer.so.{args.version}"))
    check_python_package(root, args, work)
    if args.gstreamer_plugins:
        check_plugin(os.path.join(root, "usr", args.gstreamer_plugins), os.path.join(root, "usr", args.libdir), args,
                     work)
    if args.keep_root:
        # For the start-up test of the unpacked player.
        shutil.rmtree(args.keep_root, ignore_errors=True)
        shutil.copytree(root, args.keep_root, symlinks=True)


def without_stamp(program):
    """A Windows program's bytes with its link time and checksum (which strip sets anew)
    zeroed."""
    image = bytearray(program)
    header = struct.unpack_from("<I", image, 0x3C)[0]
    image[header + 8:header + 12] = bytes(4)
    image[header + 24 + 64:header + 24 + 68] = bytes(4)
    return bytes(image)


def icon_images(ico):
    """The images of an icon file as (width, height, bits per pixel, bytes), in order."""
    _, kind, count = struct.unpack_from("<HHH", ico, 0)
    check(kind == 1 and count > 0, f"not an icon file: type {kind}, {count} images")
    images = []
    for n in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * n)
        images.append((width or 256, height or 256, bits, ico[offset:offset + size]))
    return images


def check_icon_picture(work):
    """The committed icon file shows the scalable icon's picture at each of its sizes
    (as tools/make_icon.sh draws it), allowing for a renderer that rounds otherwise."""
    with open(ICON_ICO, "rb") as f:
        sizes = [width for width, _, _, _ in icon_images(f.read())]
    check(sizes == [16, 24, 32, 48, 256], f"{ICON_ICO} holds the sizes {sizes}")
    extracted = os.path.join(work, "ico")
    os.mkdir(extracted)
    run(["icotool", "--extract", "--output", extracted, ICON_ICO])
    for size in sizes:
        [image] = [name for name in os.listdir(extracted) if f"_{size}x{size}x32" in name]
        drawn = os.path.join(work, f"svg_{size}.png")
        run(["rsvg-convert", "--width", str(size), "--height", str(size), "--output", drawn, ICON_SVG])
        # compare prints the number of pixels further apart than the fuzz.
        result = run(["compare", "-metric", "AE", "-fuzz", "10%", drawn, os.path.join(extracted, image), "null:"],
                     expect=None)
        differing = float(result.stderr.decode().split()[0])
        check(differing <= size * size // 100,
              f"{ICON_ICO} at {size} pixels differs from {ICON_SVG} in {differing:.0f} pixels: run tools/make_icon.sh")


def check_windows_program(name, program, built, work):
    """A program of the zip: the build's program stripped of its symbols and debug
    sections, with its hardening and the icon."""
    objdump = "x86_64-w64-mingw32-objdump"
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(program)
    sections = re.findall(r"^\s+\d+ (\S+)", run([objdump, "-h", path]).stdout.decode(), re.MULTILINE)
    check(".text" in sections and not [s for s in sections if s.startswith(".debug")],
          f"the zip's {name} has the sections {sections}")
    check("HAS_SYMS" not in run([objdump, "-f", path]).stdout.decode(), f"the zip's {name} has symbols")
    stripped = os.path.join(work, "stripped_" + name)
    run(["x86_64-w64-mingw32-strip", "--strip-all", "-o", stripped, built])
    with open(stripped, "rb") as f:
        check(without_stamp(program) == without_stamp(f.read()), f"the zip's {name} is not the build's, stripped")
    headers = run([objdump, "-p", path]).stdout.decode()
    missing = [flag for flag in WINDOWS_HARDENING if not re.search(rf"^\s+{flag}$", headers, re.MULTILINE)]
    check(not missing, f"the zip's {name} lacks {missing}")
    icon = os.path.join(work, name + ".ico")
    run(["wrestool", "--extract", "--type=14", "--output", icon, path])
    with open(icon, "rb") as f, open(ICON_ICO, "rb") as committed:
        check(icon_images(f.read()) == icon_images(committed.read()), f"the zip's {name} has not the icon {ICON_ICO}")


def check_dev_zip(args, work):
    """The library's zip: the DLL stripped, hardened, exporting the public functions and
    loading Windows' DLLs alone, its definition file listing the same, the header."""
    names = [name for name in os.listdir(args.build) if re.fullmatch(r"modplayer-.+-windows-dev\.zip", name)]
    check(len(names) == 1, f"the Windows build holds the developer zips {names}")
    name = names[0][:-len(".zip")]
    with zipfile.ZipFile(os.path.join(args.build, names[0])) as archive:
        files = sorted(info.filename for info in archive.infolist() if not info.is_dir())
        print(f"{name}.zip:\n" + "\n".join(f"  {info.filename}  {info.file_size}" for info in archive.infolist()))
        check(files == [f"{name}/{file}" for file in DEV_ZIP_FILES], f"the developer zip holds {files}")
        archive.extractall(work)
    folder = os.path.join(work, name)
    dll = os.path.join(folder, "bin", "modplayer.dll")
    objdump = "x86_64-w64-mingw32-objdump"
    check("HAS_SYMS" not in run([objdump, "-f", dll]).stdout.decode(), "the zip's modplayer.dll has symbols")
    headers = run([objdump, "-p", dll]).stdout.decode()
    missing = [flag for flag in WINDOWS_HARDENING if not re.search(rf"^\s+{flag}$", headers, re.MULTILINE)]
    check(not missing, f"the zip's modplayer.dll lacks {missing}")
    imports = sorted(re.findall(r"DLL Name: (\S+)", headers))
    check(imports == DLL_IMPORTS, f"modplayer.dll loads {imports}")
    table = headers[headers.index("[Ordinal/Name Pointer] Table"):]
    exported = sorted(re.findall(r"^\s+\[\s*\d+\] (\S+)$", table, re.MULTILINE))
    check(exported == EXPORTED_NAMES, f"modplayer.dll exports {exported}")
    with open(os.path.join(folder, "lib", "modplayer.def")) as f:
        listed = sorted(line.strip() for line in f.read().split("EXPORTS", 1)[1].splitlines() if line.strip())
    check(listed == EXPORTED_NAMES, f"modplayer.def lists {listed}")
    with open(os.path.join(folder, "include", "modplayer", "modplayer.h"), "rb") as f, \
            open(os.path.join(SOURCE, "include", "modplayer", "modplayer.h"), "rb") as header:
        check(f.read() == header.read(), "the zip's header is not include/modplayer/modplayer.h")
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read().decode("ascii")
    check("\r\n" in readme and "\n" not in readme.replace("\r\n", ""), "the developer read-me's lines do not end in CRLF")
    for text in ("-lmodplayer", "lib /def:lib\\modplayer.def"):
        check(text in readme, f"the developer read-me does not mention {text!r}")


def check_zip(args, work):
    check_dev_zip(args, work)
    names = [name for name in os.listdir(args.build) if re.fullmatch(r"modplayer-.+-windows\.zip", name)]
    check(len(names) == 1, f"the Windows build holds the zips {names}")
    folder = names[0][:-len(".zip")]
    with zipfile.ZipFile(os.path.join(args.build, names[0])) as archive:
        files = sorted(info.filename for info in archive.infolist() if not info.is_dir())
        print(f"{names[0]}:\n" + "\n".join(f"  {info.filename}  {info.file_size}" for info in archive.infolist()))
        check(files == [f"{folder}/{name}" for name in ZIP_FILES], f"the zip holds {files}")
        for program in ("modplayer48.exe", "modplayer24.exe"):
            check_windows_program(program, archive.read(f"{folder}/{program}"),
                                  os.path.join(args.build, "frontend", program), work)
        readme = archive.read(f"{folder}/README.txt").decode("ascii")
        license_text = archive.read(f"{folder}/LICENSE.txt").decode("ascii")
    for name, text in (("read-me", readme), ("licence", license_text)):
        check("\r\n" in text and "\n" not in text.replace("\r\n", ""), f"the {name}'s lines do not end in CRLF")
    with open(LICENSE) as f:
        check(license_text == f.read().replace("\n", "\r\n"), "the zip's LICENSE.txt is not LICENSE")
    for text in ("A S D F G H J K", "Left arrow", "right click", "ord=N", "numchannels=N", "interp="):
        check(text in readme, f"the read-me does not mention {text!r}")
    check_icon_picture(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["tree", "deb", "zip"])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--cmake")
    parser.add_argument("--cpack")
    parser.add_argument("--version", help="the project's version")
    parser.add_argument("--builtin", help="data/builtin.mod")
    parser.add_argument("--renderer48", help="the build tree's modrender48")
    parser.add_argument("--renderer24", help="the build tree's modrender24")
    parser.add_argument("--keep-root", help="where to leave the unpacked packages")
    parser.add_argument("--example", help="packaging/render_example.c, which modplayer(3) shows")
    parser.add_argument("--config", default="release", help="the build type, in lower case")
    parser.add_argument("--libdir", default="lib", help="the libraries' folder in the prefix (CMAKE_INSTALL_LIBDIR)")
    parser.add_argument("--gstreamer-plugins", help="GStreamer's plugin folder below the prefix, when the build "
                        "has the plugin")
    parser.add_argument("--gstreamer-preload", help="the sanitizer's run time, for a sanitized build's plugin")
    args = parser.parse_args()
    for_build(args.config, args.libdir, args.version, args.gstreamer_plugins)
    work = tempfile.mkdtemp(prefix=f"check_install_{args.what}_")
    try:
        {"tree": check_tree, "deb": check_deb, "zip": check_zip}[args.what](args, work)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
