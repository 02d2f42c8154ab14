#!/bin/sh
# Inside dbus-run-session: the accessibility bus, the program, then the dump.
#   atspi_session.sh PROGRAM NAME DUMP-SCRIPT
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
# Qt looks for the accessibility bus once, as it starts: the program starts
# when the bus has taken its name (asked every 50 ms, for 10 s at most).
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; do
  tries=$((tries + 1))
  if [ "$tries" -ge 200 ]; then
    echo "the accessibility bus took no name" >&2
    kill "$bus" 2>/dev/null
    exit 1
  fi
  sleep 0.05
done
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$1" >/dev/null 2>&1 &
program=$!
/usr/bin/python3 "$3" "$2"
status=$?
kill "$program" "$bus" 2>/dev/null
wait "$program" 2>/dev/null
exit $status
