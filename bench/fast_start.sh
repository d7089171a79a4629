#!/usr/bin/env bash
# Fast-start rewrite and preview images.
# Makes a ~500 MB MP4 with its index at the end (a lossless 1080p segment
# stream-copied 30 times) and times, in the same run, `cp` of it (the floor),
# ffmpeg's own fast-start remux and fast_start; best of ROUNDS (5) rounds each,
# with the page cache written back (sync) between commands. Then times the
# thumbnail + card of a 1080p preview against plain JPEG encodes of the same
# two images.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
tool="$BUILD/bench/fast_start/fast_start_bench"
[[ -x "$tool" ]] || { echo "build first: $tool is missing" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080:r=30:d=4 -f lavfi -i sine=d=4 \
  -c:v libx264 -preset ultrafast -qp 0 -g 30 -c:a aac "$work/seg.mp4"
for _ in $(seq 30); do echo "file '$work/seg.mp4'"; done > "$work/list.txt"
ffmpeg -v error -f concat -safe 0 -i "$work/list.txt" -c copy "$work/big.mp4"
rm "$work/seg.mp4"
size_mb=$(( $(stat -c %s "$work/big.mp4") / 1048576 ))
echo "input: ${size_mb} MB, index at the end"

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
# Each command reads its own copy of the recording, written and synced just
# before (as a finished recording is); the order rotates between rounds.
fresh() { cp "$work/big.mp4" "$work/in.mp4"; sync; }
run_cp() {
  fresh; local t0 t1; t0=$(now); cp "$work/in.mp4" "$work/out.mp4"; t1=$(now)
  t_cp=$(best "$t_cp" "$(elapsed "$t0" "$t1")"); rm -f "$work/in.mp4" "$work/out.mp4"; sync
}
run_ff() {
  fresh; local t0 t1; t0=$(now)
  ffmpeg -v error -i "$work/in.mp4" -map 0 -c copy -movflags +faststart "$work/out.mp4"; t1=$(now)
  t_ff=$(best "$t_ff" "$(elapsed "$t0" "$t1")"); rm -f "$work/in.mp4" "$work/out.mp4"; sync
}
run_fs() {
  fresh; local t0 t1 out r; t0=$(now); out=$("$tool" rewrite "$work/in.mp4" "$work/out.mp4"); t1=$(now)
  t_fs=$(best "$t_fs" "$(elapsed "$t0" "$t1")"); rm -f "$work/in.mp4" "$work/out.mp4"; sync
  r=$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' <<<"$out"); (( r > rss )) && rss=$r
  return 0
}
# fast_start ends by deleting the recording, which cp and ffmpeg do not do
run_rm() {
  fresh; local t0 t1; t0=$(now); rm "$work/in.mp4"; t1=$(now)
  t_rm=$(best "$t_rm" "$(elapsed "$t0" "$t1")"); sync
}
t_cp="" t_ff="" t_fs="" t_rm="" rss=0
order=(run_cp run_ff run_fs)
for round in $(seq "${ROUNDS:-5}"); do
  for i in 0 1 2; do "${order[$(( (i + round) % 3 ))]}"; done
  run_rm
  echo "round $round: cp ${t_cp}s ffmpeg ${t_ff}s fast_start ${t_fs}s rm ${t_rm}s (best so far)"
done

ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080 -frames:v 1 "$work/preview.ppm"
images=$("$tool" preview "$work/preview.ppm")
echo "preview: $images"
img_ms=$(sed -n 's/.*images_ms=\([0-9.]*\).*/\1/p' <<<"$images")
jpg_ms=$(sed -n 's/.*jpeg_ms=\([0-9.]*\).*/\1/p' <<<"$images")

awk -v fs="$t_fs" -v cp="$t_cp" -v rm="$t_rm" 'BEGIN {
  printf "fast_start less the deletion of the recording (rm of the same file): ratio_cp=%.2f\n", (fs - rm) / cp }'
awk -v fs="$t_fs" -v cp="$t_cp" -v ff="$t_ff" -v rss="$rss" 'BEGIN {
  printf "fast_start: ratio_cp=%.2f ratio_ffmpeg=%.2f peak_rss_mb=%.1f\n", fs / cp, fs / ff, rss / 1024 }'
awk -v a="$img_ms" -v b="$jpg_ms" 'BEGIN { printf "preview_images: ms=%.1f ratio_jpeg=%.2f\n", a, a / b }'
