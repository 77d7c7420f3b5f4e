#!/usr/bin/env bash
# Ends the persistent server that new-wine-prefix.sh started for the test run's prefix,
# after the last Windows test, and waits until it has gone.
# Usage: end-wine-prefix.sh PREFIX WINE
set -euo pipefail
prefix=$1
wine=$2
export WINEPREFIX="$prefix"
wineserver="$(dirname "$(readlink -f "$(command -v "$wine")")")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
"$wineserver" -k || true
"$wineserver" -w
