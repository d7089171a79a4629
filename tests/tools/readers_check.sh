#!/usr/bin/env bash
# Runs the prefs_read and history_read drivers over a few files and compares
# their output byte for byte. Usage: readers_check.sh TOOLS_DIR
set -euo pipefail
tools=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0

check() {  # check TOOL INPUT EXPECTED
  printf '%s' "$2" >"$dir/in"
  got=$("$tools/$1" "$dir/in"; printf x)
  got=${got%x}
  if [ "$got" != "$3" ]; then
    echo "$1 on '$2': got '$got', expected '$3'" >&2
    fails=1
  fi
}

defaults='{"system_audio":true,"mic":false,"mic_device":null,"camera":false,"camera_name":null}'
check prefs_read '[false,true,null]' '{"system_audio":false,"mic":true,"mic_device":null,"camera":false,"camera_name":null}'
check prefs_read ' {"mic":true,"system_audio":false,"camera_name":"C","x":1} ' \
  '{"system_audio":false,"mic":true,"mic_device":null,"camera":false,"camera_name":"C"}'
check prefs_read '{"system_audio":true,"mic":true,"mic":true}' "$defaults"
check prefs_read '' "$defaults"
check history_read '[["u",1,9]]' '[{"url":"u","created":1,"duration":9.0}]'
check history_read '[{"duration":59.5,"created":-3,"url":"a\"b"}]' '[{"url":"a\"b","created":-3,"duration":59.5}]'
check history_read '[{"url":"u","created":1.5,"duration":1}]' '[]'
check history_read '{}' '[]'

# A missing file gives the defaults and the empty list.
[ "$("$tools/prefs_read" "$dir/missing")" = "$defaults" ] || { echo "prefs_read on a missing file" >&2; fails=1; }
[ "$("$tools/history_read" "$dir/missing")" = "[]" ] || { echo "history_read on a missing file" >&2; fails=1; }
exit $fails
