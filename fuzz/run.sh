#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
#   fuzz/run.sh [seconds-per-target]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
ostrel_install clang-14 libclang-rt-14-dev nlohmann-json3-dev libsqlite3-dev
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out"
# The core library's sources, as the build lists them.
mapfile -t core < <(sed -n '/^add_library(ostrel_core /,/)/p' CMakeLists.txt | grep -o 'src/core/[^ )]*\.cpp')
if [ ${#core[@]} -eq 0 ]; then
  echo "no sources of ostrel_core found in CMakeLists.txt" >&2
  exit 1
fi
for target in settings args paths; do
  clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Isrc "fuzz/fuzz_$target.cpp" "${core[@]}" -lsqlite3 -o "$out/fuzz_$target"
  mkdir -p "$out/corpus_$target"
  echo "== fuzz_$target: $seconds s"
  "$out/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$out/corpus_$target" 2>&1 | grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Done"
done
