#!/bin/sh
# Runs a test program as the user nobody, so that permission checks apply.
# Exits 77 (skipped) where that is not possible: not root, no setpriv, or a
# build folder that nobody may enter. With --or-as-is, a run that is not root
# goes on as it is: for programs that only need to be someone other than root.
if [ "$1" = --or-as-is ]; then
  shift
  [ "$(id -u)" = 0 ] || exec "$@"
fi
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || exit 77
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$@"; }
as_nobody test -x "$1" || exit 77
as_nobody "$@"
