#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}" "${OSTREL_TEST_PACKAGES[@]}"
ostrel_build ci
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
ctest --preset ci
