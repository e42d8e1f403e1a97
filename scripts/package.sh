#!/usr/bin/env bash
# Makes the release packages from the Release build (built here when it is not yet):
#   tavo_<version>_<arch>.deb              install with: sudo apt install ./tavo_<version>_<arch>.deb
#   tavo-<version>-linux-<machine>.tar.gz  the same tree, with INSTALL.txt for a home folder
# and checks the Debian package with lintian (an error fails the run). Installs missing packages
# first. Usage: scripts/package.sh [output folder]   (default build/package)
#   TAVO_BUILD_DIR   the build to package (default build/release)
#   TAVO_JOBS        parallel build jobs (default: the cores this process may use)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh"

build=${TAVO_BUILD_DIR:-$root/build/release}
out=${1:-$root/build/package}
jobs=${TAVO_JOBS:-$(nproc)}
# A configured build reconfigures itself when its CMake files change.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tavo_package_files -j "$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
epoch=$(cat "$build/packaging/release-epoch")
arch=$(dpkg --print-architecture)
machine=$(uname -m)
[ -n "$version" ] || { echo "package.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

# Debian's layout of the tree: stripped programs and plug-ins, compressed manual pages and
# changelog, no execute bit but on the programs, timestamps of the release.
while IFS= read -r -d '' file; do
    if readelf -h "$file" >/dev/null 2>&1; then
        case "$file" in
            *.so) strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file" ;;
            *) strip --remove-section=.comment --remove-section=.note "$file" ;;
        esac
    fi
done < <(find "$stage" -type f -print0)
gzip -9n "$stage"/usr/share/man/man1/*.1 "$stage/usr/share/doc/tavo/changelog"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*
find "$stage" -exec touch -h -d "@$epoch" {} +

# Dependencies: the libraries the binaries link, as dpkg-shlibdeps finds them, and the X11
# libraries and libjack that the framework opens at run time.
mkdir -p "$work/source/debian"
printf 'Source: tavo\n\nPackage: tavo\nArchitecture: any\n' >"$work/source/debian/control"
elf_files=()
while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 && elf_files+=("-e$file")
done < <(find "$stage/usr" -type f -print0 | sort -z)
shlibs=$(cd "$work/source" && dpkg-shlibdeps -O "${elf_files[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
installed_size=$(du -sk --apparent-size "$stage/usr" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: tavo
Version: $version
Architecture: $arch
Maintainer: Velmoreth <support@velmoreth.audio>
Installed-Size: $installed_size
Depends: $shlibs, libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1
Recommends: libjack-jackd2-0 | libjack0
Suggests: jackd2 | pipewire-jack, zenity | kdialog
Section: sound
Priority: optional
Homepage: https://velmoreth.audio
Description: neural compressor, limiter and overdrive (VST3, LV2, standalone)
 TAVO is an audio effect whose sound comes from eight small neural networks,
 one for each setting of its voicing switches: an opto-style compressor, a
 limiter, a tube-style overdrive and a high-passed side chain, alone or
 combined, with drive, tone filters, automatic gain compensation and a
 latency-aligned dry/wet mix.
 .
 This package holds the VST3 plug-in (/usr/lib/vst3), the LV2 plug-in
 (/usr/lib/lv2), the standalone application "tavo" for JACK (or PipeWire's
 JACK) and ALSA with its menu entry, and the offline renderer "tavo-render".
 Factory presets are written into the user's presets folder on first use.
EOF
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/tavo_${version}_${arch}.deb"
rm -f "$deb"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

# The tarball: the same tree in a folder named as the tarball, and how to install it without
# root.
name="tavo-${version}-linux-${machine}"
tree="$work/$name"
mkdir -p "$tree"
cp -a "$stage/usr" "$tree/usr"
sed "s/@TAVO_VERSION@/$version/g" "$root/packaging/INSTALL.txt" >"$tree/INSTALL.txt"
touch -d "@$epoch" "$tree" "$tree/INSTALL.txt"
tarball="$out/$name.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$work" -cf - "$name" | gzip -9n >"$tarball"

echo "Built $deb"
echo "Built $tarball"
echo "lintian $deb:"
lintian --fail-on error --info "$deb"
echo "lintian: no errors"
