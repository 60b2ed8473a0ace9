#!/bin/bash
# Times `plovern render` beside `ffmpeg -af acompressor` on the same generated
# 5-minute stereo 24-bit WAV file: the whole process, wall clock, median of 5
# runs. Two cases: one file (plovern with its full summary), and two files
# with -j 2 against ffmpeg run on the two one after the other.
#   bench/render-vs-ffmpeg.sh BUILD_DIR [PLOVERN]
# PLOVERN overrides the command timed (another build of it, say).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [PLOVERN]}
plovern=${2:-$build/tools/plovern/plovern}
runs=${RUNS:-5}
work=$build/bench-render
mkdir -p "$work"

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (make deps)" >&2; exit 1; }

# Pink noise under a slow swell and a kick-like pulse, different in each
# channel: material that makes both stages work. Made once, then reused.
make_input() {
    local file=$1 seed=$2
    [ -s "$file" ] && return
    ffmpeg -v error -y \
        -f lavfi -i "anoisesrc=d=300:c=pink:r=48000:a=0.5:s=$seed" \
        -f lavfi -i "anoisesrc=d=300:c=pink:r=48000:a=0.5:s=$((seed + 1))" \
        -filter_complex "[0][1]amerge=inputs=2,volume='0.3+0.25*sin(2*PI*t/9)+0.4*lt(mod(t,0.5),0.06)':eval=frame[out]" \
        -map "[out]" -c:a pcm_s24le "$file.tmp.wav"
    mv "$file.tmp.wav" "$file"
}

make_input "$work/a.wav" 1
make_input "$work/b.wav" 3

# "WALL CPU": the median wall-clock seconds of `runs` runs of the command, and
# the median processor seconds (user and system, all threads). On a shared
# host the processor time is the steadier figure.
TIMEFORMAT='%R %U %S'
median_seconds() {
    local walls=() cpus=()

    for ((i = 0; i < runs; ++i)); do
        local timing
        timing=$({ time "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; } 2>&1)
        walls+=("${timing%% *}")
        cpus+=("$(awk -v t="$timing" 'BEGIN { split (t, f, " "); print f[2] + f[3] }')")
    done

    echo "$(median "${walls[@]}") $(median "${cpus[@]}")"
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { printf "%.2f", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ffmpeg_one() { ffmpeg -v error -y -i "$1" -af acompressor -c:a pcm_s24le "$2"; }
ffmpeg_two() { ffmpeg_one "$work/a.wav" "$work/ffmpeg-a.wav" && ffmpeg_one "$work/b.wav" "$work/ffmpeg-b.wav"; }

mkdir -p "$work/out"
one_plovern=$(median_seconds "$plovern" render "$work/a.wav" -o "$work/out/one.wav")
one_ffmpeg=$(median_seconds ffmpeg_one "$work/a.wav" "$work/ffmpeg-one.wav")
two_plovern=$(median_seconds "$plovern" render "$work/a.wav" "$work/b.wav" --out-dir "$work/out" -j 2)
two_ffmpeg=$(median_seconds ffmpeg_two)

row() {
    local what=$1 ours=($2) theirs=($3)
    printf '%-46s %7ss %7ss %6sx   %6ss %6ss %6sx\n' "$what" "${ours[0]}" "${theirs[0]}" "$(ratio "${ours[0]}" "${theirs[0]}")" \
        "${ours[1]}" "${theirs[1]}" "$(ratio "${ours[1]}" "${theirs[1]}")"
}

echo "5-minute stereo 24-bit WAV, whole process, median of $runs ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
printf '%-46s %8s %8s %7s   %7s %7s %7s\n' "" "wall" "" "" "CPU" "" ""
printf '%-46s %8s %8s %7s   %7s %7s %7s\n' "case" "plovern" "ffmpeg" "ratio" "plovern" "ffmpeg" "ratio"
row "one file (full summary)" "$one_plovern" "$one_ffmpeg"
row "two files: -j 2 vs ffmpeg one after the other" "$two_plovern" "$two_ffmpeg"
