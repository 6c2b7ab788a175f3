#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (only the missing ones).
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libssl-dev openssl
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
