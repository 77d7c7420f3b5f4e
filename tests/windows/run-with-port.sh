#!/usr/bin/env bash
# Runs a Windows test program under Wine with a live COM port: the Linux simulator serves
# its instrument on the port COMN that the set-up shared by the Windows cases (common.sh)
# maps to it. The program finds the port's name in ZANFER_TEST_PORT and the hold-port
# helper in ZANFER_HOLD_PORT.
# Usage: run-with-port.sh N PROGRAM HOLD_PORT_EXE ZANFER_SIM WINE [ARGUMENTS...]
# (WINEPREFIX names the prefix). The exit status is the program's.
set -uo pipefail

number=$1
program=$2
holder=$3
simulator=$4
wine=$5
shift 5

# shellcheck source=tests/windows/common.sh
source "$(dirname "$0")/common.sh"
wine_case_begin port "$number"
start_simulator
map_port

# Wine's drive Z: is the Linux file system's root.
ZANFER_TEST_PORT="$port" ZANFER_HOLD_PORT="Z:$holder" "$wine" "$program" "$@"
