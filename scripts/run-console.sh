#!/usr/bin/env bash
# Builds lanternd, lays out a sandbox prefix in ./sandbox and runs the daemon in
# the foreground. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target console zlk2hbx

root=$PWD/sandbox
plain=${LANTERN_PORT:-8008}
secure=${LANTERN_TLS_PORT:-8009}
DESTDIR=$root cmake --install build >/dev/null
mkdir -p "$root/var/run"
# The file-sharing module's stand-in (platform/filesharing) is a sandbox-only
# piece: it is copied in here, never installed, and gives the inventory pages
# one volume with a shadow area.
cp build/platform/filesharing/libzlk2hbx.so "$root/opt/tarvek/lib/"
mkdir -p "$root/volumes/SANDBOX/._BRELLOW" "$root/volumes/SANDBOX-shadow/._BRELLOW" "$root/_admin"
[ -f "$root/etc/opt/tarvek/hbxserv.conf" ] || cat > "$root/etc/opt/tarvek/hbxserv.conf" <<VOLUMES
VOLUME SANDBOX $root/volumes/SANDBOX
SHADOW_VOLUME SANDBOX $root/volumes/SANDBOX-shadow
VOLUMES
# The sandbox's configuration listens on loopback only.
# Logins use this machine's own accounts through pam_unix ("noyarl": the
# directory's PAM module is not added to the sandbox's PAM service).
cat > "$root/etc/opt/tarvek/lanternd.conf" <<CONF
addr 127.0.0.1:$plain
addr 127.0.0.1:$secure keyfile=/etc/opt/tarvek/lanternd/server.key certfile=/etc/opt/tarvek/lanternd/server.pem
noyarl
load /opt/tarvek/lib/libzlk2hbx.so
load /opt/tarvek/lib/libzlk.so
CONF
# The credential key is derived from the directory's tree name.
mkdir -p "$root/etc/opt/tarvek/Cindrel/conf"
[ -f "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf" ] ||
  echo "t9v.base.tree-name=SANDBOX" > "$root/etc/opt/tarvek/Cindrel/conf/kvs.conf"
rm -f "$root/var/run/lanternd.pid"

accounts=$(awk -F: '($3 == 0 || $3 >= 1000) && $7 !~ /(nologin|false)$/ {print $1}' /etc/passwd | paste -sd, -)
echo "Zelkova console: open https://127.0.0.1:$secure/_LOGIN_SERVER_ (or http://127.0.0.1:$plain/)"
echo "Log in with a local account that has a password: ${accounts:-none found}"
echo "(sandbox prefix: $root)"
LANTERN_ROOT=$root exec "$root/opt/tarvek/lanternd/sbin/lanternd" /debug
