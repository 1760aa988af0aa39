# SPDX-License-Identifier: MIT
"""Shared driver of the Wine tests: the Windows programs of the cross build, run
under Wine on a virtual display with their sound captured, on the driver of the
end-to-end tests (../e2e/e2e_support.py). What differs here:

- the program runs as `wine PROGRAM.exe` in the test prefix, which the fixture
  test wine.prefix creates once per run (wine_prefix.py) with Wine's sound going to
  ALSA; the cases share it one at a time, and each ends the prefix's Wine server
  with its player, so the next one starts on its own display;
- standard output is a pipe: on a terminal Wine emulates a console and redraws it
  with control sequences; Windows ends the lines with CR LF;
- Wine's own messages go to wine.log in the case's folder, printed only when the
  case fails;
- the window's class is read from the Windows side, by window_probe.exe: Wine
  names the X window after the program, not after the window class.
"""

import argparse
import contextlib
import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "e2e")
sys.path.append(E2E)

from e2e_support import (Player, TestFailure, check, describe_offset, first_difference,  # noqa: E402
                         load_failure_text)
from program_constants import (BUFFER_FRAMES, DIALOG_TITLE, FRAME_BYTES, LOAD_FAILURE_CAPTION,  # noqa: E402
                               MIX_CALL_FRAMES)

SKIPPED = 77
LOG_TAIL_LINES = 60
# The size of the terminal that a program with a console of its own runs on.
CONSOLE_ROWS = 50
CONSOLE_COLUMNS = 1000
# What Wine's console writes to a terminal besides the text: the cursor hidden and shown
# again around each piece, the rest of the line erased, the cursor moved on over blanks.
CURSOR_SHOWN_OR_HIDDEN = re.compile(r"\x1b\[\?25[hl]")
REST_ERASED = re.compile(r"\x1b\[K")
CURSOR_FORWARD = re.compile(r"\x1b\[(\d+)C")


def wine_environment(args, base=None):
    env = dict(os.environ if base is None else base)
    env["WINEPREFIX"] = args.prefix
    env["WINEDEBUG"] = "-all"
    # No .NET, HTML engine or desktop menu entries: the programs use none, and the
    # first two would offer to install themselves in a dialog.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="
    return env


def end_wineserver(args):
    """Ends the prefix's Wine server and every Wine process in it, and waits for that."""
    if not is_program(args.wineserver):
        return
    env = wine_environment(args)
    for option in ("-k", "-w"):
        try:
            subprocess.run([args.wineserver, option], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=20)
        except subprocess.TimeoutExpired:
            pass


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIPPED)


def is_program(path):
    return bool(path) and os.path.isfile(path) and os.access(path, os.X_OK)


def check_wine(args):
    if not (is_program(args.wine) and is_program(args.wineserver)):
        skip("Wine is not installed (scripts/setup.sh installs the packages wine and wine64)")


def check_programs(paths):
    missing = [path for path in paths if not os.path.isfile(path)]
    if missing:
        skip("no Windows program " + ", ".join(missing) + ": build the windows preset first "
             "(cmake --preset windows && cmake --build build/windows), or point the CMake variable "
             "MODPLAYER_WINDOWS_BUILD at its build folder")


def wine_arguments(parser):
    parser.add_argument("--wine", required=True, help="Wine's program loader")
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--prefix", required=True, help="the Wine prefix the cases share")


