#!/usr/bin/env bash
# The inventory scan against `du -s` and `gdu -n -p -s` on the same trees
# (../shared/bench/make-tree.sh), warm cache, best of three, as ratios, with
# the scanner's peak resident memory (VmHWM) for each size.
#
#   bench/inventory/run.sh [build-dir] [sizes...]     (defaults: build, 200000 1000000)
#
# The scan is the engine the inventory pages run (ten subdirectory workers),
# driven by bench/inventory/scan_probe.cpp; it runs as the caller (root sees
# every file, as du does). Then the same scan as an administrator asks for it:
# the console's inventory form posted over HTTPS to the real daemon (a root
# login the sandbox's PAM service admits for this run only), timed to the end
# of the report page, with the daemon's VmHWM after each size.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(200000 1000000)
# The tree generator sits beside the checkout (../shared/bench), or is named by MAKE_TREE.
maketree=${MAKE_TREE:-$(cd "$(dirname "$0")/../.." && pwd)/../shared/bench/make-tree.sh}
for tool in du gdu bc python3 curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$maketree" ] || { echo "missing $maketree"; exit 1; }
cmake --build "$build" --target inventory_scan_probe console >/dev/null
probe=$build/tests/inventory_scan_probe

work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The daemon with the console module in a sandbox prefix, TLS on loopback.
root=$work/root
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/opt/tarvek/lanternd/sbin" "$root/etc/opt/tarvek/Cindrel/conf" "$root/opt/tarvek/zlk"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
printf 'auth required pam_permit.so\naccount required pam_permit.so\nsession required pam_permit.so\n' \
  > "$root/etc/pam.d/lanternd"
echo "t9v.base.tree-name=BENCHTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
install -m 0755 "$build/helper/turnstile" "$root/opt/tarvek/lanternd/sbin/turnstile"
cp "$build/module/libzlk.so" "$build/platform/hbxutil/libhbxutil.so" "$root/opt/tarvek/lib/"
[ -d "$build/web/zlk" ] && cp -r "$build/web/zlk/." "$root/opt/tarvek/zlk/"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$root/etc/opt/tarvek/lanternd/server.key" \
  -out "$root/etc/opt/tarvek/lanternd/server.pem" 2>/dev/null
printf 'addr 127.0.0.1:%s keyfile=/etc/opt/tarvek/lanternd/server.key certfile=/etc/opt/tarvek/lanternd/server.pem\nnoyarl\nload /opt/tarvek/lib/libzlk.so\n' \
  "$port" > "$root/etc/opt/tarvek/lanternd.conf"
LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
pid=$!
for _ in $(seq 300); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
[ -s "$root/var/run/lanternd.pid" ] || { tail -20 "$work/lanternd.out"; echo "lanternd did not start"; exit 1; }
daemon=$(cat "$root/var/run/lanternd.pid")
console=https://127.0.0.1:$port
curl -sk -o /dev/null -c "$work/cookies" --data 'usr=root&pwd=bench&Login=Login' "$console/_LOGIN_SERVER2_"
grep -q lanternWMLlogin "$work/cookies" || { echo "the login failed"; exit 1; }
console_scan() { # directory: the inventory form's scan, to the end of its report page
  curl -sk -b "$work/cookies" -o "$work/report.html" --data-urlencode "TARGETDIR=$1" \
    --data 'inventory2=x' "$console/hbxdinv/DOIT2"
}
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$daemon/status"; }
echo "daemon VmHWM at start: $(( $(hwm) / 1024 )) MiB"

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
  console_s=$(best_of_three console_scan "$tree")
  counted=$(grep -o 'Total Files</TD><TD[^>]*>[0-9,]*' "$work/report.html" | sed 's/.*>//; s/,//g')
  [ -n "$counted" ] || { echo "the console's report is not whole"; exit 1; }
  echo "files $n over HTTPS: console $(printf '%.3f' "$console_s") s ($counted files); ratio" \
       "$(ratio "$console_s" "$du_s") x du, $(ratio "$console_s" "$gdu_s") x gdu;" \
       "daemon VmHWM $(( $(hwm) / 1024 )) MiB"
  rm -rf "$tree"
done
