#!/usr/bin/env bash
# Installs the Debian packages Ostrel needs (only the missing ones) and
# configures and builds it. Sourced by run.sh and test.sh.
set -euo pipefail

OSTREL_BUILD_PACKAGES=(g++ make cmake pkg-config qt6-base-dev libxkbcommon-dev
  libsqlite3-dev nlohmann-json3-dev libfontconfig-dev fonts-wqy-zenhei qt6-translations-l10n
  qt6-wayland libwayland-dev libxcb1-dev libxcb-xkb-dev)
OSTREL_TEST_PACKAGES=(xvfb xauth xdotool openbox x11-utils sqlite3 dpkg-dev file
  dbus dbus-x11 at-spi2-core python3-pyatspi fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6
  fonts-dejavu-core fonts-lohit-deva fonts-tlwg-garuda-ttf sway wtype grim clang-format-14
  python3-fusepy libx11-dev libxdamage-dev marco mate-desktop-common mate-settings-daemon-common
  qt6-gtk-platformtheme gsettings-desktop-schemas locales libc-l10n e2fsprogs)
# The X benchmarks (bench/): their X libraries, the launchers and the bare
# window they are weighed against, and the window managers they run under;
# marco aborts without the settings schemas of the two MATE packages. The
# MATE session adds the settings daemon, fcitx5, the accessibility bus and
# Qt's GTK theme plugin, which Debian's Qt recommends.
OSTREL_BENCH_PACKAGES=(libx11-dev libxdamage-dev libxtst-dev libxext-dev libxcomposite-dev x11-utils rofi gmrun
  openbox marco mate-desktop-common mate-settings-daemon-common mate-settings-daemon
  fcitx5 fcitx5-frontend-qt6 fcitx5-chinese-addons at-spi2-core qt6-gtk-platformtheme)

ostrel_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Every C++ file of the tree in the style that .clang-format states.
ostrel_check_format() {
  find src tests bench fuzz resources \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format-14 --dry-run --Werror
}

ostrel_build() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
}

# The suite once more as Ostrel's users run it: in Chinese, with glibc's
# Chinese messages (libc-l10n) and the zh_CN.UTF-8 locale made here.
ostrel_chinese_locale() {
  locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8' && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
}

# Every test, each prerequisite required: a missing one fails the test that
# needs it, and a test skipped whole or in part fails the run.
ostrel_ctest() {
  local preset=$1 log
  log=$(mktemp)
  OSTREL_REQUIRE_ALL=1 ctest --preset "$preset" 2>&1 | tee "$log"
  if grep -q "The following tests did not run" "$log"; then
    rm -f "$log"
    echo "tests were skipped: every check must run here" >&2
    return 1
  fi
  rm -f "$log"
}

# Qt wants a private runtime folder; a session without one gets a temporary
# one for as long as the calling script runs.
ostrel_runtime_dir() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] && return 0
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
}
