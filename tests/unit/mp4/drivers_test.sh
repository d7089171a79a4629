#!/usr/bin/env bash
# The test drivers fast_start, card and thumbnail behave as documented.
# usage: drivers_test.sh FAST_START CARD THUMBNAIL
set -euo pipefail
fast_start=$1 card=$2 thumbnail=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-drivers-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    echo "FAIL $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
run() {  # run CMD...: "<stdout> <status>"
  local out st=0
  out=$("$@" 2>/dev/null) || st=$?
  echo "$out $st"
}

ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v libx264 -preset ultrafast "$work/a.mp4"
check "rewrite" "rewritten 0" "$(run "$fast_start" "$work/a.mp4" "$work/a.fast.mp4")"
check "recording deleted" "no" "$([[ -e $work/a.mp4 ]] && echo yes || echo no)"
check "second pass" "not needed 0" "$(run "$fast_start" "$work/a.fast.mp4" "$work/b.mp4")"
printf 'short' > "$work/short.mp4"
check "no index" "MP4 has no index 1" "$(run "$fast_start" "$work/short.mp4" "$work/c.mp4")"
printf 'not an mp4 at all' > "$work/junk.mp4"
check "damaged" "damaged MP4: box an m at 0 1" "$(run "$fast_start" "$work/junk.mp4" "$work/c.mp4")"
check "missing" "could not open the recording: No such file or directory 1" \
  "$(run "$fast_start" "$work/missing.mp4" "$work/d.mp4")"

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 "$work/frame.ppm"
check "card" " 0" "$(run "$card" "$work/frame.ppm" 59.5 "$work/card.jpg" --ppm "$work/card.ppm")"
check "card size" "1200x630" "$(ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 "$work/card.jpg")"
check "card raw pixels" "P6 1200 630" "$(head -c 15 "$work/card.ppm" | tr '\n' ' ' | cut -d' ' -f1-3)"
check "thumbnail" " 0" "$(run "$thumbnail" "$work/frame.ppm" "$work/thumb.jpg")"
check "thumbnail size" "1280x720" "$(ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 "$work/thumb.jpg")"
check "bad ppm" " 1" "$(run "$thumbnail" "$work/junk.mp4" "$work/t2.jpg")"

echo "$((12 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
