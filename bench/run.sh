#!/usr/bin/env bash
# Builds and runs every benchmark program; each prints its ratios at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
status=0
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
