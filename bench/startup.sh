#!/usr/bin/env bash
# Time from exec to the first complete frame, and peak memory, under one Xvfb:
# Ostrel against a bare Qt window of the same size, the same window as any Qt
# program would make it (plain_window: Qt's own fonts, nothing else) and,
# where installed, the launchers rofi and gmrun, in turns; each with the
# machine's full font set and with a lean one, given to every program alike
# through FONTCONFIG_FILE.
# Then one key typed into the command entry, and the memory once it is shown.
# Ostrel is measured cold (ostrel: the command, which finds no spare and
# becomes the window) and warm (ostrel_warm: the command run again and again
# on one display, each window closed before the next, handed to the spare
# the window before left), against the floor: a plain Xlib window of the
# same size (xlib_window). Under a compositing manager the first frame on
# the screen, which the compositor draws after the window, is measured too.
# For the warm rows: how long after a close the next spare was ready, and
# an idle spare's memory.
#   bench/startup.sh [runs]    (after: cmake --build --preset release --target benchmarks)
#   OSTREL_COMPARE=other/ostrel bench/startup.sh [runs]
#   OSTREL_FONT_SETS=no bench/startup.sh [runs]   (leaves the installed fonts as they are)
#   OSTREL_WINDOW_MANAGER=openbox bench/startup.sh [runs]
#   OSTREL_WINDOW_MANAGER="openbox marco openbox marco" bench/startup.sh [runs]
#   OSTREL_WINDOW_MANAGER=mate-session bench/startup.sh [runs]
# Each window manager named ("none" for none) is one set-up with an X display
# of its own, measured in full before the next; a table of all of them ends
# the run. Ratios are only ever taken within one set-up. In a MATE session
# every program starts with the session's variables, and Ostrel once more
# without the desktop's (ostrel_no_desktop), to weigh what the session
# costs it, and once without its cursor theme (ostrel_no_cursors).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
x_session_per_setup=1
. bench/x_session.sh

# The lean set: the system's rules, and only the folders of a small desktop.
lean=$HOME/lean-fonts.conf
{
  echo '<?xml version="1.0"?><fontconfig>'
  for dir in /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype/wqy /usr/share/fonts/truetype/droid \
    /usr/share/fonts/opentype/urw-base35 /usr/share/fonts/type1/urw-base35 /usr/share/fonts/X11; do
    echo "<dir>$dir</dir>"
  done
  echo '<include ignore_missing="yes">/etc/fonts/conf.d</include>'
  echo '<cachedir>/var/cache/fontconfig</cachedir><cachedir prefix="xdg">fontconfig</cachedir></fontconfig>'
} >"$lean"
echo "faces: full $(fc-list | wc -l), lean $(FONTCONFIG_FILE=$lean fc-list | wc -l)"

declare -A frames mem firsts command
ostrel=$(fresh_copy $bin/bin/ostrel)
command[ostrel]=$ostrel
command[ostrel_warm]="env -u OSTREL_NO_SPARE $ostrel"
command[floor]=$bin/bench/xlib_window
command[bare_window]=$bin/bench/bare_window
command[plain_window]=$bin/bench/plain_window
programs=(ostrel ostrel_warm floor bare_window plain_window)
# Ostrel twice more, with a history of one row: once a plain one, once one
# that holds Devanagari, which the embedded font lacks. The system's fonts
# that the second needs must not hold up the first frame. (Not Thai: its
# line breaks load a dictionary of their own.)
history_home() {  # name path
  local home=$HOME/$1
  mkdir -p "$home/.config/ostrel"
  sqlite3 "$home/.config/ostrel/history.db" \
    "CREATE TABLE history(access_time timestamp, pathname text unique);
     INSERT INTO history VALUES (datetime('now'), '$2');"
  command[$1]="env HOME=$home $ostrel"
  programs+=("$1")
}
history_home plain_row /opt/tools/run
history_home fallback_row /opt/नमस्ते/run
# Another build of Ostrel, to weigh a change against in the same run.
if [ -n "${OSTREL_COMPARE:-}" ]; then command[compare]=$(fresh_copy "$OSTREL_COMPARE"); programs+=(compare); fi
case " ${OSTREL_WINDOW_MANAGER:-} " in
  *" mate-session "*)
    command[ostrel_no_desktop]="${without_desktop[*]} $ostrel"
    # and without the session's cursor theme: libXcursor finds none, and Qt
    # takes the server's core cursors.
    mkdir "$HOME/no-cursor-themes"
    command[ostrel_no_cursors]="env XCURSOR_PATH=$HOME/no-cursor-themes $ostrel"
    programs+=(ostrel_no_desktop ostrel_no_cursors) ;;
