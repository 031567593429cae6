#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and
# runs each one for a number of seconds, starting from the seed inputs in
# fuzz/corpus/<target>/. New inputs the fuzzer finds go to a scratch corpus,
# so the checked-in seeds never change by a run. A crash or a hang fails the
# script and leaves the input under the artifact folder.
#
#   scripts/fuzz.sh [seconds per target, default 15] [target ...]
#
# Environment: VELK_FUZZ_BUILD (build folder, default build-fuzz),
# VELK_FUZZ_WORK (corpus and artifacts, default <build folder>/work).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(request_target json_body static_path labeled_fields)
fi
build=${VELK_FUZZ_BUILD:-build-fuzz}
work=${VELK_FUZZ_WORK:-$build/work}

# The gcc build holds the code to warnings as errors; clang warns about more
# (sign conversions), so the fuzz build only reports them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELK_FUZZ=ON -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_TOOLS=OFF -DVELK_BUILD_APP=OFF -DVELK_WERROR=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "${VELK_FUZZ_JOBS:-4}"

status=0
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  artifacts="$work/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$corpus" "fuzz/corpus/$target" 2>"$work/$target.log"; then
    tail -n 40 "$work/$target.log"
    echo "fuzz_$target failed; inputs kept in $artifacts" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)|^#[0-9]+ *DONE' "$work/$target.log" || true
  fi
done
exit $status
