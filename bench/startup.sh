#!/usr/bin/env bash
# Time from exec to the first complete frame, and peak memory, under one Xvfb:
# Ostrel against a bare Qt window of the same size and, where installed, the
# launchers rofi and gmrun, in turns.
#   bench/startup.sh [runs]    (after: cmake --build --preset release --target benchmarks)
#   OSTREL_COMPARE=other/ostrel bench/startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
# A desktop session has a message bus. Without one, every Qt program start
# autolaunches a bus of its own (a dbus-launch run), which no desktop user pays.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
runs=${1:-15}
bin=build/release
export HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$HOME" "$XDG_RUNTIME_DIR"' EXIT
Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
export DISPLAY=:77
sleep 1
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A frames mem command
command[ostrel]=$bin/ostrel
command[bare_window]=$bin/bench/bare_window
programs=(ostrel bare_window)
# Another build of Ostrel, to weigh a change against in the same run.
if [ -n "${OSTREL_COMPARE:-}" ]; then command[compare]=$OSTREL_COMPARE; programs+=(compare); fi
if command -v rofi >/dev/null; then command[rofi]="rofi -show run"; programs+=(rofi); fi
if command -v gmrun >/dev/null; then command[gmrun]=gmrun; programs+=(gmrun); fi
for ((i = 0; i < runs; i++)); do
  for prog in "${programs[@]}"; do
    read -r ms kib < <($bin/bench/first_frame ${command[$prog]} 2>/dev/null)
    frames[$prog]+="$ms "$'\n'; mem[$prog]+="$kib "$'\n'
  done
done
for prog in "${programs[@]}"; do
  f=$(printf '%s' "${frames[$prog]}" | median); m=$(printf '%s' "${mem[$prog]}" | median)
  printf '%-12s first frame %7.1f ms   peak memory %7d KiB\n' "$prog" "$f" "$m"
done