esac
if command -v rofi >/dev/null; then command[rofi]="rofi -show run"; programs+=(rofi); fi
if command -v gmrun >/dev/null; then command[gmrun]=gmrun; programs+=(gmrun); fi
sets=(full lean)
measure() {  # set program
  if [ "$1" = lean ]; then
    env "${session_env[@]}" FONTCONFIG_FILE=$lean $bin/bench/first_frame ${command[$2]} 2>/dev/null
  else
    env "${session_env[@]}" $bin/bench/first_frame ${command[$2]} 2>/dev/null
  fi
}
# The spare waiting on the display, by process id; none when none listens.
spare_pid() {
  local pid
  ls "$XDG_RUNTIME_DIR"/ostrel/*.socket >/dev/null 2>&1 || return 1
  for pid in $(pgrep -f -x "ostrel --spare"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$pid" && return 0
  done
  return 1
}
# A spare made with the set's fonts waits: one made with the other set's
# would refuse the start. A start of the set leaves one.
spare_for() {  # set
  local want=none pid have tries
  [ "$1" = lean ] && want=$lean
  for ((tries = 0; tries < 3; tries++)); do
    ready_after_close >/dev/null || true
    pid=$(spare_pid) || pid=
    if [ -n "$pid" ]; then
      have=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^FONTCONFIG_FILE=//p')
      [ "${have:-none}" = "$want" ] && return 0
    fi
    measure "$1" ostrel_warm >/dev/null || true
  done
  return 1
}
# Milliseconds from now, a window just closed, until the next spare listens.
ready_after_close() {
  local from=$EPOCHREALTIME tries
  for ((tries = 0; tries < 500; tries++)); do
    if ls "$XDG_RUNTIME_DIR"/ostrel/*.socket >/dev/null 2>&1; then
      awk -v a="$from" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.0f\n", (b - a) * 1000}'
      return 0
    fi
    sleep 0.01
  done
  return 1
}
# An idle spare's proportional set size and private dirty memory, in KiB.
spare_memory() {
  local pid
  pid=$(spare_pid) || return 1
  awk '/^Pss:/ {pss = $2} /^Private_Dirty:/ {dirty = $2} END {print pss, dirty}' "/proc/$pid/smaps_rollup"
}
declare -A f m first kp kr sc ready sparemem
measure_setup() {  # label window-manager
  local label=$1 i set prog
  local -A frames mem firsts keypeak keyrss screens readies pss dirty
  start_x "$2"
  for ((i = 0; i < runs; i++)); do
    for set in "${sets[@]}"; do
      for prog in "${programs[@]}"; do
        if [ "$prog" = ostrel_warm ]; then
          spare_for "$set" || echo "no spare for the $set set in run $((i + 1))" >&2
          read -r kib_pss kib_dirty < <(spare_memory) && {
            pss[$set]+="$kib_pss "$'\n'
            dirty[$set]+="$kib_dirty "$'\n'
          }
        fi
        if ! read -r ms kib first_ms peak rss screen < <(measure "$set" "$prog"); then
          echo "no figures from $prog with the $set set in run $((i + 1))" >&2
          continue
        fi
        frames[$set.$prog]+="$ms "$'\n'; mem[$set.$prog]+="$kib "$'\n'; firsts[$set.$prog]+="$first_ms "$'\n'
        keypeak[$set.$prog]+="$peak "$'\n'; keyrss[$set.$prog]+="$rss "$'\n'; screens[$set.$prog]+="$screen "$'\n'
        if [ "$prog" = ostrel_warm ]; then
          readies[$set]+="$(ready_after_close || echo -1) "$'\n'
        fi
      done
    done
  done
  stop_x
  echo "== $label"
  for set in "${sets[@]}"; do
    for prog in "${programs[@]}"; do
      f[$label.$set.$prog]=$(printf '%s' "${frames[$set.$prog]}" | median)
      m[$label.$set.$prog]=$(printf '%s' "${mem[$set.$prog]}" | median)
      first[$label.$set.$prog]=$(printf '%s' "${firsts[$set.$prog]}" | median)
      kp[$label.$set.$prog]=$(printf '%s' "${keypeak[$set.$prog]}" | median)
      kr[$label.$set.$prog]=$(printf '%s' "${keyrss[$set.$prog]}" | median)
      sc[$label.$set.$prog]=$(printf '%s' "${screens[$set.$prog]}" | median)
      printf '%-5s %-12s first frame %7.1f ms (on the screen %7.1f)   peak memory %7d KiB   after a key: peak %7d KiB, resident %7d KiB\n' \
        "$set" "$prog" "${f[$label.$set.$prog]}" "${sc[$label.$set.$prog]}" "${m[$label.$set.$prog]}" \
        "${kp[$label.$set.$prog]}" "${kr[$label.$set.$prog]}"
    done
    ready[$label.$set]=$(printf '%s' "${readies[$set]}" | median)
    sparemem[$label.$set]="$(printf '%s' "${pss[$set]}" | median) $(printf '%s' "${dirty[$set]}" | median)"
    echo "$set: a spare ready $(printf '%s' "${readies[$set]}" | median) ms after a close (the slowest $(printf '%s' "${readies[$set]}" | sort -n | tail -n 1) ms); an idle spare: PSS ${sparemem[$label.$set]% *} KiB, private dirty ${sparemem[$label.$set]#* } KiB"
    # The row drawn with a box at first is drawn again when the fonts are
    # there: the first damage is the first frame.
    local fallback=${first[$label.$set.fallback_row]} plain=${first[$label.$set.plain_row]}
    echo "$set: first damage fallback_row $fallback ms, plain_row $plain ms, ratio $(ratio "$fallback" "$plain")"
  done
}

# A window manager named twice is measured twice, as two set-ups.
setups=()
declare -A seen
for wm in ${OSTREL_WINDOW_MANAGER:-none}; do
  seen[$wm]=$((${seen[$wm]:-0} + 1))
  label=$wm
  [ "${seen[$wm]}" -gt 1 ] && label+="#${seen[$wm]}"
  measure_setup "$label" "$wm"
  setups+=("$label")
done

# The warm start against the floor and rofi, and the cold start against the
# other build, each on the window and, under a compositor, on the screen.
echo
echo "== the warm start: first frame, median of $runs runs (ms); warm/floor, warm/rofi, cold/compare"
printf '%-10s %-5s %8s %8s %8s %8s %8s %11s %10s %13s %15s\n' set-up fonts warm floor rofi cold compare warm/floor warm/rofi cold/compare "screen w/f w/r"
for label in "${setups[@]}"; do
  for set in "${sets[@]}"; do
    k=$label.$set
    screen_ratios=-
    if [ "${sc[$k.ostrel_warm]%.*}" -ge 0 ] 2>/dev/null; then
      screen_ratios="$(ratio "${sc[$k.ostrel_warm]}" "${sc[$k.floor]}") $(ratio "${sc[$k.ostrel_warm]}" "${sc[$k.rofi]:-0}")"
    fi
    printf '%-10s %-5s %8.1f %8.1f %8.1f %8.1f %8.1f %11s %10s %13s %15s\n' "$label" "$set" \
      "${f[$k.ostrel_warm]}" "${f[$k.floor]}" "${f[$k.rofi]:-0}" "${f[$k.ostrel]}" "${f[$k.compare]:-0}" \
      "$(ratio "${f[$k.ostrel_warm]}" "${f[$k.floor]}")" "$(ratio "${f[$k.ostrel_warm]}" "${f[$k.rofi]:-0}")" \
      "$(ratio "${f[$k.ostrel]}" "${f[$k.compare]:-0}")" "$screen_ratios"
  done
done

# Every set-up side by side: first frames (medians, ms) and Ostrel's ratios
# to the others in the same set-up; then whether the fonts installed change
# Ostrel's start, and its peak memory against the other build.
others=(bare_window plain_window)
for other in ostrel_no_desktop ostrel_no_cursors rofi gmrun compare; do [ -n "${command[$other]:-}" ] && others+=("$other"); done
echo
echo "== first frame, median of $runs runs (ms), and ostrel/other"
header=$(printf '%-10s %-5s %8s' set-up fonts ostrel)
for other in "${others[@]}"; do header+=$(printf ' %11s' "$other"); done
for other in "${others[@]}"; do header+=$(printf ' %11s' "/$other"); done
echo "$header"
for label in "${setups[@]}"; do
  for set in "${sets[@]}"; do
    line=$(printf '%-10s %-5s %8.1f' "$label" "$set" "${f[$label.$set.ostrel]}")
    for other in "${others[@]}"; do line+=$(printf ' %11.1f' "${f[$label.$set.$other]}"); done
    for other in "${others[@]}"; do
      line+=$(printf ' %11s' "$(ratio "${f[$label.$set.ostrel]}" "${f[$label.$set.$other]}")")
    done
    echo "$line"
  done
done
echo
echo "== ostrel full/lean fonts, and peak memory (KiB); after-key: peak memory full/lean once a key is shown"
header=$(printf '%-10s %12s %12s %8s %8s %10s' set-up frame-ratio memory-ratio full lean after-key)
[ -n "${command[compare]:-}" ] && header+=$(printf ' %14s %14s' compare-full compare-lean)
echo "$header"
for label in "${setups[@]}"; do
  line=$(printf '%-10s %12s %12s %8d %8d %10s' "$label" \
    "$(ratio "${f[$label.full.ostrel]}" "${f[$label.lean.ostrel]}")" \
    "$(ratio "${m[$label.full.ostrel]}" "${m[$label.lean.ostrel]}")" \
    "${m[$label.full.ostrel]}" "${m[$label.lean.ostrel]}" \
    "$(ratio "${kp[$label.full.ostrel]}" "${kp[$label.lean.ostrel]}")")
  if [ -n "${command[compare]:-}" ]; then
    line+=$(printf ' %7d (%.2f) %7d (%.2f)' \
      "${m[$label.full.compare]}" "$(ratio "${m[$label.full.ostrel]}" "${m[$label.full.compare]}")" \
      "${m[$label.lean.compare]}" "$(ratio "${m[$label.lean.ostrel]}" "${m[$label.lean.compare]}")")
  fi
  echo "$line"
done
