#!/usr/bin/env bash
# Builds the library and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/build.sh" "$build"
"$build/bin/vq_version_banner"
