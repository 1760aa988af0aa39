# SPDX-License-Identifier: MIT
"""libmodplayer through ctypes: where the shared library is looked for, its structures
as the header lays them out, and the prototypes of its functions."""

from __future__ import annotations

import ctypes
import _ctypes
import os
import platform
import sys
import sysconfig
import threading
from pathlib import Path

# The library's version that this package needs: 1.1 or a later 1.x.
NEEDED_VERSION = 0x010100
ENVIRONMENT_VARIABLE = "MODPLAYER_LIBRARY"

if sys.platform == "win32":
    FILE_NAME = "modplayer.dll"
elif sys.platform == "darwin":
    FILE_NAME = "libmodplayer.1.dylib"
else:
    FILE_NAME = "libmodplayer.so.1"

MAX_SAMPLES = 31


class SampleStruct(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 23),
        ("length", ctypes.c_uint32),
        ("finetune", ctypes.c_int),
        ("volume", ctypes.c_int),
        ("loop_start", ctypes.c_uint32),
        ("loop_length", ctypes.c_uint32),
    ]


class InfoStruct(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("rate", ctypes.c_int),
        ("title", ctypes.c_char * 21),
        ("signature", ctypes.c_char * 5),
        ("sample_count", ctypes.c_int),
        ("channel_count", ctypes.c_int),
        ("song_length", ctypes.c_int),
        ("pattern_count", ctypes.c_int),
        ("pass_frames", ctypes.c_int64),
        ("pass_limited", ctypes.c_int),
        ("samples", SampleStruct * MAX_SAMPLES),
        ("loop_order", ctypes.c_int),
        ("loop_row", ctypes.c_int),
        ("loop_frame", ctypes.c_int64),
        ("rules", ctypes.c_int),
        ("format", ctypes.c_char * 32),
    ]


class OptionsStruct(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("rate", ctypes.c_int),
        ("rules", ctypes.c_int),
        ("repeat_count", ctypes.c_int),
        ("stereo_separation", ctypes.c_int),
        ("gain_millibels", ctypes.c_int),
        ("mono", ctypes.c_int),
        ("interpolation", ctypes.c_int),
        ("mute_mask", ctypes.c_uint32),
    ]


class ChannelStateStruct(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("active", "sample", "period", "note", "volume", "pan", "level")]


class CellStruct(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("period", "sample", "effect", "param")]


_handle = ctypes.c_void_p
_int = ctypes.c_int
_size = ctypes.c_size_t
# name: (result, argument types)
PROTOTYPES = {
    "modplayer_version": (ctypes.c_uint, []),
    "modplayer_version_text": (ctypes.c_char_p, []),
    "modplayer_init_options": (None, [ctypes.POINTER(OptionsStruct)]),
    "modplayer_open_with": (_handle, [ctypes.c_char_p, _size, ctypes.POINTER(OptionsStruct), ctypes.POINTER(_int)]),
    "modplayer_check_with": (_int, [ctypes.c_char_p, _size, ctypes.POINTER(OptionsStruct), ctypes.c_char_p, _size]),
    "modplayer_close": (None, [_handle]),
    "modplayer_error_text": (ctypes.c_char_p, [_int]),
    "modplayer_render": (_size, [_handle, ctypes.c_void_p, _size]),
    "modplayer_render_float": (_size, [_handle, ctypes.c_void_p, _size]),
    "modplayer_set_repeat_count": (_int, [_handle, _int]),
    "modplayer_seek": (_int, [_handle, ctypes.c_int64]),
    "modplayer_seek_order": (_int, [_handle, _int, _int]),
    "modplayer_get_frame": (ctypes.c_int64, [_handle]),
    "modplayer_set_stereo_separation": (_int, [_handle, _int]),
    "modplayer_set_gain": (_int, [_handle, _int]),
    "modplayer_get_channel_states": (_int, [_handle, ctypes.POINTER(ChannelStateStruct), _int]),
    "modplayer_get_cell": (_int, [_handle, _int, _int, _int, ctypes.POINTER(CellStruct)]),
    "modplayer_get_order": (_int, [_handle, _int]),
    "modplayer_set_mute_mask": (_int, [_handle, ctypes.c_uint32]),
    "modplayer_set_interpolation": (_int, [_handle, _int]),
    "modplayer_get_position": (_int, [_handle, ctypes.POINTER(_int), ctypes.POINTER(_int)]),
    "modplayer_song_ended": (_int, [_handle]),
    "modplayer_info": (_int, [_handle, ctypes.POINTER(InfoStruct)]),
    "modplayer_sample_line": (_int, [_handle, _int, ctypes.c_char_p, _size]),
}


class LibraryNotFound(OSError):
    """No usable libmodplayer was found; the message lists every place tried and why
    each one failed."""


def _package_prefix(package_folder: Path) -> Path | None:
    """The prefix that the package is installed under: P for P/lib/python3.11/site-packages/
    modplayer, P/lib/python3/dist-packages/modplayer (Debian) or P/Lib/site-packages/
    modplayer (Windows); None for a package elsewhere, such as a source tree."""
    packages = package_folder.parent
    if packages.name not in ("site-packages", "dist-packages"):
        return None
    if sys.platform == "win32" and packages.parent.name.lower() == "lib":
        return packages.parent.parent
    if packages.parent.name.startswith("python") and packages.parent.parent.name in ("lib", "lib64"):
        return packages.parent.parent.parent
    return None


