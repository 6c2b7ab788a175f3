#!/usr/bin/env bash
# Throughput and p99 latency of lanternd serving a ~100-byte page from the test
# module, against nginx serving the same bytes, measured in the same run with
# wrk, plain and over TLS; a logged-in page against the anonymous one (needs
# the local test user zlktest, scripts/test-users.sh); lanternd's resident
# memory per idle keep-alive connection; threads and memory around a burst of
# connections, against nginx's memory around the same burst.
#
#   bench/http/run.sh [build-dir]      (default: build)
#   IDLE_CONNECTIONS=10000 BURST=1000 BURST_WAIT=120 (seconds after the burst)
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
lport=$(free_port); nport=$(free_port); ltport=$(free_port); ntport=$(free_port)
idle_connections=${IDLE_CONNECTIONS:-10000}
burst=${BURST:-1000}
burst_wait=${BURST_WAIT:-120}
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# lanternd in a sandbox prefix with the test module.
root=$work/root
mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/etc/pam.d" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/etc/opt/tarvek/Cindrel/conf"
echo "t9v.base.tree-name=BENCH" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
cp packaging/pam.lanternd "$root/etc/pam.d/lanternd"
cp "$build/tests/module/libtestpages.so" "$root/opt/tarvek/lib/"
# The login helper, for the logged-in figure.
mkdir -p "$root/opt/tarvek/lanternd/sbin"
cp "$build/helper/turnstile" "$root/opt/tarvek/lanternd/sbin/" 2>/dev/null || true
# One self-signed certificate for both servers' TLS ports.
cert=$root/etc/opt/tarvek/lanternd/server.pem key=$root/etc/opt/tarvek/lanternd/server.key
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout "$key" \
  -out "$cert" 2>/dev/null
{
  printf 'addr 127.0.0.1:%s\n' "$lport"
  printf 'addr 127.0.0.1:%s keyfile=/etc/opt/tarvek/lanternd/server.key certfile=/etc/opt/tarvek/lanternd/server.pem\n' "$ltport"
  printf 'load /opt/tarvek/lib/libtestpages.so\nKeepAliveTimeout 600\nnoyarl\n'
} > "$root/etc/opt/tarvek/lanternd.conf"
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
worker_rlimit_nofile 20000;
events { worker_connections 16384; }
http {
  access_log off;
  server_tokens off;
  client_body_temp_path $work/nginx-body;
  server {
    listen 127.0.0.1:$nport;
    listen 127.0.0.1:$ntport ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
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
measure() { # url [header] -> "rps p99_ms"
  local out rps p99
  out=$(wrk -t1 -c32 -d10s --latency -H 'Connection: keep-alive' ${2:+-H "$2"} "$1")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  echo "$rps $p99"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Medians of three runs each, the two servers alternating. $1 $2: label and
# URL of lanternd; $3 $4: label and URL of the peer; $5: a header for both.
compare() {
  local -a ar ap br bp
  local r p a_rps b_rps a_p99 b_p99
  for _ in 1 2 3; do
    read -r r p < <(measure "$2" "${5:-}"); ar+=("$r"); ap+=("$p")
    read -r r p < <(measure "$4" "${5:-}"); br+=("$r"); bp+=("$p")
  done
  a_rps=$(printf '%s\n' "${ar[@]}" | median); b_rps=$(printf '%s\n' "${br[@]}" | median)
  a_p99=$(printf '%s\n' "${ap[@]}" | median); b_p99=$(printf '%s\n' "${bp[@]}" | median)
  echo "$1: ${a_rps} req/s (runs: ${ar[*]}), p99 ${a_p99} ms"
  echo "$3: ${b_rps} req/s (runs: ${br[*]}), p99 ${b_p99} ms"
  ratio_rps=$(awk -v a="$a_rps" -v b="$b_rps" 'BEGIN {printf "%.2f", (b > 0 ? a/b : 0)}')
  ratio_p99=$(awk -v a="$a_p99" -v b="$b_p99" 'BEGIN {printf "%.2f", (b > 0 ? a/b : 0)}')
}

compare lanternd "http://127.0.0.1:$lport/hello" nginx "http://127.0.0.1:$nport/hello"
echo "throughput ratio lanternd/nginx: $ratio_rps (goal >= 1.0)"
echo "p99 ratio lanternd/nginx: $ratio_p99 (goal <= 2.0)"

compare "lanternd TLS" "https://127.0.0.1:$ltport/hello" "nginx TLS" "https://127.0.0.1:$ntport/hello"
echo "TLS throughput ratio lanternd/nginx: $ratio_rps"
echo "TLS p99 ratio lanternd/nginx: $ratio_p99"

# A logged-in page against the anonymous page, the same handler, both over TLS
# (logins are taken over TLS once a TLS port is open).
# The form goes through standard input: a password never shows on a command line.
cookie=$(printf 'usr=zlktest&pwd=Zelkova-Test-1&Login=Login' |
  curl -sk -D - -o /dev/null --max-time 30 -X POST "https://127.0.0.1:$ltport/_LOGIN_SERVER2_" \
  -H "Host: 127.0.0.1:$ltport" --data @- |
  tr -d '\r' | sed -n 's/^Set-Cookie: \(lanternWMLlogin=[^;]*\);.*/\1/p' | head -1 || true)
if [ -n "$cookie" ] && [ "$cookie" != "lanternWMLlogin=" ]; then
  compare "lanternd logged in" "https://127.0.0.1:$ltport/secret" \
    "lanternd anonymous" "https://127.0.0.1:$ltport/hello" "Cookie: $cookie"
  echo "logged-in/anonymous throughput ratio: $ratio_rps (goal >= 0.9)"
else
  echo "logged-in figure skipped: no login for zlktest (scripts/test-users.sh, turnstile built?)"
fi

# Resident memory of idle keep-alive connections, each after one request;
# then threads and memory before, at the peak of and after a burst of
# connections (each served, then closed), with nginx's memory around the same
# burst as the peer's figure.
python3 - "$lport" "$lantern_pid" "$nport" "$(cat "$work/nginx.pid")" "$idle_connections" \
  "$burst" "$burst_wait" <<'PY'
import os, resource, socket, sys, time
port, pid, nport, npid, idle, burst, wait = map(int, sys.argv[1:8])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def status(p, key):
    for line in open(f"/proc/{p}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
def nginx_rss():  # master and workers
    total = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
                if int(entry) == npid or int(stat[1]) == npid:
                    total += status(int(entry), "VmRSS")
            except (OSError, IndexError, TypeError):
                pass
    return total
def request(s, host=b"b"):
    s.sendall(b"GET /hello HTTP/1.1\r\nHost: " + host + b"\r\nConnection: Keep-Alive\r\n\r\n")
    data = b""
    while b"</html>" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed early")
        data += chunk
def open_served(p, n):
    conns = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", p))
        request(s)
        conns.append(s)
    return conns
# Warm up the pool so that the figure is about connections, not start-up.
for s in open_served(port, 32): s.close()
time.sleep(2)
before = status(pid, "VmRSS")
try:
    conns = open_served(port, idle)
    time.sleep(2)
    after = status(pid, "VmRSS")
    print(f"resident memory: {before} KiB before, {after} KiB with {idle} idle keep-alive connections "
          f"({status(pid, 'Threads')} threads)")
    print(f"per idle connection: {(after - before) / idle:.1f} KiB (goal <= 32 KiB)")
    fresh = socket.create_connection(("127.0.0.1", port))
    t0 = time.monotonic(); request(fresh); fresh.close()
    print(f"a fresh client meanwhile: answered in {1000 * (time.monotonic() - t0):.0f} ms")
    # Idle connections wait without a worker; the workers that served them
    # end after the pool's idle time (60 s by default).
    time.sleep(65)
    print(f"65 s later, the {idle} connections still open: {status(pid, 'Threads')} threads, "
          f"{status(pid, 'VmRSS')} KiB")
except (OSError, SystemExit) as e:
    print(f"idle connections: stopped at an error ({e}); raise ulimit -n or lower IDLE_CONNECTIONS")
    conns = locals().get("conns", [])
for s in conns: s.close()
time.sleep(wait)

def around_burst(p, measure):
    first = measure()
    conns = open_served(p, burst)
    peak = measure()
    for s in conns: s.close()
    time.sleep(wait)
    return first, peak, measure()
l = around_burst(port, lambda: (status(pid, "Threads"), status(pid, "VmRSS")))
n = around_burst(nport, nginx_rss)
print(f"burst of {burst} connections, lanternd threads/RSS KiB: before {l[0][0]}/{l[0][1]}, "
      f"peak {l[1][0]}/{l[1][1]}, {wait} s after {l[2][0]}/{l[2][1]}")
print(f"burst of {burst} connections, nginx RSS KiB: before {n[0]}, peak {n[1]}, {wait} s after {n[2]}")
print(f"RSS {wait} s after the burst, lanternd/nginx: {l[2][1] / n[2]:.2f}; "
      f"lanternd's growth kept: {l[2][1] - l[0][1]} KiB, threads kept: {l[2][0] - l[0][0]}")
PY
