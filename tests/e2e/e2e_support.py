# SPDX-License-Identifier: MIT
"""Shared driver of the end-to-end tests: one player program on its own virtual
display, its console on a pseudo terminal, its sound captured through an ALSA
configuration that writes the raw frames to a file, and the offline renderer for
the frames it should have played.

The sound goes to a small ALSA device of the tests' own (tests/support/capture_pcm_plugin.cpp):
it plays at a steady pace, a few times faster than real time, and saves each frame
as it plays it. The null device would not do: it takes everything at once, so the
buffers queued ahead of the one being refilled would play out at once too. The
tests compare frames by content, never by when they arrived.
"""

import argparse
import codecs
import ctypes
import ctypes.util
import fcntl
import os
import pty
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

import make_test_module

# Written by the build from the program's own definitions; the tests run with its folder
# on their PYTHONPATH.
from program_constants import (BUFFER_FRAMES, CAPTION, CHANNELS_LINE_Y, FRAME_BYTES, HELP_LINES, INDICATOR_Y,
                               LOAD_FAILURE_CAPTION, MIX_CALL_FRAMES, POSITION_LINE_Y, STATUS_X)

SAMPLE_LINE = re.compile(r"^sample\[[ 0-9a-f]{2}\] = .*\tlen=[0-9a-f]+$")
# How much faster than real time the test device plays.
CAPTURE_SPEED = 2
SANITIZER_REPORT = re.compile(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:|ThreadSanitizer:")


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def parse_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--player", required=True, help="modplayer48 or modplayer24")
    parser.add_argument("--renderer", required=True, help="the modrender of the same rate")
    parser.add_argument("--rate", type=int, required=True)
    parser.add_argument("--builtin", required=True, help="the module file compiled into the player")
    parser.add_argument("--work", required=True, help="folder for captures, screenshots and logs")
    parser.add_argument("--box-probe", help="shows a message box of a given text through the same layer")
    parser.add_argument("--capture-device", required=True, help="the ALSA plugin that saves what it plays")
    parser.add_argument("--status-probe", help="draws lines of text through the same layer")
    parser.add_argument("--song-position", help="prints the song position after some frames, at the same rate")
    args = parser.parse_args()
    for name in ("player", "renderer", "builtin", "work", "box_probe", "capture_device", "status_probe",
                 "song_position"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def run_test(description, body):
    """Runs body(args) and turns its outcome into the exit code; 77 means skipped."""
    args = parse_arguments(description)
    os.makedirs(args.work, exist_ok=True)
    try:
        body(args)
    except TestFailure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
    print("PASS")


def seconds_to_bytes(rate, seconds):
    return int(rate * seconds) * FRAME_BYTES


# --- the offline renderer -------------------------------------------------------------


class Renderer:
    """Renders modules with modrender and keeps the frames and console lines."""

    def __init__(self, path, work):
        self.path = path
        self.work = work
        self.cache = {}

    def render(self, module, frames, *options):
        key = (module, frames, options)
        if key not in self.cache:
            raw = os.path.join(self.work, f"render-{len(self.cache)}.raw")
            result = subprocess.run([self.path, "--verbose", "--frames", str(frames), *options, module, raw],
                                    capture_output=True, text=True, timeout=120)
            check(result.returncode == 0, f"modrender failed on {module}: {result.stderr.strip()}")
            with open(raw, "rb") as f:
                data = f.read()
            os.remove(raw)
            self.cache[key] = (data, result.stdout.splitlines())
        return self.cache[key]

    def frames(self, module, frames, *options):
        return self.render(module, frames, *options)[0]

    def sample_lines(self, module):
        return [line for line in self.render(module, MIX_CALL_FRAMES)[1] if SAMPLE_LINE.match(line)]


# --- comparing frames -----------------------------------------------------------------


def first_difference(a, b):
    """Byte offset of the first difference of a and b over their common length, or None."""
    length = min(len(a), len(b))
    low, step = 0, 1 << 16
    while low < length:
        high = min(low + step, length)
        if a[low:high] != b[low:high]:
            for i in range(low, high):
                if a[i] != b[i]:
                    return i
        low = high
    return None


def describe_offset(offset, rate):
    frame = offset // FRAME_BYTES
    return f"frame {frame} ({frame / rate:.3f} s, buffer {frame // BUFFER_FRAMES})"


def expect_same(captured, expected, rate, what):
    check(len(expected) >= len(captured), f"{what}: the render is shorter than the capture")
    difference = first_difference(captured, expected)
    check(difference is None, f"{what}: the capture differs from the render at {describe_offset(difference or 0, rate)}")


def find_switch(captured, before, after, granularity, rate, what, after_offset=0, after_from_start=False):
    """Checks that the capture is `before` up to one boundary (a multiple of
    `granularity` frames) and `after` from there on: from the same frame on, read
    `after_offset` bytes further on, or from its own start. Returns the boundary's
    byte offset."""
    difference = first_difference(captured, before)
    check(difference is not None, f"{what}: the capture never leaves the first render")
    unit = granularity * FRAME_BYTES
    boundary = difference // unit * unit
    check(boundary > 0, f"{what}: the capture differs from the first render right from the start")
    tail = captured[boundary:]
    start = 0 if after_from_start else boundary + after_offset
    expected = after[start:start + len(tail)]
    check(len(expected) == len(tail), f"{what}: the render after the switch is too short")
    mismatch = first_difference(tail, expected)
    check(mismatch is None, f"{what}: after the switch at {describe_offset(boundary, rate)} the capture differs "
          f"from the second render at {describe_offset(boundary + (mismatch or 0), rate)}")
    return boundary


# --- X11 helpers ----------------------------------------------------------------------


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    """Asks the window to close the way a window manager does: a WM_DELETE_WINDOW
    client message of the WM_PROTOCOLS protocol."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    check(display, f"cannot open display {display_name}")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def wait_window_manager(display_name, manager, timeout):
    """Waits until the window manager `manager` (its process) takes new windows on the display:
    a window of the test's own gets the WM_STATE that a manager puts on the windows it has
    taken. A manager that is still starting may drop a map request (openbox does, and the
    window is never mapped), so the window is mapped again at each look until then."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    check(display, f"cannot open display {display_name}")
    try:
        window = xlib.XCreateSimpleWindow(display, xlib.XDefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0)
        wm_state = xlib.XInternAtom(display, b"WM_STATE", 0)
        deadline = time.monotonic() + timeout
        while True:
            xlib.XMapWindow(display, window)
            xlib.XSync(display, 0)
            kind, size, count, left, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                             ctypes.c_void_p())
            xlib.XGetWindowProperty(display, window, wm_state, 0, 2, 0, 0, ctypes.byref(kind), ctypes.byref(size),
                                    ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
            if data:
                xlib.XFree(data)
            if kind.value != 0:
                break
            check(manager.poll() is None, f"the window manager ended with {manager.returncode} at its start")
            check(time.monotonic() < deadline, f"the window manager took no window within {timeout} s")
            time.sleep(0.02)
        xlib.XDestroyWindow(display, window)
        xlib.XSync(display, 0)
    finally:
        xlib.XCloseDisplay(display)


def gray_pixels(png, x, y, width, height):
    """The 8-bit gray values of a rectangle of a screenshot, row by row."""
    result = subprocess.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace", "gray",
                             "-depth", "8", "gray:-"], capture_output=True, timeout=30)
    check(result.returncode == 0, f"convert failed: {result.stderr.decode(errors='replace')}")
    return [result.stdout[row * width:(row + 1) * width] for row in range(height)]


