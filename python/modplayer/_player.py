# SPDX-License-Identifier: MIT
"""The player: a module opened from bytes or a file, its frames as NumPy arrays (or bytes
without NumPy), seeking, muting, and what the module holds."""

from __future__ import annotations

import builtins
import ctypes
import enum
import operator
import os
import threading
import weakref
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Iterator, Union

from . import _library

try:
    import numpy as _numpy
except ImportError:
    _numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import numpy

    Frames = Union[numpy.ndarray, bytes]

# The header's ranges, for programs that offer them to their users.
LOWEST_RATE = 8000
HIGHEST_RATE = 192000
LOWEST_SEPARATION = 0
HIGHEST_SEPARATION = 200
LOWEST_GAIN = -4800
HIGHEST_GAIN = 2400
# The first bytes of a file that decide whether it is a module.
CHECK_BYTES = 1084

# The widest values of the library's integer types; ctypes would cut wider ones silently.
_INT_RANGE = (-(2**31), 2**31 - 1)
_UINT32_RANGE = (0, 2**32 - 1)
_INT64_RANGE = (-(2**63), 2**63 - 1)
_SIZE_RANGE = (0, 2**63 - 1)
_OPTION_ERRORS = (-1, -2)  # ARGUMENT, RATE


class Rules(enum.IntEnum):
    """The rules that a module plays by."""

    PLAYER = 0  # the modplayer programs' own rules: their frames, bit for bit
    TRACKER = 1  # as the trackers that wrote the module play it


class ErrorCode(enum.IntEnum):
    """The library's error numbers."""

    ARGUMENT = -1
    RATE = -2
    MEMORY = -3
    TOO_LARGE = -4
    TOO_SHORT = -5
    NO_SONG = -6
    SONG_TOO_LONG = -7
    PATTERN = -8
    SAMPLE_VOLUME = -9
    SAMPLE_FINETUNE = -10
    SAMPLE_DATA = -11
    CUT_SHORT = -12


class Error(Exception):
    """An error that the library reports. `code` is its number (an ErrorCode where this
    package knows it), `text` the library's words for it ("song length is 0"); the
    message puts what it concerns (a file, an option) before the text."""

    def __init__(self, code: int, text: str, subject: str | None = None) -> None:
        super().__init__(f"{subject}: {text}" if subject else text)
        try:
            self.code: int = ErrorCode(code)
        except ValueError:
            self.code = code
        self.text = text
        self.subject = subject


def _error_text(code: int) -> str:
    text: bytes = _library.load().modplayer_error_text(code)
    return text.decode()


def _argument_error(subject: str) -> Error:
    return Error(ErrorCode.ARGUMENT, _error_text(ErrorCode.ARGUMENT), subject)


def _checked(status: int, subject: str) -> int:
    """status, or the Error that it stands for."""
    if status < 0:
        raise Error(status, _error_text(status), subject)
    return status


def _integer(value: object, name: str, bounds: tuple[int, int]) -> int:
    """value as an int for an argument of the library's type whose range is `bounds`."""
    number = operator.index(value)  # type: ignore[arg-type]
    if not bounds[0] <= number <= bounds[1]:
        raise _argument_error(f"{name} {number}")
    return number


def _text(raw: bytes) -> str:
    # Module texts are bytes of no declared encoding; Latin-1 keeps each byte as a character.
    return raw.decode("latin-1")


@dataclass(frozen=True)
class Sample:
    """A sample as the module's header describes it; lengths and loop points in bytes."""

    name: str
    length: int  # 0: no data
    finetune: int  # -8 to 7
    volume: int  # the default volume; 64 is full volume
    loop_start: int
    loop_length: int  # 2 or less: no loop


@dataclass(frozen=True)
class Info:
    """What the library tells about an opened module."""

    rate: int  # frames per second of the output
    title: str
    signature: str  # the four signature bytes of the 31-sample form, "" in the 15-sample form
    sample_count: int  # 31 or 15
    channel_count: int  # 4 to 16; 1 to 32 by the trackers' rules
    song_length: int  # order positions that the song plays
    pattern_count: int  # patterns that the song plays from
    pass_frames: int  # the frames of one pass of the song from its start
    pass_limited: bool  # the search for the pass's end gave up (at 30 minutes)
    samples: tuple[Sample, ...]  # samples[n - 1] is sample n
    # Where the song goes on after one pass: the row that starts again at pass_frames and
    # the frame where it first started; all -1 when pass_limited.
    loop_order: int
    loop_row: int
    loop_frame: int
    rules: Rules
    format: str  # the form recognised: "ProTracker M.K.", "Startrekker FLT8", "Soundtracker" (15 samples)...


