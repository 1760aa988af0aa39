# SPDX-License-Identifier: MIT
"""Tracker modules of the MOD family played by libmodplayer: 16-bit or float frames at
any rate from 8,000 to 192,000 frames/s, the same on every machine, as NumPy arrays.

    import modplayer

    with modplayer.open("song.mod", rate=44100, repeat_count=0) as player:
        print(player.info.title, player.info.pass_frames / player.rate, "s")
        for block in player.blocks(4096):   # int16 arrays of shape (frames, 2)
            ...

The shared library libmodplayer.so.1 (1.1 or later) is looked for, in order: in the
file that load_library() or the environment variable MODPLAYER_LIBRARY names; beside
this package; in the library folders (lib/x86_64-linux-gnu, lib64, lib) of the prefix
that the package is installed under, and of the virtual environment that runs it; by
the system's search (the loader's path and cache); in /usr/local and /usr.
"""

from __future__ import annotations

import os

from ._library import LibraryNotFound
from ._library import load as _load
from ._library import loaded_name as _loaded_name
from ._player import (CHECK_BYTES, HIGHEST_GAIN, HIGHEST_RATE, HIGHEST_SEPARATION, LOWEST_GAIN, LOWEST_RATE,
                      LOWEST_SEPARATION, Cell, ChannelState, Error, ErrorCode, Info, Player, Rules, Sample, check,
                      library_version, open)

__version__ = "1.1.0"

__all__ = [
    "CHECK_BYTES", "HIGHEST_GAIN", "HIGHEST_RATE", "HIGHEST_SEPARATION", "LOWEST_GAIN", "LOWEST_RATE",
    "LOWEST_SEPARATION", "Cell", "ChannelState", "Error", "ErrorCode", "Info", "LibraryNotFound", "Player", "Rules",
    "Sample", "check", "library_path", "library_version", "load_library", "open",
]


def load_library(path: str | os.PathLike[str] | None = None) -> str | None:
    """Loads libmodplayer now, from `path` when one is given (else as the package finds
    it), and returns the path or name that it was loaded by. Raises LibraryNotFound."""
    _load(path)
    return _loaded_name()


def library_path() -> str | None:
    """The path or name that libmodplayer was loaded by, or None before its first use."""
    return _loaded_name()
