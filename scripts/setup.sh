#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need, and the npm packages of
# the web page's tests (tests/web/package-lock.json, from the npm registry by name).
# Idempotent: it only calls apt-get when a package is missing, and npm when the lock
# file has changed since its last install. Uses sudo when not run as root. Waits for
# another apt-get or dpkg that holds the package system meanwhile (an automatic
# update, a second terminal), up to ten minutes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
packages=$(sed -e 's/#.*//' "$here/packages.txt" | tr -s ' \n' ' ')
lock_seconds=600

# Installs the Debian packages named.
apt_install() {
    echo "Installing: $*"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$0: installing these packages needs root: run this as root, or install sudo" >&2
            exit 1
        fi
        sudo=sudo
    fi

    # apt-get waits for the package lock itself (DPkg::Lock::Timeout), but not for the
    # lock of its package lists: the update is started again while another holds that.
    waited=0
    while ! errors=$($sudo apt-get update -qq 2>&1 >/dev/null); do
        case $errors in
            *"Could not get lock"*) [ "$waited" -lt "$lock_seconds" ] || { printf '%s\n' "$errors" >&2; exit 1; } ;;
            *) printf '%s\n' "$errors" >&2; exit 1 ;;
        esac
        [ "$waited" -gt 0 ] || echo "$0: waiting for another apt-get, which holds the package lists" >&2
        sleep 5
        waited=$((waited + 5))
    done
    [ -z "$errors" ] || printf '%s\n' "$errors" >&2
    # sudo keeps no variables of the caller: env passes the one that keeps apt-get from asking.
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_seconds" install -y -qq \
        --no-install-recommends "$@"
}

# What dpkg has installed: configured, also while a trigger that a later install
# activated has yet to run (the statuses triggers-pending and triggers-awaited).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' 2>/dev/null |
    awk '$2 == "installed" || $2 == "triggers-pending" || $2 == "triggers-awaited" { print $1 }')
missing=""
for p in $packages; do
    printf '%s\n' "$installed" | grep -qxF "$p" || missing="$missing $p"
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
