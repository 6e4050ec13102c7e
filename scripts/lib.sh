# SPDX-License-Identifier: MIT
# Shared parts of scripts/run, scripts/test and .ci/run. Source it; do not run it.
# shellcheck shell=bash

# The checkout's root: the parent of the folder that holds this file.
KORVANEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running Korvanel needs from Debian's packages (libidn2-dev, found through
# pkgconf, gives host names in other letters their IDNA form; Qt's own Chinese texts
# come from qt6-translations-l10n; the text view draws control bytes as the control pictures
# U+2400-U+2421, which FreeMono from fonts-freefont-ttf has).
# shellcheck disable=SC2034 # used by the scripts that source this file
KORVANEL_BUILD_PACKAGES=(qt6-base-dev qt6-webengine-dev cmake ninja-build g++ libssl-dev libidn2-dev pkgconf fonts-noto-cjk fonts-freefont-ttf qt6-translations-l10n)
# What building and running the test suite needs on top of that: GoogleTest, a virtual display,
# the command-line peers some tests talk to, the locale sources from which the text tests
# build their locales, and the accessibility bus (a session bus, AT-SPI's bus launcher and
# registry, Python's D-Bus and GLib bindings) over which a reader reads the window as a screen
# reader does.
# shellcheck disable=SC2034
KORVANEL_TEST_PACKAGES=(libgtest-dev xvfb xauth socat curl desktop-file-utils locales dbus-daemon at-spi2-core python3-dbus python3-gi)
# What building and checking the Debian package needs on top of the build's: the tools that
# CPack calls (dpkg-shlibdeps from dpkg-dev, and file) and the checkers of the package,
# the metainfo, the desktop entry and the manual page.
# shellcheck disable=SC2034
KORVANEL_PACKAGE_PACKAGES=(dpkg-dev file lintian appstream desktop-file-utils man-db)
# The sizes in pixels of the icon's PNG renderings, data/icons/korvanel-SIZE.png.
# shellcheck disable=SC2034
KORVANEL_ICON_SIZES=(16 24 32 48 64 128 256)

# At most this many compile jobs and test processes: the machine has two cores.
KORVANEL_JOBS="${KORVANEL_JOBS:-2}"

# Prints one line to stderr, prefixed with the script's name.
korvanel_say() {
  printf '%s: %s\n' "$(basename "$0")" "$*" >&2
}

# Prints the message and ends the script with status 1.
korvanel_die() {
  korvanel_say "$*"
  exit 1
}

# Runs the command as root: directly when already root, otherwise through sudo.
korvanel_as_root() {
  if [[ "$(id -u)" -eq 0 ]]; then
    "$@"
  else
    sudo "$@"
  fi
}

# Installs those of the named Debian packages that are not installed yet; does nothing when
# all of them are there, so a second run needs neither root nor the network.
korvanel_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)" != "installed" ]]; then
      missing+=("$pkg")
    fi
  done
  if [[ ${#missing[@]} -eq 0 ]]; then
    return 0
  fi
  if [[ "$(id -u)" -ne 0 ]] && ! command -v sudo >/dev/null 2>&1; then
    korvanel_die "missing Debian packages and no sudo to install them; as root, run: apt-get install ${missing[*]}"
  fi
  korvanel_say "installing ${missing[*]}"
  korvanel_as_root env DEBIAN_FRONTEND=noninteractive apt-get update
  korvanel_as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}

# Configures the build folder $1 with Ninja and the further CMake arguments (an option that they
# do not name keeps the value the folder has, or its default in a fresh one), then builds the
# named targets (all when none is named) with at most KORVANEL_JOBS jobs.
# Usage: korvanel_build BUILD_DIR "CMAKE_ARG..." [TARGET...]
korvanel_build() {
  local build_dir="$1" cmake_args="$2"
  shift 2
  local cache="$build_dir/CMakeCache.txt"
  if [[ -f "$cache" ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    korvanel_die "$build_dir was configured with another generator; remove it and run again"
  fi
  local -a extra=()
  if [[ -n "$cmake_args" ]]; then
    read -r -a extra <<<"$cmake_args"
  fi
  # Configuring again with the same arguments changes nothing, so the build stays incremental.
  cmake -S "$KORVANEL_ROOT" -B "$build_dir" -G Ninja "${extra[@]}"
  local -a targets=()
  if [[ $# -gt 0 ]]; then
    targets=(--target "$@")
  fi
  cmake --build "$build_dir" --parallel "$KORVANEL_JOBS" "${targets[@]}"
}
