#!/usr/bin/env bash
# Writes the Debian changelog (changelog.gz of the package) from CHANGELOG.md:
# one entry per "## VERSION" section, each paragraph or list item a bullet.
# An "## Unreleased" section is left out: the package is of a released version.
# The date is CHANGELOG.md's last commit, or SOURCE_DATE_EPOCH, or now.
# usage: changelog.sh CHANGELOG.md PACKAGE MAINTAINER OUT.gz
set -euo pipefail
changelog=$1
package=$2
maintainer=$3
out=$4

source_dir=$(dirname "$changelog")
date=$(git -C "$source_dir" log -1 --format=%aD -- "$(basename "$changelog")" 2>/dev/null || true)
if [ -z "$date" ]; then
    date=$(date -R ${SOURCE_DATE_EPOCH:+-d "@$SOURCE_DATE_EPOCH"})
fi

awk -v package="$package" -v maintainer="$maintainer" -v date="$date" '
function wrap(text,    words, n, i, line) {
    n = split(text, words, " ")
    line = "  *"
    for (i = 1; i <= n; ++i) {
        if (length(line) + 1 + length(words[i]) > 78) { print line; line = "   " }
        line = line " " words[i]
    }
    print line
}
function flush() { if (item != "") wrap(item); item = "" }
function close_entry() { flush(); if (open) { print ""; print " -- " maintainer "  " date; print "" }; open = 0 }
/^## Unreleased/ { close_entry(); skipping = 1; next }
/^## / { skipping = 0; close_entry(); printf "%s (%s) bookworm; urgency=medium\n\n", package, $2; open = 1; next }
skipping || !open { next }
/^$/ { flush(); next }
/^- / { flush(); sub(/^- /, "") }
{ line = $0; gsub(/\*\*/, "", line); sub(/^ +/, "", line); item = (item == "" ? line : item " " line) }
END { close_entry() }
' "$changelog" | sed '$d' | gzip -9n > "$out.tmp"
mv "$out.tmp" "$out"