@dataclass(frozen=True)
class ChannelState:
    """What a channel plays as the frames delivered so far reach it."""

    active: bool  # the song sounds on the channel (also when it is muted)
    sample: int  # the sample selected, from 1
    period: int  # the period sounding
    note: int  # semitones above the period 1712, 0 to 70; -1 when not active
    volume: int  # 0 to 64, as the mixer applies it
    pan: int  # 0 (right) to 15 (left)
    level: int  # 0 to 32767: the channel's peak in its last 960 frames; 0 when muted


@dataclass(frozen=True)
class Cell:
    """One cell of a pattern, as the module holds it."""

    period: int  # 0: no note
    sample: int  # 0: no sample number
    effect: int  # 0 to 15
    param: int  # 0 to 255


def _rules(value: object) -> object:
    """value, or the Rules that a word names: "player" or "tracker", as the converter's
    --rules takes them."""
    if not isinstance(value, str):
        return value
    try:
        return Rules[value.upper()]
    except KeyError:
        raise ValueError(f"rules {value!r}: not 'player' or 'tracker'") from None


def _options(rate: int, rules: int, repeat_count: int, stereo_separation: int, gain_millibels: int, mono: bool,
             interpolation: bool, mute_mask: int) -> _library.OptionsStruct:
    options = _library.OptionsStruct()
    _library.load().modplayer_init_options(ctypes.byref(options))
    options.rate = _integer(rate, "rate", _INT_RANGE)
    options.rules = _integer(_rules(rules), "rules", _INT_RANGE)
    options.repeat_count = _integer(repeat_count, "repeat_count", _INT_RANGE)
    options.stereo_separation = _integer(stereo_separation, "stereo_separation", _INT_RANGE)
    options.gain_millibels = _integer(gain_millibels, "gain_millibels", _INT_RANGE)
    options.mono = bool(mono)
    options.interpolation = bool(interpolation)
    options.mute_mask = _integer(mute_mask, "mute_mask", _UINT32_RANGE)
    _check_options(options)
    return options


def _check_options(options: _library.OptionsStruct) -> None:
    """Raises the Error for the first option that the library refuses, named with its value."""
    library = _library.load()
    # Without bytes the check looks at the options alone, and then finds the bytes too short.
    if library.modplayer_check_with(None, 0, ctypes.byref(options), None, 0) not in _OPTION_ERRORS:
        return
    for name, _ in options._fields_[1:]:
        alone = _library.OptionsStruct()
        library.modplayer_init_options(ctypes.byref(alone))
        setattr(alone, name, getattr(options, name))
        code = library.modplayer_check_with(None, 0, ctypes.byref(alone), None, 0)
        if code in _OPTION_ERRORS:
            raise Error(code, _error_text(code), f"{name} {getattr(options, name)}")
    raise _argument_error("options")


