#!/usr/bin/env bash
# Local users for the real PAM logins in the tests; zlkadmin and zlkuser are
# also the test directory's supervisor and plain user, with the same passwords.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
for account in zlktest:Zelkova-Test-1 zlkadmin:Zelkova-Admin-1 zlkuser:Zelkova-User-1; do
  name=${account%%:*}
  id -u "$name" >/dev/null 2>&1 || $SUDO useradd -m "$name"
  echo "$account" | $SUDO chpasswd
done
