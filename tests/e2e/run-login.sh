#!/usr/bin/env bash
# Runs login.mjs against a real lanternd in a sandbox prefix.
# Usage: run-login.sh LANTERND TEST_MODULE TURNSTILE SCREENSHOT_DIR
# Exits 77 (skipped) when the browser, the npm packages or the test user are missing.
set -euo pipefail
lanternd=$1 module=$2 turnstile=$3 shots=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
[ -x /usr/bin/chromium ] || skip "/usr/bin/chromium is not installed"
[ -d "$here/node_modules/playwright-core" ] || skip "run: npm ci --prefix tests/e2e"
getent passwd zlktest >/dev/null || skip "the local test user zlktest does not exist"
[ -x "$turnstile" ] || skip "turnstile is not built"

root=$(mktemp -d /tmp/lantern-e2e-XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
plain=$(free_port)
tls=$(free_port)

mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" \
  "$root/opt/tarvek/lib" "$root/opt/tarvek/lanternd/sbin" "$root/etc/ssl/servercerts" \
  "$root/etc/opt/tarvek/Cindrel/conf"
cp "$source_dir/packaging/mimetyp.txt" "$root/etc/opt/tarvek/lanternd/mimetyp.txt"
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_unix.so\n' \
  > "$root/etc/pam.d/lanternd"
echo "t9v.base.tree-name=TESTTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
install -m 0755 "$turnstile" "$root/opt/tarvek/lanternd/sbin/turnstile"
cp "$module" "$root/opt/tarvek/lib/libtestpages.so"
cat > "$root/etc/opt/tarvek/lanternd.conf" <<CONF
addr 127.0.0.1:$plain
addr 127.0.0.1:$tls keyfile=/etc/opt/tarvek/lanternd/server.key certfile=/etc/opt/tarvek/lanternd/server.pem
noyarl
load /opt/tarvek/lib/libtestpages.so
CONF

LANTERN_ROOT=$root "$lanternd" /debug > "$root/daemon.out" 2>&1 &
pid=$!
for _ in $(seq 200); do
  [ -s "$root/var/run/lanternd.pid" ] && break
  sleep 0.1
done
[ -s "$root/var/run/lanternd.pid" ] || { cat "$root/daemon.out"; echo "lanternd did not start"; exit 1; }

LANTERN_E2E_URL="https://127.0.0.1:$tls" LANTERN_E2E_SCREENSHOTS="$shots" \
  node "$here/login.mjs"
