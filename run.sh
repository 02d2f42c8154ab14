#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ostrel (needs a display).
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}"
ostrel_build release
exec build/release/ostrel