def parse_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--player", required=True, help="modplayer48.exe or modplayer24.exe")
    parser.add_argument("--renderer", required=True, help="the modrender of the same rate")
    parser.add_argument("--rate", type=int, required=True)
    parser.add_argument("--builtin", required=True, help="the module file compiled into the player")
    parser.add_argument("--work", required=True, help="folder for captures, screenshots and logs")
    parser.add_argument("--capture-device", required=True, help="the ALSA plugin that saves what it plays")
    parser.add_argument("--probe", default="", help="window_probe.exe")
    parser.add_argument("--name-probe", default="", help="file_name_probe.exe")
    parser.add_argument("--file-holder", default="", help="file_holder.exe")
    parser.add_argument("--box-probe", default="", help="box_probe.exe")
    wine_arguments(parser)
    args = parser.parse_args()
    for name in ("player", "renderer", "builtin", "work", "capture_device", "probe", "name_probe", "file_holder",
                 "box_probe", "prefix"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def run_wine_test(description, body, needs_probe=False, needs_name_probe=False, needs_file_holder=False,
                  needs_box_probe=False):
    """Runs body(args) and turns its outcome into the exit code; 77 means skipped.
    Wine's logs of the players are printed when the case fails."""
    args = parse_arguments(description)
    check_wine(args)
    check_programs([args.player])
    for needed, probe in ((needs_probe, args.probe), (needs_name_probe, args.name_probe),
                          (needs_file_holder, args.file_holder), (needs_box_probe, args.box_probe)):
        if needed and not os.path.isfile(probe):
            skip(f"no probe {probe}: it needs the MinGW-w64 cross compiler (g++-mingw-w64-x86-64)")
    os.makedirs(args.work, exist_ok=True)
    try:
        check(os.path.isdir(args.prefix), f"no Wine prefix {args.prefix}: the test wine.prefix makes it")
        body(args)
    except BaseException as failure:
        if isinstance(failure, TestFailure):
            print(f"FAIL: {failure}")
        for player in WinePlayer.all_players:
            player.print_wine_log()
        if isinstance(failure, TestFailure):
            sys.exit(1)
        raise
    print("PASS")


def follow_with_replays(captured, expected, longest_replay, rate, what):
    """Follows the capture through `expected`, allowing for what Wine's wave output
    does across a pause: after the restart it may play again up to a few dozen
    milliseconds that had already been played. Wherever the capture leaves
    `expected`, it must go on with frames from at most `longest_replay` frames back.
    Returns the replays, each (capture offset, frames), and the byte offsets in the
    capture and in `expected` where it finally leaves them, or None at the end."""
    replays = []
    captured_at, expected_at = 0, 0
    while True:
        difference = first_difference(captured[captured_at:], expected[expected_at:])
        if difference is None:
            return replays, None
        difference -= difference % FRAME_BYTES
        captured_at += difference
        expected_at += difference
        # A replay goes on with frames that were already there, a mixer call's worth
        # of them at least.
        piece = captured[captured_at:captured_at + MIX_CALL_FRAMES * FRAME_BYTES]
        if len(piece) < MIX_CALL_FRAMES * FRAME_BYTES:
            return replays, (captured_at, expected_at)
        earliest = max(0, expected_at - longest_replay * FRAME_BYTES)
        found = expected.rfind(piece, earliest, expected_at + len(piece) - 1)
        while found >= 0 and found % FRAME_BYTES != 0:
            found = expected.rfind(piece, earliest, found + len(piece) - 1)
        if found < 0:
            return replays, (captured_at, expected_at)
        replays.append((captured_at, (expected_at - found) // FRAME_BYTES))
        print(f"{what}: from {describe_offset(captured_at, rate)} of the capture Wine plays "
              f"{replays[-1][1]} frames again")
        expected_at = found


def console_lines(text):
    """The lines that Wine's console draws on a terminal, from what it wrote there, for a
    console that is wide enough for every line."""
    text = CURSOR_SHOWN_OR_HIDDEN.sub("", text)
    text = REST_ERASED.sub("", text)
    text = CURSOR_FORWARD.sub(lambda match: " " * int(match.group(1)), text)
    check("\x1b" not in text, f"Wine's console wrote a control sequence the test does not know: {text!r}")
    return text.replace("\r\n", "\n").split("\n")


def windows_path(path):
    """The path under Wine's drive Z:, which is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePlayer(Player):
    """A Windows player program under Wine on its own virtual display. Use as a
    context manager."""

    all_players = []

    def __init__(self, args, name, device="capture", console="pipe", debug="-all", arguments=(), console_room=None):
        """`console`: standard output on a pipe that the test reads ("pipe") or that nobody reads
        ("unread": one page, of which `console_room` bytes are free at the start, read only through
        console_pipe), or standard input and output on a pseudo terminal ("pty"), where Wine gives
        the program a console of its own; `debug`: Wine's debug channels (WINEDEBUG), whose output
        goes to wine.log; `arguments`: the program's command line after its name."""
        self.debug = debug
        super().__init__(args, name, device, console=console, arguments=arguments, console_room=console_room)
        self.wine_log = os.path.join(self.work, "wine.log")
        self.env = None
        self.box_probe = None
        WinePlayer.all_players.append(self)

    def environment(self):
        env = wine_environment(self.args, super().environment())
        env["WINEDEBUG"] = self.debug
        if self.console_mode == "pty":
            # The terminal takes UTF-8, and Wine's console writes in the locale's character set.
            env["LC_ALL"] = "C.UTF-8"
        return env

    def start_player(self):
        if self.console_mode == "pty":
            read_end, write_end = pty.openpty()
            tty.setraw(write_end)
            # Wide enough that Wine's console breaks none of the lines.
            fcntl.ioctl(write_end, termios.TIOCSWINSZ, struct.pack("HHHH", CONSOLE_ROWS, CONSOLE_COLUMNS, 0, 0))
            terminal = write_end
        else:
            read_end, write_end = os.pipe()
            terminal = subprocess.DEVNULL
            if self.console_mode == "unread":
                size = fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 1)  # rounded up to one page
                os.write(write_end, b"\0" * (size - self.console_room))
                self.console_pipe = read_end
        self.stderr_path = self.wine_log
        self.env = self.environment()
        with open(self.wine_log, "w") as log:
            self.process = subprocess.Popen([self.args.wine, self.args.player, *self.arguments], stdin=terminal,
                                            stdout=write_end, stderr=log, env=self.env, cwd=self.work,
                                            start_new_session=True)
        os.close(write_end)
        self.started = time.monotonic()
        if self.console_mode != "unread":
            threading.Thread(target=self.read_console, args=(read_end,), daemon=True).start()

    def stop(self):
        if self.box_probe is not None:
            self.box_probe.stdin.close()
            try:
                self.box_probe.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.box_probe.kill()
                self.box_probe.wait()
            self.box_probe = None
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.env is not None:
            end_wineserver(self.args)
        super().stop()

    def program_pid(self):
        """The process of the Windows program itself among the Wine processes of its session."""
        name = os.path.basename(self.args.player)
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    group = int(f.read().rsplit(")", 1)[1].split()[2])
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().decode(errors="replace")
            except (OSError, ValueError, IndexError):
                continue
            if group == self.process.pid and name in command:
                return int(entry)
        raise TestFailure(f"no process of {name} under Wine")

    def print_wine_log(self):
        """Prints the ends of Wine's logs of the player and of the probes run beside it."""
        for log in (self.wine_log, os.path.join(self.work, "probe.log")):
            try:
                with open(log, errors="replace") as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                continue
            if not lines:
                continue
            print(f"--- Wine's log {log}, last {LOG_TAIL_LINES} lines:")
            print("\n".join(lines[-LOG_TAIL_LINES:]))

    # other Windows programs on the same desktop

    def run_windows_program(self, program, *arguments, timeout=30):
        """Runs another Windows program in the player's prefix and on its display;
        returns its exit code and standard output lines."""
        with open(os.path.join(self.work, "probe.log"), "a") as log:
            result = subprocess.run([self.args.wine, program, *arguments], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=log, env=self.env, cwd=self.work, text=True,
                                    timeout=timeout)
        return result.returncode, result.stdout.splitlines()

    @contextlib.contextmanager
    def file_held(self, path):
        """Keeps the file at `path` open in another Windows program, file_holder.exe, for
        reading, writing and deleting, while the block runs."""
        holder = subprocess.Popen([self.args.wine, self.args.file_holder, windows_path(path)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, cwd=self.work,
                                  text=True)
        try:
            if holder.stdout.readline().strip() != "held":
                raise TestFailure(f"the file holder could not open {path} (exit code {holder.wait()})")
            yield
        finally:
            holder.stdin.close()
            holder.wait()

    # windows of the player

    def transient_windows(self, owner):
        """The mapped windows that stand above `owner`: its dialogs and message boxes."""
        found = []
        for line in self.x("xdotool", "search", "--onlyvisible", "--class", ".").stdout.split():
            window = int(line)
            owner_line = self.property(window, "WM_TRANSIENT_FOR")
            if owner_line.endswith(f"# {hex(owner)}") and self.viewable(window):
                found.append(window)
        return found

    def wait_transient(self, owner, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.transient_windows(owner)
            if windows:
                return windows[0]
            self.check_running()
            time.sleep(0.05)
        raise TestFailure(f"no window came up above window {owner} within {timeout} s")

    def wait_gone(self, window, what, timeout=20):
        deadline = time.monotonic() + timeout
        while self.viewable(window):
            check(time.monotonic() < deadline, f"{what} stays on the screen")
            self.check_running()
            time.sleep(0.05)

    def type_into(self, window, text=None, *keys):
        """Types `text` and then `keys` as the keyboard does, into `window`."""
        self.x("xdotool", "windowfocus", str(window))
        if text is not None:
            result = self.x("xdotool", "type", "--delay", "5", text, timeout=60)
            check(result.returncode == 0, f"xdotool type failed: {result.stderr}")
        for key in keys:
            result = self.x("xdotool", "key", key)
            check(result.returncode == 0, f"xdotool key {key} failed: {result.stderr}")

    def check_load_failure_box(self, path, reason):
        """The message box of a refused load of `path` stands above the main window, names
        the file and the reason; the output goes on while it is up, and Return closes it."""
        box = self.wait_transient(self.window)
        text = self.read_box_text(box, LOAD_FAILURE_CAPTION)
        check(text == load_failure_text(path, reason), f"the box for {path} says {text!r}")
        size = self.captured_size()
        self.wait_capture(size + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        self.type_into(box, None, "Return")
        self.wait_gone(box, "the message box of a refused load")

    def read_box_text(self, box, caption):
        """The text of the message box `box` of this caption, as the system shows it, read by
        the message box probe, which runs from the first box on."""
        check(self.property(box, "WM_NAME").endswith(f'"{caption}"'), f"window {box} is no box \"{caption}\"")
        if self.box_probe is None:
            log = open(os.path.join(self.work, "probe.log"), "a")
            self.box_probe = subprocess.Popen([self.args.wine, self.args.box_probe], stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE, stderr=log, env=self.env, cwd=self.work,
                                              text=True, encoding="utf-8")
            log.close()
        self.box_probe.stdin.write(caption + "\n")
        self.box_probe.stdin.flush()
        lines = []
        for line in self.box_probe.stdout:
            line = line.rstrip("\n")
            if line == "end":
                break
            check(line != "none", f"the message box probe found no box \"{caption}\"")
            lines.append(line[len("line="):])
        else:
            raise TestFailure("the message box probe ended")
        return "\n".join(lines)

    def enter_file_name(self, dialog, name):
        """Puts `name` into the file name box of the open-file dialog, whatever its
        letters, through the file name probe."""
        code, _ = self.run_windows_program(self.args.name_probe, DIALOG_TITLE, name)
        check(code == 0, f"the file name probe could not enter {name!r} (exit code {code})")

    def open_file_dialog(self):
        """Presses Y in the main window; returns the open-file dialog that comes up."""
        self.key("y")
        dialog, _ = self.wait_window(DIALOG_TITLE)
        return dialog
