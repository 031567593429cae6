#!/bin/sh
# Builds and runs the JSON micro-benchmark with the server's own compile
# flags for the module (-O2). Usage: bench/json/run.sh [runs] (default 7).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${VELK_BENCH_DIR:-/tmp/velk-json-bench}
mkdir -p "$out"
g++ -std=c++20 -O2 -DNDEBUG -I"$root" \
  "$root/bench/json/json_bench.cpp" "$root/server/base/json_text.cpp" "$root/server/base/json_parse.cpp" \
  -o "$out/json_bench"
exec "$out/json_bench" "$@"
