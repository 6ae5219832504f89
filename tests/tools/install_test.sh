#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks the installed tree, builds
# two outside programs against it (a C one through pkg-config, a C++ one
# through find_package) and runs them against each other on a bus domain of
# their own. MODE "prefix" installs with cmake --install; MODE "deb" makes
# the Debian package with cpack and unpacks it into a scratch root with
# dpkg -x, then also checks the package's fields, the manual pages, the
# bash completion and the licence.
# Usage: install_test.sh BUILD_DIR CONSUMERS_DIR CC CXX "SANITIZER FLAGS" [MODE]
set -euo pipefail
build=$1 consumers=$2 cc=$3 cxx=$4 flags=${5:-} mode=${6:-prefix}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = deb ]; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
  deb=$(find "$work/pkg" -maxdepth 1 -name 'zarn_*.deb' | head -1)
  [ -n "$deb" ] || { cat "$work/cpack.log"; fail "cpack made no zarn_*.deb"; }
  dpkg-deb -f "$deb" Package | grep -qx zarn || fail "package name"
  dpkg-deb -f "$deb" Version | grep -qx 1.0.0 || fail "package version"
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "package dependencies"
  dpkg -x "$deb" "$work/root" || fail "dpkg -x"
  prefix=$work/root/usr
  for f in share/man/man1/zarn.1 share/man/man1/vantro.1 share/bash-completion/completions/zarn \
           share/doc/zarn/copyright share/doc/zarn/examples/zarn-logger.service; do
    [ -f "$prefix/$f" ] || fail "$f not in the package"
  done
  grep -q 'Copyright (c) 2026 The Zarn developers' "$prefix/share/doc/zarn/copyright" || fail "licence"
  # man finds the page and renders it with the project version.
  MANPATH=$prefix/share/man man -P cat zarn 2>/dev/null | grep -q 'zarn listen' || fail "man zarn"
  MANPATH=$prefix/share/man man -P cat zarn 2>/dev/null | grep -q 'Zarn 1.0.0' || fail "man zarn version"
  MANPATH=$prefix/share/man man -P cat vantro 2>/dev/null | grep -q 'vantro' || fail "man vantro"
  # The completion offers the commands and a command's options.
  reply=$(bash -c 'source "$1"; COMP_WORDS=(zarn re); COMP_CWORD=1; _zarn; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/zarn")
  [ "$reply" = request ] || fail "completion of 'zarn re' gave '$reply'"
  reply=$(bash -c 'source "$1"; COMP_WORDS=(zarn listen --j); COMP_CWORD=2; _zarn; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/zarn")
  [ "$reply" = --json ] || fail "completion of 'zarn listen --j' gave '$reply'"
  reply=$(bash -c 'source "$1"; COMP_WORDS=(zarn send --ma); COMP_CWORD=2; _zarn; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/zarn")
  [ "$reply" = --matching ] || fail "completion of 'zarn send --ma' gave '$reply'"
  "$prefix/bin/zarn" --version | grep -qx 'zarn 1.0.0' || fail "zarn --version"
  "$prefix/bin/vantro" --version | grep -qx 'vantro 1.0.0' || fail "vantro --version"
else
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
fi

# The installed tree.
libdir=$(dirname "$(find "$prefix" -name 'libzarn.so.*.*' | head -1)")
[ -f "$libdir/libzarn.so.1.0.0" ] || fail "no libzarn.so.1.0.0 under $prefix"
[ "$(readlink "$libdir/libzarn.so.1")" = libzarn.so.1.0.0 ] || fail "libzarn.so.1 link"
[ "$(readlink "$libdir/libzarn.so")" = libzarn.so.1 ] || fail "libzarn.so link"
readelf -d "$libdir/libzarn.so.1.0.0" | grep -q 'SONAME.*\[libzarn.so.1\]' || fail "SONAME"
for f in bin/zarn bin/vantro include/zarn/Zarn include/zarn/ZarnC.h \
         include/zarn/bus/Zarn.h include/zarn/bus/ZarnCallbacks.h include/zarn/capi/ZarnC.h \
         include/zarn/platform/export.h; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
[ -f "$libdir/pkgconfig/zarn.pc" ] || fail "zarn.pc not installed"
[ -f "$libdir/cmake/Zarn/ZarnConfig.cmake" ] || fail "ZarnConfig.cmake not installed"
# No internal header leaks into the installed tree.
[ ! -e "$prefix/include/zarn/regexp" ] || fail "internal regexp headers installed"
# The installed programs find the library without help.
"$prefix/bin/zarn" --help | grep -q 'Usage: zarn' || fail "installed zarn does not run"

# Every installed header compiles on its own, so none misses a neighbour.
while IFS= read -r h; do
  rel=${h#"$prefix/include/"}
  case $rel in *.h) ;; zarn/Zarn) ;; *) continue ;; esac
  echo "#include <$rel>" >"$work/one.cpp"
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 $flags -fsyntax-only -I"$prefix/include" "$work/one.cpp" \
    || fail "installed header $rel does not compile alone"
done < <(find "$prefix/include" -type f)

# C program through pkg-config (compiled as C).
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists zarn || fail "pkg-config does not find zarn"
[ "$(pkg-config --modversion zarn)" = 1.0.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags "$consumers/c_consumer.c" -o "$work/c_consumer" \
  $(pkg-config --cflags --libs zarn) || fail "C consumer does not build with pkg-config"

# C++ program through find_package.
cmake -S "$consumers/cxx" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/cxx.log" 2>&1 || { cat "$work/cxx.log"; fail "find_package(Zarn) consumer does not configure"; }
cmake --build "$work/cxx" >>"$work/cxx.log" 2>&1 || { cat "$work/cxx.log"; fail "C++ consumer does not build"; }

# The two against each other, on a domain of their own.
port=""
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! ss -Huln "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free UDP port"
domain=127.255.255.255:$port
export LD_LIBRARY_PATH=$libdir
"$work/cxx/cxx_consumer" "$domain" >"$work/cxx.out" 2>&1 &
pids+=($!)
cxx_pid=$!
# Two buses started at the same instant may each connect to the other; start
# the C program once the C++ one has announced itself.
for _ in $(seq 1 200); do grep -qx ready "$work/cxx.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/cxx.out" || { cat "$work/cxx.out"; fail "C++ consumer did not start"; }
c_status=0
timeout 60 "$work/c_consumer" "$domain" >"$work/c.out" 2>&1 || c_status=$?
cxx_status=0
wait "$cxx_pid" || cxx_status=$?
echo "--- C consumer (status $c_status):"; cat "$work/c.out"
echo "--- C++ consumer (status $cxx_status):"; cat "$work/cxx.out"
[ "$c_status" = 0 ] || fail "C consumer got no answer"
[ "$cxx_status" = 0 ] || fail "C++ consumer did not end cleanly"
grep -qx 'pong 42 from CxxConsumer' "$work/c.out" || fail "C consumer output"
grep -qx 'ping 42 from CConsumer, 1 answer sent' "$work/cxx.out" || fail "C++ consumer output"
