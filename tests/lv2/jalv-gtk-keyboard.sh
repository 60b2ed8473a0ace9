#!/usr/bin/env bash
# The LV2 UI embedded in jalv.gtk3 under a window manager (openbox), on a
# private X server and JACK server: a click on a knob gives it the keyboard
# (the arrow keys move that knob, not the one clicked before), a value box
# takes typed text, and a key the editor has no use for reaches jalv (Ctrl+S,
# its Save command, whose state file holds the port values this test checks).
# Then the window is resized as a user drags it: the editor follows it.
# Usage: jalv-gtk-keyboard.sh <bundle> <work-directory>
# Exits 77 (skipped) only when the X server, the window manager, the JACK
# server or jalv.gtk3 cannot start.
set -u
bundle=$1
work=$2
uri=https://moxen.audio/plugins/plovern

rm -rf "$work"
mkdir -p "$work/lv2" "$work/home" "$work/config"
ln -s "$bundle" "$work/lv2/plovern.lv2"
for vocabulary in /usr/lib/lv2/*.lv2; do
    grep -q 'lv2:binary' "$vocabulary/manifest.ttl" 2>/dev/null || ln -s "$vocabulary" "$work/lv2/"
done

export LV2_PATH="$work/lv2"
# A fresh user: the editor opens at 100 %, and jalv and GTK keep their files here.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export JACK_DEFAULT_SERVER="plovern-gtk-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

pids=()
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
# Last started, first stopped: jalv before the JACK server (see jalv-run.sh)
# and before the X server.
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    import -window root "$work/failure.png" 2>/dev/null && echo "(the screen: $work/failure.png)"
    echo "--- jalv output"; cat "$work/jalv.log" 2>/dev/null
    exit 1
}
# Runs a command every 0.1 s until it succeeds or `seconds` pass.
poll() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    "$@" >/dev/null 2>&1
}

# The X server picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
poll 10 test -s "$work/display" || skip "the X server (Xvfb) cannot start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# openbox announces the desktops once it manages the screen.
poll 10 xdotool get_num_desktops || skip "the window manager (openbox) cannot start: $(cat "$work/openbox.log")"

jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
poll 20 jack_lsp || skip "the JACK server (jackd --no-realtime -d dummy) cannot start: $(cat "$work/jackd.log")"

stdbuf -oL -eL jalv.gtk3 --jack-name plovern -x "$uri" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^MOXEN Plovern$' 2>/dev/null | head -n 1)
if [ -z "$window" ]; then
    grep -q "cannot open display" "$work/jalv.log" && skip "jalv.gtk3 cannot start: $(cat "$work/jalv.log")"
    fail "jalv.gtk3 showed no window for the plug-in's UI"
fi

# The plug-in's window is the innermost of jalv's: its id, size and place on the screen.
editor_geometry() {
    local line
    line=$(xwininfo -tree -id "$window" \
        | awk '/^ +0x/ { depth = match($0, /[^ ]/); if (depth > deepest) { deepest = depth; line = $0 } } END { print line }')
    read -r editor_id editor_width editor_height editor_left editor_top <<<"$(echo "$line" \
        | sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)[+-][0-9]+[+-][0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2 \3 \4 \5/')"
}
editor_geometry
[ "$editor_width x $editor_height" = "1320 x 640" ] || fail "the editor's window is not 1320 x 640 (100 %): '$editor_width x $editor_height'"

# A click on the editor takes the X input focus for its window, once the UI
# has handled it (at jalv's UI rate, 30 times a second).
editor_has_focus() { [ "$(xdotool getwindowfocus -f)" = "$((editor_id))" ]; }
click_at() {
    xdotool mousemove --sync $((editor_left + $1)) $((editor_top + $2)) click 1
    poll 5 editor_has_focus || fail "a click at $1,$2 on the faceplate did not give its window the keyboard"
}

# Points on the faceplate (1320 x 640): the FET section's Input and Output
# knobs, and the value box under the Master section's Output knob.
fet_input_knob=(188 374)
fet_output_knob=(410 374)
output_value_box=(660 552)

# The UI handles the keys in order with the clicks, so none waits for the other.
click_at "${fet_input_knob[@]}"
xdotool key Up Up
click_at "${fet_output_knob[@]}"
xdotool key Down Down
click_at "${output_value_box[@]}"
xdotool type --delay 50 -- "-3"
xdotool key Return

# Ctrl+S is jalv's, not the editor's: it must reach jalv's window. Without
# it, jalv's File menu saves, so that the values are still checked.
failures=()
save_dialog() { timeout "$1" xdotool search --sync --onlyvisible --name '^Save State$' 2>/dev/null | head -n 1; }
xdotool key ctrl+s
dialog=$(save_dialog 10)
if [ -z "$dialog" ]; then
    failures+=("Ctrl+S with the editor focused did not reach jalv (no Save State dialog)")
    eval "$(xwininfo -id "$window" | awk -F: '/Absolute upper-left X/ { print "menu_x=" $2 + 15 } /Absolute upper-left Y/ { print "menu_y=" $2 + 12 }')"
    xdotool mousemove --sync "$menu_x" "$menu_y" click 1
    sleep 0.5 # the menu opens
    xdotool key Down Return
    dialog=$(save_dialog 10)
    [ -n "$dialog" ] || fail "${failures[*]}; jalv's File menu did not open its Save State dialog either"
fi
# On a loaded machine the dialog may be mapped before it has the keyboard, and
# the name typed then goes elsewhere: the name is typed into its Name field,
# at the dialog's top, once a click has put the keyboard there.
dialog_has_focus() { [ "$(xdotool getwindowfocus -f)" = "$((dialog))" ]; }
poll 5 dialog_has_focus || xdotool windowactivate --sync "$dialog" 2>/dev/null || true
eval "$(xwininfo -id "$dialog" | awk -F: '/Absolute upper-left X/ { print "dialog_x=" $2 + 0 } /Absolute upper-left Y/ { print "dialog_y=" $2 + 0 } /Width/ { print "dialog_width=" $2 + 0 }')"
xdotool mousemove --sync $((dialog_x + dialog_width / 2)) $((dialog_y + 29)) click 1
sleep 0.3 # the click lands
xdotool type --delay 20 "$work/saved"
# The dialog takes its Save button's Alt+S only once it has taken in the name.
for _ in $(seq 10); do
    xdotool key alt+s
    poll 1 test -s "$work/saved/state.ttl" && break
done
test -s "$work/saved/state.ttl" || fail "jalv did not save its state into $work/saved"

value_of() {
    awk -v symbol="\"$1\"" '$1 == "lv2:symbol" && $2 == symbol { found = 1; next }
        found && $1 == "pset:value" { print $2; exit }' "$work/saved/state.ttl"
}
fet_input=$(value_of fet_input)
fet_output=$(value_of fet_output)
output=$(value_of output)
echo "After the clicks and keys: fet_input $fet_input dB (from 8), fet_output $fet_output dB (from 0), output $output dB (typed -3)"
awk -v v="$fet_input" 'BEGIN { exit !(v > 8.05) }' || failures+=("the arrow keys did not move the FET Input knob clicked first")
awk -v v="$fet_output" 'BEGIN { exit !(v < -0.05) }' || failures+=("the arrow keys did not move the FET Output knob clicked next")
awk -v v="$output" 'BEGIN { exit !(v > -3.0001 && v < -2.9999) }' || failures+=("the value typed into the Output box did not reach the port")
[ ${#failures[@]} = 0 ] || fail "$(printf '%s; ' "${failures[@]}")"

# A user resize of jalv's window (resizable, as the UI does not forbid it):
# the editor follows the window, so none of it is left black.
xdotool windowsize --sync "$window" 1600 905
poll 5 sh -c "xdotool getwindowgeometry '$window' | grep -q 'Geometry: 1600x905'" \
    || fail "jalv's window cannot be resized: $(xdotool getwindowgeometry "$window")"
# Painted at the new size within a few of the UI's frames.
not_black_at() {
    import -window "$window" "$work/resized.png" || return 1
    local point colour
    for point in "$@"; do
        colour=$(convert "$work/resized.png" -format "%[pixel:p{$point}]" info:)
        [ "$colour" != "srgb(0,0,0)" ] && [ "$colour" != "black" ] || return 1
    done
}
poll 5 not_black_at "1599,904" "1599,30" "0,904" "800,904" \
    || fail "after the resize part of the window is black ($work/resized.png): the editor did not follow it"
echo "PASS"
