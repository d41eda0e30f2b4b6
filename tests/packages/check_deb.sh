#!/usr/bin/env bash
# The Debian packages as a user gets them, unpacked into a scratch root
# (dpkg-deb -x) and run from there: lumo --sim, hello.c built with
# pkg-config against the -dev files and run against the packaged qorsim, the
# CMake package, the man page, the bash completion; and what dpkg was told
# (Depends from the libraries the binaries need, the library's shlibs).
#   check_deb.sh DEB_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
debs=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3")
rm -rf "$work"
mkdir -p "$work"
fail() { echo "check_deb: $*" >&2; exit 1; }

version=$(sed -n 's/^project(Lumo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
root=$work/root
for package in liblumo1 liblumo-dev lumo-tools; do
  deb=$debs/${package}_$version-1_amd64.deb
  [ -f "$deb" ] || fail "no $deb"
  dpkg-deb -x "$deb" "$root"
done
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$arch

# What the packages tell dpkg.
depends=$(dpkg-deb -f "$debs/liblumo1_$version-1_amd64.deb" Depends)
for need in libc6 libstdc++6; do grep -q "$need (>=" <<<"$depends" || fail "liblumo1 Depends: $depends"; done
grep -q "liblumo1 (>= $version)" <<<"$(dpkg-deb -f "$debs/lumo-tools_$version-1_amd64.deb" Depends)" ||
  fail "lumo-tools does not depend on liblumo1"
dpkg-deb --ctrl-tarfile "$debs/liblumo1_$version-1_amd64.deb" | tar -xO ./shlibs |
  grep -qx "liblumo 1 liblumo1 (>= $version)" || fail "liblumo1 has no shlibs for liblumo.so.1"
soname=$(objdump -p "$libdir/liblumo.so.1" | sed -n 's/^ *SONAME *//p')
[ "$soname" = liblumo.so.1 ] || fail "SONAME is '$soname'"
[ "$(readlink "$libdir/liblumo.so")" = liblumo.so.1 ] || fail "liblumo.so does not point at liblumo.so.1"
grep -q "License: BSL-1.0" "$root/usr/share/doc/liblumo1/copyright" || fail "copyright names no Boost licence"

export LD_LIBRARY_PATH=$libdir
out=$("$root/usr/bin/lumo" --sim cmd 'type 6 * 7') || fail "lumo --sim failed: $out"
[ "$out" = 42 ] || fail "lumo --sim printed '$out'"

# hello.c against the -dev files, through pkg-config with the scratch root
# as the system root, and through find_package(Lumo).
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$work/hello" "$source/examples/hello.c" $(pkg-config --cflags --libs lumo)
program=$source/examples/programs/pick_and_place.pg
# shellcheck disable=SC2016
out=$("$source/scripts/with-qorsim" "$root/usr/bin/qorsim" -- sh -c 'exec "$0" "$LUMO_DESCRIPTOR" "$1"' \
        "$work/hello" "$program") || fail "hello failed: $out"
[ "$(printf '%s' "$out" | tr -d '\r')" = 42 ] || fail "hello printed '$out'"
unset PKG_CONFIG_SYSROOT_DIR
cmake -S "$source/tests/install/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
      -DDEMO_SOURCE="$source/examples/demo.c" >"$work/cmake.log" 2>&1 || fail "find_package: $(cat "$work/cmake.log")"
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || fail "building with find_package: $(cat "$work/cmake.log")"

# The man pages read cleanly.
for name in lumo qorsim; do
  page=$root/usr/share/man/man1/$name.1.gz
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $name.1.gz failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $name.1.gz warns: $warnings"
  MANWIDTH=80 man -l "$page" | grep -q "^NAME" || fail "$name.1.gz has no NAME section"
done

# The completion offers the subcommands (when bash-completion is there to load it).
completion=$root/usr/share/bash-completion/completions/lumo
bash -n "$completion" || fail "the completion script does not parse"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  offered=$(bash -c '. /usr/share/bash-completion/bash_completion; . "$1"
    COMP_WORDS=(lumo sa); COMP_CWORD=1; COMP_LINE="lumo sa"; COMP_POINT=7; _lumo; echo "${COMPREPLY[*]}"' _ "$completion")
  [ "$offered" = save ] || fail "completing 'lumo sa' offers '$offered'"
fi
echo "check_deb: the packages work from $root: lumo --sim, hello.c with pkg-config, find_package, man"
