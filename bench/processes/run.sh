#!/usr/bin/env bash
# The console's process list against `top -b -n1` on the same machine with
# extra processes running, as a ratio measured in one run (best of three
# each), then the daemon's resident memory over many refreshes of the list.
# The list is an administrator's page: the sandbox's PAM service admits root
# with any password, on a loopback port, for this run only.
#
#   bench/processes/run.sh [build-dir] [extra-processes] [refreshes]
#                                         (defaults: build, 2000, 500)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
extra=${2:-2000}
refreshes=${3:-500}
for tool in curl python3 top bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -f "$build/module/libzlk.so" ] && [ -x "$build/helper/turnstile" ] || scripts/build.sh "$build"

work=$(mktemp -d)
root=$work/root
sleepers=()
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  ((${#sleepers[@]})) && kill "${sleepers[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)

mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/opt/tarvek/lanternd/sbin" "$root/etc/opt/tarvek/Cindrel/conf" "$root/opt/tarvek/zlk"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
printf 'auth required pam_permit.so\naccount required pam_permit.so\nsession required pam_permit.so\n' \
  > "$root/etc/pam.d/lanternd"
echo "t9v.base.tree-name=BENCHTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
install -m 0755 "$build/helper/turnstile" "$root/opt/tarvek/lanternd/sbin/turnstile"
cp "$build/module/libzlk.so" "$build/platform/hbxutil/libhbxutil.so" "$root/opt/tarvek/lib/"
[ -d "$build/web/zlk" ] && cp -r "$build/web/zlk/." "$root/opt/tarvek/zlk/"
printf 'addr 127.0.0.1:%s\nnoyarl\nload /opt/tarvek/lib/libzlk.so\n' "$port" \
  > "$root/etc/opt/tarvek/lanternd.conf"

for _ in $(seq "$extra"); do sleep 3600 & sleepers+=($!); done

LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
[ -s "$root/var/run/lanternd.pid" ] || { cat "$work/lanternd.out"; echo "lanternd did not start"; exit 1; }
daemon=$(cat "$root/var/run/lanternd.pid")

curl -s -o /dev/null -c "$work/cookies" --data 'usr=root&pwd=bench&Login=Login' \
  "http://127.0.0.1:$port/_LOGIN_SERVER2_"
grep -q lanternWMLlogin "$work/cookies" || { echo "the login failed"; exit 1; }

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$daemon/status"; }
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
  curl -sf -b "$work/cookies" -o "$work/page.html" "http://127.0.0.1:$port/ProcessInfo/ID/NOUPDATE"
}
console_list
rows=$(grep -c 'HREF="/ProcessInfo/[0-9]' "$work/page.html" || true)
top_s=$(measure top -b -n1)
list_s=$(measure console_list)

for _ in 1 2 3 4 5 6 7 8 9 10; do console_list; done  # warm-up
before=$(rss)
for _ in $(seq "$refreshes"); do console_list; done
after=$(rss)

echo "processes listed:        $rows ($extra extra)"
echo "top -b -n1:              $(printf '%.3f' "$top_s") s"
echo "console list:            $(printf '%.3f' "$list_s") s  (ratio $(printf '%.2f' "$(echo "$list_s / $top_s" | bc -l)") x top; goal at most 1.2)"
echo "daemon RSS over $refreshes refreshes: ${before} KiB -> ${after} KiB ($(( after - before )) KiB)"
