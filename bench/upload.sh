#!/usr/bin/env bash
# Upload throughput: a ~500 MB clip sent to the local share server over
# loopback by the program's sharing client (bench/upload/upload_bench: the
# whole upload run without images) and, in the same run, by `curl -T` to an
# upload URL of the same server; best of three rounds each. Prints the
# throughput ratio (Vantrel / curl) and the client's peak resident memory,
# also for a file a tenth the size, to show that it does not grow with the file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
tool="$BUILD/bench/upload/upload_bench"
server_bin="$BUILD/tools/share_server/share_server"
for f in "$tool" "$server_bin"; do
  [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench-XXXXXX")"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/port"
"$server_bin" --port 0 --data "$work/server" > "$work/port" &
server=$!
read -r line < "$work/port"
base="${line#listening on }"
echo "share server: $base"

head -c $((500 * 1048576)) /dev/urandom > "$work/big.mp4"
head -c $((50 * 1048576)) /dev/urandom > "$work/small.mp4"
size=$(stat -c %s "$work/big.mp4")
echo "input: $((size / 1048576)) MB"

# A fresh upload URL for curl: register, create a clip of this size.
curl_put_url() {
  local token created
  token=$(curl -s -X POST -d '' "$base/api/devices" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  created=$(curl -s -X POST -H "authorization: Bearer $token" -H 'content-type: application/json' \
    -d "{\"duration\":60.0,\"height\":1080,\"size\":$1,\"width\":1920}" "$base/api/clips")
  echo "$created" | sed -n 's/.*"video_upload_url":"\([^"]*\)".*/\1/p'
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
t_v="" t_c="" rss_big=0
for round in 1 2 3; do
  out=$("$tool" "$base" "$work/big.mp4")
  t=$(echo "$out" | sed -n 's/.*total_seconds=\([0-9.]*\).*/\1/p')
  r=$(echo "$out" | sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p')
  t_v=$(best "$t_v" "$t")
  rss_big=$(awk -v a="$rss_big" -v b="$r" 'BEGIN { print (b > a) ? b : a }')

  url=$(curl_put_url "$size")
  t=$(curl -s -o /dev/null -w '%{time_total}' -H 'content-type: video/mp4' -T "$work/big.mp4" "$url")
  t_c=$(best "$t_c" "$t")
  echo "round $round: vantrel ${t_v}s curl ${t_c}s (best so far)"
  rm -rf "$work/server/clips"/*
done
out=$("$tool" "$base" "$work/small.mp4")
rss_small=$(echo "$out" | sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p')

mb=$((size / 1048576))
echo "vantrel: $(awk -v s="$mb" -v t="$t_v" 'BEGIN { printf "%.0f", s / t }') MB/s, curl -T: $(awk -v s="$mb" -v t="$t_c" 'BEGIN { printf "%.0f", s / t }') MB/s"
echo "peak RSS: ${rss_small} MB for 50 MB, ${rss_big} MB for ${mb} MB"
ratio=$(awk -v v="$t_v" -v c="$t_c" 'BEGIN { printf "%.2f", c / v }')
echo "upload: ratio_curl=$ratio peak_rss_mb=$rss_big"
