#!/usr/bin/env bash
# Installs the Debian packages a job needs, when missing. As root it runs
# apt-get (update first); otherwise it names what is missing.
#   zarn_install_deps main   what the main job needs: build the library and
#                            the programs, run the demo
#   zarn_install_deps        that and what the tests and benchmarks need
set -euo pipefail

# Build of the library, zarn (libedit for its shell) and vantro (X11,
# XTest, xkbcommon's keysym tables); the demo's virtual display, window
# tools and free-port check.
ZARN_MAIN_PACKAGES=(
  g++ cmake make pkg-config
  libx11-dev libxtst-dev libxkbcommon-dev libedit-dev
  xvfb x11-utils iproute2
)
# The test suite (GoogleTest, Python for the JSON checks, man and dpkg for
# the package test, git and clang-format-14 for the format check, clang for
# the list of functions the installed headers declare, setxkbmap and the
# layouts for vantro's keyboard tests) and the benchmarks with their
# comparison libraries.
ZARN_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 man-db dpkg git clang-format-14 clang
  x11-xkb-utils xkb-data
  libpcre2-dev libzmq3-dev
)

zarn_missing_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

zarn_install_deps() {
  local wanted=("${ZARN_MAIN_PACKAGES[@]}")
  [ "${1:-all}" = main ] || wanted+=("${ZARN_TEST_PACKAGES[@]}")
  # What the calling script needs besides (ZARN_PACKAGES+=(...) before the call).
  wanted+=(${ZARN_PACKAGES[@]+"${ZARN_PACKAGES[@]}"})
  local missing
  missing=$(zarn_missing_packages "${wanted[@]}")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
  else
    echo "Missing Debian packages: $missing" >&2
    echo "Install them with: sudo apt-get install $missing" >&2
    exit 1
  fi
}
