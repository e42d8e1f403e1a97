#!/usr/bin/env bash
# The release packages as a user gets them: scripts/package.sh on the release build (lintian
# must find no error), the Debian package's file list and fields, the tarball's tree, and the
# package's contents unpacked into a scratch root (dpkg -x) and used from there: the LV2
# bundle validates, the VST3 and LV2 plug-ins load and render in the host tests' loader sample
# for sample as the packaged tavo-render does, and that renderer gives the built one's output.
#   package-test.sh <source> <build> <scratch folder> <tavo_host_tests> <version>
set -euo pipefail
source_dir=$1 build=$2 work=$3 host_tests=$4 version=$5

fail() {
    echo "package test: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CONFIG_DIRS="$work/home/.config-common" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"

TAVO_BUILD_DIR="$build" bash "$source_dir/scripts/package.sh" "$work/out" >"$work/package.log" 2>&1 ||
    fail "scripts/package.sh failed:$(echo; tail -n 60 "$work/package.log")"
grep -q '^lintian: no errors$' "$work/package.log" || fail "lintian did not pass:$(echo; cat "$work/package.log")"
grep -E '^(E|W): ' "$work/package.log" || true

arch=$(dpkg --print-architecture)
deb="$work/out/tavo_${version}_${arch}.deb"
tarball="$work/out/tavo-${version}-linux-$(uname -m).tar.gz"
[ -f "$deb" ] || fail "no $deb"
[ -f "$tarball" ] || fail "no $tarball"

# Exactly these files, and no maintainer scripts: installing, upgrading and removing touch
# nothing but them, never a user's presets or settings.
expected="$work/expected.txt"
cat >"$expected" <<'EOF'
/usr/bin/tavo
/usr/bin/tavo-render
/usr/lib/lv2/TAVO.lv2/dsp.ttl
/usr/lib/lv2/TAVO.lv2/libTAVO.so
/usr/lib/lv2/TAVO.lv2/manifest.ttl
/usr/lib/lv2/TAVO.lv2/ui.ttl
/usr/lib/vst3/TAVO.vst3/Contents/x86_64-linux/TAVO.so
/usr/share/applications/audio.velmoreth.tavo.desktop
/usr/share/doc/tavo/changelog.gz
/usr/share/doc/tavo/copyright
/usr/share/icons/hicolor/scalable/apps/audio.velmoreth.tavo.svg
/usr/share/man/man1/tavo-render.1.gz
/usr/share/man/man1/tavo.1.gz
/usr/share/metainfo/audio.velmoreth.tavo.metainfo.xml
EOF
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/files.txt"
diff -u "$expected" "$work/files.txt" || fail "the package's files differ from the list (- expected, + packaged)"
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$control_files" = "control md5sums " ] || fail "control members: $control_files"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libfreetype6 libasound2 libx11-6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

# The tarball: the same tree in a folder named as the tarball, with the note on installing it.
tar -tzf "$tarball" | grep -v '/$' | sed "s|^$(basename "$tarball" .tar.gz)||" | sort >"$work/tarball.txt"
(cat "$expected" && echo /INSTALL.txt) | sort | diff -u - "$work/tarball.txt" || fail "the tarball's files differ"

root="$work/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/audio.velmoreth.tavo.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/audio.velmoreth.tavo.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "AppStream data:$(echo; cat "$work/appstream.log")"
cmake -DBUNDLE="$root/usr/lib/lv2/TAVO.lv2" -DVERSION="$version" -DURI=https://velmoreth.audio/plugins/tavo \
    -P "$source_dir/tests/hosts/Lv2ValidateTest.cmake" || fail "the packaged LV2 bundle"

render="$root/usr/bin/tavo-render"
[ "$("$render" --version)" = "tavo-render (TAVO) $version" ] || fail "tavo-render --version: $("$render" --version)"
"$render" --quiet --output "$work/packaged.wav"
"$build/tools/render/tavo-render" --quiet --output "$work/built.wav"
cmp -s "$work/packaged.wav" "$work/built.wav" || fail "the packaged tavo-render renders the demo differently from the built one"

TAVO_TEST_VST3_BUNDLE="$root/usr/lib/vst3/TAVO.vst3" TAVO_TEST_LV2_BUNDLE="$root/usr/lib/lv2/TAVO.lv2" TAVO_TEST_RENDER="$render" \
    "$host_tests" --gtest_filter='Cases/RendererMatchesHost.*:Formats/HostedTavo.*' --gtest_brief=1 ||
    fail "the packaged plug-ins in the host tests' loader"
echo "package test: passed"
