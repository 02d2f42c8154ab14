#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
ostrel_install "${OSTREL_BUILD_PACKAGES[@]}" "${OSTREL_TEST_PACKAGES[@]}"
ostrel_check_format
ostrel_build ci
ostrel_runtime_dir
ostrel_ctest ci
