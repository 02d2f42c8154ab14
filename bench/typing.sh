#!/usr/bin/env bash
# Time from the last key of a text typed into the command entry at a fast
# typist's pace (a key every 60 ms) to the painted suggestion list for the
# whole text, under one Xvfb without a window manager: /usr/bin/x, and
# folders of 20,000 and 200,000 executables typed as <dir>/n012 and
# <dir>/n0123. Each once in a new process (first) and once typed again after
# the entry was cleared in the same process (again). bench/typing.cpp tells
# how the painted list is recognised. /usr/bin/x is typed once more through
# fcitx5, as a Chinese user's every key goes (ostrel_fcitx, and compare_fcitx
# for the other build), against the same program without the input method.
#   bench/typing.sh [runs]    (after: cmake --build --preset release --target benchmarks)
#   OSTREL_COMPARE=other/ostrel bench/typing.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
. bench/x_session.sh

# Empty files of mode 755, made in one process: 200,000 touch runs take minutes.
make_folder() {  # folder count
  mkdir -p "$1"
  perl -e 'my ($dir, $n) = @ARGV;
    for my $i (0 .. $n - 1) {
      my $file = sprintf("%s/n%06d", $dir, $i);
      open(my $out, ">", $file) or die "$file: $!";
      close $out;
      chmod 0755, $file or die "$file: $!";
    }' "$1" "$2"
}
make_folder "$HOME/20k" 20000
make_folder "$HOME/200k" 200000

# The median, a timeout or failure counting as longer than any time.
median_or_timeout() {
  awk '/^[0-9.]+$/ {print; next} {print "inf"}' | sort -g |
    awk '{a[NR] = $1} END {m = a[int((NR + 1) / 2)]; print (m == "inf" ? "timeout" : m)}'
}
ratio_or_na() { case "$1$2" in *[!0-9.]*) echo n/a ;; *) ratio "$1" "$2" ;; esac; }

declare -A text latency median command
text[usr-bin]=/usr/bin/x
text[20k]=$HOME/20k/n012
text[200k]=$HOME/200k/n0123
sequences=(usr-bin 20k 200k)
modes=(first again)
command[ostrel]=$(fresh_copy $bin/libexec/ostrel/ostrel)
programs=(ostrel)
if [ -n "${OSTREL_COMPARE:-}" ]; then command[compare]=$(fresh_copy "$OSTREL_COMPARE"); programs+=(compare); fi
# The input method runs for the whole benchmark; only the programs started
# with its variables use it. Keyboard only: no pinyin, every key passes through.
fcitx5 >/dev/null 2>&1 &
session_pids+=($!)
for ((tries = 0; tries < 100; tries++)); do bus_has org.fcitx.Fcitx5 && break; sleep 0.1; done
declare -A variables
for prog in "${programs[@]}"; do
  command[${prog}_fcitx]=${command[$prog]}
  variables[${prog}_fcitx]="QT_IM_MODULE=fcitx XMODIFIERS=@im=fcitx"
  programs+=("${prog}_fcitx")
done
typed_by() {  # sequence program: whether the program types the sequence
  [ "${2%_fcitx}" = "$2" ] || [ "$1" = usr-bin ]
}

# The final picture of each list, learned once per build.
for seq in "${sequences[@]}"; do
  for prog in "${programs[@]}"; do
    typed_by "$seq" "$prog" || continue
    env ${variables[$prog]:-} $bin/bench/typing learn "${command[$prog]}" "${text[$seq]}" "$HOME/$seq.$prog.ppm" >/dev/null ||
      echo "$seq $prog: no final list learned; its runs will fail" >&2
  done
done
for ((i = 0; i < runs; i++)); do
  for seq in "${sequences[@]}"; do
    for mode in "${modes[@]}"; do
      for prog in "${programs[@]}"; do
        typed_by "$seq" "$prog" || continue
        ms=$(env ${variables[$prog]:-} $bin/bench/typing "$mode" "${command[$prog]}" "${text[$seq]}" "$HOME/$seq.$prog.ppm") || true
        latency[$seq.$mode.$prog]+="${ms:-failed}"$'\n'
      done
    done
  done
done
for mode in "${modes[@]}"; do
  for seq in "${sequences[@]}"; do
    for prog in "${programs[@]}"; do
      typed_by "$seq" "$prog" || continue
      key=$seq.$mode.$prog
      median[$key]=$(printf '%s' "${latency[$key]}" | median_or_timeout)
      printf '%-7s %-5s %-8s last key to painted list %9s ms   (runs: %s)\n' \
        "$seq" "$mode" "$prog" "${median[$key]}" "$(printf '%s' "${latency[$key]}" | paste -sd ' ')"
    done
  done
done
for mode in "${modes[@]}"; do
  for prog in "${programs[@]}"; do
    [ "${prog%_fcitx}" = "$prog" ] || continue
    echo "$prog $mode: fcitx5 on/off $(ratio_or_na "${median[usr-bin.$mode.${prog}_fcitx]}" "${median[usr-bin.$mode.$prog]}")"
    base=${median[usr-bin.$mode.$prog]}
    echo "$prog $mode: 20k/usr-bin $(ratio_or_na "${median[20k.$mode.$prog]}" "$base")," \
      "200k/usr-bin $(ratio_or_na "${median[200k.$mode.$prog]}" "$base")"
  done
done
if [ -n "${OSTREL_COMPARE:-}" ]; then
  for mode in "${modes[@]}"; do
    line="ostrel/compare $mode:"
    for seq in "${sequences[@]}"; do
      line+=" $seq $(ratio_or_na "${median[$seq.$mode.ostrel]}" "${median[$seq.$mode.compare]}")"
    done
    line+=" usr-bin-fcitx5 $(ratio_or_na "${median[usr-bin.$mode.ostrel_fcitx]}" "${median[usr-bin.$mode.compare_fcitx]}")"
    echo "$line"
  done
fi
echo "took $SECONDS s"
