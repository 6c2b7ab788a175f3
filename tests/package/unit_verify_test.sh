#!/usr/bin/env bash
# systemd-analyze verify on the service unit, with ExecStart pointed at the
# built daemon; it must print nothing. Prints the offline security exposure
# for the record. Usage: unit_verify_test.sh <unit-file> <lanternd>.
# Exit 77 when systemd-analyze is missing or cannot verify anything here.
set -euo pipefail
unit=$1
daemon=$2

command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A unit that cannot be wrong: if this fails, verify itself does not work here.
printf '[Service]\nExecStart=/bin/true\n' >"$work/probe.service"
if ! systemd-analyze verify "$work/probe.service" >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze verify does not work in this environment"
  exit 77
fi

grep -q '^ExecStart=/opt/tarvek/lanternd/sbin/lanternd$' "$unit" || {
  echo "FAIL: ExecStart is not the installed daemon"
  exit 1
}
sed "s|^ExecStart=.*|ExecStart=$daemon|" "$unit" >"$work/lanternd.service"
report=$(systemd-analyze verify "$work/lanternd.service" 2>&1) && rc=0 || rc=$?
if [ "$rc" -ne 0 ] || [ -n "$report" ]; then
  echo "FAIL: systemd-analyze verify (status $rc):"
  echo "$report"
  exit 1
fi
echo "verify: clean"
systemd-analyze security --offline=yes "$work/lanternd.service" 2>/dev/null | tail -n 1 || true
echo "PASS"
