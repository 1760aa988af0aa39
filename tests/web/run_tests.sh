#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs Node's test runner on one test file of the web build:
#   run_tests.sh NODE TEST_FILE [--browser]
# Skipped (exit 77, which fails a CI run) when the web build is missing, or with
# --browser when Chromium (the CHROMIUM setting, else chromium on PATH) or this folder's
# npm packages (npm ci) are.
set -eu
node=$1
file=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "skipped: $*"
    exit 77
}
[ -f "$MODPLAYER_WEB_DIR/modplayer.wasm" ] ||
    skip "no web build in $MODPLAYER_WEB_DIR (cmake --preset wasm && cmake --build --preset wasm)"
if [ "${3:-}" = --browser ]; then
    command -v "${CHROMIUM:-chromium}" >/dev/null || skip "no Chromium (install it, or set CHROMIUM)"
    [ -d "$here/node_modules/puppeteer-core" ] || skip "no puppeteer-core (npm ci --prefix $here)"
fi
exec "$node" --test --test-reporter=spec "$file"
