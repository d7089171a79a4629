#!/usr/bin/env bash
# `make build` after a finished build: times it, best of ROUNDS (5), against
# bare `ninja` on the same build directory (the floor: the build tool alone
# finding nothing to do), and counts the build steps it ran and whether it
# built the pages. Then touches one page source and reports what that one
# `make build` did: the pages built, the table embedded, and which targets
# were linked (only the ones serving the pages should be).
#
#   BUILD=build-xyz bench/build_noop.sh   (ROUNDS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
ROUNDS="${ROUNDS:-5}"
[[ -f "$BUILD/build.ninja" ]] || { echo "build first: $BUILD/build.ninja is missing" >&2; exit 1; }
# Measured as a user calls it, not as a child of `make bench`.
unset MAKEFLAGS MFLAGS MAKELEVEL

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
# Steps ninja ran, without the glob check it runs on every call.
steps() { grep -E '^\[[0-9]+/[0-9]+\]' "$1" | grep -vc 'Re-checking globbed directories' || true; }
pages_built() { grep -c 'building client environment' "$1" || true; }

make build BUILD="$BUILD" >"$work/warm.txt" 2>&1

make_best="" ninja_best="" make_steps=0 make_pages=0
for _ in $(seq "$ROUNDS"); do
    t0=$(now)
    make build BUILD="$BUILD" >"$work/make.txt" 2>&1
    t1=$(now)
    ninja -C "$BUILD" >"$work/ninja.txt" 2>&1
    t2=$(now)
    make_best=$(best "$make_best" "$(elapsed "$t0" "$t1")")
    ninja_best=$(best "$ninja_best" "$(elapsed "$t1" "$t2")")
    make_steps=$((make_steps + $(steps "$work/make.txt")))
    make_pages=$((make_pages + $(pages_built "$work/make.txt")))
done
printf 'nothing changed: make build %.2f s, ninja %.2f s (best of %d); %d steps run, pages built %d times\n' \
    "$make_best" "$ninja_best" "$ROUNDS" "$make_steps" "$make_pages"

source_file=web/src/routes/border/+page.svelte
touch "$source_file"
t0=$(now)
make build BUILD="$BUILD" >"$work/touched.txt" 2>&1
t1=$(now)
linked=$(sed -n 's/^\[[0-9]*\/[0-9]*\] Linking CXX executable //p' "$work/touched.txt" | sort | paste -sd' ')
embedded=$(grep -c 'Embedding the compiled pages' "$work/touched.txt" || true)
printf 'touched %s: make build %.2f s, pages built %d, embedded %d, linked: %s\n' \
    "$source_file" "$(elapsed "$t0" "$t1")" "$(pages_built "$work/touched.txt")" "$embedded" "${linked:-nothing}"

awk -v m="$make_best" -v n="$ninja_best" -v s="$make_steps" -v p="$make_pages" 'BEGIN {
    printf "build_noop: make_s=%.2f ninja_s=%.2f ratio=%.2f steps=%d pages_built=%d\n", m, n, m / n, s, p
}'
