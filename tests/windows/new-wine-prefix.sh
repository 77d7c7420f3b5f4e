#!/usr/bin/env bash
# Makes the test run's Wine prefix afresh, so that no port mapping or setting of an
# earlier run is left in it, and starts the prefix's server for the whole run. The first
# start of Wine in a prefix takes seconds; every Windows test of the run shares this one.
# Usage: new-wine-prefix.sh PREFIX WINE [DPI]   (DPI: the screen's, as Windows' display
# scaling sets it; 96 when not given)
#
# A server that is not persistent ends a few seconds after its last client, and a client
# that connects while it is ending is cut off ("wine client error:0: recvmsg: Connection
# reset by peer"). On a loaded machine the gap between two Wine calls of one case (or
# the start of the next case) meets that moment now and then. The run's server is made
# persistent here and ended by end-wine-prefix.sh after the last test, so no test ever
# meets a server on its way out.
#
# The tests never touch the machine's own serial ports. When a prefix's server starts
# its device drivers, Wine gives every serial device in /dev (ttyS*, ttyUSB*, ttyACM*) a
# COM port (a CI machine's UART at ttyS0 became COM1, where the dialog's auto mode sent
# its probes). The prefix is therefore made, and its server and drivers started, where
# those devices are hidden (tests/support/machine-ports-hidden.sh --dev): its device map
# holds no port at all, and the only COM ports the tests meet are the links they make.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${ZANFER_WINE_PORTS_HIDDEN:-}" != yes ]; then
  export ZANFER_WINE_PORTS_HIDDEN=yes
  exec "$here/../support/machine-ports-hidden.sh" --dev "$here/new-wine-prefix.sh" "$@"
fi
unset ZANFER_WINE_PORTS_HIDDEN
# shellcheck source=tests/windows/common.sh
source "$here/common.sh"
prefix=$1
wine=$2
dpi=${3:-96}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(wineserver_of "$wine")"
# A run that was stopped before its end left its persistent server behind.
if [ -d "$prefix" ]; then
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
fi
rm -rf "$prefix"
"$wine" wineboot --init
# wineboot returns before the prefix is written out; the server ends once it is.
"$wineserver" -w
test -d "$prefix/dosdevices"
if [ "$dpi" != 96 ]; then
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  "$wineserver" -w
fi
# The server goes to the background on its own; it must not hold the test's output open.
"$wineserver" -p </dev/null >/dev/null 2>&1
# The prefix's system processes (services, device drivers) start with the first Wine
# program and, the server being persistent, stay until the run ends. Started here, they
# hold nothing of a test: started by a test program that ctest runs, they would keep its
# output open and ctest would wait for that test without end.
"$wine" wineboot </dev/null >/dev/null 2>&1
# Wine mapped none of the machine's ports: no COM link is in the prefix yet.
mapped="$(find "$prefix/dosdevices" -maxdepth 1 -iname 'com*' -printf '%f -> %l\n')"
if [ -n "$mapped" ]; then
  echo "Wine mapped serial ports of this machine into the prefix: $mapped"
  "$wineserver" -k || true
  exit 1
fi
