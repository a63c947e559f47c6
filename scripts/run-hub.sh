#!/usr/bin/env bash
# Builds the hub and starts it on its default port (10086), logging to
# ./logs. Extra arguments replace the defaults: [port [log-folder]].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target server
if [ $# -eq 0 ]; then
  set -- 10086 "$PWD/logs"
fi
exec build/default/server/server "$@"
