#!/usr/bin/env bash
# An hour of a user's hands and a bad day's machine on the real window
# (bench/soak.cpp drives it), built with AddressSanitizer and UBSan, under
# Xvfb with openbox, in Chinese with fcitx5's pinyin, a window after each
# end, warm where a spare waits. The world: programs that leave a mark when
# they start, a folder of 20,000 of them, a FUSE mount that never answers
# and one that answers late, on PATH and under HOME with links into them.
# The window runs as the user nobody, so that nothing a random key starts
# can harm the machine; so this runs as root, which the mounts need too.
#   bench/soak.sh SECONDS [SEED]
# Prints the seed first and the figures last; exits 0 when every check held.
# A finding names the step it came at: the same seed replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bench/soak.sh SECONDS [SEED]}
seed=${2:-$((RANDOM * 32768 + RANDOM))}
echo "seed $seed"
[ "$(id -u)" = 0 ] || { echo "soak.sh: needs root, to mount and to run the window as nobody" >&2; exit 2; }
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}" "${OSTREL_TEST_PACKAGES[@]}" "${OSTREL_BENCH_PACKAGES[@]}"
ostrel_chinese_locale
ostrel_build asan
cmake --preset release >/dev/null
cmake --build --preset release --target soak -j "$(nproc)"

world=$(mktemp -d /tmp/ostrel-soak.XXXXXX)
chmod 755 "$world"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
pids=()
fuse_pids=()
# The file systems' servers are killed first: a call held in a mount fails
# only when its server goes.
cleanup() {
  kill -KILL "${fuse_pids[@]}" 2>/dev/null || true
  for mount in "$world/dead" "$world/slow"; do umount -l "$mount" 2>/dev/null || true; done
  kill "${pids[@]}" 2>/dev/null || true
  pkill -KILL -f -x "ostrel --spare" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The window under test, where nobody may run it.
mkdir -p "$world/ostrel/bin" "$world/ostrel/libexec/ostrel"
cp build/asan/bin/ostrel "$world/ostrel/bin/"
cp build/asan/libexec/ostrel/ostrel "$world/ostrel/libexec/ostrel/"
cp tests/lsan.supp "$world/"

# Programs that leave a mark, "<path> [<word>]...", as they start; half of
# them stay a while.
marks=$world/marks
touch "$marks"
chmod 666 "$marks"
mark() {  # file stays
  cat >"$1" <<EOF
#!/bin/sh
line="\$0 "
for word in "\$@"; do line="\$line[\$word]"; done
[ -n "\${SOAK_TERMINAL:-}" ] && line="\$line[terminal]"
printf '%s\n' "\$line" >>"$marks"
${2:+exec sleep $2}
EOF
  chmod 755 "$1"
}
mkdir -p "$world/programs" "$world/big" "$world/nested/a/b/c" "$world/slowtree/share" "$world/bin"
for i in 0 1 2 3 4; do mark "$world/programs/p$i" ""; done
for i in 5 6 7 8 9; do mark "$world/programs/p$i" $((i * 3)); done
mark "$world/nested/a/b/c/deep" ""
mark "$world/slowtree/share/tool" ""
mark "$world/slowtree/share/toolbox" ""
# A folder of 20,000 programs: links to one that marks.
mark "$world/big/x00000" ""
for i in $(seq -w 1 19999); do ln "$world/big/x00000" "$world/big/x$i"; done
# The terminal button's terminal: runs the shell's command as mate-terminal
# would, with the shell a desktop's PATH finds (this PATH leads through the
# dead mount, where the look-up would hang and the start leave no mark).
cat >"$world/bin/mate-terminal" <<'EOF'
#!/bin/sh
shift
[ "$1" = bash ] && shift && set -- /bin/bash "$@"
SOAK_TERMINAL=1 exec "$@"
EOF
chmod 755 "$world/bin/mate-terminal"

# A mount that never answers and one that answers every call late.
fuse() {  # kind mount [args]
  local log=$world/fuse-$1.log tries
  /usr/bin/python3 tests/fuse_fs.py "$@" >"$log" 2>&1 &
  fuse_pids+=($!)
  for ((tries = 0; tries < 100; tries++)); do grep -q ready "$log" && return 0; sleep 0.1; done
  echo "soak.sh: the $1 file system did not come up" >&2
  exit 1
}
mkdir -p "$world/dead" "$world/slow"
fuse hung "$world/dead"
fuse slow "$world/slow" "$world/slowtree" 300
# The driver ends them at its end, to reap the windows the dead mount held.
echo "${fuse_pids[@]}" >"$world/fuse-pids"

home=$world/home
runtime=$world/run
mkdir -p "$home/.config/fcitx5" "$home/.config/ostrel" "$runtime" "$world/sanitizer"
ln -s "$world/dead" "$home/deadlink"
ln -s "$world/slow" "$home/slowlink"
printf '[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n[Groups/0/Items/1]\nName=pinyin\nLayout=\n[GroupOrder]\n0=Default\n' \
  >"$home/.config/fcitx5/profile"
printf '[Hotkey/TriggerKeys]\n0=Control+space\n' >"$home/.config/fcitx5/config"
chown -R nobody:nogroup "$home" "$runtime" "$world/sanitizer"
chmod 700 "$runtime"

# The display, its window manager, and the session's bus and input method.
export DISPLAY=:78
Xvfb "$DISPLAY" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
bus=$(as_nobody env HOME="$home" dbus-daemon --session --fork --print-address=1 --print-pid=1)
address=$(echo "$bus" | head -n 1)
pids+=("$(echo "$bus" | tail -n 1)")
session=(HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$address"
  LANG=zh_CN.UTF-8 QT_IM_MODULE=fcitx XMODIFIERS=@im=fcitx
  PATH="$world/bin:$world/slow/share:$world/dead:$world/programs")
as_nobody env -i "${session[@]}" PATH=/usr/bin:/bin fcitx5 >/dev/null 2>&1 &
pids+=($!)
sleep 2

# The command as a desktop starts it, as nobody; the sanitizers write what
# they find into files the driver reads.
cat >"$world/start-ostrel" <<EOF
#!/bin/sh
exec setpriv --reuid=nobody --regid=nogroup --clear-groups env -i $(printf '%q ' "${session[@]}") \\
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:log_path=$world/sanitizer/asan \\
  LSAN_OPTIONS=suppressions=$world/lsan.supp:print_suppressions=0 \\
  UBSAN_OPTIONS=print_stacktrace=1:log_path=$world/sanitizer/ubsan \\
  "$world/ostrel/bin/ostrel"
EOF
chmod 755 "$world/start-ostrel"
# Another process holds the history's write lock for a few seconds.
cat >"$world/lock-history" <<EOF
#!/bin/sh
exec setpriv --reuid=nobody --regid=nogroup --clear-groups \\
  sqlite3 -cmd "BEGIN EXCLUSIVE;" -cmd ".shell sleep \$1" -cmd "COMMIT;" \\
  "$home/.config/ostrel/history.db" .quit
EOF
chmod 755 "$world/lock-history"

status=0
build/release/bench/soak "$seconds" "$seed" "$world" | tee "$world/soak.log" || status=${PIPESTATUS[0]}
cleanup
trap - EXIT
if [ "$status" -eq 0 ]; then rm -rf "$world"; else echo "the world stays in $world for a look" >&2; fi
exit "$status"
