#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the demo host against
# the installed tree twice: with find_package(Lumo) and with pkg-config. Both
# run against the installed qorsim, and so does the README's hello.c; the
# installed lumo tool runs --sim.
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER
set -euo pipefail
build=$1 source=$2 work=$3 cc=$4
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for f in include/lumo.h lib/liblumo.so lib/cmake/Lumo/LumoConfig.cmake \
         lib/cmake/Lumo/LumoConfigVersion.cmake lib/pkgconfig/lumo.pc bin/lumo bin/qorsim \
         share/doc/Lumo/README.md share/doc/Lumo/docs/c.md share/doc/Lumo/examples/demo.c; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
soname=$(objdump -p "$prefix/lib/liblumo.so" | sed -n 's/^ *SONAME *//p')
[ "$soname" = liblumo.so.1 ] || fail "SONAME is '$soname'"
[ "$(readlink "$prefix/lib/liblumo.so.1")" = liblumo.so.1.0.1.107 ] || fail "liblumo.so.1 link"

# With CMake.
cmake -S "$source/tests/install/consumer" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DDEMO_SOURCE="$source/examples/demo.c" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"

# With pkg-config, from a copy of the tree elsewhere (the .pc file is relative).
cp -a "$prefix" "$work/moved"
export PKG_CONFIG_PATH=$work/moved/lib/pkgconfig
[ "$(pkg-config --modversion lumo)" = 1.0.1.107 ] || fail "pkg-config --modversion lumo"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/demo_pc" "$source/examples/demo.c" \
      $(pkg-config --cflags --libs lumo) -Wl,-rpath,"$work/moved/lib"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/hello" "$source/examples/hello.c" \
      $(pkg-config --cflags --libs lumo) -Wl,-rpath,"$work/moved/lib"

program=$source/examples/programs/pick_and_place.pg
for demo in "$work/cmake/demo" "$work/demo_pc"; do
  rm -f "$work/saved.pg"
  # shellcheck disable=SC2016
  "$source/scripts/with-qorsim" "$prefix/bin/qorsim" -- \
    sh -c 'exec "$0" "$LUMO_DESCRIPTOR" "$1" "$2" "$3"' "$demo" "$program" "$work/saved.pg" \
    "$work/demo.log" >"$work/demo.out" || fail "$demo failed: $(cat "$work/demo.out")"
  grep -q '^Lumo 1.0.1.107$' "$work/demo.out" || fail "$demo: no version line"
  cmp -s "$program" "$work/saved.pg" || fail "$demo: the saved program differs"
done

# shellcheck disable=SC2016
out=$("$source/scripts/with-qorsim" "$prefix/bin/qorsim" -- sh -c 'exec "$0" "$LUMO_DESCRIPTOR" "$1"' \
        "$work/hello" "$program") || fail "hello failed: $out"
[ "$(printf '%s' "$out" | tr -d '\r')" = 42 ] || fail "hello printed '$out'"

out=$("$prefix/bin/lumo" --sim cmd type 6 '*' 7) || fail "installed lumo --sim failed"
[ "$out" = 42 ] || fail "installed lumo printed '$out'"
echo "check_install: installed tree works with find_package(Lumo), pkg-config and lumo --sim"
