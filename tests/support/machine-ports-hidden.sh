#!/usr/bin/env bash
# Runs a test program where the machine's own serial ports are not there, so that what it
# starts over every listed port (zanfer-update --all, the dialog's auto mode) reaches only
# the ports the test made and names in ZANFER_UPDATE_PORTS: a CI machine's UART at ttyS0
# is neither listed nor probed. The program and everything it starts run in a mount
# namespace of their own whose /sys/class/tty is an empty folder, where libudev, reading
# sysfs as always, finds no tty device; nothing else of the machine changes, and the
# mount goes with the namespace. As root the namespace is made directly; any other user
# makes it inside a user namespace and then runs the program as that user again (without
# supplementary groups, which a user namespace does not carry over).
# Usage: machine-ports-hidden.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
hide='mount -t tmpfs -o ro,size=4k zanfer-machine-ports-hidden /sys/class/tty'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount --propagation private -- sh -c "$hide && exec \"\$@\"" sh "$@"
fi
exec unshare --map-root-user --mount --propagation private -- sh -c \
  "$hide && exec unshare --map-user=$(id -u) --map-group=$(id -g) -- \"\$@\"" sh "$@"
