#!/usr/bin/env bash
# Cross-builds the core's third-party libraries for Windows x86-64 with
# MinGW-w64, from Debian's source packages, into a cached prefix:
#   ${HALVO_CACHE_DIR:-${XDG_CACHE_HOME:-~/.cache}/halvo}/windows-deps/<key>
# The key hashes the source versions, the MinGW GCC version and this script,
# so a second run rebuilds nothing. Logs go to stderr; the last line of stdout
# is the prefix.
#
# Static: zlib, OpenSSL, SQLite, RE2, fmt, simdjson, nlohmann-json,
# GoogleTest, libvterm. DLLs: libssh (LGPL, so users can swap it) and libcurl
# (the core loads it at run time), built with no MinGW runtime DLL beside them.
# Libraries that do not need each other build at the same time, each with
# HALVO_JOBS parallel jobs (default: all cores). CMake's configure checks of
# curl and libssh start from the results known for MinGW-w64
# (cmake/mingw-w64/*-checks.cmake), as each check is a cross-compile.
set -euo pipefail
exec 3>&1 1>&2
. "$(dirname "$0")/windows-common.sh"

# Debian source versions, newest first. A mirror may list a security update
# whose files it does not serve; then the next one is used.
SOURCES=(
  "zlib 1:1.2.13.dfsg-1+deb12u1 1:1.2.13.dfsg-1"
  "openssl 3.0.22-1~deb12u2 3.0.20-1~deb12u2 3.0.17-1~deb12u2"
  "sqlite3 3.40.1-2+deb12u2"
  "re2 20220601+dfsg-1"
  "fmtlib 9.1.0+ds1-2"
  "simdjson 3.0.1-1"
  "nlohmann-json3 3.11.2-2"
  "libssh 0.10.6-0+deb12u3 0.10.6-0+deb12u2"
  "curl 7.88.1-10+deb12u15 7.88.1-10+deb12u5"
  "googletest 1.12.1-0.2"
  "libvterm 0.1.4-1"
)

command -v $MINGW-gcc-posix >/dev/null || die "$MINGW-gcc-posix missing: run scripts/setup.sh"

declare -A SRC VER
keytext="gcc-mingw-w64 $(mingw_gcc_version)"$'\n'
for entry in "${SOURCES[@]}"; do
  read -r pkg versions <<<"$entry"
  # shellcheck disable=SC2086
  fetch_source "$pkg" $versions
  SRC[$pkg]=$SOURCE_DIR VER[$pkg]=$SOURCE_VERSION
  keytext+="$pkg $SOURCE_VERSION"$'\n'
done
# RE2's Unicode tables are generated from Debian's unicode-data.
UNICODE_DEB_DIR=$SRC_CACHE/unicode-data
if ! ls "$UNICODE_DEB_DIR"/unicode-data_*.deb >/dev/null 2>&1; then
  mkdir -p "$UNICODE_DEB_DIR"
  (cd "$UNICODE_DEB_DIR" && apt-get -o APT::Sandbox::User=root download -qq unicode-data >&2) || die "cannot download unicode-data"
fi
UNICODE_DEB=$(ls "$UNICODE_DEB_DIR"/unicode-data_*.deb | head -n1)
keytext+="$(basename "$UNICODE_DEB")"$'\n'
CHECKS=$HALVO_ROOT/cmake/mingw-w64
keytext+="$(cat "$0" "$HALVO_ROOT/scripts/windows-common.sh" "$TOOLCHAIN" "$CHECKS"/*.cmake | sha)"

KEY=$(printf '%s' "$keytext" | sha)
PREFIX=$HALVO_CACHE/windows-deps/$KEY
if [ -f "$PREFIX/.complete" ]; then
  log "windows deps up to date: $PREFIX"
  echo "$PREFIX" >&3
  exit 0
fi

mkdir -p "$PREFIX/.stamps" "$PREFIX/share/halvo"
printf '%s\n' "$keytext" >"$PREFIX/share/halvo/windows-deps-versions.txt"
TIMES_FILE=$PREFIX/share/halvo/windows-deps-times.txt
WORK=$HALVO_CACHE/windows-deps/.work-$KEY
mkdir -p "$WORK"
log "building into $PREFIX with $JOBS jobs"

