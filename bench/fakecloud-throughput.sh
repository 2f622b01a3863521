#!/usr/bin/env bash
# Upload and download throughput of 256 MiB through each fake service with curl on loopback, so that
# later transfer benchmarks know the fakes are not their bottleneck. Builds pelmora-fakecloud (Release).
# Usage: bash bench/fakecloud-throughput.sh [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
setup_ccache
mib=${1:-256}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON -DPELMORA_TESTS=ON >/dev/null
cmake --build build/bench --target pelmora-fakecloud -j "$(jobs_count)" >/dev/null

work=$(mktemp -d)
out="$work/server.out"
build/bench/tests/pelmora-fakecloud --port 0 >"$out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
origin=$(sed -n 's/^listening on //p' "$out")
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/blob"
half=$((mib * 1024 * 1024 / 2))
head -c "$half" "$work/blob" >"$work/first"
tail -c +$((half + 1)) "$work/blob" >"$work/second"

rate() {  # label, seconds
  awk -v label="$1" -v t="$2" -v mib="$mib" 'BEGIN { printf "%-28s %8.1f MiB/s  (%.2f s)\n", label, mib / t, t }'
}
auth=(-H 'Authorization: Bearer bench' -H 'Expect:')

# Drive: one media upload, then the download of the same file.
t=$(curl -s -o "$work/drive.json" -w '%{time_total}' "${auth[@]}" -H 'Content-Type: application/octet-stream' \
  --data-binary @"$work/blob" "$origin/upload/drive/v3/files?uploadType=media")
rate "Drive upload (media)" "$t"
id=$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' "$work/drive.json")
t=$(curl -s -o "$work/drive.down" -w '%{time_total}' "${auth[@]}" "$origin/drive/v3/files/$id?alt=media")
rate "Drive download (alt=media)" "$t"
cmp -s "$work/blob" "$work/drive.down" || { echo "Drive download differs" >&2; exit 1; }

# Dropbox: a single upload may carry at most 150 MiB, so an upload session of two halves.
t1=$(curl -s -o "$work/start.json" -w '%{time_total}' "${auth[@]}" -H 'Content-Type: application/octet-stream' \
  -H 'Dropbox-API-Arg: {}' --data-binary @"$work/first" "$origin/2/files/upload_session/start")
session=$(sed -n 's/.*"session_id":"\([^"]*\)".*/\1/p' "$work/start.json")
arg="{\"cursor\":{\"session_id\":\"$session\",\"offset\":$half},\"commit\":{\"path\":\"/bench.bin\",\"mode\":\"overwrite\"}}"
t2=$(curl -s -o /dev/null -w '%{time_total}' "${auth[@]}" -H 'Content-Type: application/octet-stream' \
  -H "Dropbox-API-Arg: $arg" --data-binary @"$work/second" "$origin/2/files/upload_session/finish")
rate "Dropbox upload (session)" "$(awk -v a="$t1" -v b="$t2" 'BEGIN { print a + b }')"
t=$(curl -s -o "$work/dropbox.down" -w '%{time_total}' "${auth[@]}" -X POST -H 'Dropbox-API-Arg: {"path":"/bench.bin"}' \
  "$origin/2/files/download")
rate "Dropbox download" "$t"
cmp -s "$work/blob" "$work/dropbox.down" || { echo "Dropbox download differs" >&2; exit 1; }
