#!/usr/bin/env bash
# Remakes card-font.ttf, the subset of Geist Bold that the share card draws
# with, and OFL.txt, its license. The font comes from the npm package
# "geist" (dist/fonts/geist-sans/Geist-Bold.ttf); pass a Geist-Bold.ttf to
# use a copy at hand instead of fetching the package.
#
# Kept: printable ASCII and Latin-1, outlines and advances; no hinting and no
# layout tables (the card applies no kerning and draws unhinted).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# geist 1.7.2 carries Geist Bold version 1.800.
version=1.7.2
src="${1:-}"
if [[ -z "$src" ]]; then
  (cd "$work" && npm pack --silent "geist@$version" >/dev/null && tar xzf geist-*.tgz)
  src="$work/package/dist/fonts/geist-sans/Geist-Bold.ttf"
  cp "$work/package/LICENSE.txt" "$here/OFL.txt"
fi

/usr/bin/python3 -m fontTools.subset "$src" \
  --unicodes="U+0020-007E,U+00A0-00FF" \
  --layout-features='' --no-hinting --desubroutinize \
  --name-IDs='*' --name-languages='*' --notdef-outline \
  --drop-tables+=GDEF,GPOS,GSUB,meta \
  --output-file="$here/card-font.ttf"
echo "card-font.ttf: $(stat -c %s "$here/card-font.ttf") bytes"
