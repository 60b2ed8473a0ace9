#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into the user's plug-in folders.
set -euo pipefail
build_dir=${1:-build}

vst3=$(find "$build_dir" -type d -name 'MOXEN Plovern.vst3' -path '*VST3*' | head -n 1)
lv2="$build_dir/lv2/plovern.lv2"
[ -f "$lv2/manifest.ttl" ] || lv2=
standalone=$(find "$build_dir" -type f -name 'MOXEN Plovern' -path '*Standalone*' | head -n 1)

if [ -z "$vst3" ] || [ -z "$lv2" ]; then
    echo "The plug-in bundles are not built yet; run 'make build' first." >&2
    exit 1
fi

mkdir -p "$HOME/.vst3" "$HOME/.lv2"
# Earlier builds installed JUCE's LV2 bundle under another name with the same
# plug-in URI; remove it so hosts see one plug-in.
rm -rf "$HOME/.vst3/MOXEN Plovern.vst3" "$HOME/.lv2/MOXEN Plovern.lv2" "$HOME/.lv2/plovern.lv2"
cp -R "$vst3" "$HOME/.vst3/"
cp -R "$lv2" "$HOME/.lv2/"

cat <<MSG

Installed MOXEN Plovern:
  VST3        $HOME/.vst3/MOXEN Plovern.vst3
  LV2         $HOME/.lv2/plovern.lv2 (stereo and mono)
  Standalone  ${standalone:-not built}

Load it in a host: rescan plug-ins in Ardour, Reaper, Bitwig or Carla and look
for "MOXEN Plovern" by MOXEN under Dynamics. Run the standalone app directly:
  "${standalone:-build/.../MOXEN Plovern}"
MSG
