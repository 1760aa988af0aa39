#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the player's web page (the library in WebAssembly, preset wasm) and serves its
# folder, build/wasm/site, on this machine only: http://127.0.0.1:PORT/ (8000 unless
# given), with Python's http.server, until Ctrl+C.
#   scripts/web.sh [PORT]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
port=${1:-8000}
"$top/scripts/setup.sh"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc 2>/dev/null || echo 2)"
echo "The player: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/wasm/site
