#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks the installed tree, builds
# two outside programs against it (a C one through pkg-config, a C++ one
# through find_package) and runs them against each other on a bus domain of
# their own.
# Usage: install_test.sh BUILD_DIR CONSUMERS_DIR CC CXX "SANITIZER FLAGS"
set -euo pipefail
build=$1 consumers=$2 cc=$3 cxx=$4 flags=${5:-}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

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
  "$cxx" -std=c++17 $flags -fsyntax-only -I"$prefix/include" -I"$prefix/include/zarn" "$work/one.cpp" \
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
