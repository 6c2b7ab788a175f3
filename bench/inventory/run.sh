#!/usr/bin/env bash
# The inventory scan against `du -s` and `gdu -n -p -s` on the same trees
# (../shared/bench/make-tree.sh), warm cache, best of three, as ratios, with
# the scanner's peak resident memory (VmHWM) for each size.
#
#   bench/inventory/run.sh [build-dir] [sizes...]     (defaults: build, 200000 1000000)
#
# The scan is the engine the inventory pages run (ten subdirectory workers),
# driven by bench/inventory/scan_probe.cpp; it runs as the caller (root sees
# every file, as du does).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(200000 1000000)
# The tree generator sits beside the checkout (../shared/bench), or is named by MAKE_TREE.
maketree=${MAKE_TREE:-$(cd "$(dirname "$0")/../.." && pwd)/../shared/bench/make-tree.sh}
for tool in du gdu bc python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$maketree" ] || { echo "missing $maketree"; exit 1; }
cmake --build "$build" --target inventory_scan_probe >/dev/null
probe=$build/tests/inventory_scan_probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best_of_three() { # command... -> seconds of the fastest run
  local best= t0 t1 s
  for _ in 1 2 3; do
    t0=$(now); "$@" > /dev/null; t1=$(now)
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
  done
  echo "$best"
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

for n in "${sizes[@]}"; do
  tree=$work/tree-$n
  "$maketree" "$tree" "$n" > /dev/null
  du -s "$tree" > /dev/null; gdu -n -p -s "$tree" > /dev/null  # warm the cache
  du_s=$(best_of_three du -s "$tree")
  gdu_s=$(best_of_three gdu -n -p -s "$tree")
  read -r scan_s files dirs space hwm < <("$probe" "$tree" 3)
  echo "files $n: scan $(printf '%.3f' "$scan_s") s, du -s $(printf '%.3f' "$du_s") s," \
       "gdu $(printf '%.3f' "$gdu_s") s; ratio $(ratio "$scan_s" "$du_s") x du," \
       "$(ratio "$scan_s" "$gdu_s") x gdu; tallied $files files, $dirs directories;" \
       "scanner VmHWM $((hwm / 1024)) MiB"
  rm -rf "$tree"
done
