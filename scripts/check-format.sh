#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from the committed .clang-format
# style. The formatter is pinned to Debian's clang-format 14: other versions
# lay out some constructs differently. Fix with:
#   git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format
command -v clang-format-14 >/dev/null && formatter=clang-format-14
version=$("$formatter" --version 2>/dev/null || true)
if [[ ! $version =~ version\ 14\. ]]; then
  echo "check-format: needs clang-format 14 (Debian package clang-format), found: ${version:-none}" >&2
  exit 2
fi
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -r "$formatter" --dry-run --Werror
echo "check-format: clean"
