#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack from this build, unpacked into
# a scratch root, its dependencies and contents looked at, and the programs it installed
# run from there.
#
# PackageTest.sh BUILD_DIR CPACK WORK_DIR
set -euo pipefail
build="$1" cpack="$2" work="$3"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"

# Dependencies from the libraries the programs link.
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libc6 libstdc++6 libudev1 libqt6widgets6; do
  [[ "$depends" == *"$package"* ]] || fail "Depends lacks $package: $depends"
done

contents="$(dpkg-deb -c "$deb")"
for file in ./usr/bin/ZanferUpdate ./usr/bin/zanfer-update ./usr/bin/zanfer-sim \
  ./usr/share/applications/zanfer-update.desktop \
  ./usr/share/icons/hicolor/48x48/apps/zanfer-update.png \
  ./usr/share/man/man1/zanfer-update.1.gz ./usr/share/man/man1/zanfer-sim.1.gz \
  ./usr/share/man/man1/ZanferUpdate.1.gz ./usr/share/doc/zanferupdate/copyright \
  ./usr/share/doc/zanferupdate/changelog.gz; do
  grep -qF " $file" <<<"$contents" || fail "the package lacks $file"
done

# A description made of a joined list reads "build ;614".
description="$(dpkg-deb -f "$deb" Description)"
[[ "$description" != *";"* ]] || fail "the description holds a stray ';': $description"
# Debian's own checker: errors are what a Debian archive would refuse.
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian finds errors in the package"; }
fi

root="$work/root"
dpkg -x "$deb" "$root"
# groff writes each "-" of an option as "\-".
zcat "$root/usr/share/man/man1/zanfer-update.1.gz" | grep -qF -- '\-\-all' ||
  fail "the manual page does not describe the options"

version="$("$root/usr/bin/zanfer-update" --version)" || fail "zanfer-update --version"
[[ "$version" == "zanfer-update "*" (B"*")"$'\n'*"release "* ]] || fail "--version says: $version"
"$root/usr/bin/zanfer-sim" --help >/dev/null || fail "zanfer-sim --help"
"$root/usr/bin/zanfer-update" --demo --json >"$work/demo.json" 2>"$work/demo.log" ||
  { cat "$work/demo.log"; fail "zanfer-update --demo"; }
grep -q '"result":"programmed"' "$work/demo.json" || fail "the demo: $(cat "$work/demo.json")"
echo "1 passed, 0 failed"
