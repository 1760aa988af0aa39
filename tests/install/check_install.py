#!/usr/bin/env python3
"""What reaches a user's machine: the install into a prefix, the Debian package and
the Windows zip, each checked the way a user would meet it.

  tree     cmake --install into a temporary prefix: the files, the installed renderers
           against the build tree's, the manual pages, the desktop launcher
  deb      cpack -G DEB: the control fields, the contents, lintian, and the programs
           of the unpacked package run from PATH
  zip      the Windows build's zip: the two programs and the read-me
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

PROGRAMS = ["modplayer24", "modplayer48", "modrender24", "modrender48"]
# Relative to the prefix: (path, what it is). A link names its target.
INSTALLED = [
    ("bin/modplayer24", "program"),
    ("bin/modplayer48", "program"),
    ("bin/modrender24", "program"),
    ("bin/modrender48", "program"),
    ("share/applications/modplayer48.desktop", "file"),
    ("share/doc/modplayer/changelog.gz", "file"),
    ("share/doc/modplayer/copyright", "file"),
    ("share/man/man1/modplayer24.1.gz", "-> modplayer48.1.gz"),
    ("share/man/man1/modplayer48.1.gz", "file"),
    ("share/man/man1/modrender24.1.gz", "-> modrender48.1.gz"),
    ("share/man/man1/modrender48.1.gz", "file"),
]
# The first line of each manual page as man shows it, by the names it is reached under.
MAN_NAMES = {
    "modplayer48": "modplayer48, modplayer24 - play tracker modules of the MOD family",
    "modplayer24": "modplayer48, modplayer24 - play tracker modules of the MOD family",
    "modrender48": "modrender48, modrender24 - render tracker modules to sound files, or describe them",
    "modrender24": "modrender48, modrender24 - render tracker modules to sound files, or describe them",
}
DESKTOP_ENTRIES = {
    "Type": "Application",
    "Exec": "modplayer48",
    "Terminal": "false",
    "Categories": "AudioVideo;Audio;Player;",
}
# Libraries that dpkg-shlibdeps must have found in the programs.
REQUIRED_DEPENDENCIES = ["libasound2", "libc6", "libstdc++6", "libx11-6", "libxft2"]
ZIP_FILES = ["README.txt", "modplayer24.exe", "modplayer48.exe"]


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
            elif os.access(path, os.X_OK):
                found.append((relative, "program"))
            else:
                found.append((relative, "file"))
    return sorted(found)


def expect_listing(found, expected, what):
    check(found == sorted(expected), f"{what} holds:\n" + "\n".join(f"  {p}  {k}" for p, k in found)
          + "\nexpected:\n" + "\n".join(f"  {p}  {k}" for p, k in sorted(expected)))


def renders_alike(installed, built, module, work, env=None):
    """The installed renderer and the build tree's write the same file and print the same lines."""
    outputs = []
    for n, renderer in enumerate((installed, built)):
        wav = os.path.join(work, f"render{n}.wav")
        result = run([renderer, module, wav], env=env)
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


def check_desktop_entry(path):
    run(["desktop-file-validate", path])
    entries = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                entries[key] = value
    for key, value in DESKTOP_ENTRIES.items():
        check(entries.get(key) == value, f"{path}: {key}={entries.get(key)}, expected {value}")


def check_from_path(bin_folder, args, work):
    """The renderers run by name from PATH: --version, --info, and a render."""
    env = dict(os.environ, PATH=bin_folder + os.pathsep + "/usr/bin:/bin")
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
        missing = [line for line in run(["ldd", located]).stdout.decode().splitlines() if "not found" in line]
        check(not missing, f"{program} misses libraries: {missing}")


