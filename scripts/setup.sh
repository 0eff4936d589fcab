#!/usr/bin/env bash
# Installs what the build needs, when it is missing (Debian packages).
# Extra package names given as arguments are installed the same way.
set -euo pipefail
pkgs=(cmake g++ make ninja-build pkg-config libssl-dev libgtest-dev libgmock-dev libbenchmark-dev python3 "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
