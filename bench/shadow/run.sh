#!/usr/bin/env bash
# The shadow policy engine against its peers, in one run:
#
# 1. Moves: FILES files (about BYTES in all, owners spread over eight ids, a
#    user xattr each) moved by a policy from one loop-mounted ext4 image to
#    another, against `rsync -a --remove-source-files` of a twin tree between
#    two more images; caches dropped before each. Ratio of times, peak memory.
#    The policy flushes each copy and its directory before the source goes;
#    plain rsync flushes nothing, so `rsync --fsync` (files flushed) is
#    measured too, on a third twin.
# 2. Selection: a four-pattern size and age policy walked over a tree of
#    TREE files (../shared/bench/make-tree.sh), selecting only, against `find`
#    with the same tests; warm cache, best of three. Files per second of each,
#    ratio, peak memory.
#
#   bench/shadow/run.sh [build-dir] [FILES BYTES TREE]
#       (defaults: build 20000 2147483648 1000000; TREE 0 leaves the selection out)
#
# Needs root (loop devices, mounts, owners, drop_caches). The images, loop
# devices and mounts are removed on any exit.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
files=${2:-20000}
bytes=${3:-2147483648}
tree_files=${4:-1000000}
maketree=${MAKE_TREE:-$(pwd)/../shared/bench/make-tree.sh}
[ "$(id -u)" = 0 ] || { echo "run as root"; exit 1; }
for tool in rsync find losetup mkfs.ext4 python3 bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$maketree" ] || { echo "missing $maketree"; exit 1; }
cmake --build "$build" --target shadow_probe zlk2hbx >/dev/null
probe=$(pwd)/$build/tests/shadow_probe
export ZLK2HBX_LIBRARY
ZLK2HBX_LIBRARY=$(find "$(pwd)/$build/platform" -name libzlk2hbx.so | head -n1)

work=$(mktemp -d -p "$(pwd)/$build" bench-shadow.XXXXXX)
loops=()
cleanup() {
  for m in "$work"/mnt/*; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# image NAME: a fresh ext4 image mounted at $work/mnt/NAME.
image() {
  truncate -s $((bytes * 3 / 2 + (1 << 30))) "$work/$1.img"
  mkfs.ext4 -q -F "$work/$1.img"
  local loop
  loop=$(losetup -f --show "$work/$1.img")
  loops+=("$loop")
  mkdir -p "$work/mnt/$1"
  mount "$loop" "$work/mnt/$1"
}
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# ---- 1. moves ------------------------------------------------------------------
mkdir -p "$work/mnt"
for n in primary shadow twin twin-target synced synced-target; do image "$n"; done
python3 - "$work/mnt/primary/data" "$files" "$bytes" <<'EOF'
import os, random, sys
root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
each = total // count
block = os.urandom(1 << 20)
for i in range(count):
    d = os.path.join(root, "d%03d" % (i % 200), "e%02d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, "f%06d.dat" % i)
    size = max(1, int(each * rng.uniform(0.5, 1.5)))
    with open(p, "wb") as f:
        off = rng.randrange(len(block))
        while size > 0:
            piece = block[off:off + size] or block[:size]
            f.write(piece)
            size -= len(piece)
            off = 0
    os.chown(p, 1000 + i % 8, 100 + i % 4)
    os.setxattr(p, "user.bench", b"file %d" % i)
EOF
cp -a "$work/mnt/primary/data" "$work/mnt/twin/data"
cp -a "$work/mnt/primary/data" "$work/mnt/synced/data"
root=$work/root
mkdir -p "$root/etc/opt/tarvek"
printf 'VOLUME BENCH %s\nSHADOW_VOLUME BENCH %s\n' "$work/mnt/primary" "$work/mnt/shadow" \
  > "$root/etc/opt/tarvek/hbxserv.conf"
cold
read -r move_s moved moved_bytes failures move_kib < \
  <(LANTERN_ROOT=$root "$probe" move BENCH "$work/mnt/primary" '*.dat')
cold
rsync_out=$( { /usr/bin/time -f '%e %M' rsync -a --remove-source-files "$work/mnt/twin/data/" \
               "$work/mnt/twin-target/data/" ; } 2>&1 | tail -n1)
read -r rsync_s rsync_kib <<< "$rsync_out"
cold
synced_out=$( { /usr/bin/time -f '%e %M' rsync -a --fsync --remove-source-files \
                 "$work/mnt/synced/data/" "$work/mnt/synced-target/data/" ; } 2>&1 | tail -n1)
read -r synced_s synced_kib <<< "$synced_out"
in_shadow=$(find "$work/mnt/shadow/data" -type f | wc -l)
left=$(find "$work/mnt/primary/data" -type f | wc -l)
echo "moves: $files files, $((bytes >> 20)) MiB, ext4 to ext4, cold cache:" \
     "policy $move_s s ($moved moved, $failures failed, $in_shadow in the shadow, $left left)," \
     "rsync -a --remove-source-files $rsync_s s, the same with --fsync $synced_s s;" \
     "ratio $(ratio "$move_s" "$rsync_s") x rsync, $(ratio "$move_s" "$synced_s") x rsync --fsync;" \
     "peak memory: policy $((move_kib / 1024)) MiB, rsync $((rsync_kib / 1024)) MiB," \
     "rsync --fsync $((synced_kib / 1024)) MiB"
[ "$tree_files" -gt 0 ] || exit 0

# ---- 2. selection ---------------------------------------------------------------
tree=$work/tree   # on the host file system: the images lack the inodes
"$maketree" "$tree" "$tree_files" > /dev/null
cut=1780000000   # 2026-05-28: about six months before the tree's reference time
patterns='*.log,*.txt,*.dat,*.csv'
find_cmd=(find "$tree" -type f \( -name '*.log' -o -name '*.txt' -o -name '*.dat' -o -name '*.csv' \)
          -size +16k ! -newermt "@$((cut - 1))")
walked=$(find "$tree" | wc -l)
"${find_cmd[@]}" > /dev/null
best_select= best_find= select_kib= find_kib=
for _ in 1 2 3; do
  read -r s n _ _ kib < <("$probe" select TREE "$tree" "$patterns" 16 "$cut")
  selected=$n select_kib=$kib
  if [ -z "$best_select" ] || [ "$(echo "$s < $best_select" | bc -l)" = 1 ]; then best_select=$s; fi
  out=$( { /usr/bin/time -f '%e %M' "${find_cmd[@]}" > "$work/found"; } 2>&1 | tail -n1)
  read -r s kib <<< "$out"
  find_kib=$kib
  if [ -z "$best_find" ] || [ "$(echo "$s < $best_find" | bc -l)" = 1 ]; then best_find=$s; fi
done
found=$(wc -l < "$work/found")
rate() { printf '%.0f' "$(echo "$walked / $1" | bc -l)"; }
echo "selection: $tree_files files ($walked entries), four patterns, larger than 16 KB," \
     "modified before @$cut, warm cache: policy $best_select s ($(rate "$best_select") entries/s," \
     "$selected selected), find $best_find s ($(rate "$best_find") entries/s, $found selected);" \
     "ratio $(ratio "$best_select" "$best_find") x find (time); peak memory: policy" \
     "$((select_kib / 1024)) MiB, find $((find_kib / 1024)) MiB"
