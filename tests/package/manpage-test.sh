#!/usr/bin/env bash
# plovern(1) is written from the help texts at build time; this checks that
# the page renders without a warning from man and that no option or command
# of any help text went missing on the way.
# usage: manpage-test.sh PLOVERN MANPAGE
set -uo pipefail
plovern=$1
manpage=$2

text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -E UTF-8 -l "$manpage" 2>"$manpage.warnings")
if [ -s "$manpage.warnings" ]; then
    echo "FAILED: man warns about $manpage:"
    cat "$manpage.warnings"
    exit 1
fi

commands=$("$plovern" --help | awk '/^commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[ -n "$commands" ] || { echo "FAILED: no commands in plovern --help"; exit 1; }
missing=()
for command in $commands; do
    # The command's own section: from its heading to the next one.
    section=$(awk -v heading="plovern $command" '/^   [^ ]/ { on = ($0 == "   " heading) } on' <<<"$text")
    [ -n "$section" ] || missing+=("the section of '$command'")
    # Each option line of the help, e.g. "  -o, --output FILE", as the page shows it.
    while IFS= read -r spec; do
        grep -qF -- "$spec" <<<"$section" || missing+=("'$spec' of '$command'")
    done < <("$plovern" "$command" --help | sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/  .*//')
done
if [ ${#missing[@]} -gt 0 ]; then
    printf 'FAILED: missing from the manual page: %s\n' "${missing[@]}"
    exit 1
fi
echo "The manual page renders cleanly and names every command and option."
