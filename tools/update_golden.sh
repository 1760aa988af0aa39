#!/bin/sh
# SPDX-License-Identifier: MIT
# Rewrites tests/golden/checksums.txt and the timelines beside it from the current
# renderers. Run it only when the output is meant to change, and say why in the commit.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
cmake --build "$build" --target modrender48 modrender24 golden_fixtures
python3 "$top/tests/golden/check_golden.py" --update \
    --renderer48 "$build/tools/modrender48" --renderer24 "$build/tools/modrender24" \
    --fixtures "$build/tests/golden/fixtures" --golden "$top/tests/golden"
