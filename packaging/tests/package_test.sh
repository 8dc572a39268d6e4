#!/usr/bin/env bash
# The Debian package builds from the build folder, holds the installed layout under /usr,
# declares its dependencies, and lintian finds no error in it.
#   package_test.sh <build folder>
set -euo pipefail
build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build_dir/CPackConfig.cmake" -B "$out" > "$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/quorvane_*.deb)
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
failed=0
for path in ./usr/bin/quorvane ./usr/libexec/quorvane/quorvane_export \
    ./usr/share/quorvane/assets/device_frames/manifest.json \
    ./usr/share/applications/com.quorvane.app.desktop \
    ./usr/share/metainfo/com.quorvane.app.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/com.quorvane.app.svg \
    ./usr/share/icons/hicolor/256x256/apps/com.quorvane.app.png \
    ./usr/share/doc/quorvane/copyright; do
  grep -qxF "$path" <<<"$contents" || { echo "missing from the package: $path"; failed=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
for dep in ffmpeg libqt6widgets6 libc6; do
  grep -q "$dep" <<<"$depends" || { echo "Depends lacks $dep: $depends"; failed=1; }
done
if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are printed for a reader.
  lintian --fail-on error --no-tag-display-limit "$deb" || { echo "lintian reported errors"; failed=1; }
fi
exit "$failed"
