#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds outside programs
# against it with PREFIX/include alone on their include path (pkg-config's
# flags), as C and as C++:
#   - a program with headers of its own named like the library's, first on
#     its include path (the library's headers must find their own);
#   - the C interface beside X11's headers with ZARN_NO_WIN32_NAMES, and the
#     same without it, which must fail;
#   - a Windows-style C program of the message loop's Windows names, run;
#   - each application header alone, as C99 and as C++, warning-free;
#   - a program referring to every function the installed headers declare
#     (listed from clang's syntax tree of them), linked against the library;
#   - the README's C++ synchronous example, run against `zarn send`, and its
#     C examples, built;
#   - the extended C program bus_peer, built with pkg-config, run by its end
#     to end test (TEST_BINARY, with BUS_PEER naming it).
# Usage: consumer_test.sh BUILD_DIR SOURCE_DIR CC CXX "SANITIZER FLAGS" TEST_BINARY
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4 flags=${5:-} test_binary=$6
consumers=$source/tests/capi/consumers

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
libdir=$(dirname "$(find "$prefix" -name 'libzarn.so' | head -1)")
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir
cflags=$(pkg-config --cflags zarn)
libs=$(pkg-config --libs zarn)
read -r -a cflag_words <<<"$cflags"
[ "${#cflag_words[@]}" = 1 ] && [ "$(realpath "${cflag_words[0]#-I}")" = "$(realpath "$prefix/include")" ] ||
  fail "pkg-config --cflags gives '$cflags', not PREFIX/include alone"
strict="-Wall -Wextra -Werror"
# The CMake target gives the same, and nothing more.
targets=$(find "$prefix" -name ZarnTargets.cmake | head -1)
grep -q 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"$' "$targets" ||
  { grep INTERFACE_INCLUDE_DIRECTORIES "$targets" >&2; fail "Zarn::zarn's include directories are not PREFIX/include alone"; }

# Nothing but the library's own names at link level: no Windows name.
exported=$(nm -D --defined-only "$libdir/libzarn.so" | awk '{print $3}' | grep -v '^_Z' || true)
unprefixed=$(echo "$exported" | grep -v '^Zarn' || true)
[ -z "$unprefixed" ] || fail "libzarn.so exports names without the library's prefix: $unprefixed"
echo "$exported" | grep -qx ZarnGetMessageA || fail "libzarn.so does not export ZarnGetMessageA"
# Nor do the installed headers hold the library's private platform headers.
for private in platform/socket.h platform/thread.h platform/semaphore.h; do
  [ ! -e "$prefix/include/zarn/$private" ] || fail "private header $private installed"
done
if grep -rqE '#[[:space:]]*include[[:space:]]*"' "$prefix/include/zarn"; then
  grep -rnE '#[[:space:]]*include[[:space:]]*"' "$prefix/include/zarn" >&2
  fail "an installed header includes a neighbour by a name the program's include path could take"
fi

# shellcheck disable=SC2086
{
  "$cc" -std=c99 $strict $flags -I"$consumers/own" $cflags "$consumers/collision.c" -o "$work/collision_c" $libs ||
    fail "C program with its own platform/lock.h and capi/ZarnC.h"
  "$cxx" -std=c++17 $strict $flags -I"$consumers/own" $cflags "$consumers/collision.cpp" -o "$work/collision_cxx" $libs ||
    fail "C++ program with its own platform/lock.h and bus/Zarn.h"
  "$work/collision_c" || fail "collision_c"
  "$work/collision_cxx" || fail "collision_cxx"

  "$cc" -std=c99 -pedantic $strict $flags $cflags "$consumers/x11.c" -o "$work/x11_c" $libs ||
    fail "C interface with X11's headers, as C99"
  "$cxx" -std=c++17 $strict $flags $cflags -x c++ "$consumers/x11.c" -o "$work/x11_cxx" $libs ||
    fail "C interface with X11's headers, as C++"
  "$work/x11_c" || fail "x11_c"
  "$work/x11_cxx" || fail "x11_cxx"
  if "$cc" -std=c99 $flags $cflags -DX11_CLASH -fsyntax-only "$consumers/x11.c" 2>"$work/clash.log"; then
    fail "X11's BOOL and the Windows names compiled together: the X11 test shows nothing"
  fi
  grep -q "BOOL" "$work/clash.log" || { cat "$work/clash.log"; fail "the X11 clash is not about BOOL"; }

  "$cc" -std=c99 $strict $flags $cflags "$consumers/win32_names.c" -o "$work/win32_names" $libs ||
    fail "Windows-style C program"
  "$work/win32_names" || fail "the Windows names of the message loop"

  for h in zarn/ZarnC.h zarn/ZarnBus.h; do
    echo "#include <$h>" >"$work/one.c"
    "$cc" -std=c99 -pedantic $strict $flags $cflags -fsyntax-only "$work/one.c" || fail "$h as C99"
    "$cxx" -std=c++11 -pedantic $strict $flags $cflags -fsyntax-only -x c++ "$work/one.c" || fail "$h as C++11"
  done
  for h in zarn/Zarn zarn/ZarnC.h zarn/ZarnBus.h; do
    echo "#include <$h>" >"$work/one.cpp"
    "$cxx" -std=c++17 $strict $flags $cflags -fsyntax-only "$work/one.cpp" || fail "$h as C++17"
  done
}

# Every function the installed headers declare links.
printf '#include <zarn/Zarn>\n#include <zarn/ZarnC.h>\n#include <zarn/ZarnBus.h>\n' >"$work/all.cpp"
clangxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$clangxx" ] || fail "clang++ is needed to list the declared functions"
count=$(python3 "$source/tests/capi/declared_functions.py" "$clangxx" "$prefix/include" "$work/all.cpp" \
  "$work/declared.cpp") || fail "listing the declared functions"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$work/declared.cpp" -o "$work/declared" $libs 2>"$work/declared.log" || {
  grep 'undefined reference' "$work/declared.log" >&2 || cat "$work/declared.log" >&2
  fail "functions the installed headers declare and the library does not export"
}
"$work/declared" | grep -qx "$count functions" || fail "the declared-functions program"
echo "$count declared functions link"

# The README's C++ synchronous example is this file, and it runs.
awk '/^### C\+\+ synchronous mode/{s=1} s&&/^```cpp/{c=1;next} c&&/^```/{exit} c' "$source/README.md" \
  >"$work/readme_sync.cpp"
diff -u "$consumers/sync_example.cpp" "$work/readme_sync.cpp" || fail "README's synchronous example differs"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $strict $flags $cflags "$consumers/sync_example.cpp" -o "$work/sync_example" $libs ||
  fail "C++ synchronous example"
port=""
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! ss -Huln "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free UDP port"
domain=127.255.255.255:$port
"$work/sync_example" "$domain" >"$work/sync.out" 2>&1 &
sync_pid=$!
pids+=($sync_pid)
"$prefix/bin/zarn" send -b "$domain" --peers 1 --timeout 20 "status hello" >/dev/null || fail "zarn send status hello"
"$prefix/bin/zarn" send -b "$domain" --peers 1 --timeout 20 "status quit" >/dev/null || fail "zarn send status quit"
sync_status=0
timeout 20 tail --pid=$sync_pid -f /dev/null || true
wait "$sync_pid" || sync_status=$?
[ "$sync_status" = 0 ] || { cat "$work/sync.out"; fail "synchronous example ended with $sync_status"; }
[ "$(cat "$work/sync.out")" = "$(printf 'zarn-send: hello\nzarn-send: quit')" ] ||
  { cat "$work/sync.out"; fail "synchronous example's output"; }

# The README's C examples compile as they are.
for section in 'C example' 'Extended C interface'; do
  awk -v h="### $section" '$0==h{s=1} s&&/^```c$/{c=1;next} c&&/^```/{exit} c' "$source/README.md" \
    >"$work/example.c"
  [ -s "$work/example.c" ] || fail "no C block under '### $section' in the README"
  # shellcheck disable=SC2086
  "$cc" -std=c99 $strict $flags $cflags "$work/example.c" -o "$work/example" $libs ||
    fail "the README's '$section' does not build"
done

# The extended C program, built with pkg-config, end to end.
# shellcheck disable=SC2086
"$cc" -std=c11 $strict $flags $cflags "$source/tests/capi/bus_peer.c" -o "$work/bus_peer" $libs ||
  fail "bus_peer with pkg-config"
BUS_PEER=$work/bus_peer "$test_binary" || fail "bus_peer built with pkg-config, end to end"
echo "all consumer builds passed"
