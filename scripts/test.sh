#!/usr/bin/env bash
# Checks the sources, builds everything (warnings are errors) and runs the whole
# test suite: the normal build, then the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, then short fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/test-users.sh

# Cheap source checks first: no shell commands or /tmp names in product code,
# and the committed format.
scripts/check-commands.sh
scripts/check-format.sh

# The suites mostly wait on daemons, browsers and timers and leave the cores
# idle much of the time, so the next build compiles beside each suite at the
# lowest priority, taking only what the tests leave. Its output follows the
# suite's.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
finish() { # pid log what
  local rc=0
  wait "$1" || rc=$?
  cat "$2"
  if [ "$rc" -ne 0 ]; then
    echo "$3 failed" >&2
    exit "$rc"
  fi
}

scripts/build.sh build -DLANTERN_WERROR=ON
npm ci --prefix tests/e2e --no-audit --no-fund
nice -n 19 scripts/build.sh build-asan -DLANTERN_WERROR=ON -DLANTERN_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug >"$logs/asan" 2>&1 &
asan_build=$!
suite=0
ctest --test-dir build --output-on-failure -j2 --timeout 300 || suite=$?
finish "$asan_build" "$logs/asan" "the sanitizer build"
[ "$suite" -eq 0 ] || exit "$suite"

nice -n 19 scripts/fuzz.sh --build-only >"$logs/fuzz" 2>&1 &
fuzz_build=$!
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 300 || suite=$?
finish "$fuzz_build" "$logs/fuzz" "the fuzzing build"
[ "$suite" -eq 0 ] || exit "$suite"

# Short fuzzing runs of every parser of outside input (clang, libFuzzer).
scripts/fuzz.sh
