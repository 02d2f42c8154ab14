#!/usr/bin/env bash
# Takes the README's picture of the window from the real binary, on an Xvfb
# display of its own with openbox and a temporary HOME: the command entry
# holds a path and the suggestion list shows what it matches.
#   tools/screenshot.sh [file] [typed-text]     (default docs/window.png /usr/bin/py)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}" xvfb xauth xdotool openbox x11-utils
ostrel_build ci
out=${1:-docs/window.png}
typed=${2:-/usr/bin/py}

session=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$session"' EXIT
export HOME=$session/home XDG_RUNTIME_DIR=$session/runtime
mkdir -m 0700 "$HOME" "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY WAYLAND_SOCKET QT_QPA_PLATFORM XMODIFIERS SESSION_MANAGER
# No message bus: an address where nothing listens fails at once.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$session/no-bus

# Until a condition holds, for ten seconds at most.
await() {
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

Xvfb -displayfd 1 -noreset -screen 0 1280x1024x24 -nolisten tcp >"$session/display" 2>/dev/null &
pids+=($!)
await test -s "$session/display"
export DISPLAY=:$(cat "$session/display")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
await sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

OSTREL_NO_SPARE=1 build/ci/bin/ostrel >/dev/null &
ostrel=$!
pids+=($ostrel)
window=$(xdotool search --sync --onlyvisible --name '^Ostrel$' | head -n 1)
xdotool key --delay 50 Tab
xdotool type --delay 50 "$typed"
# The picture is taken once two in a row agree: the list has been drawn.
shot=$session/shot.png
last=$session/last.png
for _ in $(seq 50); do
  sleep 0.2
  build/ci/tests/window_shot "$window" "$shot"
  if [ -f "$last" ] && cmp -s "$shot" "$last"; then break; fi
  cp "$shot" "$last"
done
mkdir -p "$(dirname "$out")"
cp "$shot" "$out"
kill -TERM "$ostrel"
wait "$ostrel"
echo "wrote $out"
