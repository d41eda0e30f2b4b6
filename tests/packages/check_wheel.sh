#!/usr/bin/env bash
# The wheel as a user installs it: built from this build's library, installed
# with pip offline into a fresh venv outside the checkout, then
# examples/python/hello.py run from there against qorsim, with nothing in
# the environment that points at a library.
#   check_wheel.sh BUILD_DIR SOURCE_DIR WORK_DIR PYTHON
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3") python=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "check_wheel: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
wheel=$("$source/scripts/make-wheel" "$build" "$work/dist")
[ "$(basename "$wheel")" = "lumo-$version-py3-none-linux_x86_64.whl" ] || fail "wheel is named $wheel"

"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --disable-pip-version-check -q "$wheel" \
  >"$work/pip.log" 2>&1 || fail "pip install: $(cat "$work/pip.log")"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
[ -f "$site/lumo/liblumo.so.1" ] || fail "the wheel put no liblumo.so.1 into $site/lumo"
[ -f "$site/lumo-$version.dist-info/licenses/NOTICES.txt" ] || fail "no licence notices installed"
soname=$(objdump -p "$site/lumo/liblumo.so.1" | sed -n 's/^ *SONAME *//p')
[ "$soname" = liblumo.so.1 ] || fail "the carried library's SONAME is '$soname'"

# No variable of ours, no library path, run from a folder outside the checkout.
clean_env=(env -u LUMO_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH -u PYTHONHOME)
cp "$source/examples/python/hello.py" "$source/examples/programs/pick_and_place.pg" "$work/"
cd "$work"
probe=$("${clean_env[@]}" venv/bin/python -c 'import lumo; print(lumo.library_path()); print(lumo.__version__)')
[ "$probe" = "$(printf '%s\n%s' "$site/lumo/liblumo.so.1" "$version")" ] ||
  fail "the installed package loads '$probe'"

# shellcheck disable=SC2016
"${clean_env[@]}" "$source/scripts/with-qorsim" "$build/qorsim" -- \
  sh -c 'exec venv/bin/python hello.py "$LUMO_DESCRIPTOR" pick_and_place.pg saved.pg' >hello.out 2>&1 ||
  fail "hello.py failed: $(cat hello.out)"
tr -d '\r' <hello.out >hello.txt
grep -qx "Lumo $version" hello.txt || fail "hello.py: no version line: $(cat hello.out)"
grep -qx 42 hello.txt || fail "hello.py: no 42: $(cat hello.out)"
grep -qx "controller's error: Unknown command" hello.txt || fail "hello.py did not finish: $(cat hello.out)"
cmp -s pick_and_place.pg saved.pg || fail "the saved program differs from the loaded one"
echo "check_wheel: $(basename "$wheel") installs offline into a venv and runs hello.py"
