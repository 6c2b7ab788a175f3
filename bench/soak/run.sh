#!/usr/bin/env bash
# Soak test of lanternd with the console module: for the given time, wrk at 50
# and at 400 connections, in turn, on an anonymous page and on a logged-in
# directory listing, while 200 slow clients dribble request heads and a login
# goes through the real helper and PAM every second. The daemon's resident
# memory, threads and descriptors are sampled every 10 s into a CSV.
#
# It passes when no request failed (wrk errors or non-2xx/3xx replies, failed
# logins, refused slow clients), memory is flat after the warm-up and, once
# the load stops, threads and descriptors come back to what they were before
# it. Resident memory follows the load (400 connections hold more than 50),
# so it is compared turn by turn, a turn being one round of the four wrk runs:
# the first turn is the warm-up, and the peak of the last turn may be at most
# 10 % or 4 MiB above the peak of the first turn after it (of the warm-up
# turn itself when the run has only one more).
#
#   bench/soak/run.sh [seconds] [build-dir] [csv]   (defaults: 1800, build, <build-dir>/soak.csv)
#
# Needs wrk, python3 and the local test user zlktest (scripts/test-users.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-1800}
build=${2:-build}
csv=${3:-$build/soak.csv}
user=zlktest
password=Zelkova-Test-1
slow_clients=200
for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
getent passwd "$user" >/dev/null || { echo "the test user $user does not exist"; exit 1; }
[ -f "$build/module/libzlk.so" ] && [ -x "$build/helper/turnstile" ] || scripts/build.sh "$build"
# 400 wrk connections, 200 slow clients and the daemon's own descriptors.
ulimit -n 4096 2>/dev/null || true

