#!/usr/bin/env bash
# The build's signing of the Windows programs, with a certificate made for the test:
# each program signed by scripts/sign-windows-program verifies with osslsigncode against
# that certificate and names its subject; the unsigned program and a signed one changed
# after signing do not verify.
# Usage: signing-test.sh SIGN_SCRIPT PROGRAM...
set -uo pipefail
sign=$1
shift
work="$(mktemp -d "${TMPDIR:-/tmp}/zanfer-signing-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

subject="Zanfer Instruments test signing"
if ! openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$subject" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" \
  >"$work/openssl.out" 2>&1; then
  cat "$work/openssl.out"
  exit 1
fi

verifies() {  # verifies FILE: osslsigncode's verdict against the test's certificate
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.out" 2>&1
}

for program in "$@"; do
  name=$(basename "$program")
  copy="$work/$name"
  cp "$program" "$copy"
  verifies "$copy" && fail "$name verifies before it is signed"
  if ! "$sign" "$work/cert.pem" "$work/key.pem" "$copy"; then
    fail "$name could not be signed"
    continue
  fi
  if verifies "$copy"; then
    grep -qF "$subject" "$work/verify.out" || fail "$name: the signer's name is not $subject"
  else
    fail "$name does not verify once signed:"
    cat "$work/verify.out"
  fi
  # One byte of the code changed after signing.
  printf 'X' | dd of="$copy" bs=1 seek=4096 conv=notrunc 2>/dev/null
  verifies "$copy" && fail "$name verifies though it changed after signing"
done
exit $((failures > 0))
