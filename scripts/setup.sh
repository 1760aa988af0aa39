#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need, and the npm packages of
# the web page's tests (tests/web/package-lock.json, from the npm registry by name).
# Idempotent: it only calls apt-get when a package is missing, and npm when the lock
# file has changed since its last install. Uses sudo when not run as root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
updated=""
apt_install() {
    echo "Installing: $*"
    [ -n "$updated" ] || $sudo apt-get update -qq
    updated=yes
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

packages=$(sed -e 's/#.*//' "$here/packages.txt" | tr -s ' \n' ' ')
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
# shellcheck disable=SC2086
[ -z "$missing" ] || apt_install $missing
# Debian's nodejs comes without npm, which is a package of its own there; other
# builds of nodejs bring it along and conflict with Debian's.
command -v npm >/dev/null || apt_install npm

web_tests="$here/../tests/web"
stamp="$web_tests/node_modules/.installed-package-lock.json"
if ! cmp -s "$web_tests/package-lock.json" "$stamp"; then
    echo "Installing the npm packages of tests/web"
    npm ci --prefix "$web_tests" --no-audit --no-fund --loglevel=error
    cp "$web_tests/package-lock.json" "$stamp"
fi
