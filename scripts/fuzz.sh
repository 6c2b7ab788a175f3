#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its corpus in
# tests/fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [--long | --build-only] [target...]
#
# Short runs (the default, as CI runs them) take FUZZ_SECONDS (30) per target
# and only read the committed corpus. --long runs each target for
# FUZZ_SECONDS (default 3600) and then merges what it found into the corpus
# (only inputs that reach new code), for committing. Every target runs even
# after one fails; the script fails if any did. Targets run FUZZ_JOBS (the
# number of cores) at a time. Crashing inputs are left as
# crash-* / leak-* / oom-* / timeout-* files in the top folder.
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
build_only=0
case "${1:-}" in
  --long) long=1; shift ;;
  --build-only) build_only=1; shift ;;
esac
seconds=${FUZZ_SECONDS:-$([ "$long" = 1 ] && echo 3600 || echo 30)}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLANTERN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
# Every target in tests/fuzz (one source file each), or those named.
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build build-fuzz --target "${targets[@]}"
[ "$build_only" = 1 ] && exit 0

# One target per core at a time: each is single-threaded, and the short runs
# are most of what CI spends after the test suites.
jobs=${FUZZ_JOBS:-$(nproc)}
results=$(mktemp -d)
fuzz_one() {
  local t=$1 corpus=tests/fuzz/corpus/$1 work
  work=$(mktemp -d)
  # New inputs go to a scratch directory; the corpus is only read here.
  # Bodies may announce up to 3 GiB, and the scanner reserves a chunk's size.
  if ! UBSAN_OPTIONS=halt_on_error=1 "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" \
    -rss_limit_mb=6144 -malloc_limit_mb=4096 \
    -print_final_stats=1 "$work" $([ -d "$corpus" ] && echo "$corpus") >"$work.log" 2>&1; then
    echo "$t" >"$results/$t.failed"
    { echo "== $t failed:"; tail -n 40 "$work.log"; } >"$results/$t.out"
  else
    { echo "== $t:"; tail -n 3 "$work.log"; } >"$results/$t.out"
    if [ "$long" = 1 ]; then
      # Keep what reaches new code, so the corpus grows without piling up.
      mkdir -p "$corpus"
      if "build-fuzz/tests/fuzz/$t" -merge=1 -rss_limit_mb=6144 -malloc_limit_mb=4096 \
        "$corpus" "$work" >"$work.log" 2>&1; then
        echo "$t: corpus now $(find "$corpus" -type f | wc -l) inputs" >>"$results/$t.out"
      else
        echo "$t (merge)" >"$results/$t.failed"
      fi
    fi
  fi
  rm -rf "$work" "$work.log"
}
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $t for ${seconds}s"
  fuzz_one "$t" &
  running=$((running + 1))
done
wait || true
failed=()
for t in "${targets[@]}"; do
  cat "$results/$t.out" 2>/dev/null || { echo "== $t: no result"; failed+=("$t"); }
  [ -f "$results/$t.failed" ] && failed+=("$(cat "$results/$t.failed")")
done
rm -rf "$results"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
