#!/usr/bin/env bash
# The manual page as a reader meets it: its sections, every example of --help as an
# item of its own, and a footer that names the program's version whole.
# Usage: ManualPageTest.sh PAGE.1.gz ZANFER_UPDATE
set -euo pipefail
page="$1"
program="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

source=$(zcat "$page")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES; do
  grep -qx "\.SH $section" <<<"$source" || fail "no section $section"
done

# The examples of --help: each command is the line after an item mark (.TP) of the page.
examples=$("$program" --help | sed -n '/^Examples:/,/^[^ ]/p' | grep '^  zanfer-update' |
           sed 's/^  //; s/  .*//')
[ -n "$examples" ] || fail "--help shows no examples"
items=$(awk '/^\.TP$/ { getline; print }' <<<"$source" | sed 's/\\-/-/g')
while IFS= read -r example; do
  grep -qxF -- "$example" <<<"$items" || fail "example not an item of its own: $example"
done <<<"$examples"

# Rendered at 80 columns, the last line (the footer) holds the first line of --version
# whole: a longer one used to run into the date beside it.
version=$("$program" --version | head -n 1)
footer=$(groff -man -Tascii -rLL=80n -P-cbou <<<"$source" 2>/dev/null | grep -v '^$' | tail -n 1)
[[ "$footer" == "$version "* ]] || fail "footer reads: $footer (version: $version)"

# --version ends with its text, not with an empty line.
[ "$("$program" --version | tail -c 2 | od -An -c | tr -d ' ')" != '\n\n' ] ||
  fail "--version ends with an empty line"
echo "manual page: sections, $(wc -l <<<"$examples") examples and the footer are as they should be"
