#!/usr/bin/env bash
# Builds and runs every benchmark program; each prints its ratios at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
# Five repetitions each by default; the ratios use the fastest of them.
[ $# -gt 0 ] || set -- --benchmark_repetitions=5
status=0
for b in $(find build/bench/bench -type f -name "*_bench" -perm -u+x | sort); do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
