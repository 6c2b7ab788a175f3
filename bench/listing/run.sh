#!/usr/bin/env bash
# The console's listing of a directory of 100,000 entries against `ls -l` of
# the same directory, as a ratio measured in one run, and the daemon's peak
# resident memory (VmHWM) while it lists. The console is asked through a
# logged-in session of the local test user zlktest (password Zelkova-Test-1).
#
#   bench/listing/run.sh [build-dir] [entries]      (defaults: build, 100000)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
entries=${2:-100000}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
getent passwd zlktest >/dev/null || { echo "the test user zlktest does not exist"; exit 1; }
[ -f "$build/module/libzlk.so" ] && [ -x "$build/helper/turnstile" ] || scripts/build.sh "$build"

work=$(mktemp -d)
root=$work/root
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)

# The sandbox: PAM for the test user, turnstile, the console module and its files.
mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/opt/tarvek/lanternd/sbin" "$root/etc/opt/tarvek/Cindrel/conf" "$root/opt/tarvek/zlk"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_unix.so\n' \
  > "$root/etc/pam.d/lanternd"
echo "t9v.base.tree-name=BENCHTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
install -m 0755 "$build/helper/turnstile" "$root/opt/tarvek/lanternd/sbin/turnstile"
cp "$build/module/libzlk.so" "$build/platform/hbxutil/libhbxutil.so" "$root/opt/tarvek/lib/"
[ -d "$build/web/zlk" ] && cp -r "$build/web/zlk/." "$root/opt/tarvek/zlk/"
printf 'addr 127.0.0.1:%s\nnoyarl\nload /opt/tarvek/lib/libzlk.so\n' "$port" \
  > "$root/etc/opt/tarvek/lanternd.conf"

# The directory: files of varied names and sizes, a few subdirectories.
listing=$work/listing
mkdir -p "$listing"
python3 - "$listing" "$entries" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    name = os.path.join(d, "entry-%06d-%s" % ((i * 7919) % n, "x" * (i % 13)))
    if i % 1000 == 0:
        os.mkdir(name)
    else:
        with open(name, "wb") as f:
            f.truncate(i % 4096)
PY
chmod 0755 "$work" "$listing"

LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
[ -s "$root/var/run/lanternd.pid" ] || { cat "$work/lanternd.out"; echo "lanternd did not start"; exit 1; }
daemon=$(cat "$root/var/run/lanternd.pid")

curl -s -o /dev/null -c "$work/cookies" --data 'usr=zlktest&pwd=Zelkova-Test-1&Login=Login' \
  "http://127.0.0.1:$port/_LOGIN_SERVER2_"
grep -q lanternWMLlogin "$work/cookies" || { echo "the login failed"; exit 1; }

hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$daemon/status"; }
now() { date +%s.%N; }
measure() { # command... -> seconds of the fastest of three runs
  local best= t0 t1 s
  for _ in 1 2 3; do
    t0=$(now); "$@" > /dev/null; t1=$(now)
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
  done
  echo "$best"
}
console_list() {
  curl -sf -b "$work/cookies" -o "$work/page.html" "http://127.0.0.1:$port$listing?$1"
}
sync
before=$(hwm)
ls_s=$(measure ls -l "$listing")
name_s=$(measure console_list NAME)
size_s=$(measure console_list SIZE)
after=$(hwm)
rows=$(grep -c '?INFO"' "$work/page.html" || true)

echo "entries:                 $entries (listing rows: $rows)"
echo "ls -l:                   $(printf '%.3f' "$ls_s") s"
echo "console, by name:        $(printf '%.3f' "$name_s") s  (ratio $(printf '%.1f' "$(echo "$name_s / $ls_s" | bc -l)") x ls -l)"
echo "console, by size:        $(printf '%.3f' "$size_s") s  (ratio $(printf '%.1f' "$(echo "$size_s / $ls_s" | bc -l)") x ls -l)"
echo "page size:               $(( $(stat -c %s "$work/page.html") / 1024 )) KiB"
echo "daemon peak RSS (VmHWM): before ${before} KiB, after ${after} KiB (+$(( after - before )) KiB)"
