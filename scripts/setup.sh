#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need. Idempotent: it only
# calls apt-get when a package is missing. Uses sudo when not run as root. Waits for
# another apt-get or dpkg that holds the package system meanwhile (an automatic
# update, a second terminal), up to ten minutes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
packages=$(sed -e 's/#.*//' "$here/packages.txt" | tr -s ' \n' ' ')
lock_seconds=600

# What dpkg has installed: configured, also while a trigger that a later install
# activated has yet to run (the statuses triggers-pending and triggers-awaited).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' 2>/dev/null |
    awk '$2 == "installed" || $2 == "triggers-pending" || $2 == "triggers-awaited" { print $1 }')
missing=""
for p in $packages; do
    printf '%s\n' "$installed" | grep -qxF "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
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
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_seconds" install -y -qq \
    --no-install-recommends $missing
