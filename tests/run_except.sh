#!/bin/sh
# Runs every function of a Qt Test program but those named, which run in
# tests of their own, where they apply.
#   run_except.sh PROGRAM FUNCTION...
program=$1
shift
all=$("$program" -functions) || exit 1
kept=$(printf '%s\n' "$all" | sed -n 's/()$//p' | grep -vxF "$(printf '%s\n' "$@")")
[ -n "$kept" ] || { echo "run_except.sh: no function of $program is left to run" >&2; exit 1; }
# shellcheck disable=SC2086 # one function name a word
exec "$program" $kept
