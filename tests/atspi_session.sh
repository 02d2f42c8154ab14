#!/bin/sh
# Inside dbus-run-session: the accessibility bus, the program, then the dump.
#   atspi_session.sh PROGRAM NAME DUMP-SCRIPT
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
sleep 0.5
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$1" >/dev/null 2>&1 &
program=$!
/usr/bin/python3 "$3" "$2"
status=$?
kill "$program" "$bus" 2>/dev/null
wait "$program" 2>/dev/null
exit $status
