#!/usr/bin/env bash
# One end-to-end case of the Win32 dialog, ZanferUpdate.exe, under Wine against the Linux
# simulator: dialog-driver.exe starts the program and works its dialog as a user would,
# while zanfer-sim serves the instrument on the port COMN that the set-up shared by the
# Windows cases (common.sh) maps to it.
# Wine draws the windows on the X server that DISPLAY names (scripts/test windows runs
# the tests on a virtual one).
# Usage: run-dialog.sh CASE N ZANFERUPDATE_EXE DIALOG_DRIVER_EXE ZANFER_SIM WINE
# (WINEPREFIX names the prefix). Exit status 0 when every check of the case holds.
set -uo pipefail

case_name=$1
number=$2
program=$3
driver=$4
simulator=$5
wine=$6
: "${DISPLAY:?DISPLAY names the X server Wine draws on (scripts/test windows starts Xvfb)}"

# shellcheck source=tests/windows/common.sh
source "$(dirname "$0")/common.sh"
wine_case_begin "dialog-$case_name" "$number"
# A port mapped by hand is listed when named here (and present).
export ZANFER_UPDATE_PORTS="$port"
driver_pid=""
failures=0

wine_case_cleanup() {
  if [ -n "$driver_pid" ]; then
    kill "$driver_pid" 2>/dev/null
    wait "$driver_pid" 2>/dev/null
  fi
}

fail() {
  echo "FAILED ($case_name): $1"
  failures=$((failures + 1))
}

# The driver's output goes to the log as it comes; its status is the case's verdict.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

run_driver() {  # run_driver [switches]
  "$wine" "$driver" "$case_name" "$port" "$(windows_path "$program")" "$@" \
    >"$work/driver.out" 2>"$work/driver.err" &
  driver_pid=$!
}

# run_driver_in FOLDER: as run_driver, with the Windows environment's TEMP and TMP set to
# FOLDER for the driver and the program it starts. Wine takes neither from the Linux
# environment, so cmd sets them.
run_driver_in() {
  "$wine" cmd /c "set TEMP=$1&set TMP=$1&$(windows_path "$driver") $case_name $port $(windows_path "$program")" \
    >"$work/driver.out" 2>"$work/driver.err" &
  driver_pid=$!
}

finish_driver() {
  wait "$driver_pid"
  local status=$?
  driver_pid=""
  sed 's/\r$//' "$work/driver.out"
  if [ "$status" -ne 0 ]; then
    fail "the driver's checks (status $status)"
    sed 's/\r$//' "$work/driver.err"
  fi
}

events_have() {
  grep -qF -- "$1" "$work/events" || fail "the unit's record lacks $1"
}

events_lack() {
  if grep -qF -- "$1" "$work/events"; then
    fail "the unit's record has $1"
  fi
}

# Whether the history in the prefix's LOCALAPPDATA holds this case's port programmed
# (other cases record into it beside this one, each on a port of its own).
history_has_port_programmed() {
  "$wine" cmd /c echo %LOCALAPPDATA% >"$work/local-app-data" 2>/dev/null
  "$wine" winepath -u "$(tr -d '\r\n' <"$work/local-app-data")\\ZanferUpdate\\history.jsonl" \
    >"$work/history-path" 2>/dev/null
  local history
  history="$(tr -d '\r\n' <"$work/history-path")"
  grep -F "\"port\":\"$port\"" "$history" 2>/dev/null | grep -qF '"result":"programmed"' ||
    fail "the history ($history) has no record of $port programmed"
}

case "$case_name" in
  idle | hidden-about)
    start_simulator
    map_port
    switches=()
    [ "$case_name" = hidden-about ] && switches=(/f)
    run_driver "${switches[@]}"
    finish_driver
    ;;
  old-unit-updated | auto)
    start_simulator
    map_port
    run_driver
    finish_driver
    events_have '"type":"erased"'
    events_have '"type":"go"'
    history_has_port_programmed
    ;;
  unicode-temp)
    # A user's temporary folder named outside any one ANSI code page.
    export LC_ALL=C.UTF-8
    temp_folder="$WINEPREFIX/drive_c/users/Łukasz Jürgen 日本語/Temp"
    mkdir -p "$temp_folder"
    start_simulator
    map_port
    run_driver_in 'C:\users\Łukasz Jürgen 日本語\Temp'
    finish_driver
    events_have '"type":"erased"'
    [ -z "$(ls -A "$temp_folder")" ] || fail "the image was left in the temporary folder"
    ;;
  boot-loader-waiting)
    start_simulator --blank
    map_port
    run_driver
    finish_driver
    events_have '"type":"go"'
    ;;
  refused-model | other-family)
    start_simulator --fault "${case_name/refused-model/other-model}"
    map_port
    # /b: straight to the instrument, as the command line's refusal case does.
    run_driver /b
    finish_driver
    events_lack "FLASHSTARTUPDATE"
    ;;
  resident-restart)
    # The instrument's resident boot loader answers first; its watchdog restarts the
    # unit after the download. /b: straight to the instrument.
    start_simulator --resident-boot-loader
    map_port
    run_driver /b
    finish_driver
    events_have '"text":"G 10356"'
    ;;
  power-cycle-advice)
    # A bad echo of an early data line fails the programming with the unit in its boot
    # loader, which answers no new session. /b: each run goes straight to the
    # instrument, where the second finds nothing.
    start_simulator --corrupt-echo 5
    map_port
    run_driver /b
    finish_driver
    events_have '"fault":"corrupt-echo"'
    ;;
  cancel | close-during-run | session-end-during-run)
    # A line paced at the unit's rate, so that the programming lasts long enough to be
    # cancelled in the middle.
    start_simulator --baud 38400
    map_port
    run_driver /b
    finish_driver
    # The unit was handed back to its code with the Go.
    events_have '"type":"go"'
    ;;
  device-change)
    start_simulator
    run_driver
    # The driver says when the dialog is up without the port; if it ends first, its
    # status tells why.
    wait_until "no 'map $port now' from the driver" "$driver_pid" \
      grep -q "map $port now" "$work/driver.out" || true
    map_port
    finish_driver
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

exit $((failures > 0))
