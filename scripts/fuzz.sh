#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short time
# (FUZZ_SECONDS, default 30) from the seed corpus in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLANTERN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
# Every target in tests/fuzz (one source file each).
targets=()
for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build build-fuzz --target "${targets[@]}"
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  echo "fuzzing $t for ${seconds}s"
  # New inputs go to a scratch directory; the committed seeds are only read.
  # Bodies may announce up to 3 GiB, and the scanner reserves a chunk's size.
  UBSAN_OPTIONS=halt_on_error=1 "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" \
    -rss_limit_mb=6144 -malloc_limit_mb=4096 \
    -print_final_stats=1 "$work" $([ -d "tests/fuzz/corpus/$t" ] && echo "tests/fuzz/corpus/$t") 2>&1 |
    tail -n 3
  rm -rf "$work"
done
