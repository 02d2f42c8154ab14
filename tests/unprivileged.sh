#!/bin/sh
# Runs a test program as the user nobody when run as root, so that
# permission checks apply (and sway, which refuses root, runs); anyone else
# runs it as they are. Exits 77 (skipped) where it cannot: no setpriv, or a
# build folder that nobody may enter; where every prerequisite is required
# (OSTREL_REQUIRE_ALL), that fails instead.
#   unprivileged.sh PROGRAM [ARGS...]
cannot() {
  echo "unprivileged.sh: $1" >&2
  [ -n "${OSTREL_REQUIRE_ALL:-}" ] && exit 1
  exit 77
}
[ "$(id -u)" = 0 ] || exec "$@"
command -v setpriv >/dev/null || cannot "needs setpriv (util-linux) to run as nobody"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$@"; }
as_nobody test -x "$1" || cannot "the user nobody cannot reach $1: build in a folder that others may enter"
as_nobody "$@"
