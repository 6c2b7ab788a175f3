#!/usr/bin/env bash
# Builds the Debian package from the build tree, runs lintian on it (no errors
# allowed), installs it into a throw-away root with dpkg --root, checks files,
# modes and the enabled unit, removes it (only the configuration and what the
# daemon made may stay), then purges it (nothing may stay).
# Usage: deb_package_test.sh <source-dir> <build-dir>. Exit 77: tools missing.
set -euo pipefail
src=$1
build=$2

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian deb-systemd-helper; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
if [ "$(id -u)" -ne 0 ]; then
  # Files in the package belong to root: install as root of a user namespace.
  if [ -z "${DEB_TEST_IN_USERNS:-}" ] && unshare --map-root-user true 2>/dev/null; then
    DEB_TEST_IN_USERNS=1 exec unshare --map-root-user "$0" "$@"
  fi
  echo "SKIP: needs root or user namespaces"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

deb=$("$src/scripts/package.sh" --no-build "$build" "$work/out" | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: package.sh made no package"; exit 1; }
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

echo "--- lintian"
if ! lintian --fail-on error --tag-display-limit 0 "$deb"; then
  fail "lintian reports errors"
fi

# Keys and certificates are made on the target machine, never shipped.
if dpkg-deb -c "$deb" | grep -E '\.(pem|key)$'; then
  fail "the package carries a key or certificate"
fi

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# Scripts run outside the root (there is no shell inside it) with DPKG_ROOT
# set; dependencies are the host's business, not this empty root's.
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends \
    --force-unsafe-io "$@"
}
dpkg_root -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }

# What is left in the root, package manager state aside: "type mode path".
leftovers() {
  (cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -printf '%y %m %P\n' | sort)
}

echo "--- installed"
expected_modes=(
  "f 755 opt/tarvek/lanternd/sbin/lanternd"
  "f 755 opt/tarvek/lanternd/sbin/turnstile"
  "f 644 opt/tarvek/lib/libzlk.so"
  "f 644 opt/tarvek/lib/libhbxutil.so"
  "f 600 etc/opt/tarvek/lanternd.conf"
  "f 644 etc/opt/tarvek/lanternd/mimetyp.txt"
  "f 600 etc/pam.d/lanternd"
  "f 755 usr/sbin/rctarvek-lanternd"
  "f 644 lib/systemd/system/lanternd.service"
  "d 700 etc/opt/tarvek/lanternd"
  "l 777 etc/systemd/system/multi-user.target.wants/lanternd.service"
)
for entry in "${expected_modes[@]}"; do
  read -r type mode path <<<"$entry"
  actual=$(stat -c '%F %a %U:%G' "$root/$path" 2>/dev/null || echo missing)
  case $type in f) want="regular file" ;; d) want=directory ;; l) want="symbolic link" ;; esac
  [ "$actual" = "$want $mode root:root" ] || fail "$path: $actual (want $want $mode root:root)"
done
[ "$(readlink "$root/etc/systemd/system/multi-user.target.wants/lanternd.service")" = \
  /lib/systemd/system/lanternd.service ] || fail "the unit is not enabled"
grep -q '^load /opt/tarvek/lib/libzlk.so$' "$root/etc/opt/tarvek/lanternd.conf" ||
  fail "the configuration does not load the console"
[ -n "$(find "$root/opt/tarvek/zlk" -type f | head -n 1)" ] || fail "no static console files"
world_writable=$(cd "$root" && find . -path ./var -prune -o -perm -002 ! -type l -print)
[ -z "$world_writable" ] || fail "world-writable: $world_writable"
conffiles=$(cat "$root/var/lib/dpkg/info/zelkova.conffiles")
[ "$conffiles" = "$(printf '%s\n' /etc/opt/tarvek/lanternd.conf /etc/opt/tarvek/lanternd/mimetyp.txt /etc/pam.d/lanternd)" ] ||
  fail "conffiles: $conffiles"

# What the daemon makes on its first start.
for made in etc/opt/tarvek/lanternd/server.pem etc/opt/tarvek/lanternd/server.key \
  etc/opt/tarvek/OPENSSLv2 etc/pam.d/lanternd.old; do
  echo made >"$root/$made"
  chmod 0400 "$root/$made"
done

# Removal keeps the configuration, the daemon's key and certificate, and the
# unit's enablement (masked, so it cannot start without its files) for a
# later reinstall; purge drops them all.
echo "--- removed"
dpkg_root -r zelkova >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
left=$(leftovers | grep -v ' var/lib/systemd/deb-systemd-helper-' || true)
want_left=$(printf '%s\n' \
  "f 400 etc/opt/tarvek/OPENSSLv2" \
  "f 400 etc/opt/tarvek/lanternd/server.key" \
  "f 400 etc/opt/tarvek/lanternd/server.pem" \
  "f 400 etc/pam.d/lanternd.old" \
  "f 600 etc/opt/tarvek/lanternd.conf" \
  "f 600 etc/pam.d/lanternd" \
  "f 644 etc/opt/tarvek/lanternd/mimetyp.txt" \
  "l 777 etc/systemd/system/lanternd.service" \
  "l 777 etc/systemd/system/multi-user.target.wants/lanternd.service" | sort)
echo "$left"
[ "$left" = "$want_left" ] || fail "after removal, want only the configuration:"$'\n'"$want_left"
[ "$(readlink "$root/etc/systemd/system/lanternd.service")" = /dev/null ] ||
  fail "a removed package's unit should stay masked until purge"

echo "--- purged"
dpkg_root -P zelkova >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
left=$(leftovers)
[ -z "$left" ] || fail "left after purge:"$'\n'"$left"
for dir in opt/tarvek etc/opt/tarvek; do
  [ ! -e "$root/$dir" ] || fail "$dir left after purge"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS"
