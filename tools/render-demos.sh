#!/usr/bin/env bash
# Renders the built-in demo through three presets of different character:
# audio, a plot of levels and gain reduction, a JSON report of the render and a
# picture of the editor each.
set -euo pipefail
build_dir=${1:-build}
out_dir=${2:-out}
plovern="$build_dir/tools/plovern/plovern"

if [ ! -x "$plovern" ]; then
    echo "The plovern command is not built yet; run 'make build' first." >&2
    exit 1
fi

mkdir -p "$out_dir"

for preset in "Mix Bus: Bus Glue" "Drums: Drum Bus Glue" "Mix Bus: Parallel Crush"; do
    name=$(printf '%s' "${preset#*: }" | tr 'A-Z ' 'a-z-')
    echo "== $preset =="
    "$plovern" render --demo --preset "$preset" -o "$out_dir/$name.wav" --plot "$out_dir/$name-plot.png" \
        --json "$out_dir/$name-report.json"
    "$plovern" snapshot "$out_dir/$name-editor.png" --scale 2 --preset "$preset"
    echo
done

echo "Demo renders, plots, JSON reports and editor pictures are in $out_dir/."
echo "Run '$plovern --help' to process your own files."
