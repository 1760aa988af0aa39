#include "text_files.h"

namespace {

// 1,417 bytes: the signature's place holds "read", and sample 1 passes, its volume
// an equals sign (61) and its finetune a line end (10); sample 2's finetune is "=".
const char README[] = R"text(notes - keep short notes in plain text files
=============================================

notes is a small command-line tool that keeps one plain text file per
note in a folder of your choice, and finds them again by word.

Install
-------

    make
    sudo make install

This puts the program in /usr/local/bin and its manual page in
/usr/local/share/man/man1. Run "make PREFIX=$HOME/.local install" to
install it for yourself only.

Use
---

    notes add "call the plumber on Monday"
    notes list
    notes find plumber
    notes edit 3
    notes remove 3

Every note is a file named after the time it was written, so a note
can also be read, copied or backed up with the usual tools. The folder
is ~/.notes unless NOTES_DIR says otherwise.

Options
-------

    -d DIR     use DIR in place of ~/.notes
    -n COUNT   list only the last COUNT notes
    -q         print nothing but errors
    -h         show a short help and exit
    -V         show the version and exit

Exit status
-----------

0 when the command did just what it was asked, 1 when a note could not be
read or written, 2 for a mistake on the command line.

Bugs
----

Please report bugs on the project's issue tracker, with the version
(notes -V) and the exact command that went wrong. Patches are welcome;
keep them small and explain in the message why the change is needed.

Licence
-------

MIT. See the file COPYING for the full text.
)text";

// 630 bytes, too short to hold a signature: sample 1's volume is an "h" (104).
const char C_SOURCE[] = R"text(/* hello.c: greets the user by name, or the whole world. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void greet(const char *name)
{
    if (name == NULL || *name == '\0')
        name = "world";
    printf("Hello, %s!\n", name);
}

int main(int argc, char **argv)
{
    const char *name = getenv("USER");

    if (argc > 2) {
        fprintf(stderr, "usage: %s [NAME]\n", argv[0]);
        return 2;
    }
    if (argc == 2)
        name = argv[1];
    if (strlen(name ? name : "") > 64) {
        fprintf(stderr, "%s: name too long\n", argv[0]);
        return 1;
    }
    greet(name);
    return 0;
}
)text";

// 942 bytes, too short to hold a signature: sample 1's volume is a space (32) and
// its finetune an "r" (114).
const char SHELL_SCRIPT[] = R"text(#!/bin/sh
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
)text";

}  // namespace

const std::vector<TextFile>& text_files() {
    static const std::vector<TextFile> files = {
        {"README.txt", README, "unknown signature \"read\"; read as 15 samples: sample 2's finetune is above 15"},
        {"hello.c", C_SOURCE, "sample 1's volume is above 64"},
        {"backup.sh", SHELL_SCRIPT, "sample 1's finetune is above 15"},
    };
    return files;
}
