#!/usr/bin/env bash
# Signs a small file with Debian's minisign in every way the trust tests read: a key made
# here, both forms of signature (the prehashed default and the legacy -l), a trusted
# comment in UTF-8 beyond ASCII, and a second key that the tests do not trust.
# make-signed-files.sh MINISIGN DIR
set -euo pipefail
minisign="$1" dir="$2"
mkdir -p "$dir"
cd "$dir"
rm -f ./*.pub ./*.key ./*.minisig
"$minisign" -G -f -W -p trusted.pub -s trusted.key </dev/null >/dev/null
"$minisign" -G -f -W -p other.pub -s other.key </dev/null >/dev/null
printf ':0400000001020304F2\r\n:00000001FF\r\n' >image.hex
comment="Freigabe für Kunden: größer, schöner ✓"
"$minisign" -S -s trusted.key -m image.hex -x prehashed.minisig -t "$comment" </dev/null >/dev/null
"$minisign" -S -l -s trusted.key -m image.hex -x legacy.minisig -t "$comment" </dev/null >/dev/null
"$minisign" -S -s other.key -m image.hex -x other.minisig -t "another maker" </dev/null >/dev/null
touch signed.stamp
