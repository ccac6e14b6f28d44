#!/usr/bin/env bash
# The update download: a 512 MiB installer (SIZE_MIB) from the fake release
# service on 127.0.0.1, over http and https, through WindowsUpdateService
# beside `curl -o` of the same URL, in turns (ROUNDS, default 3); MiB/s of
# each, the ratio of the medians and the download's peak RSS growth.
# Targets: at least 0.8x curl's rate, growth under 64 MiB.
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

service="$build/halvo_desktop/testing/fake_halvo_service"
rounds="${ROUNDS:-3}"
# The middle of a list of numbers.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for scheme in http https; do
    tls=()
    [ "$scheme" = https ] && tls=(--cert "$work/server.pem" --key "$work/server.key")
    # A port file per service: the last one's port must not be read again.
    "$service" --scenario "$work/scenario.json" --log /dev/null "${tls[@]}" > "$work/port.$scheme" &
    service_pid=$!
    until grep -q '^port ' "$work/port.$scheme" 2>/dev/null; do sleep 0.1; done
    port=$(awk '/^port /{print $2}' "$work/port.$scheme")
    url="$scheme://127.0.0.1:$port/setup.exe"
    echo "-- $scheme, $size_mib MiB, $rounds rounds of curl then halvo; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    : > "$work/curl.rates"
    : > "$work/halvo.rates"
    for _ in $(seq "$rounds"); do
        start=$(date +%s.%N)
        curl -s --cacert "$work/ca.pem" -o "$work/curl.out" "$url"
        end=$(date +%s.%N)
        rm -f "$work/curl.out"
        awk -v s="$start" -v e="$end" -v m="$size_mib" 'BEGIN { printf "%.1f\n", m / (e - s) }' >> "$work/curl.rates"
        line=$("$build/bench/update_download_bench" "$url" "$sha" "$size" "$work/ca.pem")
        echo "$line"
        echo "$line" | sed -n 's/^halvo download: \([0-9.]*\) MiB\/s.*/\1/p' >> "$work/halvo.rates"
    done
    echo "curl -o rates: $(paste -sd' ' "$work/curl.rates") MiB/s"
    curl_rate=$(median < "$work/curl.rates")
    halvo_rate=$(median < "$work/halvo.rates")
    awk -v c="$curl_rate" -v h="$halvo_rate" 'BEGIN { printf "median: halvo %.1f MiB/s, curl -o %.1f MiB/s, %.2fx curl (target 0.8x)\n", h, c, h / c }'
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
done
