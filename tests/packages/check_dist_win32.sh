#!/usr/bin/env bash
# The Windows release archive as a user meets it: unpacked into a fresh
# folder, its checksums verified; a C host built against the archive's
# header and MinGW import library alone, run in a fresh Wine prefix against
# the archive's qorsim.exe; the MSVC import library read back with
# llvm-readobj (the twelve imports, each symbol and the export it binds to)
# and linked by an MSVC-style linker into a program whose import table names
# the twelve exports.
#   check_dist_win32.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3")
rm -rf "$work"
mkdir -p "$work"
fail() { echo "check_dist_win32: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
"$source/scripts/make-dist-win32" "$build" "$work/dist" >/dev/null
name=lumo-$version-win32
(cd "$work" && unzip -q "dist/$name.zip" && unzip -q "dist/$name-debug.zip")
dist=$work/$name
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
for f in bin/Lumo.dll bin/qorsim.exe include/lumo.h lib/libLumo.dll.a lib/Lumo.lib \
         examples/csharp/Lumo.cs docs/windows.md README.txt NOTICES.txt; do
  [ -f "$dist/$f" ] || fail "$f is not in the archive"
done
[ -f "$work/$name-debug/Lumo.dll.debug" ] || fail "Lumo.dll.debug is not in the debug archive"
i686-w64-mingw32-objdump -h "$dist/bin/Lumo.dll" | grep -q '\.debug_info' && fail "Lumo.dll is not stripped"
i686-w64-mingw32-objdump -h "$dist/bin/Lumo.dll" | grep -q '\.gnu_debuglink' ||
  fail "Lumo.dll has no debug link"
cmake -DDLL="$dist/bin/Lumo.dll" -DOBJDUMP=i686-w64-mingw32-objdump \
      -P "$source/cmake/check_lumo_dll.cmake" >/dev/null || fail "the archive's Lumo.dll"

# Lumo.lib: each import member's symbol and the name it binds to in
# Lumo.dll (an "undecorate" import drops the leading _ and the @N).
expected="_LumoCommand@20 LumoCommand
_LumoCommandWithCallback@16 LumoCommandWithCallback
_LumoConnect@8 LumoConnect
_LumoDisconnect@4 LumoDisconnect
_LumoGetLastError@12 LumoGetLastError
_LumoLoad@24 LumoLoad
_LumoSave@28 LumoSave
_LumoStartLog@8 LumoStartLog
_LumoStopLog@4 LumoStopLog
_LumoVersion@8 LumoVersion
?LumoDisconnectAll@@YGHXZ ?LumoDisconnectAll@@YGHXZ
?LumoGetQorError@@YGHPAXPADKH@Z ?LumoGetQorError@@YGHPAXPADKH@Z"
imports=$(llvm-readobj-14 "$dist/lib/Lumo.lib" | awk '
  /^Format: COFF-import-file/ { member = 1; type = ""; next }
  /^File:/ { member = 0 }
  member && /^Name type:/ { type = $3 }
  member && /^Symbol: / && $2 !~ /^__imp_/ {
    bound = $2
    if (type == "undecorate") { sub(/^[_@?]/, "", bound); sub(/@[0-9]+$/, "", bound) }
    else if (type == "noprefix") { sub(/^[_@?]/, "", bound) }
    print $2, bound }' | LC_ALL=C sort)
[ "$imports" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "Lumo.lib imports:
$imports"

# An MSVC program: its __stdcall calls refer to _LumoConnect@8 ... and the
# two aliases; linked with lld-link against Lumo.lib alone.
cat >"$work/msvc_host.c" <<'C'
#include "lumo.h"
int mainCRTStartup(void) {
    void* handle = 0;
    char text[64];
    return LumoConnect("TCP 127.0.0.1", &handle) + LumoDisconnect(handle) + LumoDisconnectAll() +
           LumoCommand(handle, "", text, 64, 0) + LumoCommandWithCallback(handle, "", 0, 0) +
           LumoLoad(handle, "", "", 0, 0, 0) + LumoSave(handle, "", "", "", 0, 0, 0) +
           LumoStartLog(handle, "") + LumoStopLog(handle) + LumoGetLastError(handle, text, 64) +
           LumoGetQorError(handle, text, 64, 0) + LumoVersion(text, 64);
}
C
clang-14 --target=i686-pc-windows-msvc -ffreestanding -O1 -I "$dist/include" -c \
  "$work/msvc_host.c" -o "$work/msvc_host.obj"
lld-link-14 -nodefaultlib -entry:mainCRTStartup -subsystem:console -out:"$work/msvc_host.exe" \
  "$work/msvc_host.obj" "$dist/lib/Lumo.lib" >"$work/lld-link.log" 2>&1 ||
  fail "lld-link against Lumo.lib: $(cat "$work/lld-link.log")"
bound=$(llvm-readobj-14 --coff-imports "$work/msvc_host.exe" | sed -n 's/^ *Symbol: \([^ ]*\) .*/\1/p' |
        LC_ALL=C sort | xargs)
want=$(cut -d' ' -f2 <<<"$expected" | LC_ALL=C sort | xargs)
[ "$bound" = "$want" ] || fail "the MSVC program imports [$bound]"

# A MinGW host from the archive's header and import library, in a fresh
# Wine prefix, against the archive's qorsim.exe.
mkdir "$work/host"
i686-w64-mingw32-gcc-posix -Wall -Wextra -Werror -I "$dist/include" -o "$work/host/hello.exe" \
  "$dist/examples/hello.c" -L "$dist/lib" -lLumo
cp "$dist/bin/Lumo.dll" "$dist/examples/programs/pick_and_place.pg" "$work/host/"
prefix=$work/wineprefix
export WINEPREFIX=$prefix
. "$source/scripts/qorsim.sh"
trap 'qorsim_stop; wineserver -k 2>/dev/null || true' EXIT
"$source/scripts/wine-run" "$prefix"
qorsim_start "$work/qorsim.out" "$source/scripts/wine-run" "$prefix" "$dist/bin/qorsim.exe"
out=$(cd "$work/host" && "$source/scripts/wine-run" "$prefix" hello.exe \
        "TCP 127.0.0.1 $qorsim_port 5000 1" pick_and_place.pg 2>&1) || fail "hello.exe failed: $out"
[ "$(printf '%s' "$out" | tr -d '\r')" = 42 ] || fail "hello.exe printed '$out'"
echo "check_dist_win32: $name.zip: checksums, Lumo.lib's twelve imports, an MSVC link, hello.exe under Wine"
