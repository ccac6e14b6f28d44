#!/usr/bin/env bash
# The update download: a 512 MiB installer (SIZE_MIB) from the fake release
# service on 127.0.0.1, over http and https, through WindowsUpdateService
# beside `curl -o` of the same URL; MiB/s of each and the download's peak
# RSS growth. Targets: at least 0.8x curl's rate, growth under 64 MiB.
#
# usage: bench/update_download.sh [build dir]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
if ! cmake --build "$build" --target update_download_bench fake_halvo_service >/dev/null 2>&1; then
    echo "skipped: $build has no desktop app (configure with -DHALVO_BUILD_DESKTOP=ON)"
    exit 0
fi
size_mib="${SIZE_MIB:-512}"
work="$(mktemp -d)"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/setup.exe"
size=$(stat -c %s "$work/setup.exe")
sha=$(sha256sum "$work/setup.exe" | cut -d' ' -f1)
printf '{"routes": {"GET /setup.exe": {"status": 200, "body_file": "%s"}}}' "$work/setup.exe" > "$work/scenario.json"

# A CA and a certificate for 127.0.0.1 for this run.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=bench CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
    -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

service="$build/halvo_desktop/core/tests/fake_halvo_service"
for scheme in http https; do
    tls=()
    [ "$scheme" = https ] && tls=(--cert "$work/server.pem" --key "$work/server.key")
    "$service" --scenario "$work/scenario.json" --log /dev/null "${tls[@]}" > "$work/port" &
    service_pid=$!
    until grep -q '^port ' "$work/port" 2>/dev/null; do sleep 0.1; done
    port=$(awk '/^port /{print $2}' "$work/port")
    url="$scheme://127.0.0.1:$port/setup.exe"
    echo "-- $scheme, $size_mib MiB"
    start=$(date +%s.%N)
    curl -s --cacert "$work/ca.pem" -o "$work/curl.out" "$url"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v m="$size_mib" 'BEGIN { printf "curl -o:        %.1f MiB/s (%.2f s)\n", m / (e - s), e - s }'
    rm -f "$work/curl.out"
    "$build/bench/update_download_bench" "$url" "$sha" "$size" "$work/ca.pem"
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
done
