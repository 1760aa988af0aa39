#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command that needs the web build (in MODPLAYER_WASM_BUILD):
#   with_web_build.sh [--browser] COMMAND [ARGUMENT...]
# Skipped (exit 77, which fails a CI run) when that build or COMMAND is missing, or with
# --browser when Chromium (the CHROMIUM setting, else chromium on PATH) or the npm
# packages of tests/web (npm ci) are.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "skipped: $*"
    exit 77
}
[ -f "$MODPLAYER_WASM_BUILD/site/modplayer.wasm" ] ||
    skip "no web build in $MODPLAYER_WASM_BUILD (cmake --preset wasm && cmake --build --preset wasm)"
if [ "$1" = --browser ]; then
    shift
    command -v "${CHROMIUM:-chromium}" >/dev/null || skip "no Chromium (install it, or set CHROMIUM)"
    [ -d "$here/node_modules/puppeteer-core" ] || skip "no puppeteer-core (npm ci --prefix $here)"
fi
command -v "$1" >/dev/null || skip "no $1"
exec "$@"
