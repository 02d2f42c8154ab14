#!/usr/bin/env bash
# Where the start goes, phase by phase: Ostrel against the bare Qt window of
# the same size, in turns under one Xvfb, with the font set of a Chinese
# desktop. Each phase is the median of its own length over the runs, in ms;
# the last column is Ostrel's excess over the bare window.
#   bench/phases.sh [runs]    (after: cmake --build --preset release --target benchmarks)
#   OSTREL_WINDOW_MANAGER=marco bench/phases.sh [runs]
#   OSTREL_WINDOW_MANAGER=mate-session bench/phases.sh [runs]   (with the session's variables)
#   OSTREL_COMPARE=other/ostrel bench/phases.sh [runs]
# The phases end where the program first reaches: main; the application
# object; the X connection; the end of the application object; its first
# window wider than a helper; the request to map; the first image sent
# through shared memory (so a server without MIT-SHM gives no last phase).
# exec is when the script forks the program, the same for every program.
# Then the CPU time the program had used by its first image: on the UI
# thread, and on all its other threads, ended ones and Qt's own included.
# With two cores shared with the X server and the window manager, work on
# another thread is not free.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
. bench/x_session.sh

declare -A command
command[ostrel]=$(fresh_copy $bin/libexec/ostrel/ostrel)
command[bare_window]=$bin/bench/bare_window
programs=(ostrel bare_window)
if [ -n "${OSTREL_COMPARE:-}" ]; then command[compare]=$(fresh_copy "$OSTREL_COMPARE"); programs+=(compare); fi
stamps=$(realpath $bin/bench/libphase_stamps.so)
phases=(main application x_connect application_done window_created map_requested image_sent)

# Waiting without starting a process: a grep or a sleep every few ms would
# take the CPU the programs measured need. Reads of a pipe that stays empty
# time out instead.
exec {idle}<> <(:)
first_image() {  # file
  local phase rest
  [ -f "$1" ] || return 1
  while read -r phase rest; do [ "$phase" = image_sent ] && return 0; done <"$1"
  return 1
}

out=$(mktemp -d -p "$HOME")
for ((i = 0; i < runs; i++)); do
  for prog in "${programs[@]}"; do
    file=$out/$prog.$i
    env "${session_env[@]}" OSTREL_PHASES_T0=$(date +%s%N) OSTREL_PHASES_OUT=$file \
      LD_PRELOAD=$stamps ${command[$prog]} >/dev/null 2>&1 &
    pid=$!
    for ((wait = 0; wait < 500; wait++)); do
      first_image "$file" && break
      read -r -t 0.01 -u $idle || true
    done
    # Closed as a desktop would close it; a frame that never came leaves
    # the run without its last phase.
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
  done
done

# The length of a phase in one run: its stamp less the one before it.
length() {  # file phase [previous]
  awk -v p="$2" -v q="${3:-}" '$1 == p {e = $2} $1 == q {b = $2}
    END {if (e != "" && (q == "" || b != "")) print e - b}' "$1"
}
declare -A med
row() {  # label phase [previous]
  local prog i
  printf '%-34s' "$1"
  for prog in "${programs[@]}"; do
    med[$prog]=$(for ((i = 0; i < runs; i++)); do length "$out/$prog.$i" "$2" "${3:-}"; done | median)
    printf ' %12.1f' "${med[$prog]:-0}"
  done
  printf ' %12.1f\n' "$(awk -v a="${med[ostrel]:-0}" -v b="${med[bare_window]:-0}" 'BEGIN {print a - b}')"
}
printf '%-34s' phase
for prog in "${programs[@]}"; do printf ' %12s' "$prog"; done
printf ' %12s\n' ostrel-bare
previous=
for phase in "${phases[@]}"; do
  row "${previous:-exec} → $phase" "$phase" "$previous"
  previous=$phase
done
row "exec → image_sent (total)" image_sent
row "CPU until image_sent, UI thread" cpu_ui
row "CPU until image_sent, other threads" cpu_all cpu_ui
