#!/usr/bin/env bash
# lumo.exe under Wine, against qorsim.exe on loopback (and one of its own,
# through --sim): what a console cannot be driven for under Wine is left to
# the tool's tests on Linux. Windows writes its text with CR LF; the line
# ends are taken off before comparing.
#   lumo_exe_win32.sh WINE_RUN PREFIX LUMO_EXE QORSIM_EXE SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
wine_run=$1 prefix=$2 lumo=$3 qorsim=$4 source=$5 work=$6 version=$7
rm -rf "$work"
mkdir -p "$work"
cd "$work"
. "$source/scripts/qorsim.sh"
trap qorsim_stop EXIT
qorsim_start "$work/qorsim.out" "$wine_run" "$prefix" "$qorsim"
descriptor="TCP 127.0.0.1 $qorsim_port 5000 1"
failures=0

lumo() { "$wine_run" "$prefix" "$lumo" "$@"; }
# expect NAME STATUS STDOUT STDERR -- ARGS...: the exit status and both
# outputs, exactly, of lumo.exe ARGS (standard input from $input).
input=/dev/null
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local got=0
  lumo "$@" <"$input" >stdout.txt 2>stderr.txt || got=$?
  local got_out got_err
  got_out=$(tr -d '\r' <stdout.txt)
  got_err=$(tr -d '\r' <stderr.txt)
  if [ "$got" != "$status" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
    echo "FAIL  $name: status $got, stdout \"$got_out\", stderr \"$got_err\"" \
      "(expected $status, \"$out\", \"$err\")"
    failures=$((failures + 1))
  else
    echo "ok    $name"
  fi
}

expect "version" 0 "$version" "" -- version
expect "a command" 0 "42" "" -- -d "$descriptor" cmd 'type 6*7'
expect "a command on a simulator of its own (--sim)" 0 "42" "" -- --sim cmd 'type 6 * 7'
expect "a refused connection" 3 "" \
  "lumo: cannot connect to \"TCP 127.0.0.1 1 3000\": 127.0.0.1:1: Connection refused" \
  -- -d "TCP 127.0.0.1 1 3000" cmd 'type 1'
expect "a COM port that is not there" 3 "" \
  "lumo: cannot connect to \"COM9\": serial port COM9: No such file or directory" \
  -- -d COM9 cmd 'type 1'
expect "backup is not in the Windows build" 2 "" \
  "lumo: backup: not available in this build of lumo (it has no libgit2 and toml++)" \
  -- backup inventory.toml -o archive

# A load and a save give back the same bytes.
cp "$source/examples/programs/pick_and_place.pg" program.pg
expect "load" 0 "$(printf 'LOAD using.rcc\nLoading...(program.pg)\nLoad completed: 2 loaded, 0 skipped')" \
  "" -- -q -d "$descriptor" load program.pg
expect "save" 0 "$(printf 'SAVE using.rcc\nSaving...(saved.pg)\nSave completed: 2 programs')" "" \
  -- -q -d "$descriptor" save saved.pg
if ! cmp -s program.pg saved.pg; then
  echo "FAIL  the saved program differs from the loaded one"
  failures=$((failures + 1))
fi

# The shell reads lines from a pipe without a prompt and passes their bytes
# through unchanged: CP1252's e acute, CP932's hiragana a.
printf 'type "a\xe9\x82\xa0b"\n' >typed.txt
input=typed.txt
expect "the shell passes the bytes through" 0 \
  "$(printf 'Connected. :help for help, Ctrl-Z and Enter to quit.\na\xe9\x82\xa0b\n')" "" \
  -- -d "$descriptor" shell

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
