#!/bin/sh
# Builds the player and starts it on the built-in module. Without a display, run it
# as `xvfb-run -a scripts/run.sh`.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
if [ -x build/default/frontend/modplayer48 ]; then
    exec build/default/frontend/modplayer48
fi
# Until the window program exists: render the built-in module to a WAV file.
build/default/tools/modrender48 data/builtin.mod build/default/builtin48.wav
echo "wrote build/default/builtin48.wav"