def check_tree(args, work):
    prefix = os.path.join(work, "prefix")
    run([args.cmake, "--install", args.build, "--prefix", prefix])
    found = listing(prefix)
    print("installed:\n" + "\n".join(f"  {path}  {kind}" for path, kind in found))
    expect_listing(found, INSTALLED, "the install")
    for suffix in ("48", "24"):
        renders_alike(os.path.join(prefix, "bin", "modrender" + suffix), getattr(args, "renderer" + suffix),
                      args.builtin, work)
    check_manual_pages(os.path.join(prefix, "share", "man", "man1"))
    check_desktop_entry(os.path.join(prefix, "share", "applications", "modplayer48.desktop"))
    with gzip.open(os.path.join(prefix, "share", "doc", "modplayer", "changelog.gz"), "rt") as f:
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


def check_deb(args, work):
    run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", work],
        cwd=args.build)
    debs = [name for name in os.listdir(work) if name.endswith(".deb")]
    check(len(debs) == 1, f"cpack made {debs}")
    deb = os.path.join(work, debs[0])
    architecture = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    check(debs[0] == f"modplayer_{args.version}_{architecture}.deb", f"the package is named {debs[0]}")
    print(run(["dpkg-deb", "-I", deb]).stdout.decode())

    fields = control_fields(deb)
    check(fields.get("Package") == "modplayer", f"Package: {fields.get('Package')}")
    check(fields.get("Version") == args.version, f"Version: {fields.get('Version')}")
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", fields.get("Maintainer", "")), f"Maintainer: {fields.get('Maintainer')}")
    description = fields.get("Description", "").split("\n")
    check(len(description) >= 3 and description[0] and all(line.startswith(" ") for line in description[1:]),
          "the description has no summary and long text:\n" + "\n".join(description))
    depends = [entry.split()[0] for entry in fields.get("Depends", "").split(", ") if entry]
    for library in REQUIRED_DEPENDENCIES:
        check(library in depends, f"Depends: {fields.get('Depends')} lacks {library}")

    contents = run(["dpkg-deb", "-c", deb]).stdout.decode()
    print(contents)
    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    expect_listing(listing(os.path.join(root, "usr")), INSTALLED, "the package's /usr")
    check(sorted(os.listdir(root)) == ["usr"], f"the package puts files in {sorted(os.listdir(root))}")

    lintian = run(["lintian", deb], expect=None)
    report = lintian.stdout.decode() + lintian.stderr.decode()
    print("lintian:\n" + report)
    errors = [line for line in report.splitlines() if line.startswith("E:")]
    check(lintian.returncode in (0, 1) and not errors, f"lintian reports errors:\n{report}")
    check_from_path(os.path.join(root, "usr", "bin"), args, work)
    if args.keep_root:
        # For the start-up test of the unpacked player.
        shutil.rmtree(args.keep_root, ignore_errors=True)
        shutil.copytree(root, args.keep_root, symlinks=True)


def check_zip(args, work):
    names = [name for name in os.listdir(args.build) if re.fullmatch(r"modplayer-.+-windows\.zip", name)]
    check(len(names) == 1, f"the Windows build holds the zips {names}")
    folder = names[0][:-len(".zip")]
    with zipfile.ZipFile(os.path.join(args.build, names[0])) as archive:
        files = sorted(info.filename for info in archive.infolist() if not info.is_dir())
        print(f"{names[0]}:\n" + "\n".join("  " + name for name in files))
        check(files == [f"{folder}/{name}" for name in ZIP_FILES], f"the zip holds {files}")
        for program in ("modplayer48.exe", "modplayer24.exe"):
            with open(os.path.join(args.build, "frontend", program), "rb") as f:
                check(archive.read(f"{folder}/{program}") == f.read(), f"the zip's {program} is not the build's")
        readme = archive.read(f"{folder}/README.txt").decode("ascii")
    check("\r\n" in readme and "\n" not in readme.replace("\r\n", ""), "the read-me's lines do not end in CRLF")
    for text in ("A S D F G H J K", "Left arrow", "right click", "ord=N", "numchannels=N", "interp="):
        check(text in readme, f"the read-me does not mention {text!r}")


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
    parser.add_argument("--keep-root", help="where to leave the unpacked package")
    args = parser.parse_args()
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
