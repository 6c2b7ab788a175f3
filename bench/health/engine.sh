#!/usr/bin/env bash
# The health engine's pass over 1,003 "ZLK" items: 3 real consoles (lanternd
# with the console module; without Nagios their light answers "2") and 1,000
# stand-ins (consoles.py: one process on 127.1.x.y, all of 127/8 being
# loopback), registered at once through the test module, which times the
# pass from the first item checked to the last. The peer is one curl process
# fetching the same 1,003 traffic lights with the engine's concurrency
# (--parallel-max = the engine's check workers, a new connection per host as
# the engine makes), so the ratio shows the engine's own cost, not its
# concurrency. Goal: at most 1.5x. Then the same with 10 stand-ins silent
# (they take the connection and never answer): the pass must end within about
# one HealthPollTimeout, against curl with --max-time of that time-out.
# Last, the daemon's resident memory (VmRSS, VmHWM) with no items, with the
# 1,003 checked and with 10,003: KiB per item from the last two.
#
#   bench/health/engine.sh [build-dir] [poll-timeout-seconds] [rounds]   (defaults: build, 2, 3)
#
# The engine's concurrency is read from the source; PARALLEL=n overrides it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
timeout=${2:-2}
rounds=${3:-3}
stand_ins=1000
silent=10
for tool in curl python3 bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -f "$build/module/libzlk.so" ] && [ -f "$build/tests/module/libtestpages.so" ] ||
  nice cmake --build "$build" --target lanternd zlk hbxutil testpages
parallel=${PARALLEL:-$(sed -n 's/^constexpr int kCheckWorkers = \([0-9]*\);.*/\1/p' \
  module/health/engine_threads.cpp)}