def dark_pixel_count(rows, threshold=128):
    return sum(1 for row in rows for value in row if value < threshold)


# The height of a status line in the screenshots, and where the window is white again below them.
STATUS_LINE_HEIGHT = 18
BELOW_STATUS_Y = 200


def check_status_lines(player, indicator_pixels, line_pixels):
    """The status and help lines are drawn in the running window, whose X window is its
    client area: each line has at least `line_pixels` dark pixels (the buffer indicator, one
    small character, `indicator_pixels`), and the window is white below them."""
    shot = player.screenshot("running-window.png")
    x, y, width, _ = player.geometry(player.window)
    rows = [(INDICATOR_Y, "buffer indicator", indicator_pixels), (POSITION_LINE_Y, "position", line_pixels),
            (CHANNELS_LINE_Y, "channels and interpolation", line_pixels)]
    rows += [(line_y, f"help line {number}", line_pixels) for number, (line_y, _) in enumerate(HELP_LINES, 1)]
    for row, what, least in rows:
        pixels = gray_pixels(shot, x + STATUS_X, y + row, width - 2 * STATUS_X, STATUS_LINE_HEIGHT)
        check(dark_pixel_count(pixels) >= least, f"the {what} (client row {row}) is not drawn; see {shot}")
    below = gray_pixels(shot, x + STATUS_X, y + BELOW_STATUS_Y, width - 2 * STATUS_X, 40)
    check(dark_pixel_count(below) == 0, f"dark pixels below the help lines; see {shot}")