def _library_folders(prefix: Path) -> list[Path]:
    """The folders of a prefix that a library is installed into, the multiarch one first."""
    if sys.platform == "win32":
        return [prefix / "bin", prefix / "lib"]
    multiarch = sysconfig.get_config_var("MULTIARCH") or f"{platform.machine()}-linux-gnu"
    return [prefix / "lib" / multiarch, prefix / "lib64", prefix / "lib"]


def candidates(package_folder: Path) -> list[str]:
    """Where the library is looked for, in order, when no path is given: the package's
    own folder, the library folders of the prefix that the package is installed under
    (an install of both into one prefix, such as a virtual environment) and of the
    virtual environment that runs it (for a package installed there for development,
    which stays in its source tree), the system's search by the library's name (the
    loader's path and cache), and the system's library folders that its cache may not
    list yet (an install without ldconfig)."""
    places = [package_folder / FILE_NAME]
    prefixes = [_package_prefix(package_folder)]
    if sys.prefix != sys.base_prefix:
        prefixes.append(Path(sys.prefix))
    for prefix in prefixes:
        if prefix is not None:
            places += [folder / FILE_NAME for folder in _library_folders(prefix)]
    names = [str(place) for place in places]
    names.append(FILE_NAME)
    if sys.platform not in ("win32", "darwin"):
        for prefix in (Path("/usr/local"), Path("/usr")):
            names += [str(folder / FILE_NAME) for folder in _library_folders(prefix)]
    # Each place once, in its first position.
    return list(dict.fromkeys(names))


def _unload(library: ctypes.CDLL) -> None:
    # A file refused is unloaded: left loaded, its soname would stand for the library's
    # name in the system's search that follows.
    close = getattr(_ctypes, "FreeLibrary" if sys.platform == "win32" else "dlclose")
    close(library._handle)


def _load(name: str) -> ctypes.CDLL:
    """The library at `name` with its prototypes set; OSError when it cannot be loaded or
    is not libmodplayer 1.1 or a later 1.x."""
    library = ctypes.CDLL(name)
    try:
        _set_prototypes(library)
    except OSError:
        _unload(library)
        raise
    return library


def _set_prototypes(library: ctypes.CDLL) -> None:
    try:
        version = library.modplayer_version
    except AttributeError:
        raise OSError("not libmodplayer 1.1 or later (no modplayer_version)") from None
    version.restype = ctypes.c_uint
    version.argtypes = []
    found = version()
    if found >> 16 != NEEDED_VERSION >> 16 or found < NEEDED_VERSION:
        raise OSError(f"libmodplayer {found >> 16}.{found >> 8 & 0xFF}.{found & 0xFF}, not 1.1 or a later 1.x")
    for function, (result, arguments) in PROTOTYPES.items():
        try:
            entry = getattr(library, function)
        except AttributeError:
            raise OSError(f"lacks {function}") from None
        entry.restype = result
        entry.argtypes = arguments


_lock = threading.Lock()
_library: ctypes.CDLL | None = None
_library_name: str | None = None


def load(path: str | os.PathLike[str] | None = None) -> ctypes.CDLL:
    """The library that the package uses, loaded on the first call: from `path` when one
    is given, else from the file that the environment variable MODPLAYER_LIBRARY names,
    else from the first of candidates() that loads. A path given for a library that is
    already loaded from elsewhere is an error."""
    global _library, _library_name
    with _lock:
        chosen = os.fspath(path) if path is not None else None
        if _library is not None:
            if chosen is not None and os.path.realpath(chosen) != os.path.realpath(_library_name or ""):
                raise RuntimeError(f"libmodplayer is already loaded from {_library_name}")
            return _library
        if chosen is None:
            chosen = os.environ.get(ENVIRONMENT_VARIABLE) or None
            if chosen is not None:
                origin = f"{chosen} (from {ENVIRONMENT_VARIABLE})"
        else:
            origin = chosen
        if chosen is not None:
            try:
                _library = _load(chosen)
            except OSError as error:
                raise LibraryNotFound(f"libmodplayer could not be loaded from {origin}: {error}") from None
            _library_name = chosen
            return _library
        failures = []
        for name in candidates(Path(__file__).resolve().parent):
            # A file that is not there is not worth a line of the report.
            if os.path.isabs(name) and not os.path.exists(name):
                continue
            try:
                _library = _load(name)
            except OSError as error:
                failures.append(f"  {name}: {error}")
                continue
            _library_name = name
            return _library
        tried = "\n".join(failures) if failures else "  (no file found)"
        raise LibraryNotFound(
            f"libmodplayer 1.1 or later was not found. Install it (the Debian package libmodplayer1, or "
            f"cmake --install into the prefix of this Python package), or name its file in "
            f"{ENVIRONMENT_VARIABLE}. Tried:\n{tried}")


def loaded_name() -> str | None:
    """The path or name that the library was loaded by, or None before it is loaded."""
    return _library_name
