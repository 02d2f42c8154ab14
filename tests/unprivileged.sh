#!/bin/sh
# Runs a test program as the user nobody when run as root, so that
# permission checks apply (and sway, which refuses root, runs); anyone else
# runs it as they are. As nobody it runs from a copy of what it needs, in a
# folder of its own that nobody may enter, whatever folder the build is in
# and whatever the umask: the program, and each file or folder that an
# OSTREL_ variable names, each at its own path below the copies, and the
# sanitizers' suppressions. Exits 77 (skipped) where it cannot, which fails
# instead where every prerequisite is required (OSTREL_REQUIRE_ALL).
#   unprivileged.sh PROGRAM [ARGS...]
cannot() {
  echo "unprivileged.sh: $1" >&2
  [ -n "${OSTREL_REQUIRE_ALL:-}" ] && exit 1
  exit 77
}
[ "$(id -u)" = 0 ] || exec "$@"
command -v setpriv >/dev/null || cannot "needs setpriv (util-linux) to run as nobody"
copies=$(mktemp -d) || cannot "no temporary folder for the copies"
trap 'rm -rf "$copies"' EXIT
chmod 755 "$copies"
# A copy of a file or folder at the same path below the copies, so that
# files that find each other by their places still do; its path.
copy() {
  mkdir -p "$copies$(dirname "$1")" && cp -R "$1" "$copies$1" || cannot "cannot copy $1"
  echo "$copies$1"
}
program=$(copy "$(realpath "$1")") || exit
shift
for name in $(env | sed -n 's/^\(OSTREL_[A-Z_]*\)=\/.*/\1/p'); do
  eval "value=\$$name"
  [ -e "$value" ] || continue
  copied=$(copy "$(realpath "$value")") || exit
  export "$name=$copied"
done
# The sanitizers' suppressions, which a sanitized program reads as it ends.
suppressions=$(printf '%s' "${LSAN_OPTIONS:-}" | sed -n 's/.*suppressions=\([^:]*\).*/\1/p')
if [ -n "$suppressions" ] && [ -e "$suppressions" ]; then
  copied=$(copy "$(realpath "$suppressions")") || exit
  LSAN_OPTIONS=$(printf '%s' "$LSAN_OPTIONS" | sed "s|suppressions=[^:]*|suppressions=$copied|")
  export LSAN_OPTIONS
fi
chmod -R a+rX "$copies"
cd "$copies" || cannot "cannot enter $copies"
setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$program" "$@"
