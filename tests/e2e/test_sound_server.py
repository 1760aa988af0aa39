#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program on a sound server, as on a desktop: a private PulseAudio server of
the test's own (its own runtime folder and socket, a sink that plays into a pipe), reached through
ALSA's pulse plugin. The server killed while the program plays: the program stays
calm and comes back onto the server once it runs again. The server comes back
late: for two seconds its socket takes connections without an answer, so that the
program's connection waits for it; the song is not held up meanwhile, and once back
it is where the time passed puts it. The server stopped for a few seconds while it plays: the program plays on
when it goes on."""

import os
import select
import signal
import socket
import subprocess
import threading
import time

from e2e_support import Player, Renderer, TestFailure, check, run_test
from program_constants import FRAME_BYTES, MIX_CALL_FRAMES, OPEN_FAILURE_CAPTION
from sound_checks import cpu_seconds, describe_thread_cpu, thread_cpu_seconds

DOWN_SECONDS = 4
# The restarted server answers no connection for this long, as a busy one answers late;
# the program tries at least once a second.
LATE_SECONDS = 2
STALL_SECONDS = 5
MOST_CPU = 0.05  # of a core, while the server is away
# How far the song may be from where the time passed puts it after the restart: the
# server's buffers, of another length in the new server, and a wake-up of the test's
# reader. A program that waited for the connection would be the wait behind.
MOST_DRIFT_SECONDS = 0.4


class SoundServer:
    """A PulseAudio server alone in `folder`: its own runtime folder and socket, and
    one sink that writes what it plays, in real time, to a pipe the test reads."""

    def __init__(self, folder, rate):
        """`rate`: the sink's, the program's own, so that the sink plays its frames as they are."""
        self.folder = folder
        self.rate = rate
        self.socket = os.path.join(folder, "native")
        self.pipe = os.path.join(folder, "sink.fifo")
        self.process = None
        self.heard = []  # (arrival time, bytes) read from the sink's pipe
        self.heard_lock = threading.Lock()
        os.makedirs(os.path.join(folder, "config"), exist_ok=True)
        self.client_config = os.path.join(folder, "client.conf")
        with open(self.client_config, "w") as f:
            f.write("autospawn = no\n")
        threading.Thread(target=self.read_sink, daemon=True).start()

    def environment(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   HOME=self.folder, PULSE_SERVER="unix:" + self.socket, PULSE_CLIENTCONFIG=self.client_config,
                   PULSE_RUNTIME_PATH=self.folder, PULSE_STATE_PATH=self.folder)
        env.pop("DISPLAY", None)
        return env

    def start(self, late_seconds=0):
        """Starts the server and waits until it answers. With `late_seconds`, its socket
        is there that long before it, taking connections that get no answer, as from a
        server that is busy starting: a client that connects meanwhile waits, until the
        connection fails and the server proper starts."""
        for path in (self.socket, self.pipe):
            if os.path.exists(path):
                os.remove(path)
        if late_seconds:
            late = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            late.bind(self.socket)
            late.listen(16)
            time.sleep(late_seconds)
            late.close()
            os.remove(self.socket)
        log = open(os.path.join(self.folder, "server.log"), "a")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "-L", f"module-pipe-sink file={self.pipe} sink_name=out format=s16le rate={self.rate} channels=2 "
             "use_system_clock_for_timing=yes"],
            stdout=log, stderr=log, env=self.environment(), start_new_session=True)
        deadline = time.monotonic() + 20
        while not self.answers():
            check(self.process.poll() is None, "the sound server ended at its start")
            check(time.monotonic() < deadline, "the sound server did not start")
            time.sleep(0.05)
        return time.monotonic()

    def answers(self):
        return subprocess.run(["pactl", "info"], env=self.environment(), capture_output=True).returncode == 0

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.kill()

    def read_sink(self):
        """Reads the sink's pipe for the life of the test, through the server's ends
        and starts."""
        while True:
            try:
                fd = os.open(self.pipe, os.O_RDONLY | os.O_NONBLOCK)
            except FileNotFoundError:
                time.sleep(0.02)
                continue
            try:
                while True:
                    ready, _, _ = select.select([fd], [], [], 0.1)
                    if not ready:
                        # A pipe that no server has opened yet never becomes ready: look
                        # whether a new server has made a new one in its place.
                        if not self.same_file(fd):
                            break
                        continue
                    data = os.read(fd, 65536)
                    if not data:  # no server writes to it: gone, or not yet there
                        time.sleep(0.02)
                        break
                    with self.heard_lock:
                        self.heard.append((time.monotonic(), data))
            finally:
                os.close(fd)

    def same_file(self, fd):
        try:
            return os.stat(self.pipe).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            return False

    def sound_seconds(self, since):
        """Seconds of sound that the sink has played since `since`, counted in 10 ms
        blocks that are not silent."""
        with self.heard_lock:
            data = b"".join(chunk for arrival, chunk in self.heard if arrival >= since)
        block = self.rate // 100 * 4
        return sum(1 for at in range(0, len(data) - block + 1, block) if any(data[at:at + block])) / 100

    def wait_sound(self, seconds, timeout, what):
        since = time.monotonic()
        deadline = since + timeout
        while self.sound_seconds(since) < seconds:
            if time.monotonic() > deadline:
                raise TestFailure(f"{what}: the sink played {self.sound_seconds(since):.2f} s of sound in {timeout} s")
            time.sleep(0.05)

    def song_position(self, render, until, earliest_frame):
        """When the sink last played a frame of the song by `until`, and which frame of
        `render` it was, at or after `earliest_frame`: the end of what came by then, found
        by a mixer call's worth of frames that ends there or up to a tenth of a second
        before (a gap the server filled with silence when the stream began is none of the
        song's)."""
        with self.heard_lock:
            pieces = [(arrival, chunk) for arrival, chunk in self.heard if arrival <= until]
        check(pieces, "the sink played nothing")
        probe_bytes = MIX_CALL_FRAMES * FRAME_BYTES
        heard = b"".join(chunk for _, chunk in pieces[-64:])
        for back in range(0, self.rate // 10 * FRAME_BYTES, probe_bytes):
            probe = heard[len(heard) - back - probe_bytes:len(heard) - back]
            if len(probe) < probe_bytes or not any(probe):
                continue
            at = render.find(probe, earliest_frame * FRAME_BYTES)
            while at >= 0 and at % FRAME_BYTES:
                at = render.find(probe, at + 1)
            if at >= 0:
                return pieces[-1][0], (at + back + probe_bytes) // FRAME_BYTES
        raise TestFailure("what the sink played last is nowhere in the render")

    def playing_streams(self):
        result = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.environment(),
                                capture_output=True, text=True)
        return result.stdout.split("\n") if result.returncode == 0 and result.stdout.strip() else []

    def wait_stream(self, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.playing_streams():
                return time.monotonic()
            time.sleep(0.01)
        raise TestFailure(f"{what}: the program has no stream on the server after {timeout} s")


class ServerPlayer(Player):
    """The player with ALSA's default device on the sound server."""

    def __init__(self, args, name, server):
        self.server = server
        super().__init__(args, name)

    def environment(self):
        env = super().environment()
        with open(env["ALSA_CONFIG_PATH"], "w") as f:
            f.write(f'pcm.!default {{ type pulse server "unix:{self.server.socket}" }}\n')
        for name in ("PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"):
            env[name] = self.server.environment()[name]
        return env


def test(args):
    folder = os.path.join(args.work, "server")
    os.makedirs(folder, exist_ok=True)
    server = SoundServer(folder, args.rate)
    renderer = Renderer(args.renderer, args.work)
    # The whole test's song, and some to spare.
    render = renderer.frames(args.builtin, 40 * args.rate)
    try:
        server.start()
        with ServerPlayer(args, "sound-server", server) as player:
            player.wait_main_window()
            check(not player.find_windows(OPEN_FAILURE_CAPTION), "a message box came up at the open")
            server.wait_stream(10, "at the start")
            server.wait_sound(1.0, 10, "at the start")

            killed_at, killed_frame = server.song_position(render, time.monotonic(), 0)
            server.kill()
            killed = time.monotonic()
            time.sleep(0.5)
            cpu, measured_from = cpu_seconds(player.process.pid), time.monotonic()
            threads_before = thread_cpu_seconds(player.process.pid)
            time.sleep(DOWN_SECONDS - 1)
            seconds = time.monotonic() - measured_from
            share = (cpu_seconds(player.process.pid) - cpu) / seconds
            threads = describe_thread_cpu(threads_before, thread_cpu_seconds(player.process.pid), seconds)
            print(f"server away {DOWN_SECONDS} s: the program used {100 * share:.2f} % of a core "
                  f"(its threads: {threads})")
            check(share < MOST_CPU, f"the program used {100 * share:.1f} % of a core while the server was away")
            time.sleep(max(0.0, killed + DOWN_SECONDS - time.monotonic()))
            started = server.start(LATE_SECONDS)
            back = server.wait_stream(5, "after the server came back") - started
            print(f"the program was back on the server {back:.3f} s after the server answered")
            server.wait_sound(1.0, 10, "once the server was back")
            now = time.monotonic()
            # A song held up by the wait is found too, up to its whole length.
            earliest = killed_frame + int((now - killed_at - DOWN_SECONDS - LATE_SECONDS) * args.rate)
            back_at, back_frame = server.song_position(render, now, earliest)
            drift = (back_frame - killed_frame) / args.rate - (back_at - killed_at)
            print(f"over the {back_at - killed_at:.3f} s from the last sound before the kill to a sound after the "
                  f"return the song moved {(back_frame - killed_frame) / args.rate:.3f} s: drift {1000 * drift:+.0f} ms")
            check(abs(drift) < MOST_DRIFT_SECONDS, f"the song drifted by {drift:+.3f} s over the server's restart")

            server.process.send_signal(signal.SIGSTOP)
            time.sleep(STALL_SECONDS)
            server.process.send_signal(signal.SIGCONT)
            server.wait_sound(1.0, 10, f"after the server stood still for {STALL_SECONDS} s")
            player.close_and_check()
    finally:
        server.stop()


if __name__ == "__main__":
    run_test(__doc__, test)