CC=$MINGW-gcc-posix
CXX=$MINGW-g++-posix
CMAKE_COMMON=(
  -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DHALVO_WINDOWS_DEPS="$PREFIX"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX"
  -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
)

unpack() { unpack_source "${SRC[$1]}" "$WORK/$1"; }

# quiet LOG CMD...: output to LOG, shown only when CMD fails.
quiet() {
  local logf=$1
  shift
  "$@" >"$logf" 2>&1 || { tail -n 40 "$logf"; die "failed: $*"; }
}

cmake_build() { # SRCDIR BUILDDIR ARGS...
  local src=$1 bld=$2
  shift 2
  quiet "$bld.configure.log" cmake -S "$src" -B "$bld" "${CMAKE_COMMON[@]}" "$@"
  quiet "$bld.build.log" cmake --build "$bld" --parallel "$JOBS"
  quiet "$bld.install.log" cmake --install "$bld"
}

build_zlib() {
  unpack zlib
  # The dfsg tarball has no win32 makefiles; configure with CHOST builds a static lib.
  cd "$WORK/zlib"
  quiet ../zlib.log env CHOST=$MINGW CC=$CC AR=$MINGW-ar RANLIB=$MINGW-ranlib \
    ./configure --static --prefix="$PREFIX"
  quiet ../zlib.log make -j"$JOBS" libz.a
  quiet ../zlib.log make install
  cd "$WORK"
}

build_openssl() {
  unpack openssl
  cd "$WORK/openssl"
  # Only the libraries (no apps, tests or docs are built or installed), and
  # none of the algorithms and protocols neither libssh nor the core use.
  quiet ../openssl.log env CC=gcc-posix ./Configure mingw64 --cross-compile-prefix=$MINGW- \
    --prefix="$PREFIX" --libdir=lib no-shared no-tests no-module no-makedepend \
    no-aria no-camellia no-cmp no-cms no-ct no-dtls no-gost no-idea no-mdc2 no-ocsp no-rc5 \
    no-rfc3779 no-sctp no-seed no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ts no-whirlpool
  quiet ../openssl.log make -j"$JOBS" build_libs
  quiet ../openssl.log make install_dev
  cd "$WORK"
}

