#!/usr/bin/env bash
# Makes the test run's Wine prefix afresh, so that no port mapping or setting of an
# earlier run is left in it. The first start of Wine in a prefix takes seconds; every
# Windows test of the run shares this one.
# Usage: new-wine-prefix.sh PREFIX WINE
set -euo pipefail
prefix=$1
wine=$2
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot --init
# wineboot returns before the prefix is written out; the server ends once it is.
wineserver="$(dirname "$(readlink -f "$(command -v "$wine")")")/wineserver"
if [ -x "$wineserver" ]; then
  "$wineserver" -w
fi
test -d "$prefix/dosdevices"
