#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs
# every test in the default, ASan+UBSan and TSan builds, then the fuzzers for a
# bounded time. Fails when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for preset in default asan tsan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j "$JOBS" --timeout 600
done

if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzz"
  scripts/fuzz.sh
fi
echo "=== all tests passed"
