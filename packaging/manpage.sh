#!/usr/bin/env bash
# Writes plovern(1) from the command's own help texts, so the manual page says
# what the command says: plovern --help gives the name, description and command
# list, each 'plovern <command> --help' a section of its own.
# usage: manpage.sh PLOVERN OUT.1
set -euo pipefail
plovern=$1
out=$2

version=$("$plovern" --version | awk '{ print $2 }')
commands=$("$plovern" --help | awk '/^commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[ -n "$version" ] && [ -n "$commands" ] || { echo "manpage.sh: cannot read $plovern's help" >&2; exit 1; }

# Turns one help text into roff: "usage:" lines into a synopsis, a block of
# "  -x, --xx ARG   text" lines (with their indented continuations) into
# tagged paragraphs, everything else into filled paragraphs. Every line is
# escaped, so a help text needs no roff knowledge.
to_roff='
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    if (s ~ /^[.'"'"']/) s = "\\&" s
    return s
}
function flush_item() {
    if (tag != "") { print ".TP"; print ".B " esc(tag); print esc(desc); printed = 1 }
    tag = ""; desc = ""
}
# A paragraph break, once, and only after some text.
function paragraph() {
    if (printed) print ".PP"
    printed = 0
}
/^usage: / || /^       plovern / {
    sub(/^usage: /, ""); sub(/^ +/, "")
    if (mode == "synopsis") print esc($0)
    next
}
/^[a-z]+:$/ { flush_item(); if (mode != "synopsis") { paragraph(); print ".B " esc(toupper(substr($0, 1, 1)) substr($0, 2)) }; items = 1; next }
/^$/ { flush_item(); items = 0; if (mode != "synopsis") paragraph(); next }
mode == "synopsis" { next }
items && /^  [^ ]/ {
    flush_item()
    line = substr($0, 3)
    split_at = match(line, /  +/)
    if (split_at) { tag = substr(line, 1, split_at - 1); desc = substr(line, split_at); sub(/^ +/, "", desc) }
    else { tag = line; desc = "" }
    next
}
items && /^    / { line = $0; sub(/^ +/, "", line); desc = desc "\n" line; next }
{ flush_item(); print esc($0); printed = 1 }
END { flush_item() }
'

name_line=$("$plovern" --help | head -n 1)
{
    echo ".TH PLOVERN 1 \"\" \"plovern $version\" \"User Commands\""
    echo ".SH NAME"
    echo "plovern \\- ${name_line#plovern: }"
    echo ".SH SYNOPSIS"
    echo ".nf"
    for command in $commands; do
        "$plovern" "$command" --help | awk -v mode=synopsis "$to_roff"
    done
    echo "plovern \\-\\-help"
    echo "plovern \\-\\-version"
    echo ".fi"
    echo ".SH DESCRIPTION"
    "$plovern" --help | tail -n +2 | awk -v mode=text "$to_roff"
    echo ".SH COMMANDS"
    for command in $commands; do
        echo ".SS \"plovern $command\""
        "$plovern" "$command" --help | grep -v -e '^usage: ' -e '^       plovern ' | awk -v mode=text "$to_roff"
    done
    echo ".SH SEE ALSO"
    echo "The plug-ins this command shares its engine with are installed as"
    echo ".I /usr/lib/lv2/plovern.lv2"
    echo "and"
    echo ".IR \"/usr/lib/vst3/MOXEN Plovern.vst3\" ;"
    echo "the Standalone app is"
    echo ".BR plovern\\-standalone ."
} > "$out.tmp"
mv "$out.tmp" "$out"
