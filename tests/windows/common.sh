# shellcheck shell=bash
# The set-up that every Windows case under Wine shares, sourced by run-e2e.sh,
# run-dialog.sh and run-with-port.sh (and the server's lookup by new-wine-prefix.sh and
# end-wine-prefix.sh). A case has its own COM number N: zanfer-sim serves its
# instrument on a pseudo-terminal in the case's work folder, and a link dosdevices/comN
# in the run's Wine prefix makes that pseudo-terminal the port COMN, so that the cases
# run side by side in one prefix. The sourcing script names zanfer-sim in $simulator;
# wine_case_begin sets port, port_link, work and sim_pid for it.
# shellcheck disable=SC2034,SC2154

# The wineserver that belongs to the Wine program $1.
wineserver_of() {
  local server
  server="$(dirname "$(readlink -f "$(command -v "$1")")")/wineserver"
  [ -x "$server" ] || server="$(command -v wineserver)"
  printf '%s\n' "$server"
}

# wine_case_begin NAME N: the case's port (COMN), its link in the prefix and a work folder
# of its own; everything the case started is ended when the script exits, after the
# case's own wine_case_cleanup when it defines one.
wine_case_begin() {
  : "${WINEPREFIX:?WINEPREFIX names the Wine prefix of this run}"
  port="COM$2"
  port_link="$WINEPREFIX/dosdevices/com$2"
  work="$(mktemp -d "${TMPDIR:-/tmp}/zanfer-$1-XXXXXX")"
  sim_pid=""
  trap wine_case_end EXIT
}

wine_case_end() {
  if declare -F wine_case_cleanup >/dev/null; then
    wine_case_cleanup
  fi
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -f "$port_link"
  rm -rf "$work"
}

# wait_until DESCRIPTION PID COMMAND...: waits, within a bound that only catches a hang,
# until COMMAND holds while PID runs; exits the case with DESCRIPTION when it does not.
wait_until() {
  local what=$1 pid=$2
  shift 2
  local deadline=$((SECONDS + 120))
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAILED: $what"
      return 1
    fi
    sleep 0.1
  done
}

# Starts the simulator with these extra arguments on $work/tty, its record in
# $work/events; exits the case when it does not come up.
start_simulator() {
  "$simulator" --link "$work/tty" --flash "$work/flash.bin" --events "$work/events" "$@" \
    >"$work/sim.out" 2>&1 &
  sim_pid=$!
  if ! wait_until "the simulator did not start" "$sim_pid" \
    grep -q "zanfer-sim: serving" "$work/sim.out"; then
    cat "$work/sim.out"
    exit 1
  fi
}

# map_port [PATH]: makes COMN lead to PATH, by default the simulator's pseudo-terminal.
map_port() {
  ln -sfn "${1:-$(readlink -f "$work/tty")}" "$port_link"
}
