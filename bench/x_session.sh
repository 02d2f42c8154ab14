# Sourced by the X benchmarks: a message bus session as on a desktop, a
# temporary HOME, and an Xvfb display of their own (DISPLAY :77).
# A desktop session has a message bus. Without one, every Qt program start
# autolaunches a bus of its own (a dbus-launch run), which no desktop user pays.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
bin=build/release

# The font families of a Chinese desktop: about 2,000 faces in all.
desktop_fonts=(fonts-noto-core fonts-noto-cjk fonts-noto-extra fonts-dejavu-extra fonts-liberation2
  fonts-arphic-ukai fonts-arphic-uming)
. tools/setup.sh
ostrel_install "${OSTREL_BENCH_PACKAGES[@]}"
if [ "${OSTREL_FONT_SETS:-yes}" != no ]; then ostrel_install "${desktop_fonts[@]}"; fi

export HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
export DISPLAY=:77
# Every start measured is a cold one, a window program made there and then,
# unless a row asks for a spare (startup.sh's warm row).
export OSTREL_NO_SPARE=1

# A MATE session as Debian 12 sets one up: marco compositing, the settings
# daemon (XSETTINGS), fcitx5 with the variables that name it, and the
# accessibility bus, on the benchmark's message bus; session_env holds the
# session's variables, for every program measured in it.
session_env=()
session_pids=()
bus_has() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"; }
start_mate_session() {
  local tries
  marco --composite --sm-disable >/dev/null 2>&1 &
  wm=$!
  mate-settings-daemon >/dev/null 2>&1 &
  session_pids+=($!)
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  session_pids+=($!)
  fcitx5 >/dev/null 2>&1 &
  session_pids+=($!)
  for ((tries = 0; tries < 200; tries++)); do
    bus_has org.mate.SettingsDaemon && bus_has org.a11y.Bus && bus_has org.fcitx.Fcitx5 &&
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  [ "$tries" -lt 200 ] || echo "the MATE session did not come up whole" >&2
  sleep 1
  session_env=(XDG_CURRENT_DESKTOP=MATE DESKTOP_SESSION=mate XDG_SESSION_DESKTOP=mate
    XDG_SESSION_TYPE=x11 QT_IM_MODULE=fcitx GTK_IM_MODULE=fcitx XMODIFIERS=@im=fcitx)
}
# The desktop's own variables removed again, the input method's kept.
without_desktop=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_SESSION_DESKTOP
  -u XDG_SESSION_TYPE)

# A display and, unless none is named (or "none"), a window manager on it,
# as on a desktop: openbox, or marco, MATE's, which composites; or a whole
# MATE session (mate-session).
start_x() {  # [window manager]
  Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  # Xvfb exits at once when another run holds the display; sharing it would
  # mix the two runs' windows and keys.
  if ! kill -0 $xvfb 2>/dev/null; then
    echo "Xvfb could not start on :77 (is another benchmark running?)" >&2
    exit 1
  fi
  if [ "${1:-}" = mate-session ]; then
    start_mate_session
  elif [ -n "${1:-}" ] && [ "$1" != none ]; then
    # marco composites only when asked; a MATE desktop asks.
    if [ "$1" = marco ]; then marco --composite >/dev/null 2>&1 & else "$1" >/dev/null 2>&1 & fi
    wm=$!
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
    # It names itself a moment before it manages windows.
    sleep 1
  fi
}
stop_x() {
  kill "${session_pids[@]}" ${wm:-} ${xvfb:-} 2>/dev/null || true
  wait "${session_pids[@]}" ${wm:-} ${xvfb:-} 2>/dev/null || true
  wm= xvfb= session_pids=() session_env=()
}
trap 'stop_x; rm -rf "$HOME" "$XDG_RUNTIME_DIR"' EXIT
# A benchmark that runs several set-ups starts each display itself.
if [ -z "${x_session_per_setup:-}" ]; then start_x "${OSTREL_WINDOW_MANAGER:-}"; fi
# How fast a program starts and how much memory it shows depend on how much
# of its file the page cache holds: it maps those pages, and reads the
# others from the disk. A file written a moment ago is there whole; the
# kernel may have reclaimed part of an older one (it does on the machines
# here). Builds weighed against each other run from copies made together.
fresh_copy() {  # program -> path of its copy, and of the window program beside it if it has one
  local copy window
  copy=$(mktemp -d -p "$HOME")
  window=$(dirname "$1")/../libexec/ostrel/ostrel
  if [ -e "$window" ]; then
    mkdir -p "$copy/bin" "$copy/libexec/ostrel"
    cp "$window" "$copy/libexec/ostrel/ostrel"
    copy=$copy/bin
  fi
  cp "$1" "$copy/"
  chmod +x "$copy/$(basename "$1")"
  echo "$copy/$(basename "$1")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "-"; else printf "%.2f", a / b}'; }
