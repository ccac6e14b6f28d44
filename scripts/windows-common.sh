# Shared by windows-deps.sh and build-windows.sh (sourced, not run).
# Debian source packages through a private apt configuration, a source cache
# and cache keys; everything under the user's cache folder, never the checkout.

HALVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HALVO_CACHE=${HALVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvo}
JOBS=${HALVO_JOBS:-$(nproc)}
MINGW=x86_64-w64-mingw32
TOOLCHAIN=$HALVO_ROOT/cmake/mingw-w64-x86_64.cmake
SRC_CACHE=$HALVO_CACHE/windows-src
APT_DIR=$HALVO_CACHE/windows-apt

log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
die() { log "error: $*"; exit 1; }

# The system's apt sources stay untouched: deb-src lines for the three suites
# live in a private configuration with its own lists.
APT_OPTS=(
  -o "Dir::Etc::SourceList=$APT_DIR/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
  -o Debug::NoLocking=1
  -o APT::Sandbox::User=root
)
APT_UPDATED=0
apt_src_update() {
  [ "$APT_UPDATED" = 1 ] && return
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  local mirror=${HALVO_DEBIAN_MIRROR:-http://deb.debian.org}
  local key=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$APT_DIR/sources.list" <<EOF
deb-src [signed-by=$key] $mirror/debian bookworm main
deb-src [signed-by=$key] $mirror/debian bookworm-updates main
deb-src [signed-by=$key] $mirror/debian-security bookworm-security main
EOF
  log "apt-get update (deb-src, private lists)"
  apt-get "${APT_OPTS[@]}" update -qq >&2
  APT_UPDATED=1
}

# fetch_source PKG VERSION...: the first version (newest first) that is in the
# source cache or that the archive serves; its folder goes to SOURCE_DIR and
# the version to SOURCE_VERSION. Some mirrors list a security version whose
# files are missing (404), hence the list.
fetch_source() {
  local pkg=$1 v dir
  shift
  for v in "$@"; do
    dir=$SRC_CACHE/${pkg}_${v#*:}
    if [ -f "$dir/.complete" ]; then
      SOURCE_DIR=$dir SOURCE_VERSION=$v
      return
    fi
  done
  apt_src_update
  for v in "$@"; do
    dir=$SRC_CACHE/${pkg}_${v#*:}
    rm -rf "$dir" && mkdir -p "$dir"
    if (cd "$dir" && apt-get "${APT_OPTS[@]}" source --download-only -qq "$pkg=$v" >&2 2>"$dir/.log"); then
      touch "$dir/.complete"
      SOURCE_DIR=$dir SOURCE_VERSION=$v
      log "source $pkg $v fetched"
      return
    fi
    log "source $pkg $v not served: $(grep -m1 -o '[0-9]\{3\} [A-Za-z ]*' "$dir/.log" || echo failed)"
    rm -rf "$dir"
  done
  die "no version of the source package $pkg could be fetched ($*)"
}

# unpack_source SRCDIR DEST: a fetched source with Debian's patches applied.
unpack_source() {
  rm -rf "$2"
  dpkg-source --no-check -x "$1"/*.dsc "$2" >/dev/null
}

mingw_gcc_version() {
  dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null ||
    $MINGW-gcc-posix -dumpfullversion
}

sha() { sha256sum | cut -c1-16; }

# stage NAME CMD...: runs CMD, logs its time and appends it to TIMES_FILE.
stage() {
  local name=$1 t0=$SECONDS
  shift
  log "$name: start"
  "$@"
  local dt=$((SECONDS - t0))
  log "$name: done in ${dt} s"
  [ -z "${TIMES_FILE:-}" ] || echo "$name ${dt}s" >>"$TIMES_FILE"
}

# A DLL that needs no MinGW runtime DLL beside it.
DLL_LDFLAGS="-static-libgcc -static"
