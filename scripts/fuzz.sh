#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from the
# fixed corpus of its own. New inputs go to a scratch corpus, never into
# the tree.
# Usage: scripts/fuzz.sh [build-folder] [seconds per target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${2:-20}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
"$root/scripts/setup.sh" clang libclang-rt-14-dev
# The platform stand-ins are shared objects linked with --no-undefined, so
# the sanitizer runtime is the shared one, found at run time below.
runtime=$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-shared-libsan" \
  -DCMAKE_SHARED_LINKER_FLAGS="-shared-libsan" \
  -DVQ_SANITIZE=address,undefined \
  -DVQ_BUILD_BENCHMARKS=OFF \
  -DVQ_FUZZ=ON
targets=(fuzz_config_parsers fuzz_conapi_frames)
declare -A corpus=(
  [fuzz_config_parsers]=corpus
  [fuzz_conapi_frames]=corpus_conapi_frames
)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
export LD_LIBRARY_PATH="$runtime${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The shared runtime must come before the C++ library in the load order.
export LD_PRELOAD="$runtime/libclang_rt.asan-x86_64.so"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in "${targets[@]}"; do
  scratch="$build/fuzz-corpus/$target"
  mkdir -p "$scratch" "$build/fuzz-artifacts"
  echo "== $target for ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" \
    "$scratch" "$root/tests/fuzz/${corpus[$target]}"
done
