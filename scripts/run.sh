#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the player alone and starts it on the built-in
# module, then on the module file given, if any (scripts/run.sh song.mod). Without a
# display (DISPLAY not set) the player runs on a virtual one of its own (Xvfb), where
# no one sees its window; Ctrl+C stops it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
# In the tree's own folder; the player then starts in the caller's, for the file's name.
(
    cd "$top"
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target modplayer48
)
player="$top/build/default/frontend/modplayer48"
if [ -z "${DISPLAY:-}" ]; then
    echo "$0: no display (DISPLAY is not set): the window opens on a virtual display; Ctrl+C stops the player" >&2
    exec xvfb-run -a "$player" "$@"
fi
exec "$player" "$@"