[ -n "$parallel" ] || { echo "cannot read the engine's check workers; set PARALLEL"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

free_port() { # a port free on 127.0.0.1 and on every stand-in address
  python3 - "$stand_ins" <<'PY'
import socket, sys
n = int(sys.argv[1])
for _ in range(50):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    try:
        for i in range(n):
            t = socket.socket(); t.bind(("127.1.%d.%d" % (i // 250, i % 250 + 1), port)); t.close()
        print(port); break
    except OSError:
        continue
PY
}

# start_daemon NAME PORT EXTRA-CONFIG: a lanternd with the console module in
# its own sandbox, the extra lines after the module's (the test module must
# come after it); sets daemon_pid.
start_daemon() {
  local root=$work/$1
  mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/var/run" "$root/opt/tarvek/lib" \
    "$root/opt/tarvek/zlk" "$root/etc/opt/tarvek/Cindrel/conf"
  cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
  echo "t9v.base.tree-name=BENCHTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
  cp "$build/module/libzlk.so" "$build/platform/hbxutil/libhbxutil.so" \
    "$build/tests/module/libtestpages.so" "$root/opt/tarvek/lib/"
  rm -f "$root/var/run/lanternd.pid"
  printf 'addr 127.0.0.1:%s\nload /opt/tarvek/lib/libzlk.so\n%b' "$2" "$3" \
    > "$root/etc/opt/tarvek/lanternd.conf"
  LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/$1.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
  [ -s "$root/var/run/lanternd.pid" ] || { tail -20 "$work/$1.out"; echo "lanternd $1 did not start"; exit 1; }
  daemon_pid=$(cat "$root/var/run/lanternd.pid")
}
stop_daemon() { kill "$1" 2>/dev/null; while kill -0 "$1" 2>/dev/null; do sleep 0.05; done; }

start_stand_ins() { # SILENT-COUNT; sets stand_in_pid, waits for "ready"
  python3 bench/health/consoles.py "$port" "$stand_ins" "$1" > "$work/stand-ins" 2>&1 &
  stand_in_pid=$!
  pids+=("$stand_in_pid")
  for _ in $(seq 300); do grep -qx ready "$work/stand-ins" && break; sleep 0.1; done
  grep -qx ready "$work/stand-ins" || { tail "$work/stand-ins"; echo "stand-ins did not start"; exit 1; }
}

port=$(free_port)
[ -n "$port" ] || { echo "no port free on the stand-in addresses"; exit 1; }
consoles=()
for i in 1 2 3; do
  p=$(free_port)
  start_daemon "console$i" "$p" ""
  consoles+=("$p")
done
light=/BWHealth/UPDATE/TrafficLight
for p in "${consoles[@]}"; do
  [ "$(curl -s "http://127.0.0.1:$p$light")" = 2 ] || { echo "console $p: no light"; exit 1; }
done

# The item list ("address port", the engine takes the last line first) and
# the same as curl's configuration.
write_items() { # FILE [EXTRA-NAMES-PER-ADDRESS]
  {
    for p in "${consoles[@]}"; do echo "127.0.0.1 $p"; done
    for _ in $(seq 0 "${2:-0}"); do grep -v ready "$work/stand-ins" | awk -v p="$port" '{print $1, p}'; done
  } > "$1"
}
curl_config() { # ITEMS-FILE -> curl -K file
  awk -v l="$light" '{printf "url = \"http://%s:%s%s\"\noutput = \"/dev/null\"\n", $1, $2, l}' "$1"
}

engine_port=$(free_port)
# One engine pass on a fresh daemon: "first pass unknown state1 state3 state7".
engine_pass() { # ITEMS-FILE
  start_daemon engine "$engine_port" "HealthPollTimeout $timeout\nload /opt/tarvek/lib/libtestpages.so\n"
  curl -s --max-time 300 "http://127.0.0.1:$engine_port/zlkpass?file=$1" |
    sed 's/[a-z0-9]*=//g'
  stop_daemon "$daemon_pid"
}
curl_pass() { # CONFIG [curl options] -> ms
  local t0 t1
  t0=$(date +%s%N)
  curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max "$parallel" "${@:2}" -K "$1" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# measure LABEL [curl options]: rounds of curl and engine passes, medians.
measure() {
  local label=$1 items=$work/items curls=() passes=() states=""
  shift
  write_items "$items"
  curl_config "$items" > "$work/curl.cfg"
  for _ in $(seq "$rounds"); do
    curls+=("$(curl_pass "$work/curl.cfg" "$@")")
    engine_pass "$items" > "$work/pass"
    read -r n first pass unknown s1 s3 s7 < "$work/pass"
    [ "$pass" -ge 0 ] && [ "$unknown" = 0 ] || { echo "$label: the pass did not end (first $first, unknown $unknown)"; exit 1; }
    passes+=("$pass")
    states="$n items: $s1 green, $s3 yellow, $s7 cannot connect"
  done
  local c e
  c=$(printf '%s\n' "${curls[@]}" | median)
  e=$(printf '%s\n' "${passes[@]}" | median)
  echo "$label ($states)"
  echo "  engine pass:  $e ms (rounds: ${passes[*]})"
  echo "  curl:         $c ms (rounds: ${curls[*]})"
  echo "  ratio:        $(ratio "$e" "$c") x (goal at most 1.5)"
  last_pass=$e
}

rss() { awk '/^VmRSS|^VmHWM/ {printf "%s %s kB  ", $1, $2}' "/proc/$1/status"; }
kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

echo "engine concurrency (curl --parallel-max): $parallel; HealthPollTimeout $timeout s; $rounds rounds, medians"
start_stand_ins 0
measure "all answering"
answering=$last_pass
kill "$stand_in_pid"; wait "$stand_in_pid" 2>/dev/null || true
start_stand_ins "$silent"
measure "$silent of $stand_ins silent" --max-time "$timeout"
bound=$((timeout * 1000 + answering))
verdict=within; [ "$last_pass" -le "$bound" ] || verdict=BEYOND
echo "  bound:        one time-out plus the all-answering pass, $bound ms: $verdict"
kill "$stand_in_pid"; wait "$stand_in_pid" 2>/dev/null || true

# Memory: one daemon, idle, then with the 1,003 checked, then 10,003.
start_stand_ins 0
write_items "$work/items"
write_items "$work/items10k" 9
start_daemon engine "$engine_port" "HealthPollTimeout $timeout\nload /opt/tarvek/lib/libtestpages.so\n"
curl -s "http://127.0.0.1:$engine_port/zlkpass?file=/nonexistent" > /dev/null
sleep 1
idle=$(kib "$daemon_pid"); idle_line=$(rss "$daemon_pid")
curl -s --max-time 300 "http://127.0.0.1:$engine_port/zlkpass?file=$work/items" > "$work/mem1"
sleep 1
one=$(kib "$daemon_pid"); one_line=$(rss "$daemon_pid")
curl -s --max-time 300 "http://127.0.0.1:$engine_port/zlkpass?file=$work/items10k" > "$work/mem10"
sleep 1
ten=$(kib "$daemon_pid"); ten_line=$(rss "$daemon_pid")
n1=$(wc -l < "$work/items"); n10=$(wc -l < "$work/items10k")
echo "memory (lanternd with the console module)"
echo "  no items:      $idle_line"
echo "  $n1 items:   $one_line ($(ratio "$((one - idle))" "$n1") KiB per item over idle)"
echo "  $n10 items:  $ten_line ($(ratio "$((ten - one))" "$((n10 - n1))") KiB per item over $n1)"
