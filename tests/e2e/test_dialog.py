#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The open-file dialog and the console, as on Windows, where the dialog is part of
the program: with no chooser and no terminal a message box says so (standard input
closed, so that descriptor 0 is something else), and so it does for a background job
on a terminal, which does not read it (a read would stop the whole program); a close request while the dialog
is open is dropped, since the owner is disabled; ending the program ends the
chooser; a console whose reader has gone does not end the program at the next
file load (there is no SIGPIPE); and a console that takes no more for now (a pipe
that nobody reads) holds up the window at a load, not the sound: the new module
plays while its sample lines wait."""

import array
import fcntl
import os
import pty
import signal
import subprocess
import sys
import termios
import threading
import time
import tty

from e2e_support import (NO_CHOOSER_TEXT, Player, Renderer, TestFailure, check, file_not_found_text, find_switch,
                         run_test, seconds_to_bytes, wait_process_gone)
from program_constants import BUFFER_FRAMES, DIALOG_TITLE, FRAME_BYTES

HERE = os.path.dirname(os.path.abspath(__file__))


def check_playing_on(player):
    """Four buffers more are played, and the program still runs."""
    player.wait_capture(player.captured_size() + 4 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)


def answer_y_with_the_no_chooser_box(player):
    """Y shows the box that says there is no chooser; once it is dismissed the music plays on."""
    player.key("y")
    box, _ = player.wait_window(DIALOG_TITLE)
    text = player.box_text(box, DIALOG_TITLE, {NO_CHOOSER_TEXT, file_not_found_text("/missing.mod")})
    check(text == NO_CHOOSER_TEXT, f"the box says {text!r}")
    player.dismiss_box(box)
    check_playing_on(player)


def no_chooser(args):
    with Player(args, "no-chooser", chooser=False, stdin="closed") as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        answer_y_with_the_no_chooser_box(player)
        check("File name" not in player.console_text(), "the console asked:\n" + player.console_text())
        player.close_and_check()
        print("no chooser: the box says so")


class BackgroundJob(Player):
    """The player started from a shell on a terminal as a background job, as `modplayer48 &`:
    the terminal is the session's controlling terminal, with the shell's process group in its
    foreground, and the player's standard input and output."""

    # The shell waits for the job, also while the job is stopped, and ends with its status.
    SCRIPT = 'set -m; "$0" & echo $! > "$1"; while :; do wait $!; status=$?; ' \
             'kill -0 $! 2>/dev/null || exit $status; sleep 0.1; done'

    def start_player(self):
        master, terminal = pty.openpty()
        tty.setraw(terminal)
        self.job_file = os.path.join(self.work, "job.pid")

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.stderr_path = os.path.join(self.work, "stderr.log")
        self.process = subprocess.Popen(["/bin/sh", "-c", self.SCRIPT, self.args.player, self.job_file],
                                        stdin=terminal, stdout=terminal, stderr=open(self.stderr_path, "w"),
                                        env=self.environment(), cwd=self.work, preexec_fn=take_terminal)
        os.close(terminal)
        self.started = time.monotonic()
        threading.Thread(target=self.read_console, args=(master,), daemon=True).start()

    def job(self):
        """The player's process id."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with open(self.job_file) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.02)
        raise TestFailure("the shell did not start the player")

    def job_state(self):
        with open(f"/proc/{self.job()}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[2]), int(fields[6])  # state, process group, terminal's foreground

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(os.getpgid(self.job()), signal.SIGKILL)
            except (OSError, TestFailure):
                pass
        super().stop()


def background_job(args):
    with BackgroundJob(args, "background-job", chooser=False) as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        _, group, foreground = player.job_state()
        check(group != foreground, f"the player's process group {group} is the terminal's foreground")
        answer_y_with_the_no_chooser_box(player)
        state, _, _ = player.job_state()
        check(state != "T", "the player was stopped")
        check("File name" not in player.console_text(), "the console asked:\n" + player.console_text())
        player.close_and_check()
        print("background job: the box says there is no chooser, and the music plays on")


def close_while_open(args):
    with Player(args, "close-while-open") as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        player.hold_dialog()
        player.press_load()
        player.wait_dialog_opened()
        player.close_window()
        player.release_dialog()  # cancelled: no answer
        check_playing_on(player)
        player.close_and_check()
        print("close request while the dialog is open: dropped")


def send_signal(number):
    def send(player):
        os.kill(player.process.pid, number)
    return send


def kill_client(player):
    result = player.x("xdotool", "windowkill", str(player.window))
    check(result.returncode == 0, f"xdotool windowkill failed: {result.stderr}")


# (how the program ends, how the test ends it, its exit status)
ENDINGS = [
    ("SIGTERM", send_signal(signal.SIGTERM), -signal.SIGTERM),
    ("SIGINT", send_signal(signal.SIGINT), -signal.SIGINT),
    ("display connection closed", kill_client, 1),
]


def chooser_ends_with_program(args, what, end, status):
    with Player(args, "end-" + what.replace(" ", "-")) as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        player.hold_dialog()
        player.press_load()
        chooser = player.wait_dialog_opened()
        end(player)
        code = player.wait_exit(10)
        check(code == status, f"{what}: exit status {code}, expected {status}")
        wait_process_gone(chooser, 5, f"{what}: the chooser")
        print(f"{what}: the chooser ended with the program")


def closed_console(args):
    renderer = Renderer(args.renderer, args.work)
    with Player(args, "closed-console", console="pipe") as player:
        module = os.path.join(player.work, "pipe test.mod")
        subprocess.run([sys.executable, os.path.join(HERE, "make_test_module.py"), module], check=True)
        player.wait_main_window()
        # As `modplayer48 | head -1`: one line read, then the reader is gone.
        first = b""
        while not first.endswith(b"\n"):
            chunk = os.read(player.console_pipe, 1)
            check(chunk, "the console ended before its first line")
            first += chunk
        os.close(player.console_pipe)
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        player.set_dialog_answer(module)
        player.key("y")
        loaded_at = player.captured_size()
        player.wait_capture(loaded_at + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()
    frames = len(captured) // FRAME_BYTES + BUFFER_FRAMES
    find_switch(captured, renderer.frames(args.builtin, frames), renderer.frames(module, frames), BUFFER_FRAMES,
                args.rate, "after the load", after_from_start=True)
    print("closed console: the load went on, the new module plays")


def bytes_waiting(pipe):
    count = array.array("i", [0])
    fcntl.ioctl(pipe, termios.FIONREAD, count)
    return count[0]


def unread_console(args):
    """Loads with standard output a pipe that nobody reads, full right after the start-up lines, as
    `modplayer48 | less` left unread: each load plays its module, the window takes every key and the
    close, the sound goes on, and the lines that the pipe took are the program's, in order."""
    renderer = Renderer(args.renderer, args.work)
    module = os.path.join(args.work, "unread console.mod")
    subprocess.run([sys.executable, os.path.join(HERE, "make_test_module.py"), module], check=True)
    startup = "".join(line + "\n" for line in renderer.sample_lines(args.builtin))
    loads = [module, args.builtin, module]
    expected = startup + "".join(f"File to be loaded: {path}\nreported len = {os.path.getsize(path)}\n"
                                 + "".join(line + "\n" for line in renderer.sample_lines(path)) for path in loads)
    with Player(args, "unread-console", console="pipe", console_room=len(startup)) as player:
        player.wait_main_window()
        player.wait_capture(seconds_to_bytes(args.rate, 0.3), timeout=30)
        for path in loads:
            player.set_dialog_answer(path)
            player.press_load()
            player.wait_dialog_opened()
            # The sound goes on while the lines wait.
            player.wait_capture(player.captured_size() + 2 * BUFFER_FRAMES * FRAME_BYTES, timeout=30)
        loaded_at = player.captured_size()
        player.wait_capture(loaded_at + (4 * BUFFER_FRAMES + args.rate) * FRAME_BYTES, timeout=30)
        player.close_and_check()
        captured = player.captured()
        shown = os.read(player.console_pipe, bytes_waiting(player.console_pipe))
    tail = captured[-2 * BUFFER_FRAMES * FRAME_BYTES:]
    check(renderer.frames(module, len(captured) // FRAME_BYTES).find(tail) >= 0,
          "the sound after the last load is not the module it loaded")
    shown = shown.lstrip(b"\0").decode()
    check(expected.startswith(shown), f"the pipe holds other lines than the program's, in their order:\n{shown}")
    check(len(shown) == len(startup), "the pipe took more than the start-up lines: it was read")
    print(f"unread console: three loads played, the window closed; the pipe took {len(shown)} of the "
          f"{len(expected)} bytes of lines")


def test(args):
    no_chooser(args)
    background_job(args)
    close_while_open(args)
    for what, end, status in ENDINGS:
        chooser_ends_with_program(args, what, end, status)
    closed_console(args)
    unread_console(args)


if __name__ == "__main__":
    run_test(__doc__, test)
