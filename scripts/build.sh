#!/usr/bin/env bash
# Configures and builds into a build folder (default: build).
# VQ_SANITIZE=address,undefined or thread selects a sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${VQ_BUILD_TYPE:-RelWithDebInfo}" \
  -DVQ_SANITIZE="${VQ_SANITIZE:-}" \
  -DVQ_WERROR="${VQ_WERROR:-OFF}"
cmake --build "$build" -j "$(nproc)"
