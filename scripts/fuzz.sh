#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build/fuzz and runs
# each for a bounded time; fails when a fuzzer finds a crash.
# FUZZ_SECONDS sets the total time (default 60), shared among the fuzzers;
# FUZZ_BUILD_DIR the build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
cmake --preset fuzz -B "$BUILD" >/dev/null
# At most four jobs: the machine is shared.
JOBS=$(nproc)
JOBS=$((JOBS > 4 ? 4 : JOBS))
cmake --build "$BUILD" -j "$JOBS" --target hub_fuzz json11_fuzz

FUZZERS=("$BUILD/server/fuzz/hub_fuzz" "$BUILD/deps/json11/fuzz/json11_fuzz")
TOTAL=${FUZZ_SECONDS:-60}
EACH=$((TOTAL / ${#FUZZERS[@]}))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for f in "${FUZZERS[@]}"; do
  name=$(basename "$f")
  corpus=$BUILD/corpus/$name
  mkdir -p "$corpus"
  # Seeds kept beside the target's source, read but never written.
  seeds=()
  [ "$name" = hub_fuzz ] && seeds=(server/fuzz/seeds)
  echo "=== fuzz $name for ${EACH}s"
  "$f" "$corpus" "${seeds[@]}" -max_total_time="$EACH" -max_len=70000 -rss_limit_mb=2048 \
    -artifact_prefix="$BUILD/$name-" -print_final_stats=1 </dev/null
done
