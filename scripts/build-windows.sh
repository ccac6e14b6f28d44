#!/usr/bin/env bash
# Cross-builds halvo-core.exe and halvo_desktop.exe for Windows x86-64 and
# puts them, with every DLL and Qt plugin they load, in build-windows/dist/:
# a folder to copy to a Windows machine and run halvo_desktop.exe from.
# Libraries and Qt come from Debian's source packages, cross-built once into
# the user's cache (scripts/windows-deps.sh, scripts/windows-qt.sh).
# HALVO_JOBS overrides the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/windows-common.sh
TIMES_FILE=$(mktemp)
trap 'rm -f "$TIMES_FILE"' EXIT
T0=$SECONDS

BUILD=build-windows
DIST=$BUILD/dist

stage "packages" bash scripts/setup.sh --windows
stage "libraries" bash -c 'bash scripts/windows-deps.sh >"$1"' _ "$BUILD.deps"
DEPS=$(tail -n1 "$BUILD.deps")
stage "qt" bash -c 'bash scripts/windows-qt.sh >"$1"' _ "$BUILD.qt"
QT=$(tail -n1 "$BUILD.qt")
rm -f "$BUILD.deps" "$BUILD.qt"

# The Windows Qt has no Svg module: the icons go in as PNGs drawn here with
# the build machine's Qt.
# A PNG is replaced only when its drawing changed, so a second run leaves the
# app's resources, and so the app, as they are.
render_icons() {
  local tool=$BUILD/host/render_icons fresh=$BUILD/host/icons png
  mkdir -p "$BUILD/host" "$BUILD/icons"
  if [ ! -x "$tool" ] || [ scripts/render_icons.cpp -nt "$tool" ]; then
    # shellcheck disable=SC2046
    g++ -std=c++17 -fPIC -O1 -o "$tool" scripts/render_icons.cpp $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
  fi
  rm -rf "$fresh" && mkdir -p "$fresh"
  QT_QPA_PLATFORM=offscreen "$tool" "$fresh" 96 halvo_desktop/assets/icons/*.svg
  for png in "$fresh"/*.png; do
    cmp -s "$png" "$BUILD/icons/${png##*/}" || cp "$png" "$BUILD/icons/"
  done
  for png in "$BUILD/icons"/*.png; do
    [ -f "$fresh/${png##*/}" ] || rm -f "$png"
  done
  rm -rf "$fresh"
}
stage "icons" render_icons

LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
configure() {
  cmake -S . -B "$BUILD" -G Ninja "${LAUNCHER[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DHALVO_WINDOWS_DEPS="$DEPS" \
    -DCMAKE_PREFIX_PATH="$QT" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DHALVO_BUILD_DESKTOP=ON -DHALVO_BUILD_TESTS=OFF -DHALVO_BENCH_HOOKS=OFF \
    -DHALVO_ICON_PNG_DIR="$PWD/$BUILD/icons" >"$BUILD.configure.log" 2>&1 ||
    { tail -n 40 "$BUILD.configure.log"; die "configure failed"; }
}
stage "configure" configure
stage "build ($JOBS jobs)" cmake --build "$BUILD" --parallel "$JOBS" --target halvo-core halvo_desktop

# Copies a binary and, recursively, every DLL it imports that is not part of
# Windows: from the prefixes and the MinGW runtime (windeployqt's job, which
# Debian does not ship).
DLL_DIRS=("$QT/bin" "$DEPS/bin" "$(dirname "$($MINGW-g++-posix -print-libgcc-file-name)")"
  /usr/$MINGW/lib)
copy_with_dlls() { # FILE DESTDIR
  local file=$1 dest=$2 name dir
  mkdir -p "$dest"
  cp "$file" "$dest/"
  for name in $($MINGW-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$DIST/$name" ] && continue
    for dir in "${DLL_DIRS[@]}"; do
      if [ -f "$dir/$name" ]; then
        copy_with_dlls "$dir/$name" "$DIST"
        break
      fi
    done
  done
}
assemble() {
  rm -rf "$DIST"
  mkdir -p "$DIST"
  copy_with_dlls "$BUILD/bin/halvo-core.exe" "$DIST"
  copy_with_dlls "$BUILD/bin/halvo_desktop.exe" "$DIST"
  # Loaded at run time, not imported: the core's HTTP engines and Qt's plugins.
  copy_with_dlls "$DEPS/bin/libcurl.dll" "$DIST"
  copy_with_dlls "$QT/plugins/platforms/qwindows.dll" "$DIST/platforms"
  copy_with_dlls "$QT/plugins/styles/qwindowsvistastyle.dll" "$DIST/styles"
  copy_with_dlls "$QT/plugins/tls/qschannelbackend.dll" "$DIST/tls"
  copy_with_dlls "$QT/plugins/imageformats/qico.dll" "$DIST/imageformats"
  $MINGW-strip --strip-unneeded "$DIST"/*.exe "$DIST"/*.dll "$DIST"/*/*.dll
  # Qt's own texts (dialog buttons) in Chinese; Qt looks for them in
  # translations/ beside its DLLs. The .qm files are the same on every
  # platform, so Debian's (qt6-translations-l10n, same Qt version) serve.
  mkdir -p "$DIST/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_zh_TW.qm "$DIST/translations/"
}
stage "dist" assemble

log "dist: $DIST ($(du -sh "$DIST" | cut -f1)):"
(cd "$DIST" && find . -type f | sort | sed 's/^\.\//  /') >&2
log "stage times:"
sed 's/^/  /' "$TIMES_FILE" >&2
log "total $((SECONDS - T0)) s"
