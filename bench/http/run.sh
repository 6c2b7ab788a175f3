#!/usr/bin/env bash
# Throughput and p99 latency of lanternd serving a ~100-byte page from the test
# module, against nginx serving the same bytes, measured in the same run with
# wrk; then lanternd's resident memory per idle keep-alive connection.
#
#   bench/http/run.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk nginx-light)"; exit 1; }
done
[ -x "$build/daemon/lanternd" ] || scripts/build.sh "$build"

work=$(mktemp -d)
cleanup() {
  [ -n "${lantern_pid:-}" ] && kill "$lantern_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
lport=$(free_port); nport=$(free_port)

# lanternd in a sandbox prefix with the test module.
root=$work/root
mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/etc/opt/tarvek/Cindrel/conf"
echo "t9v.base.tree-name=BENCH" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
cp packaging/pam.lanternd "$root/etc/pam.d/lanternd"
cp "$build/tests/module/libtestpages.so" "$root/opt/tarvek/lib/"
printf 'addr 127.0.0.1:%s\nload /opt/tarvek/lib/libtestpages.so\nKeepAliveTimeout 600\n' "$lport" \
  > "$root/etc/opt/tarvek/lanternd.conf"
LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
lantern_pid=$!
for _ in $(seq 100); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done

# nginx with the same bytes and content type.
page=$(curl -s --max-time 5 "http://127.0.0.1:$lport/hello" 2>/dev/null || \
       python3 -c "import urllib.request;print(urllib.request.urlopen('http://127.0.0.1:$lport/hello').read().decode(),end='')")
printf '%s' "$page" > "$work/page.html"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server_tokens off;
  client_body_temp_path $work/nginx-body;
  server {
    listen 127.0.0.1:$nport;
    location / {
      default_type text/html;
      return 200 '$(cat "$work/page.html" | sed "s/'/\\\\'/g")';
    }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.5

# wrk prints "Requests/sec:" and, with --latency, the 99% line.
measure() { # url -> "rps p99_ms"
  local out rps p99
  out=$(wrk -t1 -c32 -d10s --latency -H 'Connection: keep-alive' "$1")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  echo "$rps $p99"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a lr lp nr np
for i in 1 2 3; do
  read -r r p < <(measure "http://127.0.0.1:$lport/hello"); lr+=("$r"); lp+=("$p")
  read -r r p < <(measure "http://127.0.0.1:$nport/hello"); nr+=("$r"); np+=("$p")
done
l_rps=$(printf '%s\n' "${lr[@]}" | median); n_rps=$(printf '%s\n' "${nr[@]}" | median)
l_p99=$(printf '%s\n' "${lp[@]}" | median); n_p99=$(printf '%s\n' "${np[@]}" | median)
echo "lanternd: ${l_rps} req/s (runs: ${lr[*]}), p99 ${l_p99} ms"
echo "nginx:    ${n_rps} req/s (runs: ${nr[*]}), p99 ${n_p99} ms"
awk -v l="$l_rps" -v n="$n_rps" 'BEGIN {printf "throughput ratio lanternd/nginx: %.2f (goal >= 1.0)\n", l/n}'
awk -v l="$l_p99" -v n="$n_p99" 'BEGIN {printf "p99 ratio lanternd/nginx: %.2f (goal <= 2.0)\n", l/n}'

# Resident memory of 1,000 idle keep-alive connections, each after one request.
python3 - "$lport" "$lantern_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
def request(s):
    s.sendall(b"GET /hello HTTP/1.1\r\nHost: b\r\nConnection: Keep-Alive\r\n\r\n")
    data = b""
    while not data.endswith(b"0\r\n\r\n"):
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed early")
        data += chunk
# Warm up the pool so that the figure is about connections, not start-up.
warm = [socket.create_connection(("127.0.0.1", port)) for _ in range(32)]
for s in warm: request(s)
for s in warm: s.close()
time.sleep(2)
before = rss()
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    request(s)
    conns.append(s)
time.sleep(2)
after = rss()
print(f"resident memory: {before} KiB before, {after} KiB with 1000 idle keep-alive connections")
print(f"per idle connection: {(after - before) / 1000:.1f} KiB (goal <= 32 KiB)")
for s in conns: s.close()
PY
