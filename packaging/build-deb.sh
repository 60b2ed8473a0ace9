#!/usr/bin/env bash
# Builds the Debian package plovern_VERSION_ARCH.deb from a built tree: installs
# it under /usr into a staging folder (cmake --install), strips the binaries,
# computes the dependencies with dpkg-shlibdeps and packs it with dpkg-deb.
# usage: build-deb.sh BUILD_DIR OUT_DIR   (prints the package's path)
set -euo pipefail
build_dir=$(cd "$1" && pwd)
out_dir=$2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "build-deb.sh: $build_dir is not a configured build" >&2; exit 1; }

work=$(mktemp -d "$build_dir/package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Laid out as dpkg-shlibdeps expects: the package's files in debian/PACKAGE.
root=$work/debian/plovern

DESTDIR=$root cmake --install "$build_dir" --prefix /usr >/dev/null

# What dh_strip and dh_fixperms would do.
mapfile -t programs < <(find "$root/usr/bin" -type f | sort)
mapfile -t modules < <(find "$root/usr/lib" -type f -name '*.so' | sort)
strip --remove-section=.comment --remove-section=.note "${programs[@]}"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "${modules[@]}"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "${programs[@]}"

# dpkg-shlibdeps reads the package names from a debian/control, and finds a
# binary's package by the DEBIAN folder above it.
mkdir -p "$root/DEBIAN"
printf 'Source: plovern\n\nPackage: plovern\nArchitecture: any\n' >"$work/debian/control"
binaries=("${programs[@]#"$work"/}" "${modules[@]#"$work"/}")
depends=$(cd "$work" && dpkg-shlibdeps -O "${binaries[@]/#/-e}" |
    sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "build-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# JUCE opens the X11 libraries (for every editor window) and JACK with dlopen,
# where dpkg-shlibdeps cannot see them: X11 and its shared-memory extension are
# needed, the others bring cursors, several screens, scaling and JACK.
depends+=", libx11-6, libxext6"
recommends="libxcursor1, libxinerama1, libxrandr2, libxrender1"
suggests="libjack-jackd2-0 | libjack-0.125"

cat >"$root/DEBIAN/control" <<CONTROL
Package: plovern
Version: $version
Architecture: $arch
Maintainer: MOXEN <support@moxen.audio>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: $recommends
Suggests: $suggests
Section: sound
Priority: optional
Homepage: https://moxen.audio
Description: dual-stage FET and Opto compressor (LV2, VST3, standalone)
 MOXEN Plovern is a compressor for mixing: a fast, aggressive FET stage and a
 smooth, program-dependent Opto stage, in series in either order or in
 parallel, with a sidechain high-pass, dry/wet mix, gain matching and a dry
 compare. Seventeen factory presets cover vocals, bass, guitar, drums, keys
 and the mix bus.
 .
 This package holds the LV2 plug-ins (stereo and mono), the VST3 plug-in,
 a standalone app for ALSA or JACK, and the plovern command, which renders
 audio files through the same engine.
CONTROL
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out_dir"
deb="$out_dir/plovern_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
