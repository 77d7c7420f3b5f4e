#!/usr/bin/env bash
# Ends the persistent server that new-wine-prefix.sh started for the test run's prefix,
# after the last Windows test, and waits until it has gone.
# Usage: end-wine-prefix.sh PREFIX WINE
set -euo pipefail
# shellcheck source=tests/windows/common.sh
source "$(dirname "$0")/common.sh"
export WINEPREFIX=$1
wineserver="$(wineserver_of "$2")"
"$wineserver" -k || true
"$wineserver" -w
