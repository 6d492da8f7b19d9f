#!/bin/sh
# small_fs.sh <program> [arguments...]
# Runs the program with VIDTRAWL_SMALL_FS naming a fresh 1 MiB file system (a tmpfs mounted in a
# private user and mount namespace, so it needs no privileges and vanishes with the program).
# Where the machine allows no such namespace, the program runs without it and skips what needs it.
set -u
dir=$(mktemp -d)
status=0
if unshare --user --map-root-user --mount true 2>/dev/null; then
    unshare --user --map-root-user --mount sh -c '
        if mount -t tmpfs -o size=1m tmpfs "$0"; then
            export VIDTRAWL_SMALL_FS="$0"
        fi
        exec "$@"' "$dir" "$@" || status=$?
else
    "$@" || status=$?
fi
rmdir "$dir"
exit "$status"
