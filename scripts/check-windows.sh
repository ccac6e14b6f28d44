#!/usr/bin/env bash
# Syntax-checks the sources that are built for Windows with the MinGW-w64
# cross compiler: the Windows-only files, which cannot run here, and the
# portable sources with a Windows side (credential, sockets, shells, SFTP,
# the request loop) that the Windows build shares.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

cxx=${MINGW_CXX:-}
if [[ -z $cxx ]]; then
  # The posix thread model has std::mutex and friends, as the core needs.
  for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
    if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
  done
fi
if [[ -z $cxx ]]; then
  echo "check-windows: no MinGW-w64 C++ compiler (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi

# Only the headers of the libraries the sources use (fmt and nlohmann are
# header-only; libssh's own header picks winsock's socket type on Windows),
# so that no Linux system header ends up in a Windows compile.
shadow=$(mktemp -d)
trap 'rm -rf "$shadow"' EXIT
for lib in fmt nlohmann libssh; do
  if [[ ! -d /usr/include/$lib ]]; then
    echo "check-windows: /usr/include/$lib is missing" >&2
    exit 1
  fi
  ln -s "/usr/include/$lib" "$shadow/$lib"
done
# libcurl's headers only: the agent loads the library at run time.
curl_dir=
for d in /usr/include/curl /usr/include/*/curl; do
  if [[ -d $d ]]; then curl_dir=$d; break; fi
done
if [[ -z $curl_dir ]]; then
  echo "check-windows: libcurl headers are missing (libcurl4-openssl-dev)" >&2
  exit 1
fi
ln -s "$curl_dir" "$shadow/curl"
# SQLite's one header, for the sources that see the store.
ln -s /usr/include/sqlite3.h "$shadow/sqlite3.h"

flags=(-std=c++2b -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror
       -I"$root/core/internal" -I"$root/core" -I"$shadow")

cred=$root/core/internal/credential
agent=$root/core/internal/agent
sources=(
  "$agent/exec_runner_windows.cpp"
  "$agent/cli.cpp"
  "$agent/discover.cpp"
  "$cred/windows_native.cpp"
  "$cred/default_windows.cpp"
  "$cred/windows_store.cpp"
  "$cred/encrypted_store.cpp"
  "$cred/migrating_store.cpp"
  "$cred/secret_store.cpp"
  "$cred/file_util.cpp"
  "$root/core/internal/agent/curl_doer.cpp"
  "$root/core/internal/sshx/socket.cpp"
  "$root/core/internal/sshx/connection.cpp"
  "$root/core/internal/sshx/shell.cpp"
  "$root/core/internal/sftpx/sftpx.cpp"
  "$root/core/internal/api/serve.cpp"
  "$root/core/internal/store/db.cpp"
  "$root/core/internal/base/timeutil.cpp"
  "$root/core/internal/platform/env_windows.cpp"
  "$root/core/internal/platform/files_windows.cpp"
  "$root/core/internal/platform/sockets_windows.cpp"
  "$root/core/internal/platform/streams_windows.cpp"
  "$root/core/cmd/halvo-core/main.cpp"
)

status=0
for src in "${sources[@]}"; do
  if "$cxx" "${flags[@]}" "$src"; then
    echo "check-windows: ok   ${src#"$root"/}"
  else
    echo "check-windows: FAIL ${src#"$root"/}" >&2
    status=1
  fi
done
exit $status
