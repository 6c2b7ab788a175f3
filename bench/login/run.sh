#!/usr/bin/env bash
# Login costs, as ratios measured in one run:
#  1. logins per second through lanternd, the real turnstile and PAM (every
#     request checks the password: LoginReuseTime 0), against turnstile run
#     directly with the same tokens (the daemon's share of a login);
#  2. requests per second authenticated by the login cookie (record reused)
#     against anonymous requests for the same page.
# Needs the local test user zlktest (password Zelkova-Test-1), wrk and python3.
#
#   bench/login/run.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
for tool in wrk python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
getent passwd zlktest >/dev/null || { echo "the test user zlktest does not exist"; exit 1; }
[ -x "$build/helper/turnstile" ] || scripts/build.sh "$build"

work=$(mktemp -d)
root=$work/root
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
helper=$root/opt/tarvek/lanternd/sbin/turnstile

mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/opt/tarvek/lanternd/sbin" "$root/etc/opt/tarvek/Cindrel/conf"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_unix.so\n' \
  > "$root/etc/pam.d/lanternd"
echo "t9v.base.tree-name=BENCHTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
cp "$build/tests/module/libtestpages.so" "$root/opt/tarvek/lib/"
install -m 0755 "$build/helper/turnstile" "$root/turnstile.real"
# For the first login only: keep a copy of the two tokens the daemon hands the
# helper, so that the helper can be run directly with exactly that input.
cat > "$helper" <<WRAP
#!/bin/sh
tee "$work/tokens" | exec "$root/turnstile.real" "\$@"
WRAP
chmod 0755 "$helper"

start() { # reuse-seconds
  printf 'addr 127.0.0.1:%s\nnoyarl\nLoginReuseTime %s\nload /opt/tarvek/lib/libtestpages.so\nKeepAliveTimeout 600\n' \
    "$port" "$1" > "$root/etc/opt/tarvek/lanternd.conf"
  rm -f "$root/var/run/lanternd.pid"
  LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }

inflight=4  # concurrent requests, and concurrent direct helper runs
rps() { # wrk arguments... -> requests per second
  wrk -t2 -c"$inflight" -d8s -H 'Connection: keep-alive' "$@" | awk '/^Requests\/sec:/ {print $2}'
}

start 0
token=$(python3 - "$port" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
c.request("POST", "/_LOGIN_SERVER2_", "usr=zlktest&pwd=Zelkova-Test-1&Login=Login",
          {"Content-Type": "application/x-www-form-urlencoded"})
r = c.getresponse()
for name, value in r.getheaders():
    if name.lower() == "set-cookie" and value.startswith("lanternWMLlogin="):
        print(value.split(";")[0].split("=", 1)[1])
PY
)
[ -n "$token" ] || { echo "login failed"; cat "$work/lanternd.out"; exit 1; }
install -m 0755 "$root/turnstile.real" "$helper"

logins=$(rps -H "Authorization: Basic $token" "http://127.0.0.1:$port/secret")
direct=$(LANTERN_ROOT=$root python3 - "$helper" "$work/tokens" "$inflight" <<'PY'
import subprocess, sys, time
from concurrent.futures import ThreadPoolExecutor
helper, tokens, inflight = sys.argv[1], open(sys.argv[2], "rb").read(), int(sys.argv[3])
end = time.monotonic() + 8
def loop(_):
    runs = 0
    while time.monotonic() < end:
        subprocess.run([helper, "--stdin"], input=tokens, stdout=subprocess.DEVNULL, check=False)
        runs += 1
    return runs
with ThreadPoolExecutor(inflight) as pool:
    total = sum(pool.map(loop, range(inflight)))
print(f"{total / 8:.1f}")
PY
)
stop

start 3600
cookie=$(rps -H "Cookie: lanternWMLlogin=$token" "http://127.0.0.1:$port/secret")
anonymous=$(rps "http://127.0.0.1:$port/hello")
stop

awk -v l="$logins" -v d="$direct" -v c="$cookie" -v a="$anonymous" 'BEGIN {
  printf "logins/s through lanternd + turnstile + PAM: %.1f\n", l
  printf "turnstile run directly (same tokens):        %.1f runs/s\n", d
  printf "ratio lanternd logins / direct helper runs:   %.2f\n", l / d
  printf "cookie-authenticated requests/s:             %.0f\n", c
  printf "anonymous requests/s (same page):            %.0f\n", a
  printf "ratio cookie / anonymous:                     %.2f\n", c / a
}'