def _module_bytes(source: bytes | bytearray | memoryview | str | os.PathLike[str]) -> tuple[bytes, str]:
    """The module's bytes and what an error names it by: the file's path, or "module"."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), "module"
    # Only a path: open() would take a number for a file descriptor, and close it.
    if not isinstance(source, (str, os.PathLike)):
        raise TypeError(f"a module is bytes or a path, not {type(source).__name__}")
    with builtins.open(source, "rb") as file:
        return file.read(), os.fspath(source)


def _refusal(data: bytes, options: _library.OptionsStruct, code: int, subject: str) -> Error:
    """The Error for a module that did not open with `code`: the check's reason, which
    names the sample or the tag concerned, when the check finds the same."""
    text = ctypes.create_string_buffer(256)
    library = _library.load()
    if library.modplayer_check_with(data, len(data), ctypes.byref(options), text, len(text)) == code:
        return Error(code, text.value.decode(errors="replace"), subject)
    return Error(code, _error_text(code), subject)


def check(source: bytes | bytearray | memoryview | str | os.PathLike[str], *,
          rules: Rules | int | str = Rules.PLAYER) -> None:
    """Checks a module (bytes, or the path of a file) as Player opens it, without opening
    it: returns None, or raises the Error that opening it would, with the reason as the
    renderer prints it."""
    data, subject = _module_bytes(source)
    options = _options(48000, rules, -1, 100, 0, False, False, 0)
    code = _library.load().modplayer_check_with(data, len(data), ctypes.byref(options), None, 0)
    if code < 0:
        raise _refusal(data, options, code, subject)


def library_version() -> str:
    """The version of the libmodplayer that the package runs on, as "1.1.0"."""
    text: bytes = _library.load().modplayer_version_text()
    return text.decode()


def _close_handle(library: ctypes.CDLL, handle: int) -> None:
    library.modplayer_close(handle)


class Player:
    """A module and where its song stands, as one libmodplayer handle.

    Opened from bytes or from the path of a file, with the library's options: the output
    `rate` (8,000 to 192,000 frames/s), the `rules` it plays by (a Rules, or the word
    "player" or "tracker"), the `repeat_count` (-1
    plays on forever; 0 ends after one pass, n after n more passes from the loop point),
    the `stereo_separation` (0 to 200 %), the `gain_millibels` (-4,800 to +2,400, in
    1/100 dB), `mono` frames (the mean of both sides), linear `interpolation` and a
    `mute_mask` (bit n leaves channel n out). The defaults give the players' own frames.

    Frames come as NumPy arrays of shape (frames, 2), or (frames, 1) when mono, or as
    bytes of the same interleaved samples in the machine's order when NumPy is not
    installed. Use it as a context manager, or close() it. A Player may be used from
    several threads: their calls take turns.
    """

    def __init__(self, source: bytes | bytearray | memoryview | str | os.PathLike[str], *, rate: int = 48000,
                 rules: Rules | int | str = Rules.PLAYER, repeat_count: int = -1, stereo_separation: int = 100,
                 gain_millibels: int = 0, mono: bool = False, interpolation: bool = False,
                 mute_mask: int = 0) -> None:
        library = _library.load()
        options = _options(rate, rules, repeat_count, stereo_separation, gain_millibels, mono, interpolation,
                           mute_mask)
        data, subject = _module_bytes(source)
        error = ctypes.c_int(0)
        handle = library.modplayer_open_with(data, len(data), ctypes.byref(options), ctypes.byref(error))
        if not handle:
            raise _refusal(data, options, error.value, subject)
        self._library = library
        self._handle: int | None = handle
        self._close = weakref.finalize(self, _close_handle, library, handle)
        # The library lets one thread at a time use a handle.
        self._lock = threading.Lock()
        self._rate: int = options.rate
        self._rules = Rules(options.rules)
        self._channels = 1 if options.mono else 2
        self._repeat_count: int = options.repeat_count
        self._stereo_separation: int = options.stereo_separation
        self._gain_millibels: int = options.gain_millibels
        self._interpolation = bool(options.interpolation)
        self._mute_mask: int = options.mute_mask
        self._info: Info | None = None

    # The handle's life.

    def close(self) -> None:
        """Frees the handle; later calls but close() raise ValueError."""
        with self._lock:
            self._handle = None
            self._close()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> Player:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def _open_handle(self) -> int:
        if self._handle is None:
            raise ValueError("the player is closed")
        return self._handle

    def __repr__(self) -> str:
        if self._handle is None:
            return "<modplayer.Player, closed>"
        info = self.info
        return (f"<modplayer.Player {info.title!r}, {info.channel_count} channels, "
                f"{info.rate} frames/s{', mono' if self.mono else ''}>")

    # Frames.

    def render(self, frame_count: int) -> Frames:
        """The next `frame_count` frames as 16-bit samples, an int16 array of shape
        (frames, channels); fewer at the end that the repeat count sets, then none."""
        return self._render(frame_count, self._library.modplayer_render, ctypes.c_int16, "int16")

    def render_float(self, frame_count: int) -> Frames:
        """render() as float32 values: each 16-bit sample before the clip, divided by 32768,
        so that a loud passage goes beyond -1 to 1 instead of clipping."""
        return self._render(frame_count, self._library.modplayer_render_float, ctypes.c_float, "float32")

    def blocks(self, frames_per_block: int = 4096, *, floats: bool = False) -> Iterator[Frames]:
        """The frames from here on as blocks of `frames_per_block` frames (render(), or
        render_float() with `floats`), to the end that the repeat count sets: the last one
        may be shorter. With a repeat count of -1 the blocks never end."""
        frames_per_block = _integer(frames_per_block, "frames_per_block", (1, _SIZE_RANGE[1]))
        while True:
            block = self.render_float(frames_per_block) if floats else self.render(frames_per_block)
            frames = len(block) if _numpy is not None else len(block) // (self._channels * (4 if floats else 2))
            if frames:
                yield block
            if frames < frames_per_block:
                return

    def _render(self, frame_count: int, function: Callable[..., int], sample_type: type, dtype: str) -> Frames:
        count = _integer(frame_count, "frame_count", _SIZE_RANGE)
        with self._lock:
            handle = self._open_handle()
            if _numpy is not None:
                frames = _numpy.empty((count, self._channels), dtype=dtype)
                delivered = function(handle, frames.ctypes.data, count)
                return frames[:delivered]
            buffer = (sample_type * (count * self._channels))()
            delivered = function(handle, ctypes.addressof(buffer), count)
            return ctypes.string_at(buffer, delivered * self._channels * ctypes.sizeof(sample_type))

    # Where the song stands.

    def seek(self, frame: int) -> None:
        """Moves to `frame` of the stream (0 is the start), exactly: the frames from there
        on are those that a new Player of the same settings gives after `frame` frames.
        Past the end of a song that ends (a repeat count of 0 or more), to that end."""
        frame = _integer(frame, "frame", _INT64_RANGE)
        with self._lock:
            _checked(self._library.modplayer_seek(self._open_handle(), frame), f"frame {frame}")

    def seek_seconds(self, seconds: float) -> None:
        """seek() to the frame nearest to `seconds` from the start."""
        self.seek(round(seconds * self.rate))

    def seek_order(self, order: int, row: int = 0) -> None:
        """seek() to where `row` of order position `order` first starts in the song's first
        pass; an Error when it never starts there."""
        order = _integer(order, "order", _INT_RANGE)
        row = _integer(row, "row", _INT_RANGE)
        with self._lock:
            _checked(self._library.modplayer_seek_order(self._open_handle(), order, row), f"order {order}, row {row}")

    @property
    def frame(self) -> int:
        """The frames of the stream delivered so far, counted from the start."""
        with self._lock:
            return _checked(self._library.modplayer_get_frame(self._open_handle()), "frame")

    @property
    def seconds(self) -> float:
        """frame in seconds."""
        return self.frame / self.rate

    @property
    def position(self) -> tuple[int, int]:
        """The order position and row that the frames delivered so far have reached."""
        order, row = ctypes.c_int(), ctypes.c_int()
        with self._lock:
            _checked(self._library.modplayer_get_position(self._open_handle(), ctypes.byref(order), ctypes.byref(row)),
                     "position")
        return order.value, row.value

    @property
    def song_ended(self) -> bool:
        """True once the frames delivered have reached the end of one pass of the song."""
        with self._lock:
            return _checked(self._library.modplayer_song_ended(self._open_handle()), "song_ended") == 1

    # Settings that may change while it plays. The library has no getters for them: the
    # values are kept here as they were last set.

    def _set(self, function: Callable[..., int], value: int, name: str) -> None:
        with self._lock:
            _checked(function(self._open_handle(), value), f"{name} {value}")

    @property
    def repeat_count(self) -> int:
        """-1: the song plays on forever; 0: it ends after one pass; n: after n more passes
        from the loop point. Takes effect at once."""
        return self._repeat_count

    @repeat_count.setter
    def repeat_count(self, count: int) -> None:
        count = _integer(count, "repeat_count", _INT_RANGE)
        self._set(self._library.modplayer_set_repeat_count, count, "repeat_count")
        self._repeat_count = count

    @property
    def stereo_separation(self) -> int:
        """In percent, 0 to 200; 100 as the players. Heard from the next step of 960 frames
        that the song has not mixed, as every setting below."""
        return self._stereo_separation

    @stereo_separation.setter
    def stereo_separation(self, percent: int) -> None:
        percent = _integer(percent, "stereo_separation", _INT_RANGE)
        self._set(self._library.modplayer_set_stereo_separation, percent, "stereo_separation")
        self._stereo_separation = percent

    @property
    def gain_millibels(self) -> int:
        """The gain in 1/100 dB, -4,800 to +2,400."""
        return self._gain_millibels

    @gain_millibels.setter
    def gain_millibels(self, millibels: int) -> None:
        millibels = _integer(millibels, "gain_millibels", _INT_RANGE)
        self._set(self._library.modplayer_set_gain, millibels, "gain_millibels")
        self._gain_millibels = millibels

    @property
    def interpolation(self) -> bool:
        """Linear interpolation between sample points."""
        return self._interpolation

    @interpolation.setter
    def interpolation(self, on: bool) -> None:
        self._set(self._library.modplayer_set_interpolation, int(bool(on)), "interpolation")
        self._interpolation = bool(on)

    @property
    def mute_mask(self) -> int:
        """Bit n set leaves channel n out of the mix."""
        return self._mute_mask

    @mute_mask.setter
    def mute_mask(self, mask: int) -> None:
        mask = _integer(mask, "mute_mask", _UINT32_RANGE)
        self._set(self._library.modplayer_set_mute_mask, mask, "mute_mask")
        self._mute_mask = mask

    def mute(self, channel: int, muted: bool = True) -> None:
        """Leaves `channel` (from 0) out of the mix, or with `muted` False takes it back."""
        channel = _integer(channel, "channel", (0, self.info.channel_count - 1))
        bit = 1 << channel
        self.mute_mask = self._mute_mask | bit if muted else self._mute_mask & ~bit

    # What the module holds.

    @property
    def rate(self) -> int:
        """Frames per second."""
        return self._rate

    @property
    def rules(self) -> Rules:
        return self._rules

    @property
    def mono(self) -> bool:
        return self._channels == 1

    @property
    def info(self) -> Info:
        """What the module is; the first call plays the song silently to find its pass."""
        if self._info is None:
            raw = _library.InfoStruct()
            raw.size = ctypes.sizeof(raw)
            with self._lock:
                _checked(self._library.modplayer_info(self._open_handle(), ctypes.byref(raw)), "info")
            samples = tuple(
                Sample(_text(s.name), s.length, s.finetune, s.volume, s.loop_start, s.loop_length)
                for s in raw.samples[:raw.sample_count])
            self._info = Info(raw.rate, _text(raw.title), _text(raw.signature), raw.sample_count, raw.channel_count,
                              raw.song_length, raw.pattern_count, raw.pass_frames, bool(raw.pass_limited), samples,
                              raw.loop_order, raw.loop_row, raw.loop_frame, Rules(raw.rules), _text(raw.format))
        return self._info

    def sample_line(self, number: int) -> str:
        """The line that the players print for sample `number` (from 1) when they load the
        module."""
        number = _integer(number, "sample", _INT_RANGE)
        with self._lock:
            handle = self._open_handle()
            length = _checked(self._library.modplayer_sample_line(handle, number, None, 0), f"sample {number}")
            text = ctypes.create_string_buffer(length + 1)
            self._library.modplayer_sample_line(handle, number, text, len(text))
        return _text(text.value)

    @property
    def orders(self) -> tuple[int, ...]:
        """The pattern of each order position that the song plays."""
        song_length = self.info.song_length
        with self._lock:
            handle = self._open_handle()
            return tuple(_checked(self._library.modplayer_get_order(handle, position), f"order {position}")
                         for position in range(song_length))

    def cell(self, pattern: int, row: int, channel: int) -> Cell:
        """The cell of `row` (0 to 63) and `channel` of `pattern` (0 to info.pattern_count - 1)."""
        pattern = _integer(pattern, "pattern", _INT_RANGE)
        row = _integer(row, "row", _INT_RANGE)
        channel = _integer(channel, "channel", _INT_RANGE)
        raw = _library.CellStruct()
        with self._lock:
            _checked(self._library.modplayer_get_cell(self._open_handle(), pattern, row, channel, ctypes.byref(raw)),
                     f"pattern {pattern}, row {row}, channel {channel}")
        return Cell(raw.period, raw.sample, raw.effect, raw.param)

    def pattern(self, pattern: int) -> tuple[tuple[Cell, ...], ...]:
        """The 64 rows of `pattern`, each the cells of its channels."""
        channels = self.info.channel_count
        return tuple(tuple(self.cell(pattern, row, channel) for channel in range(channels)) for row in range(64))

    def channel_states(self) -> list[ChannelState]:
        """Each channel as the frames delivered so far reach it. The first call starts
        measuring the levels, which makes later renders a few percent dearer."""
        with self._lock:
            handle = self._open_handle()
            count = _checked(self._library.modplayer_get_channel_states(handle, None, 0), "channel_states")
            states = (_library.ChannelStateStruct * count)()
            self._library.modplayer_get_channel_states(handle, states, count)
        return [ChannelState(bool(s.active), s.sample, s.period, s.note, s.volume, s.pan, s.level) for s in states]


# modplayer.open("song.mod", ...) reads as the built-in open does.
open = Player
