#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (only the missing ones).
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libssl-dev openssl
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-dev
  # the pinned formatter (Debian's, version 14) for scripts/check-format.sh
  clang-format
  # turnstile: PAM and OpenLDAP; slapd and its tools for the directory tests
  # (the tests run their own slapd, so a system instance the package may
  # start does not matter)
  libpam0g-dev libldap-dev slapd ldap-utils
  # browser tests: Debian's Chromium driven by playwright-core from npm
  chromium nodejs
  # HTTP client and mail tests: nginx and an SMTP server as real peers
  nginx-light python3-aiosmtpd
  # the TLS port as an auditor's tool sees it
  testssl.sh
  # bench/http: load generator; profiling the request path
  wrk linux-perf strace
  # health monitoring: a real Nagios (run by the tests on a sandbox
  # configuration) and its statistics tool, which Debian names nagios4stats
  nagios4-core
  # Nagios users (htpasswd) and the Ganglia node name (host)
  apache2-utils bind9-host
  # network discovery (nmap; dnsmasq names the test consoles) and the packaged
  # item types' tools (ping, nc; curl and ldapsearch come with the packages above)
  nmap dnsmasq-base iputils-ping netcat-openbsd curl
  # the health tests' network of consoles: namespaces, veth pairs and a
  # bridge made with ip
  iproute2
  # static console files: the images are drawn by a Python script at build time
  # (the chart scripts come through npm, below)
  python3
  # system pages: top and kill, swapon, SMBIOS dumps, packages (rpm ships
  # rpmbuild too), cron jobs, the super-server's VNC desktops and the VNC
  # server it starts for them
  procps util-linux dmidecode rpm cron xinetd tigervnc-standalone-server
  # volume inventory: du's peers for the scan benchmark, FUSE for the storage
  # system stand-in, attr for extended attributes in the shift tests
  gdu ncdu fuse3 libfuse3-dev attr
  # shadow volumes: rsync, the move benchmark's peer (bench/shadow)
  rsync
  # the Debian package: its dependencies (dpkg-shlibdeps), lint and the
  # unit-enabling helper its maintainer scripts call
  dpkg-dev lintian init-system-helpers
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A nodejs from elsewhere may bring its own npm; Debian's npm would clash with it.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
