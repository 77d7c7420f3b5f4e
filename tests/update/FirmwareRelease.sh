#!/usr/bin/env bash
# A firmware release through the configure options, end to end: a build configured with
# another Intel HEX file, its version and its build carries exactly that firmware, says
# so in --version, and a simulated unit it updates ends up running it. A damaged image
# stops that build with its line and the reason.
#
# FirmwareRelease.sh SOURCE_DIR WORK_DIR CMAKE GENERATOR PYTHON ZANFER_SIM
set -euo pipefail
src="$1" work="$2" cmake="$3" generator="$4" python="$5" sim="$6"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work"
build="$work/build"
# The release: the stand-in's shape, marked as version 3.18.2, build 650.
"$python" "$src/resources/tools/make-firmware.py" "$work/release.hex" 3.18.2 650
# The same with one checksum digit of line 5 changed.
"$python" - "$work/release.hex" "$work/damaged.hex" <<'PY'
import sys
lines = open(sys.argv[1], newline="").read().split("\r\n")
last = lines[4][-1]
lines[4] = lines[4][:-1] + ("0" if last != "0" else "1")
open(sys.argv[2], "w", newline="").write("\r\n".join(lines))
PY

# The same with a last record that puts CRP3 (0x43218765) into the word at 0x1FC.
"$python" - "$work/release.hex" "$work/crp.hex" <<'PY'
import sys
lines = open(sys.argv[1], newline="").read().split("\r\n")
record = bytes([4, 0x01, 0xFC, 0, 0x65, 0x87, 0x21, 0x43])
record += bytes([(-sum(record)) & 0xFF])
eof = lines.index(":00000001FF")
lines[eof:eof] = [":0200000400" + "00FA", ":" + record.hex().upper()]
open(sys.argv[2], "w", newline="").write("\r\n".join(lines))
PY

configure() {
  "$cmake" -S "$src" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Debug \
    -DZANFER_BUILD_GUI=OFF -DZANFER_BUILD_TESTS=OFF -DZANFER_BUILD_BENCH=OFF \
    -DZANFER_FIRMWARE_HEX="$1" -DZANFER_FIRMWARE_VERSION=3.18.2 -DZANFER_FIRMWARE_BUILD=650 \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure with $1"; }
}

configure "$work/damaged.hex"
if "$cmake" --build "$build" --target zanfer_firmware_check >"$work/damaged.log" 2>&1; then
  fail "the build took a damaged image"
fi
grep -q "damaged.hex:5: checksum" "$work/damaged.log" ||
  { cat "$work/damaged.log"; fail "the build did not name the damaged line"; }

configure "$work/crp.hex"
if "$cmake" --build "$build" --target zanfer_firmware_check >"$work/crp.log" 2>&1; then
  fail "the build took an image that switches on code read protection"
fi
grep -q "crp.hex: switches on code read protection CRP3" "$work/crp.log" ||
  { cat "$work/crp.log"; fail "the build did not name the protection"; }

configure "$work/release.hex"
"$cmake" --build "$build" --target zanfer-update >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; fail "the release build"; }
update="$build/app/cli/zanfer-update"

version="$("$update" --version)"
[[ "$version" == "zanfer-update 3.18.2 (B650)"* ]] || fail "--version says: $version"

# A unit with older firmware (the simulator's own, build 600) is updated to the release.
rm -f "$work/ttySIM0" "$work/flash.bin" "$work/flash.bin.program"
"$sim" --link "$work/ttySIM0" --flash "$work/flash.bin" >"$work/sim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e "$work/ttySIM0" ] && break
  sleep 0.1
done
[ -e "$work/ttySIM0" ] || fail "the simulator did not start"

"$update" --port "$work/ttySIM0" --json >"$work/run.json" 2>"$work/run.log" ||
  { cat "$work/run.log"; fail "the update"; }
grep -q '"result":"programmed"' "$work/run.json" || fail "not programmed: $(cat "$work/run.json")"
grep -q '"version_after":"3.18.2"' "$work/run.json" || fail "$(cat "$work/run.json")"

# What the unit itself now reports, and the build test of the next run.
info="$("$update" --port "$work/ttySIM0" --info)"
[[ "$info" == *"version           3.18.2"* ]] || fail "the unit reports: $info"
[[ "$info" == *"build             B650"* ]] || fail "the unit reports: $info"
again="$("$update" --port "$work/ttySIM0" 2>&1)" || fail "second run: $again"
[[ "$again" == *"up-to-date"* ]] || fail "second run: $again"
echo "1 passed, 0 failed"
