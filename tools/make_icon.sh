#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the Windows programs' icon, frontend/win32/modplayer.ico, from the scalable
# icon of the Linux install, packaging/modplayer48.svg: the picture drawn at the sizes
# Windows shows (16, 24, 32 and 48 pixels as bitmaps, 256 as PNG; it scales these for
# the others). The icon is committed, so that the Windows build needs no image tools;
# run this after changing the picture and commit both (tests/install checks that they
# agree).
#   tools/make_icon.sh [OUT.ico]      needs rsvg-convert (librsvg2-bin), icotool (icoutils)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/frontend/win32/modplayer.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 256; do
    rsvg-convert --width "$size" --height "$size" --output "$work/$size.png" "$top/packaging/modplayer48.svg"
done
icotool --create --output "$out" "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" --raw="$work/256.png"
