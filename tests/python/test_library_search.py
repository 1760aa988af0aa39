# SPDX-License-Identifier: MIT
"""Where the package finds libmodplayer: a path given, the environment variable, the
package's own folder, the library folders of the prefix that the package is installed
under, the system's search; files that are no libmodplayer passed over and reported.
Each case copies the package and the library into a layout of its own and imports the
package in a Python of its own."""

import json
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import modplayer

PACKAGE = os.path.dirname(modplayer.__file__)
LIBRARY = os.environ["MODPLAYER_LIBRARY"]
FILE_NAME = "libmodplayer.so.1"
MULTIARCH = sysconfig.get_config_var("MULTIARCH")
# A shared library that is not libmodplayer: zlib, which every Debian system has.
ZLIB = next(path for path in (f"/lib/{MULTIARCH}/libz.so.1", f"/usr/lib/{MULTIARCH}/libz.so.1")
            if os.path.exists(path))


def clean_environment():
    return {name: value for name, value in os.environ.items()
            if name not in ("MODPLAYER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}


def system_has_library():
    """Whether the system's own search finds a libmodplayer (an installed package), asked
    of a process that has not loaded one."""
    program = f"import ctypes; ctypes.CDLL({FILE_NAME!r})"
    return subprocess.run([sys.executable, "-I", "-c", program], env=clean_environment(),
                          capture_output=True, timeout=60).returncode == 0


def lay_out(root, packages, files):
    """The package copied into root/packages, and files: {path under root: file to copy
    or None for a file of text}. Returns the folder to import the package from."""
    site = root / packages
    shutil.copytree(PACKAGE, site / "modplayer", ignore=shutil.ignore_patterns("__pycache__"))
    for path, source in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        if source is None:
            (root / path).write_text("not a library\n")
        else:
            shutil.copy(source, root / path)
    return site


def load(site, environment=None, calls=(None,)):
    """The package imported from `site` in a new Python, with only `environment` set of
    the variables that steer the search; load_library() called with each of `calls`.
    Returns what it loaded and which libmodplayer files the process maps, or the error."""
    program = f"""
import json, sys
sys.path.insert(0, {str(site)!r})
import modplayer
result = {{"package": modplayer.__file__}}
try:
    for path in {list(calls)!r}:
        result["loaded"] = modplayer.load_library(path)
    result["version"] = modplayer.library_version()
    with open("/proc/self/maps") as maps:
        result["mapped"] = sorted({{line.split()[-1] for line in maps if "libmodplayer" in line}})
except Exception as error:
    result["error"] = f"{{type(error).__name__}}: {{error}}"
print(json.dumps(result))
"""
    env = clean_environment()
    env.update(environment or {})
    result = subprocess.run([sys.executable, "-I", "-B", "-c", program], env=env, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    found = json.loads(result.stdout)
    assert found["package"] == str(site / "modplayer" / "__init__.py")
    return found


def loaded_from(found, path):
    assert "error" not in found, found["error"]
    assert found["loaded"] == str(path)
    assert found["mapped"] == [str(path)]
    assert found["version"] == modplayer.library_version()


def test_the_packages_own_folder(tmp_path):
    site = lay_out(tmp_path, "site", {f"site/modplayer/{FILE_NAME}": LIBRARY})
    loaded_from(load(site), site / "modplayer" / FILE_NAME)


@pytest.mark.parametrize("packages, libraries", [
    ("lib/python3.11/site-packages", f"lib/{MULTIARCH}"),  # a virtual environment, cmake --install into it
    ("lib/python3/dist-packages", f"lib/{MULTIARCH}"),  # Debian's folders under a prefix
    ("lib/python3.11/site-packages", "lib"),
    ("lib64/python3.11/site-packages", "lib64"),
])
def test_the_prefix_that_the_package_is_installed_under(packages, libraries, tmp_path):
    prefix = tmp_path / "prefix"
    site = lay_out(prefix, packages, {f"{libraries}/{FILE_NAME}": LIBRARY})
    loaded_from(load(site), prefix / libraries / FILE_NAME)


def test_files_that_are_no_libmodplayer_are_passed_over_and_reported(tmp_path):
    prefix = tmp_path / "prefix"
    beside = f"lib/python3/dist-packages/modplayer/{FILE_NAME}"
    site = lay_out(prefix, "lib/python3/dist-packages",
                   {beside: ZLIB, f"lib/{MULTIARCH}/{FILE_NAME}": None, f"lib/{FILE_NAME}": LIBRARY})
    loaded_from(load(site), prefix / "lib" / FILE_NAME)

    os.remove(prefix / "lib" / FILE_NAME)
    found = load(site)
    if system_has_library():
        # The system's search comes after the prefix's folders.
        assert found.get("loaded") == FILE_NAME, found
        return
    error = found["error"]
    assert error.startswith("LibraryNotFound: libmodplayer 1.1 or later was not found"), error
    assert f"{prefix / beside}: not libmodplayer 1.1 or later (no modplayer_version)" in error
    assert f"{prefix / 'lib' / MULTIARCH / FILE_NAME}: " in error
    assert "MODPLAYER_LIBRARY" in error


def test_a_path_given_or_the_variable_comes_first(tmp_path):
    site = lay_out(tmp_path, "site", {f"site/modplayer/{FILE_NAME}": LIBRARY, f"named/{FILE_NAME}": LIBRARY,
                                      f"given/{FILE_NAME}": LIBRARY})
    named, given = tmp_path / "named" / FILE_NAME, tmp_path / "given" / FILE_NAME
    loaded_from(load(site, {"MODPLAYER_LIBRARY": str(named)}), named)
    loaded_from(load(site, {"MODPLAYER_LIBRARY": str(named)}, calls=[str(given)]), given)
    # Once loaded, the same library again is fine, another is an error.
    loaded_from(load(site, calls=[str(given), None, str(given)]), given)
    found = load(site, calls=[None, str(given)])
    assert found["error"] == f"RuntimeError: libmodplayer is already loaded from {site / 'modplayer' / FILE_NAME}"


def test_a_named_file_that_does_not_load_is_an_error_not_a_fallback(tmp_path):
    # The library beside the package would load, but the user named another file.
    site = lay_out(tmp_path, "site", {f"site/modplayer/{FILE_NAME}": LIBRARY, "zlib.so": ZLIB})
    found = load(site, {"MODPLAYER_LIBRARY": str(tmp_path / "zlib.so")})
    assert found["error"] == (f"LibraryNotFound: libmodplayer could not be loaded from {tmp_path / 'zlib.so'} "
                              f"(from MODPLAYER_LIBRARY): not libmodplayer 1.1 or later (no modplayer_version)")
    found = load(site, calls=[str(tmp_path / "missing.so")])
    assert found["error"].startswith(f"LibraryNotFound: libmodplayer could not be loaded from {tmp_path}/missing.so:")


def test_the_systems_search(tmp_path):
    # A package outside any prefix, the library where the loader's path leads.
    site = lay_out(tmp_path, "source", {f"libraries/{FILE_NAME}": LIBRARY})
    found = load(site, {"LD_LIBRARY_PATH": str(tmp_path / "libraries")})
    assert "error" not in found, found["error"]
    assert found["loaded"] == FILE_NAME
    assert found["mapped"] == [str(tmp_path / "libraries" / FILE_NAME)]
