#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the player and starts it on the built-in module. Without a display, run it
# as `xvfb-run -a scripts/run.sh`.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
exec build/default/frontend/modplayer48
