#!/usr/bin/env bash
# Installs the build into a scratch prefix as make install does (stripped)
# and builds the demo host against the installed tree twice: with
# find_package(Lumo) and with pkg-config. Both run against the installed
# qorsim, and so does the README's hello.c; the installed lumo tool runs
# --sim; the installed man pages read with man -l.
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER
set -euo pipefail
build=$1 source=$2 work=$3 cc=$4
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail() { echo "check_install: $*" >&2; exit 1; }

# Through a path with "." and ".." in it, which the .pc file must not repeat.
mkdir -p "$work/unused"
cmake --install "$build" --prefix "$work/./unused/../prefix/" --strip >"$work/install.log"

for f in include/lumo.h lib/liblumo.so lib/cmake/Lumo/LumoConfig.cmake \
         lib/cmake/Lumo/LumoConfigVersion.cmake lib/pkgconfig/lumo.pc bin/lumo bin/qorsim \
         share/doc/Lumo/README.md share/doc/Lumo/docs/c.md share/doc/Lumo/examples/demo.c \
         share/man/man1/lumo.1 share/man/man1/qorsim.1; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for f in bin/lumo bin/qorsim lib/liblumo.so.1.0.1.107; do
  if readelf -S "$prefix/$f" | grep -q '\.symtab'; then fail "$f is not stripped"; fi
done
soname=$(objdump -p "$prefix/lib/liblumo.so" | sed -n 's/^ *SONAME *//p')
[ "$soname" = liblumo.so.1 ] || fail "SONAME is '$soname'"
[ "$(readlink "$prefix/lib/liblumo.so.1")" = liblumo.so.1.0.1.107 ] || fail "liblumo.so.1 link"

# With CMake.
cmake -S "$source/tests/install/consumer" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DDEMO_SOURCE="$source/examples/demo.c" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"

# With pkg-config: plain paths of the prefix, and the run-time path the
# README gives for a prefix the loader does not search.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion lumo)" = 1.0.1.107 ] || fail "pkg-config --modversion lumo"
cflags=$(pkg-config --cflags lumo | xargs) libs=$(pkg-config --libs lumo | xargs)
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags lumo gives '$cflags'"
[ "$libs" = "-L$prefix/lib -llumo" ] || fail "pkg-config --libs lumo gives '$libs'"
libdir=$(pkg-config --variable=libdir lumo)
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/demo_pc" "$source/examples/demo.c" \
      $(pkg-config --cflags --libs lumo) -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/hello" "$source/examples/hello.c" \
      $(pkg-config --cflags --libs lumo) -Wl,-rpath,"$libdir"
ldd "$work/hello" | grep -q "liblumo.so.1 => $prefix/lib/liblumo.so.1" ||
  fail "hello does not find the installed liblumo.so.1: $(ldd "$work/hello" | grep lumo)"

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
# A load that fails is a failure of hello too, for the script that runs it.
# shellcheck disable=SC2016
if "$source/scripts/with-qorsim" "$prefix/bin/qorsim" -- sh -c 'exec "$0" "$LUMO_DESCRIPTOR" "$1"' \
    "$work/hello" "$work/no-such.pg" >/dev/null 2>&1; then
  fail "hello exits 0 after a failed load"
fi

out=$("$prefix/bin/lumo" --sim cmd type 6 '*' 7) || fail "installed lumo --sim failed"
[ "$out" = 42 ] || fail "installed lumo printed '$out'"
# The man pages read cleanly and carry the programs' own options; the tool's
# also its exit statuses, files and environment.
for page in lumo:--descriptor lumo:--connect-timeout "lumo:^EXIT STATUS" lumo:^FILES \
            lumo:^ENVIRONMENT lumo:lumo_history qorsim:--serial; do
  name=${page%%:*} option=${page#*:}
  file=$prefix/share/man/man1/$name.1
  warnings=$(man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $name.1 failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $name.1 warns: $warnings"
  text=$(MANWIDTH=80 man -l "$file")
  grep -q "^NAME" <<<"$text" || fail "$name.1 has no NAME section"
  grep -q -- "$option" <<<"$text" || fail "$name.1 does not list $option"
done
echo "check_install: installed tree works with find_package(Lumo), pkg-config, lumo --sim and man"
