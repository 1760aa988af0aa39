#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes doc/window.png, the picture of the player's window in the read-me, from a real
# run: builds modplayer48 and the tests' paced sound device, starts the player on a
# virtual display (Xvfb) with its sound going to that device in real time, and takes the
# window once the built-in module has played for a few seconds. The picture is
# committed; run this after changing what the window shows and commit it.
#   tools/make_screenshot.sh [OUT.png]   needs Xvfb, xdotool and import (imagemagick)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/doc/window.png}")
played_seconds=4
(
    cd "$top"
    cmake --preset default >/dev/null
    cmake --build --preset default --target modplayer48 capture_pcm_plugin >/dev/null
)
build="$top/build/default"

work=$(mktemp -d)
display_pid=""
player_pid=""
finish() {
    [ -z "$player_pid" ] || kill "$player_pid" 2>/dev/null || true
    [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
display_pid=$!
while [ ! -s "$work/display" ]; do
    kill -0 "$display_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

cat >"$work/asound.conf" <<CONFIG
pcm_type.paced_capture {
    lib "$build/tests/libasound_module_pcm_paced_capture.so"
}
pcm.!default {
    type paced_capture
    file "/dev/null"
}
CONFIG
ALSA_CONFIG_PATH="$work/asound.conf" "$build/frontend/modplayer48" >/dev/null &
player_pid=$!
window=$(xdotool search --sync --onlyvisible --name "MOD player")
sleep "$played_seconds"
import -window "$window" "$out"
echo "$out"
