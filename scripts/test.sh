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

scripts/build.sh build -DLANTERN_WERROR=ON
npm ci --prefix tests/e2e --no-audit --no-fund
ctest --test-dir build --output-on-failure -j2 --timeout 300

scripts/build.sh build-asan -DLANTERN_WERROR=ON -DLANTERN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 300

# Short fuzzing runs of every parser of outside input (clang, libFuzzer).
scripts/fuzz.sh
