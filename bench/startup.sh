#!/usr/bin/env bash
# Time from exec to the first complete frame, and peak memory, under one Xvfb:
# Ostrel against a bare Qt window of the same size and, where installed, the
# launchers rofi and gmrun, in turns; each with the machine's full font set
# and with a lean one, given to every program alike through FONTCONFIG_FILE.
#   bench/startup.sh [runs]    (after: cmake --build --preset release --target benchmarks)
#   OSTREL_COMPARE=other/ostrel bench/startup.sh [runs]
#   OSTREL_FONT_SETS=no bench/startup.sh [runs]   (leaves the installed fonts as they are)
#   OSTREL_WINDOW_MANAGER=openbox bench/startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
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
command[ostrel]=$bin/ostrel
command[bare_window]=$bin/bench/bare_window
programs=(ostrel bare_window)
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
  command[$1]="env HOME=$home $bin/ostrel"
  programs+=("$1")
}
history_home plain_row /opt/tools/run
history_home fallback_row /opt/नमस्ते/run
# Another build of Ostrel, to weigh a change against in the same run.
if [ -n "${OSTREL_COMPARE:-}" ]; then command[compare]=$OSTREL_COMPARE; programs+=(compare); fi
if command -v rofi >/dev/null; then command[rofi]="rofi -show run"; programs+=(rofi); fi
if command -v gmrun >/dev/null; then command[gmrun]=gmrun; programs+=(gmrun); fi
sets=(full lean)
measure() {  # set program
  if [ "$1" = lean ]; then
    FONTCONFIG_FILE=$lean $bin/bench/first_frame ${command[$2]} 2>/dev/null
  else
    $bin/bench/first_frame ${command[$2]} 2>/dev/null
  fi
}
for ((i = 0; i < runs; i++)); do
  for set in "${sets[@]}"; do
    for prog in "${programs[@]}"; do
      read -r ms kib first < <(measure "$set" "$prog")
      frames[$set.$prog]+="$ms "$'\n'; mem[$set.$prog]+="$kib "$'\n'; firsts[$set.$prog]+="$first "$'\n'
    done
  done
done
declare -A f m
for set in "${sets[@]}"; do
  for prog in "${programs[@]}"; do
    f[$set.$prog]=$(printf '%s' "${frames[$set.$prog]}" | median)
    m[$set.$prog]=$(printf '%s' "${mem[$set.$prog]}" | median)
    printf '%-5s %-12s first frame %7.1f ms   peak memory %7d KiB\n' "$set" "$prog" "${f[$set.$prog]}" "${m[$set.$prog]}"
  done
done
echo "ostrel full/lean: first frame $(ratio "${f[full.ostrel]}" "${f[lean.ostrel]}"), peak memory $(ratio "${m[full.ostrel]}" "${m[lean.ostrel]}")"
for set in "${sets[@]}"; do
  line="$set: ostrel/bare_window $(ratio "${f[$set.ostrel]}" "${f[$set.bare_window]}")"
  for other in compare rofi gmrun; do
    [ -n "${f[$set.$other]:-}" ] && line+=", ostrel/$other $(ratio "${f[$set.ostrel]}" "${f[$set.$other]}")"
  done
  echo "$line (first frame)"
  # The row drawn with a box at first is drawn again when the fonts are
  # there: the first damage is the first frame.
  fallback=$(printf '%s' "${firsts[$set.fallback_row]}" | median)
  plain=$(printf '%s' "${firsts[$set.plain_row]}" | median)
  echo "$set: first damage fallback_row $fallback ms, plain_row $plain ms, ratio $(ratio "$fallback" "$plain")"
done