work=$(mktemp -d)
root=$work/root
cleanup() {
  for p in ${sampler:-} ${clients:-}; do kill "$p" 2>/dev/null || true; done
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
echo "t9v.base.tree-name=SOAKTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
install -m 0755 "$build/helper/turnstile" "$root/opt/tarvek/lanternd/sbin/turnstile"
cp "$build/module/libzlk.so" "$build/platform/hbxutil/libhbxutil.so" "$root/opt/tarvek/lib/"
[ -d "$build/web/zlk" ] && cp -r "$build/web/zlk/." "$root/opt/tarvek/zlk/"
# Surplus worker threads leave after 10 idle seconds, so that the settling
# after the load is short.
printf 'addr 127.0.0.1:%s\nnoyarl\nWorkerIdleTimeout 10\nload /opt/tarvek/lib/libzlk.so\n' "$port" \
  > "$root/etc/opt/tarvek/lanternd.conf"

# The listed directory: a few hundred entries.
listing=$work/listing
mkdir -p "$listing"
for i in $(seq 300); do printf '%*s' "$i" '' > "$listing/entry-$i.txt"; done
mkdir "$listing/sub"
chmod 0755 "$work" "$listing"

LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
[ -s "$root/var/run/lanternd.pid" ] || { cat "$work/lanternd.out"; echo "lanternd did not start"; exit 1; }
daemon=$(cat "$root/var/run/lanternd.pid")

curl -s -o /dev/null -c "$work/cookies" --data "usr=$user&pwd=$password&Login=Login" \
  "http://127.0.0.1:$port/_LOGIN_SERVER2_"
cookie=$(awk '$6 == "lanternWMLlogin" {print $7}' "$work/cookies")
[ -n "$cookie" ] || { echo "the login failed"; exit 1; }
# The anonymous page is the login form; the listing goes with the login cookie.
page=http://127.0.0.1:$port/_LOGIN_SERVER2_
list=http://127.0.0.1:$port$listing?NAME
code=$(curl -s -o /dev/null -w '%{http_code}' "$page")
[ "$code" = 200 ] || { echo "$page answers $code"; exit 1; }
code=$(curl -s -o /dev/null -w '%{http_code}' -b "lanternWMLlogin=$cookie" "$list")
[ "$code" = 200 ] || { echo "$list answers $code"; exit 1; }

sample() { # -> rss_kib threads fds
  local rss threads fds
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$daemon/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$daemon/status")
  fds=$(find "/proc/$daemon/fd" -mindepth 1 -maxdepth 1 | wc -l)
  echo "$rss $threads $fds"
}
read -r _ base_threads base_fds <<< "$(sample)"

start=$(date +%s)
echo "seconds,phase,turn,rss_kib,threads,fds" > "$csv"
(
  while :; do
    now=$(date +%s)
    phase=$(cat "$work/phase" 2>/dev/null || echo load)
    turn=$(cat "$work/turn" 2>/dev/null || echo 1)
    echo "$(( now - start )),$phase,$turn,$(sample | tr ' ' ',')" >> "$csv"
    sleep 10
  done
) &
sampler=$!

echo load > "$work/phase"
python3 bench/soak/clients.py "$port" "$duration" "$slow_clients" "$user" "$password" "$listing" \
  > "$work/clients.json" &
clients=$!

# wrk in turns until the time is up: each turn a slice of the run.
slice=$(( duration / 8 ))
(( slice < 5 )) && slice=5
(( slice > 30 )) && slice=30
end=$(( start + duration ))
requests=0
wrk_errors=0
runs=0
turn=0
while (( $(date +%s) < end )); do
  turn=$(( turn + 1 ))
  echo "$turn" > "$work/turn"
  for connections in 50 400; do
    for target in page list; do
      left=$(( end - $(date +%s) ))
      (( left < 1 )) && break 2
      seconds=$(( left < slice ? left : slice ))
      if [ "$target" = page ]; then
        wrk -t2 -c"$connections" -d"${seconds}s" --timeout 30s -H "Connection: keep-alive" "$page" > "$work/wrk.out" 2>&1 || true
      else
        wrk -t2 -c"$connections" -d"${seconds}s" --timeout 30s -H "Connection: keep-alive" \
          -H "Cookie: lanternWMLlogin=$cookie" "$list" > "$work/wrk.out" 2>&1 || true
      fi
      read -r done_n failed_n < <(awk '
        / requests in / {n = $1}
        /Socket errors:/ {gsub(",", ""); e += $4 + $6 + $8 + $10}
        /Non-2xx or 3xx responses:/ {e += $NF}
        END {print n + 0, e + 0}' "$work/wrk.out")
      requests=$(( requests + done_n ))
      wrk_errors=$(( wrk_errors + failed_n ))
      runs=$(( runs + 1 ))
      (( failed_n > 0 )) && { echo "wrk -c$connections on $target:"; cat "$work/wrk.out"; }
    done
  done
done
wait "$clients"
clients=
echo "settle" > "$work/phase"

# After the load: threads and descriptors back to the baseline (surplus
# threads leave after their idle time; closed connections free their sockets).
settled=no
for _ in $(seq 90); do
  read -r _ threads fds <<< "$(sample)"
  if (( threads <= base_threads && fds <= base_fds )); then settled=yes; break; fi
  sleep 1
done
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=
read -r rss_end threads_end fds_end <<< "$(sample)"
echo "$(( $(date +%s) - start )),settle,$turn,$rss_end,$threads_end,$fds_end" >> "$csv"
kill -0 "$pid" 2>/dev/null || { echo "lanternd died"; cat "$work/lanternd.out"; exit 1; }

python3 - "$csv" "$work/clients.json" "$duration" "$requests" "$wrk_errors" "$runs" \
  "$base_threads" "$base_fds" "$threads_end" "$fds_end" "$settled" <<'PY'
import csv, json, sys
path, clients_file = sys.argv[1], sys.argv[2]
duration, requests, wrk_errors, runs = map(int, sys.argv[3:7])
base_threads, base_fds, threads_end, fds_end = map(int, sys.argv[7:11])
settled = sys.argv[11] == "yes"
clients = json.load(open(clients_file))
rows = [r for r in csv.DictReader(open(path)) if r["phase"] == "load"]
peaks = {}
for r in rows:
    peaks[int(r["turn"])] = max(peaks.get(int(r["turn"]), 0), int(r["rss_kib"]))
turns = sorted(peaks)
ok = True
print(f"duration {duration} s, {runs} wrk runs, {requests} requests, {wrk_errors} errors")
print(f"slow clients: {clients['slow_replies']} replies, {clients['slow_closed_by_server']} "
      f"closed by the server, {clients['slow_errors']} refused")
print(f"logins: {clients['logins']} ok, {clients['login_errors']} failed")
errors = wrk_errors + clients["slow_errors"] + clients["login_errors"]
if errors:
    print(f"FAIL: {errors} errors"); ok = False
print("resident memory peak per turn (KiB): " + ", ".join(f"{t}: {peaks[t]}" for t in turns))
if len(turns) >= 2:
    reference = turns[1] if len(turns) >= 3 else turns[0]
    first, last = peaks[reference], peaks[turns[-1]]
    allowed = max(4096, first // 10)
    print(f"memory: turn {reference} peak {first} KiB, last turn peak {last} KiB "
          f"({last - first:+d} KiB, allowed +{allowed})")
    if last - first > allowed:
        print("FAIL: memory grows under load"); ok = False
else:
    print("too short for a memory trend (one turn only)")
print(f"threads: baseline {base_threads}, after the load {threads_end}; "
      f"descriptors: baseline {base_fds}, after the load {fds_end}")
if not settled:
    print("FAIL: threads or descriptors did not return to the baseline"); ok = False
print(f"samples: {path}")
print("PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
PY
