#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz preset (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer over the core library as CMake builds it)
# and runs each for a bounded time; then the runs each made.
#   fuzz/run.sh [seconds-per-target]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
seconds=${1:-60}
ostrel_build fuzz
out=build/fuzz
targets=(settings args paths bytes suggest handover)
declare -A runs
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus_$target"
  echo "== fuzz_$target: $seconds s"
  log=$out/fuzz_$target.log
  status=0
  "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$out/corpus_$target" >"$log" 2>&1 || status=$?
  grep -E "stat::peak_rss_mb|ERROR|SUMMARY|Done" "$log" || true
  runs[$target]=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  [ "$status" -eq 0 ] || { echo "fuzz_$target failed: $log" >&2; exit "$status"; }
done
echo "== runs per target"
for target in "${targets[@]}"; do printf 'fuzz_%-10s %12s runs in %s s\n' "$target" "${runs[$target]:-?}" "$seconds"; done
