#!/usr/bin/env bash
# Runs the stereo LV2 plug-in in jalv, an independent host, on a private JACK
# server with the dummy driver: sets a control from jalv's console, loads a
# factory preset by its URI, and checks what jalv reports back (control and
# meter values) and that it lists the presets.
# Usage: jalv-run.sh <bundle> <work-directory>
# Exits 77 (skipped) only when the JACK server cannot start.
set -u
bundle=$1
work=$2
uri=https://moxen.audio/plugins/plovern

rm -rf "$work"
mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/plovern.lv2"
for vocabulary in /usr/lib/lv2/*.lv2; do
    grep -q 'lv2:binary' "$vocabulary/manifest.ttl" 2>/dev/null || ln -s "$vocabulary" "$work/lv2/"
done

export LV2_PATH="$work/lv2"
export JACK_DEFAULT_SERVER="plovern-lv2-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

server=()
clients=()
# Sends the polite signal and waits; a process that ignores it must not hold
# the test until its timeout.
stop() {
    local pid alive
    for pid in "$@"; do kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
        alive=0
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "$@"; do kill -9 "$pid" 2>/dev/null; done
}
# The server goes last: stopped together with jalv, it leaves its entry in
# JACK's shared registry, and once eight entries are left no JACK server starts
# on the machine (this test then skips) until it restarts.
cleanup() {
    exec 3>&- 2>/dev/null
    stop "${clients[@]}"
    stop "${server[@]}"
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*"
    echo "--- jalv output"; cat "$work/jalv.log"
    exit 1
}

jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
server+=($!)
for _ in $(seq 100); do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.2
done
if ! jack_lsp >/dev/null 2>&1; then
    echo "SKIPPED: the JACK server (jackd --no-realtime -d dummy) cannot start here:"
    cat "$work/jackd.log"
    exit 77
fi

# A tone into the plug-in, so the meters have something to measure: one second
# beats, each sounding for all but the last 10 ms.
jack_metro -n tone -b 60 -D 990 -a 1 -d 1 -A 0.8 -f 220 >"$work/metro.log" 2>&1 &
clients+=($!)

mkfifo "$work/console"
# jalv prints through stdio: line-buffer it so answers arrive as they are printed.
stdbuf -oL -eL jalv -n plovern -x "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
clients+=($!)
# Read-write, so opening it never blocks even if jalv is gone.
exec 3<>"$work/console"

for _ in $(seq 150); do
    jack_lsp 2>/dev/null | grep -q '^plovern:in_left$' && jack_lsp 2>/dev/null | grep -q '^tone:' && break
    sleep 0.2
done
tone=$(jack_lsp 2>/dev/null | grep '^tone:' | head -n 1)
[ -n "$tone" ] || fail "the tone generator did not start"
jack_lsp 2>/dev/null | grep -q '^plovern:in_left$' || fail "jalv did not load $uri"
jack_connect "$tone" plovern:in_left || fail "cannot connect the tone"
jack_connect "$tone" plovern:in_right || fail "cannot connect the tone"

# Sends a console command and waits until its answer (a line matching $2) shows.
ask() {
    local before
    before=$(wc -l <"$work/jalv.log")
    echo "$1" >&3
    for _ in $(seq 50); do
        tail -n +"$((before + 1))" "$work/jalv.log" | grep -q "$2" && break
        sleep 0.1
    done
    tail -n +"$((before + 1))" "$work/jalv.log"
}

value_of() { sed -E 's/^(> )+//' | grep -E "^$1 = " | tail -n 1 | sed -E 's/.* = //'; }

# The meters as jalv reports them, read while the tone sounds: the level meters
# show the last block, which may fall in the short gap between two beats or on
# the tone's edge (a block partly in its 1 ms fade reads lower); a block inside
# the tone reads its 0.8 peak, about -1.9 dBFS.
sounding_monitors() {
    local reading
    for _ in 1 2 3 4 5; do
        reading=$(ask monitors 'match_gain = ')
        awk -v p="$(echo "$reading" | value_of input_peak)" 'BEGIN { exit !(p > -6) }' && break
        sleep 0.3
    done
    echo "$reading"
}

# Every parameter is a console control with its default.
controls=$(ask controls 'compare = ')
[ "$(echo "$controls" | value_of fet_input)" = "8.000000" ] || fail "fet_input does not start at 8 dB"
[ "$(echo "$controls" | value_of routing)" = "0.000000" ] || fail "routing does not start at 0"

# Little gain reduction with a gentle input, a lot with the input at full drive.
echo "set opto_on 0" >&3
sleep 1.5
monitors=$(sounding_monitors)
gentle=$(echo "$monitors" | value_of fet_gain_reduction)
gentle_out=$(echo "$monitors" | value_of output_peak)
echo "set fet_input 36" >&3
sleep 1.5
monitors=$(sounding_monitors)
driven_out=$(echo "$monitors" | value_of output_peak)
driven=$(echo "$monitors" | value_of fet_gain_reduction)
peak=$(echo "$monitors" | value_of input_peak)
echo "FET gain reduction: ${gentle} dB at 8 dB input, ${driven} dB at 36 dB input; input peak ${peak} dBFS;" \
    "output peak ${gentle_out} then ${driven_out} dBFS"
awk -v g="$gentle" -v d="$driven" 'BEGIN { exit !(d > g + 6) }' || fail "full drive did not add gain reduction"
awk -v g="$gentle_out" -v d="$driven_out" 'BEGIN { exit !(d < g - 6) }' || fail "the output did not fall with the added reduction"
awk -v p="$peak" 'BEGIN { exit !(p > -6 && p < 0) }' || fail "the input peak does not read the 0.8 tone"

# A factory preset sets its values on the console's controls, applied by its
# URI before jalv has listed (and so loaded) any preset.
preset=$(grep -o '^<https://moxen.audio/plugins/plovern/presets#[^>]*' "$bundle/manifest.ttl" | tail -n 1 | tr -d '<')
[ -n "$preset" ] || fail "the manifest names no factory presets"
expected=$(awk -v uri="<$preset>" '
    $1 == uri { inside = 1 }
    inside && /lv2:symbol/ { gsub(/"| ;/, "", $2); symbol = $2 }
    inside && /pset:value/ { printf "%s %s\n", symbol, $2 }
    inside && /\] \.$/ { exit }' "$bundle/manifest.ttl")
[ -n "$expected" ] || fail "no values for $preset in manifest.ttl"
echo "preset $preset" >&3
sleep 1
controls=$(ask controls 'compare = ')
while read -r symbol value; do
    actual=$(echo "$controls" | value_of "$symbol")
    awk -v a="$actual" -v e="$value" 'BEGIN { exit !(a - e < 1e-4 && e - a < 1e-4) }' \
        || fail "after loading $preset, $symbol is '$actual', not $value"
done <<<"$expected"
echo "Loaded $preset: $(echo "$expected" | wc -l) controls as the preset sets them"

# jalv lists the factory presets too.
presets=$(ask presets "$preset")
echo "$presets" | grep -qF "$preset" || fail "jalv does not list $preset"

echo "PASS"