# --- one running player ---------------------------------------------------------------

ALSA_CAPTURE_CONFIG = """pcm_type.paced_capture {{
    lib "{plugin}"
}}
pcm.!default {{
    type paced_capture
    file "{capture}"
    speed {speed}
    {options}
}}
"""

# A default device that cannot be opened: a sound card that does not exist.
ALSA_MISSING_DEVICE_CONFIG = """pcm.!default {
    type hw
    card 99
    device 0
}
"""

DIALOG_STUB = """#!/bin/sh
# Stands in for the file dialog: prints the path the test chose, or fails when
# there is none, as a cancelled dialog does. It says it is open by writing its
# process id, and stays open while the test holds it. It warns on its standard
# error, as the desktop's choosers do.
echo "Gtk-Message: GtkDialog mapped without a transient parent. This is discouraged." >&2
echo $$ > "{opened}"
while [ -e "{hold}" ]; do sleep 0.02; done
answer=$(cat "{answer}" 2>/dev/null)
[ -n "$answer" ] || exit 1
printf '%s\\n' "$answer"
"""


class Player:
    """A player program on its own virtual display. Use as a context manager.
    `chooser`: the stand-in for the file dialog is on PATH (no chooser at all when
    False); `stdin`: "null" or "closed"; `console`: standard output on a pseudo
    terminal ("pty") or on a pipe that the test reads from console_pipe ("pipe");
    `closed`: standard descriptors (0, 1, 2) the program starts without; `console_room`:
    the pipe holds one page, of which only this many bytes are free at the start;
    `arguments`: the program's command line after its name."""

    def __init__(self, args, name, device="capture", device_options="", speed=CAPTURE_SPEED, chooser=True,
                 stdin="null", console="pty", closed=(), console_room=None, arguments=()):
        """`device_options`: more fields of the capture device (the one rate or format it
        takes, an outage); `speed`: how much faster than real time it plays."""
        self.args = args
        self.name = name
        self.device_options = device_options
        self.speed = speed
        self.work = os.path.join(args.work, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.capture = os.path.join(self.work, "capture.raw")
        self.answer = os.path.join(self.work, "dialog-answer")
        self.dialog_opened = os.path.join(self.work, "dialog-opened")
        self.dialog_hold = os.path.join(self.work, "dialog-hold")
        self.closed = set(closed) | ({0} if stdin == "closed" else set())
        self.device = device
        self.chooser = chooser
        self.stdin = stdin
        self.console_mode = console
        self.console_room = console_room
        self.arguments = list(arguments)
        self.console_pipe = None
        self.console = []  # (arrival time, text)
        self.console_lock = threading.Lock()
        # Set once the console's reader has read everything: no one writes to it any more.
        self.console_closed = threading.Event()
        self.xvfb = None
        self.process = None
        self.display = None
        self.window = None
        self.exit_code = None

    # start and stop

    def __enter__(self):
        try:
            self.start_display()
            self.start_player()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.stop()
        return False

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten",
                                      "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def environment(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        config = os.path.join(self.work, "asound.conf")
        with open(config, "w") as f:
            if self.device == "capture":
                f.write(ALSA_CAPTURE_CONFIG.format(plugin=self.args.capture_device, capture=self.capture,
                                                   speed=self.speed, options=self.device_options))
            else:
                f.write(ALSA_MISSING_DEVICE_CONFIG)
        env["ALSA_CONFIG_PATH"] = config
        stubs = os.path.join(self.work, "bin")
        os.makedirs(stubs, exist_ok=True)
        folders = env.get("PATH", "").split(os.pathsep)
        if self.chooser:
            zenity = os.path.join(stubs, "zenity")
            with open(zenity, "w") as f:
                f.write(DIALOG_STUB.format(answer=self.answer, opened=self.dialog_opened, hold=self.dialog_hold))
            os.chmod(zenity, 0o755)
        else:
            folders = [folder for folder in folders
                       if not any(os.path.exists(os.path.join(folder, name)) for name in ("zenity", "kdialog"))]
        env["PATH"] = os.pathsep.join([stubs, *folders])
        # Pango has fontconfig read its configuration and match fonts on threads of Pango's
        # own, and hands the results over through GLib's locks, which ThreadSanitizer does
        # not see: it would take the player's reads of them for races.
        #
        # The stream queues a buffer again before it refills it, and the two buffers ahead of
        # it are its time to do so; a device reads a queued buffer when it comes to it, as a
        # sound card's transfer does. When a refill misses that time (a sanitizer's slow mix on
        # a busy machine, with the test device playing twice as fast as real time), the device
        # reads the buffer while it is refilled: an underrun, heard as such, that no lock of the
        # player's is meant to order. The test device's copy of the frames is left out of the
        # races for that reason alone.
        races = os.path.join(self.work, "tsan.supp")
        with open(races, "w") as f:
            f.write("race:libfontconfig.so\nrace:capture_transfer\n")
        env["TSAN_OPTIONS"] = ":".join(filter(None, [env.get("TSAN_OPTIONS", "second_deadlock_stack=1"),
                                                     f"suppressions={races}", "print_suppressions=0"]))
        # Fontconfig keeps its caches for the life of the process; LeakSanitizer would
        # count them against the player.
        suppressions = os.path.join(self.work, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libfontconfig.so\n")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), f"suppressions={suppressions}",
                                                     "print_suppressions=0"]))
        env["HOME"] = self.work
        return env

    def start_player(self):
        if self.console_mode == "pipe":
            self.console_pipe, output = os.pipe()
            if self.console_room is not None:
                size = fcntl.fcntl(output, fcntl.F_SETPIPE_SZ, 1)  # rounded up to one page
                os.write(output, b"\0" * (size - self.console_room))
        else:
            master, output = pty.openpty()
            tty.setraw(output)  # the lines arrive exactly as printed
        command = [self.args.player, *self.arguments]
        if self.closed:
            closing = " ".join(f"{descriptor}>&-" for descriptor in sorted(self.closed))
            command = ["/bin/sh", "-c", f'exec "$0" "$@" {closing}', self.args.player, *self.arguments]
        self.stderr_path = os.path.join(self.work, "stderr.log")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=open(self.stderr_path, "w"), env=self.environment(), cwd=self.work,
                                        start_new_session=True)
        os.close(output)
        self.started = time.monotonic()
        if self.console_mode != "pipe":
            threading.Thread(target=self.read_console, args=(master,), daemon=True).start()

    def read_console(self, master):
        # A letter of several bytes may come in two reads.
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            with self.console_lock:
                self.console.append((time.monotonic(), decoder.decode(chunk)))
        os.close(master)
        self.console_closed.set()

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # the console

    def console_text(self, until=None):
        with self.console_lock:
            return "".join(text for arrival, text in self.console if until is None or arrival <= until)

    def console_lines(self, until=None):
        return self.console_text(until).splitlines()

    def console_arrival(self, text, since=0.0):
        """When the first piece of console output since `since` that holds `text` came, or None."""
        with self.console_lock:
            return next((arrival for arrival, piece in self.console if arrival >= since and text in piece), None)

    def wait_console(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.console_lines()):
                return
            self.check_running()
            time.sleep(0.02)
        raise TestFailure(f"{what}; the console shows:\n" + self.console_text())

    def wait_console_lines(self, expected, timeout=30, what="the console did not show the lines expected"):
        """Waits for as many console lines as `expected` has, which must then be those."""
        self.wait_console(lambda lines: len(lines) >= len(expected), timeout, what)
        check(self.console_lines() == expected, "the console shows:\n" + "\n".join(self.console_lines())
              + "\nexpected:\n" + "\n".join(expected))

    def wait_console_closed(self, timeout):
        """Waits until the console's reader has read all that the ended program wrote: the
        program may end before the reader has taken its last lines."""
        check(self.console_closed.wait(timeout), f"the console was still open {timeout} s after the program ended")

    def stderr_text(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def check_running(self):
        if self.process.poll() is not None:
            raise TestFailure(f"the player ended with exit code {self.process.returncode}; stderr:\n"
                              + self.stderr_text())

    def check_no_sanitizer_report(self):
        text = self.stderr_text()
        check(not SANITIZER_REPORT.search(text), "a sanitizer reported a problem:\n" + text)

    # windows

    def x(self, *command, timeout=10):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)

    def find_windows(self, name):
        """The windows of this title. xdotool gives up its walk of the window tree with an X
        error when a window vanishes under it (a message box of another client closing), and
        then answers only part of the tree: such a walk is made anew, over the changed tree."""
        for _ in range(100):
            result = self.x("xdotool", "search", "--name", "^" + re.escape(name) + "$")
            if "X Error" not in result.stderr:
                return [int(line) for line in result.stdout.split()]
        raise TestFailure(f"xdotool could not walk the window tree: {result.stderr}")

    def viewable(self, window):
        return "Map State: IsViewable" in self.x("xwininfo", "-id", str(window)).stdout

    def wait_window(self, name, timeout=20, exclude=()):
        """Waits until a window with this title is mapped; returns its id and when it
        was first seen mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.find_windows(name):
                if window not in exclude and self.viewable(window):
                    return window, time.monotonic()
            self.check_running()
            time.sleep(0.01)
        raise TestFailure(f"no window \"{name}\" was mapped within {timeout} s")

    def wait_main_window(self, timeout=20):
        self.window, mapped = self.wait_window(CAPTION, timeout)
        return mapped

    def geometry(self, window):
        info = self.x("xwininfo", "-id", str(window)).stdout
        values = {key: int(value) for key, value in
                  re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", info, re.M)}
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def property(self, window, name):
        return self.x("xprop", "-id", str(window), name).stdout.strip()

    def point_at(self, window, dy=0):
        x, y, width, height = self.geometry(window)
        self.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2 + dy))
        time.sleep(0.05)

    def key(self, key_name):
        """Types a key as the keyboard does (XTEST), into the focused main window."""
        self.x("xdotool", "windowfocus", str(self.window))
        self.point_at(self.window, 40)
        result = self.x("xdotool", "key", key_name)
        check(result.returncode == 0, f"xdotool key {key_name} failed: {result.stderr}")

    def click(self, button):
        self.point_at(self.window, 40)
        result = self.x("xdotool", "click", str(button))
        check(result.returncode == 0, f"xdotool click {button} failed: {result.stderr}")

    def window_image(self, window, name):
        path = os.path.join(self.work, name)
        result = self.x("import", "-window", str(window), path, timeout=30)
        check(result.returncode == 0, f"screenshot of window {window} failed: {result.stderr}")
        return path

    def dismiss_box(self, box):
        """Clicks the OK button of a message box and waits until the box is gone."""
        children = self.x("xwininfo", "-children", "-id", str(box)).stdout
        buttons = [int(match, 16) for match in re.findall(r'^\s+(0x[0-9a-f]+) "OK"', children, re.M)]
        check(buttons, "the message box has no OK button")
        self.point_at(buttons[0])
        self.x("xdotool", "click", "1")
        deadline = time.monotonic() + 10
        while self.viewable(box):
            check(time.monotonic() < deadline, "the message box stays after its OK button was clicked")
            time.sleep(0.02)

    def box_text(self, box, caption, candidates):
        """Which of the candidate texts the box shows: its pixels are compared with
        boxes of those texts shown by the probe program on the same display."""
        shown = gray_pixels(self.window_image(box, "box.png"), 0, 0, *self.geometry(box)[2:])
        matches = []
        env = dict(os.environ, DISPLAY=self.display)
        for number, text in enumerate(sorted(candidates)):
            probe = subprocess.Popen([self.args.box_probe, text, caption], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                probe_box, _ = self.wait_window(caption, timeout=10, exclude={box})
                image = self.window_image(probe_box, f"probe-{number}.png")
                if gray_pixels(image, 0, 0, *self.geometry(probe_box)[2:]) == shown:
                    matches.append(text)
                self.dismiss_box(probe_box)
                probe.wait(timeout=10)
            finally:
                if probe.poll() is None:
                    probe.kill()
                    probe.wait()
        check(len(matches) == 1, f"the message box matches {len(matches)} of the texts {sorted(candidates)}")
        return matches[0]

    def check_load_failure_box(self, path, reason):
        """The message box of a refused load of `path` names it and the reason; the output
        goes on while the box is up, and the box goes with its OK button."""
        box, _ = self.wait_window(LOAD_FAILURE_CAPTION)
        expected = load_failure_text(path, reason)
        # Against a box of a slightly different text too, so that the match tells them apart.
        shown = self.box_text(box, LOAD_FAILURE_CAPTION, {expected, load_failure_text(path, reason + ".")})
        check(shown == expected, f"the box for {path} says {shown!r}")
        size = self.captured_size()
        self.wait_capture(size + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        self.dismiss_box(box)

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        result = self.x("import", "-window", "root", path, timeout=30)
        check(result.returncode == 0, f"screenshot failed: {result.stderr}")
        return path

    def close_window(self):
        send_delete_window(self.display, self.window)

    def wait_exit(self, timeout):
        try:
            self.exit_code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"the player did not end within {timeout} s of the close")
        return self.exit_code

    def close_and_check(self):
        """Closes the window as a user would and checks a clean end."""
        self.close_window()
        # Long enough for a busy machine; a program that hangs does not end at all.
        code = self.wait_exit(30)
        check(code == 0, f"the player ended with exit code {code}; stderr:\n{self.stderr_text()}")
        self.check_no_sanitizer_report()

    # the sound

    def captured(self):
        try:
            with open(self.capture, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def captured_size(self):
        try:
            return os.path.getsize(self.capture)
        except FileNotFoundError:
            return 0

    def wait_capture(self, size, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.captured_size() >= size:
                return
            self.check_running()
            time.sleep(0.02)
        raise TestFailure(f"the capture reached only {self.captured_size()} of {size} bytes in {timeout} s")

    def set_dialog_answer(self, path):
        with open(self.answer, "w") as f:
            f.write(path)

    def hold_dialog(self):
        """The next dialog stays open until release_dialog."""
        open(self.dialog_hold, "w").close()

    def release_dialog(self):
        os.remove(self.dialog_hold)

    def chooser_descriptors(self, pid):
        """What the running chooser `pid` was given: its descriptors and what each refers
        to, leaving out the one its shell reads the script through."""
        stub = os.path.join(self.work, "bin", "zenity")
        folder = f"/proc/{pid}/fd"
        given = {int(number): os.readlink(os.path.join(folder, number)) for number in os.listdir(folder)}
        return {number: target for number, target in given.items() if target != stub}

    def press_load(self):
        """Presses Y; wait_dialog_opened then waits for the dialog it opens."""
        try:
            os.remove(self.dialog_opened)
        except FileNotFoundError:
            pass
        self.key("y")

    def wait_dialog_opened(self, timeout=20):
        """Waits until the dialog stand-in runs; returns its process id. Each wait
        is for the next start."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.dialog_opened) as f:
                    text = f.read()
            except FileNotFoundError:
                text = ""
            if text.endswith("\n") and text.strip().isdigit():
                os.remove(self.dialog_opened)
                return int(text)
            self.check_running()
            time.sleep(0.02)
        raise TestFailure(f"the file dialog did not open within {timeout} s")


