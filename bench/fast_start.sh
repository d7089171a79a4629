#!/usr/bin/env bash
# Fast-start rewrite and preview images.
# Makes a ~500 MB MP4 with its index at the end (a lossless 1080p segment
# stream-copied 30 times) and times, in the same run, `cp` of it (the floor),
# ffmpeg's own fast-start remux and fast_start; best of three rounds each,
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
t_cp="" t_ff="" t_fs="" t_rm="" rss=0
for round in 1 2 3; do
  sync
  t0=$(now); cp "$work/big.mp4" "$work/cp.mp4"; t1=$(now)
  t_cp=$(best "$t_cp" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  rm "$work/cp.mp4"; sync
  t0=$(now); ffmpeg -v error -i "$work/big.mp4" -map 0 -c copy -movflags +faststart "$work/ff.mp4"; t1=$(now)
  t_ff=$(best "$t_ff" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  rm "$work/ff.mp4"
  cp "$work/big.mp4" "$work/rec.mp4"; sync   # fast_start deletes its input
  t0=$(now); out=$("$tool" rewrite "$work/rec.mp4" "$work/fast.mp4"); t1=$(now)
  t_fs=$(best "$t_fs" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  r=$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' <<<"$out"); (( r > rss )) && rss=$r
  rm -f "$work/fast.mp4" "$work/rec.mp4"
  # fast_start ends by deleting the recording, which cp and ffmpeg do not do
  cp "$work/big.mp4" "$work/rec.mp4"; sync
  t0=$(now); rm "$work/rec.mp4"; t1=$(now)
  t_rm=$(best "$t_rm" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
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
