#!/usr/bin/env bash
# Capture + encode: records a 1920x1080 region at 60 frames per second for
# 20 s on the test desktop while the whole screen scrolls and a tone plays,
# once with the program's own pipeline (record_region) and once, in the same
# run, with `ffmpeg -f x11grab -framerate 60` + libx264 at the same preset
# and bit rate + AAC from the same sink monitor (frames passed through as
# captured, not duplicated to a constant rate, so both counts are frames
# actually captured and encoded). Prints the accepted frames
# per second of each, CPU seconds per recorded second and their ratio, the
# peak resident memory of each, and how far apart audio and video start and
# end in the program's file.
#
#   BUILD=build-xyz bench/capture_encode.sh   (PRESET=veryfast RECORD_SECONDS=20)
#
# SHARED_MEMORY=refused runs both on an X server in an IPC namespace of its
# own, which cannot attach their shared memory: the program reads the
# screen with plain GetImage, and so does x11grab after its first frame (it
# cannot run on a server without MIT-SHM at all).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
PRESET="${PRESET:-veryfast}"
SECONDS_TO_RECORD="${RECORD_SECONDS:-20}"
SHARED_MEMORY="${SHARED_MEMORY:-on}"
case "$SHARED_MEMORY" in
    on) desktop_options=() ;;
    refused) desktop_options=(--shm-refused) ;;
    *) echo "SHARED_MEMORY is on or refused" >&2; exit 2 ;;
esac
tool="$BUILD/tests/tools/record_region"
painter="$BUILD/bench/capture_encode/screen_painter"
for f in "$tool" "$painter"; do
    [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done

if [[ -z "${VANTREL_BENCH_DESKTOP:-}" ]]; then
    exec env VANTREL_BENCH_DESKTOP=1 BUILD="$BUILD" PRESET="$PRESET" RECORD_SECONDS="$SECONDS_TO_RECORD" \
        SHARED_MEMORY="$SHARED_MEMORY" tests/desktop-env "${desktop_options[@]}" bash "$0"
fi

here=bench/capture_encode
work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench-XXXXXX")"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

sink=$(pactl get-default-sink)
"$painter" & pids+=($!)
ffmpeg -v error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -f pulse -device "$sink" bench-tone \
    </dev/null >/dev/null 2>&1 & pids+=($!)
# Let an idle null sink switch to short render blocks (see the recording test).
parec --latency-msec=10 --device="$sink.monitor" >/dev/null 2>&1 & pids+=($!)
sleep 3

bitrate=14929920  # the program's rule for 1920x1080
cores=$(nproc)
echo "capture_encode: 1920x1080 at 60 fps for ${SECONDS_TO_RECORD} s, x264 preset ${PRESET}, ${bitrate} bit/s, ${cores} cores, shared memory ${SHARED_MEMORY}"

measure() { /usr/bin/python3 "$here/measure.py" "$@" 2> >(tail -1 > "$work/measure.txt"); sleep 0.2; }
field() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" <<<"$2"; }

measure "$tool" --region 0,0,1920,1080 --seconds "$SECONDS_TO_RECORD" --preset "$PRESET" \
    --out "$work/vantrel.mp4" > "$work/vantrel.txt"
v_usage=$(cat "$work/measure.txt")
v_probe=$(/usr/bin/python3 "$here/probe.py" "$work/vantrel.mp4")
v_secs=$(awk -v ms="$(field recorded_ms "$(cat "$work/vantrel.txt")")" 'BEGIN { print ms / 1000 }')

measure ffmpeg -v error -y -thread_queue_size 64 -f x11grab -framerate 60 -video_size 1920x1080 -i "$DISPLAY" \
    -thread_queue_size 64 -f pulse -i "$sink.monitor" -t "$SECONDS_TO_RECORD" \
    -fps_mode:v passthrough -c:v libx264 -preset "$PRESET" -b:v "$bitrate" -pix_fmt yuv420p \
    -c:a aac -b:a 160k "$work/ffmpeg.mp4"
f_usage=$(cat "$work/measure.txt")
f_probe=$(/usr/bin/python3 "$here/probe.py" "$work/ffmpeg.mp4")

awk -v vf="$(field frames "$v_probe")" -v vs="$v_secs" -v vc="$(field cpu_s "$v_usage")" \
    -v vr="$(field rss_kb "$v_usage")" -v ff="$(field frames "$f_probe")" -v fs="$(field video_s "$f_probe")" \
    -v fc="$(field cpu_s "$f_usage")" -v fr="$(field rss_kb "$f_usage")" \
    -v so="$(field start_offset_ms "$v_probe")" -v eo="$(field end_offset_ms "$v_probe")" 'BEGIN {
    vfps = vf / vs; ffps = ff / fs
    vcpu = vc / vs; fcpu = fc / fs
    printf "vantrel: %d frames in %.2f s = %.1f fps, %.2f CPU s per s, peak RSS %.0f MB\n", vf, vs, vfps, vcpu, vr / 1024
    printf "ffmpeg:  %d frames in %.2f s = %.1f fps, %.2f CPU s per s, peak RSS %.0f MB\n", ff, fs, ffps, fcpu, fr / 1024
    printf "vantrel audio/video offsets: start %.1f ms, end %.1f ms\n", so, eo
    off = so > eo ? so : eo
    printf "capture_encode: fps=%.1f ffmpeg_fps=%.1f cpu_ratio=%.2f rss_mb=%.0f ffmpeg_rss_mb=%.0f av_offset_ms=%.1f\n",
        vfps, ffps, vcpu / fcpu, vr / 1024, fr / 1024, off
}'
