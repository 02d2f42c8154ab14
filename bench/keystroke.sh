#!/usr/bin/env bash
# Time from a keystroke in the command entry to the painted suggestion list,
# under one Xvfb with the machine's full font set: the first list of a start,
# once with plain names and once with names that need a system font (the
# embedded font lacks Devanagari, Thai and Hangul).
#   bench/keystroke.sh [runs]    (after: cmake --build --preset release --target benchmarks)
#   OSTREL_COMPARE=other/ostrel bench/keystroke.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
. bench/x_session.sh

tree=$HOME/k
mkdir -p "$tree/plain" "$tree/script"
for name in alpha beta gamma delta; do : >"$tree/plain/$name"; done
for name in "कख गก" "한글" "ภาษาไทย" "नमस्ते"; do : >"$tree/script/$name"; done
chmod +x "$tree"/*/*
declare -A latency command
command[ostrel]=$(fresh_copy $bin/libexec/ostrel/ostrel)
programs=(ostrel)
if [ -n "${OSTREL_COMPARE:-}" ]; then command[compare]=$(fresh_copy "$OSTREL_COMPARE"); programs+=(compare); fi
lists=(plain script)
for ((i = 0; i < runs; i++)); do
  for list in "${lists[@]}"; do
    for prog in "${programs[@]}"; do
      latency[$list.$prog]+="$($bin/bench/keystroke "${command[$prog]}" "$tree/$list")"$'\n'
    done
  done
done
for list in "${lists[@]}"; do
  for prog in "${programs[@]}"; do
    printf '%-7s %-8s keystroke to list %7.1f ms\n' "$list" "$prog" "$(printf '%s' "${latency[$list.$prog]}" | median)"
  done
done
