#!/usr/bin/env bash
# Cross-builds the Qt 6 modules the app needs for Windows x86-64 from Debian's
# qt6-base source, into a cached prefix:
#   ${HALVO_CACHE_DIR:-${XDG_CACHE_HOME:-~/.cache}/halvo}/windows-qt/<key>
# (key: the source version, the MinGW GCC version and this script). Core, Gui,
# Widgets, Network, Test, the windows platform plugin and styles. The build
# machine's own Qt 6.4 (moc, rcc, uic) serves as the host tools. Logs go to
# stderr; the last line of stdout is the prefix. Takes ~20 min at 4 jobs.
set -euo pipefail
exec 3>&1 1>&2
. "$(dirname "$0")/windows-common.sh"

fetch_source qt6-base 6.4.2+dfsg-10
QT_VERSION=$SOURCE_VERSION
HOST_QT_CMAKE=/usr/lib/x86_64-linux-gnu/cmake
[ -f "$HOST_QT_CMAKE/Qt6CoreTools/Qt6CoreToolsConfig.cmake" ] || die "the host Qt tools are missing: run scripts/setup.sh"

KEY=$(printf 'qt6-base %s\ngcc-mingw-w64 %s\n%s' "$QT_VERSION" "$(mingw_gcc_version)" \
  "$(cat "$0" "$TOOLCHAIN" | sha)" | sha)
PREFIX=$HALVO_CACHE/windows-qt/$KEY
if [ -f "$PREFIX/.complete" ]; then
  log "windows Qt up to date: $PREFIX"
  echo "$PREFIX" >&3
  exit 0
fi

# The build tree is keyed by the source and compiler only: after a failed
# build (or an edit to this script) the next run reconfigures and resumes it
# instead of starting a 20-minute build over.
WORK=$HALVO_CACHE/windows-qt/.work-$(printf '%s %s' "$QT_VERSION" "$(mingw_gcc_version)" | sha)
rm -rf "$PREFIX" "$WORK/times.txt"
mkdir -p "$WORK"
[ -f "$WORK/qtbase/.unpacked" ] || { unpack_source "$SOURCE_DIR" "$WORK/qtbase"; touch "$WORK/qtbase/.unpacked"; }

# Debian strips src/3rdparty/wintab, so the tablet feature stays off; the
# bundled copies of zlib, PCRE2, HarfBuzz, FreeType and libpng are used.
# Without OpenGL, dynamic GL must be off too, or the windows platform plugin
# does not compile. Without Direct2D, Gui leaves out the DirectWrite 3 font
# database that the plugin would still use, so that goes off as well.
configure_qt() {
  cmake -S "$WORK/qtbase" -B "$WORK/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$HOST_QT_CMAKE" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_system_md4c=OFF -DFEATURE_system_libb2=OFF -DFEATURE_libproxy=OFF \
    >"$WORK/configure.log" 2>&1 || { tail -n 40 "$WORK/configure.log"; die "Qt configure failed"; }
}
build_qt() {
  cmake --build "$WORK/build" --parallel "$JOBS" >"$WORK/build.log" 2>&1 ||
    { grep -m 20 -B 2 -A 8 'error' "$WORK/build.log"; die "Qt build failed"; }
}
install_qt() { cmake --install "$WORK/build" >/dev/null; }

TIMES_FILE=$WORK/times.txt
stage "qt configure" configure_qt
stage "qt build ($JOBS jobs)" build_qt
stage "qt install" install_qt
mkdir -p "$PREFIX/share/halvo"
cp "$TIMES_FILE" "$PREFIX/share/halvo/windows-qt-times.txt"
rm -rf "$WORK"
touch "$PREFIX/.complete"
log "windows Qt complete: $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
echo "$PREFIX" >&3
