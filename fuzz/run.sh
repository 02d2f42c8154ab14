#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz preset (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer over the core library as CMake builds it)
# and runs each for a bounded time.
#   fuzz/run.sh [seconds-per-target]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
seconds=${1:-60}
ostrel_build fuzz
out=build/fuzz
for target in settings args paths; do
  mkdir -p "$out/corpus_$target"
  echo "== fuzz_$target: $seconds s"
  "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$out/corpus_$target" 2>&1 | grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Done"
done
