#!/usr/bin/env bash
# The bash completion of plovern, as bash calls it: each case is the words on
# the command line (split as bash splits them, '=' a word of its own) and the
# replies expected for the last one.
# usage: completion-test.sh PLOVERN COMPLETION_FILE
set -uo pipefail
plovern=$1
completion=$2

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1
PATH="$(dirname "$plovern"):$PATH"
# Bash refuses compopt outside a real completion; what it sets is not tested here.
compopt() { :; }

failures=0
check()
{
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_LINE=${COMP_LINE// = /=}
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _plovern plovern "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "FAILED: '$COMP_LINE' completes to '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "render" plovern re
check "params presets" plovern p
check "--help --version" plovern --
check "--preset" plovern render --pre
check "--json --show" plovern presets --
check "--scale --set --state" plovern snapshot --s
check "--out-dir --output" plovern render --ou
check 'Bus\ Glue' plovern render --preset 'Bus\ G'
check "1 10 11 12 13 14 15 16" plovern render --preset 1
check 'Drum\ Bus\ Glue' plovern presets --show Dr
check "fet_ratio= fet_release=" plovern render --set fet_r
check "off on" plovern render --set fet_on = o
check "" plovern render --set fet_ratio = ''
check "flac" plovern render --format f
check "16 24 32f" plovern render --bits ''

[ "$failures" = 0 ] && echo "Every case completes as expected."
exit $((failures > 0))
