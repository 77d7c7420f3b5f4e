#!/usr/bin/env bash
# One end-to-end case of zanfer-update.exe under Wine against the Linux simulator, on
# the port COMN that the set-up shared by the Windows cases (common.sh) maps to it.
# Usage: run-e2e.sh CASE N ZANFER_UPDATE_EXE HOLD_PORT_EXE ZANFER_SIM WINE
# (WINEPREFIX names the prefix). Exit status 0 when every check of the case holds.
set -uo pipefail

case_name=$1
number=$2
updater=$3
holder=$4
simulator=$5
wine=$6

# shellcheck source=tests/windows/common.sh
source "$(dirname "$0")/common.sh"
wine_case_begin "e2e-$case_name" "$number"
# Wine's device map knows only the ports that Wine made; one mapped by hand is listed
# when named here, as a simulator's port is on Linux.
export ZANFER_UPDATE_PORTS="$port"
server_pid=""
holder_pid=""
failures=0

wine_case_cleanup() {
  if [ -n "$holder_pid" ]; then
    exec 9>&-
    wait "$holder_pid" 2>/dev/null
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
}

check() {  # check DESCRIPTION COMMAND...: records a failure, shows the run's output
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED ($case_name): $what"
    echo "--- exit status: $status"
    echo "--- stdout:"
    cat "$work/out"
    echo "--- stderr:"
    cat "$work/err"
    failures=$((failures + 1))
  fi
}

has() {  # has FILE TEXT
  grep -qF -- "$2" "$1"
}

lacks() {
  ! grep -qF -- "$2" "$1"
}

status_is() {
  [ "$status" -eq "$1" ]
}

# The case's unit, with these extra arguments to the simulator, on COMN from the start.
start_unit() {
  start_simulator "$@"
  map_port
}

# Has hold-port.exe open COMN and keep it until the case ends.
hold_port() {
  mkfifo "$work/hold"
  "$wine" "$holder" "$port" <"$work/hold" >"$work/holder.out" 2>&1 &
  holder_pid=$!
  exec 9>"$work/hold"
  if ! wait_until "the port holder did not start" "$holder_pid" \
    grep -q "holding" "$work/holder.out"; then
    cat "$work/holder.out"
    exit 1
  fi
}

# Waits until FILE holds TEXT while PID runs; the case fails when it does not.
wait_for_text() {
  if ! wait_until "($case_name): no '$2' in $1" "$3" grep -qF -- "$2" "$1"; then
    cat "$work/out" "$work/err"
    exit 1
  fi
}

run_updater() {
  "$wine" "$updater" "$@" >"$work/out" 2>"$work/err"
  status=$?
  # Windows programs end their lines with CR LF; the checks look at the text.
  sed -i 's/\r$//' "$work/out" "$work/err"
}

# run_updater_in FOLDER ARGUMENTS...: with the Windows environment's TEMP and TMP set to
# FOLDER. Wine takes neither from the Linux environment, so cmd sets them for the run.
run_updater_in() {
  local folder=$1
  shift
  local program="Z:${updater//\//\\}"
  "$wine" cmd /c "set TEMP=$folder&set TMP=$folder&$program $*" >"$work/out" 2>"$work/err"
  status=$?
  sed -i 's/\r$//' "$work/out" "$work/err"
}

events_have() {
  grep -qF -- "$1" "$work/events"
}

events_lack() {
  ! grep -qF -- "$1" "$work/events"
}

# A TCP port on 127.0.0.1 that nothing listens on now, by the kernel's table.
free_tcp_port() {
  local port
  while :; do
    port=$((40000 + RANDOM % 20000))
    if ! grep -qi "0100007F:$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp; then
      echo "$port"
      return
    fi
  done
}

# Debian's ser2net in front of the simulator's pseudo-terminal: a telnet(rfc2217)
# accepter whose device is set up at 9600 baud (only the updater's own setting of 38400
# makes the unit understood) and a plain tcp one set up at 38400. Sets rfc2217_port,
# socket_port and server_pid.
start_server() {
  local device
  device="$(readlink -f "$work/tty")"
  rfc2217_port=$(free_tcp_port)
  socket_port=$(free_tcp_port)
  cat >"$work/ser2net.yaml" <<CONFIG
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port
  connector: serialdev,$device,9600n81,local
  options:
    chardelay: false
connection: &socket
  accepter: tcp,127.0.0.1,$socket_port
  connector: serialdev,$device,38400n81,local
  options:
    chardelay: false
CONFIG
  ser2net -n -d -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
  server_pid=$!
  local tcp
  for tcp in "$rfc2217_port" "$socket_port"; do
    if ! wait_until "ser2net did not start" "$server_pid" \
      grep -qi "0100007F:$(printf '%04X' "$tcp") 00000000:0000 0A" /proc/net/tcp; then
      cat "$work/ser2net.out"
      exit 1
    fi
  done
}

