#!/usr/bin/env bash
# Draws the bundle icons (and the pages' favicon) from the same picture as the
# built-in window icon: icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico
# (PNG images 32, 16, 24, 48, 64, 256 in this order), icon.icns, and
# web/static/favicon.png (the mark in grey, 128 x 128). Needs g++ and ImageMagick.
#   make-icons.sh          rewrite the files in place
#   make-icons.sh --check  exit 1 when a committed file differs from a fresh drawing
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
check=0
[ "${1:-}" = "--check" ] && check=1
out="$here"
favicon="$root/web/static/favicon.png"
if [ "$check" = 1 ]; then
  out="$work/out"
  favicon="$out/favicon.png"
  mkdir -p "$out"
fi

g++ -std=c++23 -O2 -I"$root" "$here/render_mark.cpp" -o "$work/render_mark"
png() {  # png SIZE OUT
  "$work/render_mark" "$1" > "$work/$1.pam"
  convert "$work/$1.pam" -strip -define png:bit-depth=8 PNG32:"$2"
}
for s in 16 24 32 48 64 128 256 512; do png "$s" "$work/$s.png"; done
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
convert "$work/128.png" -colorspace Gray -strip -define png:bit-depth=8 PNG32:"$favicon"

/usr/bin/python3 - "$work" "$out" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
def data(size):
    with open(f"{work}/{size}.png", "rb") as f:
        return f.read()

# ICO: a directory of PNG images.
sizes = [32, 16, 24, 48, 64, 256]
blobs = [data(s) for s in sizes]
ico = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, b in zip(sizes, blobs):
    ico += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(b), offset)
    offset += len(b)
with open(f"{out}/icon.ico", "wb") as f:
    f.write(ico + b"".join(blobs))

# ICNS: PNG-carrying entries, 16 to 512 pixels (with the @2x kinds).
kinds = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
         (b"ic13", 256), (b"ic08", 256), (b"ic09", 512), (b"ic14", 512)]
body = b"".join(k + struct.pack(">I", 8 + len(data(s))) + data(s) for k, s in kinds)
with open(f"{out}/icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
if [ "$check" = 1 ]; then
  status=0
  for f in 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns; do
    cmp -s "$out/$f" "$here/$f" || { echo "icons/$f is not the current drawing"; status=1; }
  done
  cmp -s "$favicon" "$root/web/static/favicon.png" ||
    { echo "web/static/favicon.png is not the current drawing"; status=1; }
  [ "$status" = 0 ] && echo "icons are current"
  exit "$status"
fi
echo "icons written"