build_sqlite3() {
  unpack sqlite3
  local d=$WORK/sqlite3
  # Its generators must run here: build the amalgamation natively, then
  # cross-compile that one file with Debian's options.
  cd "$d"
  quiet ../sqlite3.log ./configure
  quiet ../sqlite3.log make -j"$JOBS" sqlite3.c
  cd "$WORK"
  local flags
  flags=$(sed -n '/^export CFLAGS += /,/[^\\]$/p' "$d/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_=]*' | tr '\n' ' ')
  # shellcheck disable=SC2086
  $CC -O2 -fno-strict-aliasing $flags -c "$d/sqlite3.c" -o "$d/sqlite3.o"
  mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  rm -f "$PREFIX/lib/libsqlite3.a"
  $MINGW-ar rcs "$PREFIX/lib/libsqlite3.a" "$d/sqlite3.o"
  cp "$d/sqlite3.h" "$d/sqlite3ext.h" "$PREFIX/include/"
  local v=${VER[sqlite3]%%-*}
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $v
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

build_re2() {
  unpack re2
  local d=$WORK/re2
  # The dfsg tarball drops the generated tables.
  mkdir -p "$WORK/unicode-data"
  dpkg-deb -x "$UNICODE_DEB" "$WORK/unicode-data"
  sed -i "s|^_UNICODE_DIR = .*|_UNICODE_DIR = \"$WORK/unicode-data/usr/share/unicode\"|" "$d/re2/unicode.py"
  (cd "$d" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_build "$d" "$WORK/re2-build" -DRE2_BUILD_TESTING=OFF
  local v=${VER[re2]%%+*}
  cat >"$PREFIX/lib/pkgconfig/re2.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: $v
Libs: -L\${libdir} -lre2
Cflags: -I\${includedir}
EOF
}

build_fmtlib() {
  unpack fmtlib
  cmake_build "$WORK/fmtlib" "$WORK/fmtlib-build" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_simdjson() {
  unpack simdjson
  cmake_build "$WORK/simdjson" "$WORK/simdjson-build" -DSIMDJSON_DEVELOPER_MODE=OFF
}

build_nlohmann-json3() {
  unpack nlohmann-json3
  cmake_build "$WORK/nlohmann-json3" "$WORK/nlohmann-json3-build" -DJSON_BuildTests=OFF
}

# Static OpenSSL inside the DLL needs the certificate store and CNG.
build_libssh() {
  unpack libssh
  cmake_build "$WORK/libssh" "$WORK/libssh-build" -C "$CHECKS/libssh-checks.cmake" -DBUILD_SHARED_LIBS=ON \
    -DWITH_GSSAPI=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF \
    -DSERVER_TESTING=OFF -DWITH_ZLIB=ON -DWITH_SERVER=ON -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCMAKE_SHARED_LINKER_FLAGS="$DLL_LDFLAGS" \
    -DCMAKE_C_STANDARD_LIBRARIES="-lcrypt32 -lbcrypt -lws2_32 -luser32 -ladvapi32 -lkernel32"
}

build_curl() {
  unpack curl
  # The agent's HTTP engines speak HTTPS only; TLS through Windows' Schannel.
  cmake_build "$WORK/curl" "$WORK/curl-build" -C "$CHECKS/curl-checks.cmake" -DBUILD_SHARED_LIBS=ON \
    -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DCMAKE_SHARED_LINKER_FLAGS="$DLL_LDFLAGS"
}

build_googletest() {
  unpack googletest
  cmake_build "$WORK/googletest" "$WORK/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_libvterm() {
  unpack libvterm
  local d=$WORK/libvterm o
  mkdir -p "$d/obj" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  for c in "$d"/src/*.c; do
    o=$d/obj/$(basename "${c%.c}").o
    $CC -O2 -std=c99 -I"$d/include" -c "$c" -o "$o"
  done
  rm -f "$PREFIX/lib/libvterm.a"
  $MINGW-ar rcs "$PREFIX/lib/libvterm.a" "$d"/obj/*.o
  cp "$d"/include/*.h "$PREFIX/include/"
  sed -e 's|@PREFIX@|${pcfiledir}/../..|' -e 's|@LIBDIR@|${prefix}/lib|' "$d/vterm.pc.in" >"$PREFIX/lib/pkgconfig/vterm.pc"
}

build_in_order() {
  local pkg
  for pkg; do
    [ -f "$PREFIX/.stamps/$pkg" ] && continue
    stage "$pkg ${VER[$pkg]}" "build_$pkg"
    touch "$PREFIX/.stamps/$pkg"
  done
}

# Chains that share nothing run at once, the longest first; within a chain
# the order matters only for libssh, which needs zlib and OpenSSL. Each
# library installs files of its own into the prefix.
t0=$SECONDS
chains=(
  "zlib openssl libssh"
  "sqlite3"
  "curl"
  "googletest re2 fmtlib simdjson nlohmann-json3 libvterm"
)
pids=()
for chain in "${chains[@]}"; do
  # shellcheck disable=SC2086
  build_in_order $chain &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
[ "$failed" = 0 ] || die "a library did not build (see above)"
log "libraries built in $((SECONDS - t0)) s"

# The DLLs must not pull in MinGW's runtime DLLs.
for dll in "$PREFIX"/bin/*.dll; do
  if $MINGW-objdump -p "$dll" | grep -i "DLL Name" | grep -qiE 'libgcc|libstdc|libwinpthread'; then
    die "$(basename "$dll") needs a MinGW runtime DLL"
  fi
done

rm -rf "$WORK"
touch "$PREFIX/.complete"
log "windows deps complete: $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
echo "$PREFIX" >&3