PORT_IN_USE="Unable to open the COM port for communications. This can be caused by another application using the COM port."

case "$case_name" in
  old-unit-updated)
    start_unit
    run_updater --port "$port"
    check "status 0" status_is 0
    check "upgrade message" has "$work/out" \
      "SN68001234 on $port successfully upgraded from 3.16.2 to current version."
    check "the unit was erased and started" events_have '"type":"erased"'
    run_updater --port "$port" --info
    check "info status 0" status_is 0
    check "the unit reports the new version" has "$work/out" "version           3.17.17"
    check "the unit reports the new build" has "$work/out" "build             B614"
    ;;
  boot-loader-waiting)
    start_unit --blank
    run_updater --port "$port"
    check "status 0" status_is 0
    check "boot-loader message" has "$work/out" \
      "Instrument on $port successfully loaded current version through bootloader."
    ;;
  refused-model)
    start_unit --fault other-model
    run_updater --port "$port" --bypass-bootloader-check
    check "status 1" status_is 1
    check "refusal message" has "$work/out" "A 6800 was not detected."
    check "result word" has "$work/err" "$port: refused"
    check "no code for a refusal" lacks "$work/err" "EC "
    check "never switched to its boot loader" events_lack "FLASHSTARTUPDATE"
    ;;
  silent-port)
    start_unit --fault silent
    run_updater --port "$port" --bypass-bootloader-check
    check "status 1" status_is 1
    check "no instrument" has "$work/out" "No instrument found on $port."
    check "advice" has "$work/out" "Unable to communicate with the instrument."
    ;;
  port-held)
    start_unit
    hold_port
    run_updater --port "$port" --bypass-bootloader-check --json
    check "status 1" status_is 1
    check "cannot open" has "$work/out" "Unable to open $port."
    check "port-in-use message" has "$work/out" "$PORT_IN_USE"
    check "nothing reached the unit" events_lack '"type":"command"'
    ;;
  unlisted-port)
    # Not named in ZANFER_UPDATE_PORTS, so Wine's device map does not know it: the port
    # is found by opening it, and also when another program holds it. A name that leads
    # nowhere, or to a device that is no serial port, is a mistake in the command.
    unset ZANFER_UPDATE_PORTS
    start_unit
    run_updater --port "$port" --info
    check "info status 0" status_is 0
    check "the unit is identified" has "$work/out" "version           3.16.2"
    run_updater --port "COM$((number + 100))"
    check "absent: usage status 2" status_is 2
    check "absent: refused" has "$work/err" \
      "no port 'COM$((number + 100))': no such port or device exists"
    run_updater --port NUL
    check "NUL: usage status 2" status_is 2
    check "NUL: refused" has "$work/err" "no port 'NUL': not listed and not a serial device"
    hold_port
    run_updater --port "$port" --bypass-bootloader-check
    check "held: status 1" status_is 1
    check "held: cannot open" has "$work/out" "Unable to open $port."
    check "held: port-in-use message" has "$work/out" "$PORT_IN_USE"
    ;;
  port-settings-kept)
    # A rate the updater never uses, set on the pseudo-terminal behind the port: the
    # serial device puts back the DCB (and the time-outs) it found when it closes.
    start_unit --fault silent
    device="$(readlink -f "$work/tty")"
    stty -F "$device" 9600
    run_updater --port "$port" --bypass-bootloader-check
    check "status 1" status_is 1
    check "the port was used" has "$work/out" "No instrument found on $port."
    check "the rate it had is back" test "$(stty -F "$device" speed)" = 9600
    ;;
  list)
    start_unit
    run_updater --list
    check "status 0" status_is 0
    check "the mapped port is listed" has "$work/out" "$number  $port  \\\\.\\$port"
    # And no other: the prefix maps none of the machine's serial ports (new-wine-prefix.sh).
    check "only the mapped port is listed" [ "$(wc -l <"$work/out")" -eq 1 ]
    run_updater --list --json
    check "json list" has "$work/out" "{\"ports\":[{\"number\":$number,\"name\":\"$port\""
    check "json list of one port" lacks "$work/out" "},{"
    # A named port that is not there is said to be absent, not offered.
    absent="COM$((number + 100))"
    export ZANFER_UPDATE_PORTS="$port;$absent"
    run_updater --list
    check "the absent port is not listed" lacks "$work/out" "  $absent  "
    check "the absent port is told" has "$work/out" "Not present: $absent (named in ZANFER_UPDATE_PORTS"
    run_updater --port "$absent"
    check "absent: usage status 2" status_is 2
    check "absent: does not exist" has "$work/err" \
      "no port '$absent': $absent is named in ZANFER_UPDATE_PORTS but does not exist"
    ;;
  json)
    start_unit
    run_updater --port "$port" --json
    check "status 0" status_is 0
    for piece in '"serial_number":"SN68001234"' '"model":"6800"' '"version_before":"3.16.2"' \
      '"version_after":"3.17.17"' '"result":"programmed"' '"exit_status":0' \
      "\"messages\":[\"SN68001234 on $port successfully upgraded from 3.16.2 to current version.\"]"; do
      check "json has $piece" has "$work/out" "$piece"
    done
    check "people's text on stderr" has "$work/err" "successfully upgraded"
    ;;
  history-in-local-app-data)
    # Other cases record into the same history beside this one: this unit has a serial
    # number of its own, and its record names this case's port.
    start_unit --serial SNWINE42
    run_updater --port "$port" --bypass-bootloader-check
    check "status 0" status_is 0
    "$wine" cmd /c echo %LOCALAPPDATA% >"$work/local-app-data" 2>/dev/null
    local_app_data="$(tr -d '\r\n' <"$work/local-app-data")"
    "$wine" winepath -u "$local_app_data\\ZanferUpdate\\history.jsonl" \
      >"$work/history-path" 2>/dev/null
    history="$(tr -d '\r\n' <"$work/history-path")"
    check "the record is in the prefix's LOCALAPPDATA ($history)" \
      has "$history" '"serial_number":"SNWINE42"'
    check "the record names the port" has "$history" "\"port\":\"$port\""
    run_updater --history --serial SNWINE42
    check "history status 0" status_is 0
    check "one line, before and after" has "$work/out" \
      "  SNWINE42  3.16.2 (B600) -> 3.17.17 (B614)  programmed"
    check "only that unit's line" [ "$(wc -l <"$work/out")" -eq 1 ]
    ;;
  signed-image)
    # ZANFER_MINISIGN and ZANFER_TEST_KEY: the signing tool and the key the updater
    # trusts. A small image (eight ARM vectors "b ."), signed in both forms.
    start_unit
    image="$work/signed.hex"
    printf ':020000040000FA\r\n:10000000FEFFFFEAFEFFFFEAFEFFFFEAFEFFFFEA58\r\n:10001000FEFFFFEAFEFFFFEAFEFFFFEAFEFFFFEA48\r\n:00000001FF\r\n' >"$image"
    cp "$image" "$work/legacy.hex"
    cp "$image" "$work/unsigned.hex"
    "$ZANFER_MINISIGN" -S -s "$ZANFER_TEST_KEY" -m "$image" -t "für die Werkstatt" \
      </dev/null >/dev/null
    "$ZANFER_MINISIGN" -S -l -s "$ZANFER_TEST_KEY" -m "$work/legacy.hex" -t "legacy" \
      </dev/null >/dev/null
    cp "$image" "$work/changed.hex"
    cp "$image.minisig" "$work/changed.hex.minisig"
    sed -i 's/FEFFFFEA58/feFFFFEA58/' "$work/changed.hex"  # one byte, still sound
    for name in unsigned changed; do
      run_updater --port "$port" --image "Z:$work/$name.hex"
      check "$name: usage status 2" status_is 2
      check "$name: nothing sent" has "$work/err" "nothing was sent to any instrument"
      case $name in
        unsigned) check "unsigned: why" has "$work/err" "unsigned.hex.minisig does not exist" ;;
        changed) check "changed: why" has "$work/err" "the file was changed after it was signed" ;;
      esac
    done
    check "nothing reached the unit" events_lack '"type":"command"'
    run_updater --port "$port" --info --image "Z:$work/legacy.hex"
    check "legacy: status 0" status_is 0
    check "legacy: named" has "$work/out" "trusted comment: legacy"
    run_updater --port "$port" --image "Z:$image" --json
    check "signed: status 0" status_is 0
    check "signed: programmed" has "$work/out" '"result":"programmed"'
    check "signed: comment" has "$work/out" '"trusted_comment":"für die Werkstatt"'
    ;;
  unicode-names)
    # Names in Polish, German and Japanese, none of them in one ANSI code page: the
    # temporary folder, and the folder of an image named with --image. Wine hands them
    # over from the Linux side in the locale's encoding.
    export LC_ALL=C.UTF-8
    user_folder="$WINEPREFIX/drive_c/users/Łukasz"
    mkdir -p "$user_folder/Temp"
    image_folder="$work/Ünï 日本 Jürgen"
    mkdir -p "$image_folder"
    cp "$(dirname "$0")/../../resources/firmware/6800-3.17.17-614.hex" "$image_folder/fw.hex"
    image="Z:${image_folder//\//\\}\\fw.hex"
    start_unit
    run_updater_in 'C:\users\Łukasz\Temp' --port "$port"
    check "Polish TEMP: status 0" status_is 0
    check "Polish TEMP: upgraded" has "$work/out" \
      "SN68001234 on $port successfully upgraded from 3.16.2 to current version."
    check "Polish TEMP: the image file is gone" test -z "$(ls -A "$user_folder/Temp")"
    run_updater --port "$port" --image "$image" --force \
      --history-file "${image%fw.hex}history.jsonl"
    check "image from Ünï 日本: status 0" status_is 0
    check "image from Ünï 日本: programmed" has "$work/out" "successfully"
    check "history in Ünï 日本: the record" has "$image_folder/history.jsonl" \
      '"serial_number":"SN68001234"'
    check "history in Ünï 日本: the image's name whole" has "$image_folder/history.jsonl" \
      'Ünï 日本 Jürgen'
    # A folder that is not there, named as it is in every message and in the JSON.
    run_updater_in 'C:\users\Łukasz\日本語' --port "$port" --json --force
    check "missing TEMP: status 1" status_is 1
    check "missing TEMP: the folder's name whole" has "$work/err" \
      'No file could be made in the folder for temporary files, C:\users\Łukasz\日本語\:'
    check "missing TEMP: the JSON has it as text" has "$work/out" 'C:\\users\\Łukasz\\日本語'
    check "missing TEMP: no byte escapes in the JSON" lacks "$work/out" '"hex"'
    run_updater --port "$port" --image "${image%fw.hex}none.hex"
    check "missing image: status 2" status_is 2
    check "missing image: its name whole" has "$work/err" "Ünï 日本 Jürgen"
    check "missing image: no byte escapes" lacks "$work/err" '\x'
    ;;
  watch)
    # The watch over COM ports: a unit present when it starts is an arrival, updated
    # once; Ctrl-C (Wine hands SIGINT to a console program as Ctrl-C) ends the watch,
    # whose status says every unit it saw ended well. The unit is on its port before the
    # watch starts: the watch's first look finds it.
    start_unit
    "$wine" "$updater" --watch --json --bypass-bootloader-check --port "$port" \
      >"$work/out" 2>"$work/err" &
    watch_pid=$!
    wait_for_text "$work/out" "\"port\":\"$port\"" "$watch_pid"
    kill -INT "$watch_pid"
    wait "$watch_pid"
    status=$?
    sed -i 's/\r$//' "$work/out" "$work/err"
    check "status 0" status_is 0
    check "the unit was programmed" has "$work/out" '"result":"programmed"'
    check "its result line" has "$work/err" "  $port  SN68001234  3.16.2 -> 3.17.17  programmed"
    check "the tally line" has "$work/out" '"tally":{"programmed":1,'
    ;;
  network-ports)
    # Winsock under Wine is the Linux side's network: the server runs there.
    start_unit
    start_server
    rfc2217="rfc2217://127.0.0.1:$rfc2217_port"
    socket="socket://127.0.0.1:$socket_port"
    export ZANFER_UPDATE_PORTS="$rfc2217"
    run_updater --list
    check "the network port is listed" has "$work/out" "$rfc2217"
    run_updater --port "$rfc2217" --info --json
    check "info status 0" status_is 0
    check "the unit is named" has "$work/out" '"serial_number":"SN68001234"'
    run_updater --port "$socket"
    check "update status 0" status_is 0
    check "upgrade message" has "$work/out" \
      "SN68001234 on $socket successfully upgraded from 3.16.2 to current version."
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null
    server_pid=""
    run_updater --port "$rfc2217" --json
    check "nothing listens: status 1" status_is 1
    check "nothing listens: unavailable" has "$work/out" '"result":"port-unavailable"'
    check "nothing listens: the reason" has "$work/err" \
      "The network serial server at $rfc2217 could not be used:"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

exit $((failures > 0))
