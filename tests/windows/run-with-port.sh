#!/usr/bin/env bash
# Runs a Windows test program under Wine with a live COM port: the Linux simulator serves
# its instrument on a pseudo-terminal, and a link dosdevices/comN in the run's Wine
# prefix makes that the port COMN. The program finds the port's name in
# ZANFER_TEST_PORT and the hold-port helper in ZANFER_HOLD_PORT.
# Usage: run-with-port.sh N PROGRAM HOLD_PORT_EXE ZANFER_SIM WINE [ARGUMENTS...]
# (WINEPREFIX names the prefix). The exit status is the program's.
set -uo pipefail

number=$1
program=$2
holder=$3
simulator=$4
wine=$5
shift 5
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix of this run}"

port_link="$WINEPREFIX/dosdevices/com$number"
work="$(mktemp -d "${TMPDIR:-/tmp}/zanfer-port-XXXXXX")"
sim_pid=""

cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -f "$port_link"
  rm -rf "$work"
}
trap cleanup EXIT

"$simulator" --link "$work/tty" --flash "$work/flash.bin" >"$work/sim.out" 2>&1 &
sim_pid=$!
deadline=$((SECONDS + 30))
until grep -q "zanfer-sim: serving" "$work/sim.out"; do
  if ! kill -0 "$sim_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
    echo "the simulator did not start:"
    cat "$work/sim.out"
    exit 1
  fi
  sleep 0.1
done
ln -sfn "$(readlink -f "$work/tty")" "$port_link"

# Wine's drive Z: is the Linux file system's root.
ZANFER_TEST_PORT="COM$number" ZANFER_HOLD_PORT="Z:$holder" "$wine" "$program" "$@"
