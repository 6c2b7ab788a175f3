#!/usr/bin/env bash
# The traffic light (the banner's health answer, read from a real Nagios's
# statistics) against a one-byte static file of the same daemon, wrk keep-alive,
# in one run: requests per second and p99 as ratios (goal: at least 0.8x the
# static file's rate, p99 at most 2x). Then the uncached answer: requests more
# than a second apart, so each one runs the statistics tool, against the same
# static file fetched the same way.
#
#   bench/health/run.sh [build-dir] [seconds] [connections]   (defaults: build, 10, 32)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-10}
connections=${3:-32}
for tool in wrk curl python3 bc /usr/sbin/nagios4 /usr/sbin/nagios4stats; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -f "$build/module/libzlk.so" ] || scripts/build.sh "$build"

work=$(mktemp -d)
root=$work/root
nagios=$root/nagios
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${npid:-}" ] && kill "$npid" 2>/dev/null && wait "$npid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)

mkdir -p "$root/etc/opt/tarvek/lanternd" "$root/var/run" "$root/opt/tarvek/lib" \
  "$root/opt/tarvek/zlk" "$root/etc/opt/tarvek/Cindrel/conf" "$nagios/spool"
cp packaging/mimetyp.txt "$root/etc/opt/tarvek/lanternd/"
echo "t9v.base.tree-name=BENCHTREE" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
cp "$build/module/libzlk.so" "$build/platform/hbxutil/libhbxutil.so" "$root/opt/tarvek/lib/"
[ -d "$build/web/zlk" ] && cp -r "$build/web/zlk/." "$root/opt/tarvek/zlk/"
printf '1' > "$root/opt/tarvek/zlk/light.txt"
printf 'addr 127.0.0.1:%s\nNagiosConfig /nagios/nagios.cfg\nload /opt/tarvek/lib/libzlk.so\n' \
  "$port" > "$root/etc/opt/tarvek/lanternd.conf"

# A one-host Nagios whose service is OK, checking every second, all its files here.
cat > "$nagios/objects.cfg" <<OBJ
define command {
 command_name check_up
 command_line /bin/true
}
define timeperiod {
 timeperiod_name always
 alias always
 sunday 00:00-24:00
 monday 00:00-24:00
 tuesday 00:00-24:00
 wednesday 00:00-24:00
 thursday 00:00-24:00
 friday 00:00-24:00
 saturday 00:00-24:00
}
define contact {
 contact_name nobody
 host_notifications_enabled 0
 service_notifications_enabled 0
 host_notification_period always
 service_notification_period always
 host_notification_options n
 service_notification_options n
 host_notification_commands check_up
 service_notification_commands check_up
}
define host {
 host_name box
 address 127.0.0.1
 check_command check_up
 max_check_attempts 1
 check_interval 1
 check_period always
 contacts nobody
 notification_period always
}
define service {
 host_name box
 service_description state
 check_command check_up
 max_check_attempts 1
 check_interval 1
 retry_interval 1
 check_period always
 contacts nobody
 notification_period always
}
OBJ
cat > "$nagios/nagios.cfg" <<CFG
log_file=$nagios/nagios.log
cfg_file=$nagios/objects.cfg
object_cache_file=$nagios/objects.cache
precached_object_file=$nagios/objects.precache
status_file=$nagios/status.dat
status_update_interval=1
nagios_user=root
nagios_group=root
check_external_commands=0
query_socket=$nagios/nagios.qh
lock_file=$nagios/nagios.pid
temp_file=$nagios/nagios.tmp
temp_path=$nagios
check_result_path=$nagios/spool
check_result_reaper_frequency=1
interval_length=1
max_service_check_spread=1
max_host_check_spread=1
retain_state_information=0
use_syslog=0
enable_notifications=0
check_for_updates=0
CFG
/usr/sbin/nagios4 "$nagios/nagios.cfg" > "$work/nagios.out" 2>&1 &
npid=$!

LANTERN_ROOT=$root "$build/daemon/lanternd" /debug > "$work/lanternd.out" 2>&1 &
pid=$!
for _ in $(seq 300); do [ -s "$root/var/run/lanternd.pid" ] && break; sleep 0.1; done
[ -s "$root/var/run/lanternd.pid" ] || { tail -20 "$work/lanternd.out"; echo "lanternd did not start"; exit 1; }

light=http://127.0.0.1:$port/BWHealth/UPDATE/TrafficLight
static=http://127.0.0.1:$port/sys/login/light.txt
for _ in $(seq 100); do [ "$(curl -s "$light")" = 1 ] && break; sleep 0.2; done
[ "$(curl -s "$light")" = 1 ] || { echo "the light never turned green (Nagios not answering)"; exit 1; }
[ "$(curl -s "$static")" = 1 ] || { echo "the static file is not served"; exit 1; }

run_wrk() { # url -> "requests/s p99-ms"
  wrk -t1 -c"$connections" -d"${seconds}s" --latency "$1" | awk '
    /Requests\/sec/ {rps=$2}
    /^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; p99=v}
    END {print rps, p99}'
}
read -r static_rps static_p99 < <(run_wrk "$static")
read -r light_rps light_p99 < <(run_wrk "$light")

# Uncached: five requests 1.2 s apart each, median time of one request.
one() { curl -s -o /dev/null -w '%{time_total}\n' "$1"; }
spaced() {
  for _ in 1 2 3 4 5; do sleep 1.2; one "$1"; done | sort -n | sed -n 3p
}
static_once=$(spaced "$static")
light_once=$(spaced "$light")

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
echo "static one-byte file:    $static_rps requests/s, p99 $static_p99 ms"
echo "traffic light:           $light_rps requests/s, p99 $light_p99 ms"
echo "rate ratio:              $(ratio "$light_rps" "$static_rps") x (goal at least 0.8)"
echo "p99 ratio:               $(ratio "$light_p99" "$static_p99") x (goal at most 2)"
echo "uncached (one request >1 s after the last): light $(printf '%.1f' "$(echo "$light_once * 1000" | bc -l)") ms," \
  "static $(printf '%.1f' "$(echo "$static_once * 1000" | bc -l)") ms"
