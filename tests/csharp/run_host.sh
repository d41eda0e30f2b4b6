#!/usr/bin/env bash
# Runs the C# host under Mono against liblumo.so and the qorsim that
# scripts/with-qorsim started (LUMO_DESCRIPTOR).
#   run_host.sh MONO HOST_EXE LIBRARY_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
mono=$1 host=$2 libdir=$3 source=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
program=$source/examples/programs/pick_and_place.pg
LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "$mono" "$host" "$LUMO_DESCRIPTOR" "$program" "$work/saved.pg" "$work/host.log"
