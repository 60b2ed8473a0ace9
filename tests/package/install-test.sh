#!/usr/bin/env bash
# The Debian package, end to end: built from this build, checked with lintian,
# installed, both plug-in formats found and loaded from the system folders,
# a render by the installed command, then removed, leaving nothing behind.
# The package is removed whatever happens once it is installed.
# usage: install-test.sh BUILD_DIR WORK_DIR VST3_LOADER     (exit 77: skipped)
set -euo pipefail
build_dir=$1
work=$2
vst3_load=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" = 0 ]; then
    as_root=()
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    echo "Skipped: installing a package needs root or password-less sudo."
    exit 77
fi
if dpkg-query -W -f='${Status}\n' plovern 2>/dev/null | grep -qv '^unknown ok not-installed$'; then
    echo "Skipped: a plovern package is already on this machine; this test would replace it and then remove it."
    exit 77
fi

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
deb=$(bash "$source_dir/packaging/build-deb.sh" "$build_dir" "$work")
version=$(dpkg-deb -f "$deb" Version)

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

echo "== the package's desktop entry"
dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/plovern.desktop" || fail "the desktop entry is not valid"

remove() { "${as_root[@]}" dpkg --purge plovern >/dev/null 2>&1 || true; }
trap remove EXIT
trap 'exit 1' INT TERM

echo "== install"
"${as_root[@]}" dpkg -i "$deb"
dpkg -L plovern >"$work/files"

# Only the system folder, so that a copy in ~/.lv2 cannot answer for it.
echo "== LV2 from /usr/lib/lv2"
expected=$(sed -n 's/^<\(.*\)>$/\1/p' "$build_dir/lv2/plovern.lv2/manifest.ttl" | grep -v -e '#ui$' -e '/presets#' | sort)
found=$(LV2_PATH=/usr/lib/lv2 lv2ls | grep plovern | sort)
[ -n "$expected" ] && [ "$found" = "$expected" ] || fail "lv2ls lists '$found', the bundle declares '$expected'"
info=$(LV2_PATH=/usr/lib/lv2 lv2info "$(head -n 1 <<<"$expected")")
grep -q 'Bundle: *file:///usr/lib/lv2/plovern.lv2/$' <<<"$info" || fail "the LV2 plug-in is not loaded from /usr/lib/lv2/plovern.lv2"

echo "== the installed command"
[ "$(/usr/bin/plovern --version)" = "plovern $version (MOXEN Plovern)" ] || fail "plovern --version does not say $version"
/usr/bin/plovern render --demo -o "$work/demo.wav" --preset "Bus Glue" --quiet
[ "$(head -c 4 "$work/demo.wav")" = RIFF ] && [ "$(stat -c %s "$work/demo.wav")" -gt 1000000 ] ||
    fail "the render wrote no 20-second WAV file"

echo "== the installed LV2 plug-in processes that render (ffmpeg's lv2 filter)"
# A colon in a filter's option is escaped twice: for the graph and for the option.
uri=$(head -n 1 <<<"$expected")
escaped=$(sed 's/:/\\\\:/g' <<<"$uri")
LV2_PATH=/usr/lib/lv2 ffmpeg -hide_banner -nostdin -loglevel error -y -i "$work/demo.wav" \
    -af "lv2=p=$escaped" -c:a pcm_f32le "$work/demo-lv2.wav" || fail "ffmpeg cannot run the installed LV2 plug-in"
[ "$(stat -c %s "$work/demo-lv2.wav")" -gt 1000000 ] || fail "ffmpeg wrote no audio"

echo "== VST3 from /usr/lib/vst3"
"$vst3_load" "/usr/lib/vst3/MOXEN Plovern.vst3" || fail "the installed VST3 plug-in does not load or process"
[ "$(man -w plovern)" = /usr/share/man/man1/plovern.1.gz ] || fail "man does not find plovern(1)"
[ -x /usr/bin/plovern-standalone ] || fail "no Standalone app"
libraries=$(ldd /usr/bin/plovern-standalone)
! grep 'not found' <<<"$libraries" || fail "the Standalone app misses libraries"

echo "== remove"
"${as_root[@]}" dpkg --purge plovern
trap - EXIT
! dpkg -L plovern >/dev/null 2>&1 || fail "dpkg still lists plovern's files"
left=
while IFS= read -r path; do
    if [ -e "$path" ] && [ ! -d "$path" ]; then left+=" $path"; fi
done <"$work/files"
for folder in /usr/lib/lv2/plovern.lv2 "/usr/lib/vst3/MOXEN Plovern.vst3" /usr/share/doc/plovern; do
    if [ -e "$folder" ]; then left+=" $folder"; fi
done
[ -z "$left" ] || fail "left behind:$left"
found=$(LV2_PATH=/usr/lib/lv2 lv2ls)
! grep -q plovern <<<"$found" || fail "lv2ls still finds plovern"
echo "The package installs, works and removes cleanly."
