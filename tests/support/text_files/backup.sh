#!/bin/sh
# backup.sh: copies the home folder to a dated folder on the backup disk,
# keeping the last seven copies and removing older ones.
set -eu

disk=${BACKUP_DISK:-/media/backup}
keep=${BACKUP_KEEP:-7}
today=$(date +%Y-%m-%d)

if [ ! -d "$disk" ]; then
    echo "backup.sh: $disk is not mounted" >&2
    exit 1
fi

target="$disk/home-$today"
if [ -e "$target" ]; then
    echo "backup.sh: $target exists already, nothing to do"
    exit 0
fi

# Hard links to the previous copy save space: unchanged files are shared.
previous=$(ls -1d "$disk"/home-* 2>/dev/null | tail -n 1 || true)
if [ -n "$previous" ]; then
    rsync -a --delete --link-dest="$previous" "$HOME/" "$target/"
else
    rsync -a --delete "$HOME/" "$target/"
fi

# Remove all but the newest copies.
ls -1d "$disk"/home-* | head -n -"$keep" | while read -r old; do
    echo "backup.sh: removing $old"
    rm -rf "$old"
done

echo "backup.sh: copied $HOME to $target"
sync