def process_gone(pid):
    """Whether the process has ended (a zombie that no one has reaped counts)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_process_gone(pid, timeout, what):
    deadline = time.monotonic() + timeout
    while not process_gone(pid):
        check(time.monotonic() < deadline, f"{what} (process {pid}) still runs {timeout} s later")
        time.sleep(0.02)


# The message boxes of the open-file dialog, captioned with its title.
NO_CHOOSER_TEXT = "No file chooser is available.\nInstall zenity or kdialog, or start the program from a terminal."


def file_not_found_text(path):
    return f"{path}\nFile not found.\nCheck the file name and try again."


# --- what the key and load tests of both systems share ----------------------------------

def check_key_switches(args, player_class, cases, layout=None, **wait):
    """For each (key, renderer options, frames skipped[, seconds played before the
    key]) in `cases`, in a session of its own: the capture follows the plain render up
    to a 960-frame call boundary and the render with those options (`skipped` frames
    further on) after it. The key is pressed once the capture holds 0.5 s, or the
    seconds given. With `layout`, the keyboard has that layout (setxkbmap) from the
    time the window is open."""
    renderer = Renderer(args.renderer, args.work)
    for number, (key, options, skipped, *played) in enumerate(cases):
        with player_class(args, f"key-{number}-{key}") as player:
            player.wait_main_window(**wait)
            if layout is not None:
                result = player.x("setxkbmap", layout)
                check(result.returncode == 0, f"setxkbmap {layout} failed: {result.stderr}")
            player.wait_capture(seconds_to_bytes(args.rate, played[0] if played else 0.5), timeout=30)
            player.key(key)
            # The key acts on the next render call; three queued buffers play first.
            player.wait_capture(player.captured_size() + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
            player.close_and_check()
            captured = player.captured()
        frames = len(captured) // FRAME_BYTES + skipped + MIX_CALL_FRAMES
        before = renderer.frames(args.builtin, frames)
        after = renderer.frames(args.builtin, frames, *options)
        find_switch(captured, before, after, MIX_CALL_FRAMES, args.rate, f"key {key}",
                    after_offset=skipped * FRAME_BYTES)


# Files chosen in place of a module, with the reasons they are refused: the text files of
# tests/support/text_files/ and the files of other kinds of tests/support/other_files/,
# which the C++ tests read as well (text_files.cpp says why each text is refused).
SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support")


def read_chosen_files(folder):
    """(name, bytes, reason) of each file of `folder`, in the order of its reasons.tsv."""
    with open(os.path.join(SUPPORT, folder, "reasons.tsv"), encoding="utf-8") as reasons:
        entries = [line.rstrip("\n").split("\t", 1) for line in reasons]
    files = []
    for name, reason in entries:
        with open(os.path.join(SUPPORT, folder, name), "rb") as chosen:
            files.append((name, chosen.read(), reason))
    return files


# make_test_module.py's module cut inside its second pattern: its samples begin at byte
# 1084 + 2 * 1024.
CUT_SHORT_MODULE = make_test_module.module()[:2000]

# Files the load refuses: (file name, its bytes or what else it is, the reason printed).
# Only a regular file gets as far as its length line. A socket exists but cannot be
# opened, even by root. A FIFO without a writer and an endless device would hold a
# blocking open or read for ever: the load looks at what the file is first. The device
# is reached through a link in the test's folder, since Wine shows no folder /dev.
SOCKET = "socket"
FIFO = "fifo"
ZERO_DEVICE = "a link to /dev/zero"

REFUSED_FILES = [
    ("socket.mod", SOCKET, "cannot open the file"),
    ("fifo.mod", FIFO, "not a regular file"),
    ("zero.mod", ZERO_DEVICE, "not a regular file"),
    ("short.mod", b"M.K." * 25, "not a module but a text file (too short for a module header)"),
    ("silence.mod", bytes(2000), "not a module (song length is 0)"),
    ("cut.mod", CUT_SHORT_MODULE, "a module cut short (the file ends at byte 2000, before its sample data at byte 3132)"),
    *read_chosen_files("text_files"),
]

# Files of other kinds, sound files, modules of other trackers, archives, a document and
# programs, each refused and named for what it is.
OTHER_KIND_FILES = read_chosen_files("other_files")

# The reason of a file of zeros, as the big files are.
ZEROS_REASON = "not a module (song length is 0)"


def load_failure_text(path, reason):
    """What the message box of a refused load says: the file's path, and the reason on the
    line below."""
    return f"{path}\n{reason}"


# The sample lines of make_test_module.py's module, byte for byte: every control byte
# of a name shows as "?", and each sample keeps to its one line.
TEST_MODULE_SAMPLE_LINES = [
    "sample[ 1] = ?]0;e2e square?\t\tlen=20",
    "sample[ 2] = ?[2J?[Hsaw?tab?line\t\tlen=40",
    "sample[ 3] = ???\t\tlen=0",
    "sample[ 4] = twenty-two bytes?[31m!\t\tlen=0",
    # The empty samples 5 to 31.
    "sample[ 5] = \t\tlen=0", "sample[ 6] = \t\tlen=0", "sample[ 7] = \t\tlen=0", "sample[ 8] = \t\tlen=0",
    "sample[ 9] = \t\tlen=0", "sample[ a] = \t\tlen=0", "sample[ b] = \t\tlen=0", "sample[ c] = \t\tlen=0",
    "sample[ d] = \t\tlen=0", "sample[ e] = \t\tlen=0", "sample[ f] = \t\tlen=0", "sample[10] = \t\tlen=0",
    "sample[11] = \t\tlen=0", "sample[12] = \t\tlen=0", "sample[13] = \t\tlen=0", "sample[14] = \t\tlen=0",
    "sample[15] = \t\tlen=0", "sample[16] = \t\tlen=0", "sample[17] = \t\tlen=0", "sample[18] = \t\tlen=0",
    "sample[19] = \t\tlen=0", "sample[1a] = \t\tlen=0", "sample[1b] = \t\tlen=0", "sample[1c] = \t\tlen=0",
    "sample[1d] = \t\tlen=0", "sample[1e] = \t\tlen=0", "sample[1f] = \t\tlen=0",
]


# A file chosen by mistake, of zeros: sparse, so that the disk holds next to nothing of
# it. Its length is reported, and only what a module can use of it is read: the
# program's peak memory grows by that block (4.7 MB), not by the file's length.
MOST_EXTRA_MEMORY = 20 << 20


def make_sparse_file(path, length):
    with open(path, "wb") as f:
        f.truncate(length)


def peak_memory(pid):
    """The most memory the process has held so far (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise TestFailure(f"process {pid} shows no peak memory")


def make_file(path, data):
    """Makes the file of a REFUSED_FILES entry at `path`; returns a socket to be closed
    later, or None."""
    if data == SOCKET:
        unopenable = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        unopenable.bind(path)
        return unopenable
    if data == FIFO:
        os.mkfifo(path)
    elif data == ZERO_DEVICE:
        os.symlink("/dev/zero", path)
    elif isinstance(data, bytes):
        with open(path, "wb") as f:
            f.write(data)
    return None


# --- the command line ---------------------------------------------------------------------

# Command lines that the players refuse, with what they say on standard error before the
# usage line.
COMMAND_LINE_ERRORS = [
    (["--bogus"], "unknown option --bogus"),
    (["-x", "song.mod"], "unknown option -x"),
    (["--version=2"], "--version takes no value"),
    (["one.mod", "two.mod"], "give one module file at most"),
]
# What the help names at the start of its lines: the keys and the options.
HELP_ITEMS = ["Y ", "A S D F G H J K ", "L ", "Left arrow ", "left click ", "right click ", "-h, --help ",
              "-V, --version "]


def program_version(renderer):
    """The project's version, as the renderer of the same build prints it."""
    result = subprocess.run([renderer, "--version"], capture_output=True, text=True, timeout=30)
    check(result.returncode == 0, f"{renderer} --version failed")
    return result.stdout.split()[1]


def check_command_line(run, name, version):
    """--help and --version (and -h and -V) print to standard output and end with 0, and
    each of COMMAND_LINE_ERRORS ends with 2 and its message and the usage on standard
    error, all without a sample line or a window: `run(arguments)` runs the player `name`
    without a display and returns its exit code, standard output and standard error."""
    usage = f"usage: {name} [FILE]"
    for option in ("--help", "-h"):
        code, out, err = run([option])
        lines = out.splitlines()
        check(code == 0 and err == "", f"{name} {option} ended with {code}, standard error {err!r}")
        check(lines and lines[0] == usage and lines[-1] == f"This is {name} {version}.",
              f"{name} {option} printed:\n{out}")
        missing = [item for item in HELP_ITEMS if not any(line.lstrip().startswith(item) for line in lines)]
        check(not missing, f"the help of {name} does not name {missing}:\n{out}")
    for option in ("--version", "-V"):
        code, out, err = run([option])
        check((code, out, err) == (0, f"{name} {version}\n", ""),
              f"{name} {option} ended with {code}, printed {out!r}, standard error {err!r}")
    for arguments, problem in COMMAND_LINE_ERRORS:
        code, out, err = run(arguments)
        check((code, out, err) == (2, "", f"{name}: {problem}\n{usage}\n"),
              f"{name} {' '.join(arguments)} ended with {code}, printed {out!r}, standard error {err!r}")
