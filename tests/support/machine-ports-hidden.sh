#!/usr/bin/env bash
# Runs a test program where the machine's own serial ports are not there, so that what it
# starts over every listed port (zanfer-update --all, the dialog's auto mode) reaches only
# the ports the test made and names in ZANFER_UPDATE_PORTS: a CI machine's UART at ttyS0
# is neither listed nor probed. The program and everything it starts run in a mount
# namespace of their own whose /sys/class/tty is an empty folder, where libudev, reading
# sysfs as always, finds no tty device. With --dev the namespace's /dev also lacks the
# serial devices (ttyS*, ttyUSB*, ttyACM* and the serial/ links to them), for programs
# that look for ports by their device names, as Wine does when its prefix starts; the
# rest of /dev is the machine's own, bound in entry by entry. Nothing outside the
# namespace changes, and its mounts go with it. As root the namespace is made directly;
# any other user makes it inside a user namespace and then runs the program as that user
# again (without supplementary groups, which a user namespace does not carry over).
# Usage: machine-ports-hidden.sh [--dev] PROGRAM [ARGUMENTS...]
set -euo pipefail

# /dev again on a tmpfs, with every entry of the machine's /dev but the serial devices.
# ptmx is the devpts instance's own node (pts/ptmx), as in a container: the kernel looks
# for a ptmx node's devpts beside it, which a node bound in alone does not have.
hide_serial_devices() {
  local old entry name
  old="$(mktemp -d "${TMPDIR:-/tmp}/zanfer-dev-XXXXXX")"
  mount --rbind /dev "$old"
  mount -t tmpfs -o mode=755,size=1m zanfer-machine-ports-hidden /dev
  for entry in "$old"/* "$old"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name="${entry##*/}"
    case "$name" in
      ttyS[0-9]* | ttyUSB[0-9]* | ttyACM[0-9]* | serial) continue ;;
      ptmx) ln -s pts/ptmx /dev/ptmx ;;
      *)
        if [ -L "$entry" ]; then
          cp -P "$entry" "/dev/$name"
        elif [ -d "$entry" ]; then
          mkdir "/dev/$name"
          mount --rbind "$entry" "/dev/$name"
        else
          : >"/dev/$name"
          mount --bind "$entry" "/dev/$name"
        fi
        ;;
    esac
  done
  umount --lazy "$old"
  rmdir "$old"
}

if [ "${1:-}" = --inside ]; then
  # In the new namespace: hide, then run the program (as the caller again, where the
  # namespace was made inside a user namespace).
  devices=$2
  user=$3
  shift 3
  mount -t tmpfs -o ro,size=4k zanfer-machine-ports-hidden /sys/class/tty
  if [ "$devices" = yes ]; then
    hide_serial_devices
  fi
  if [ "$user" = root ]; then
    exec "$@"
  fi
  exec unshare --map-user="${user%:*}" --map-group="${user#*:}" -- "$@"
fi

devices=no
if [ "${1:-}" = --dev ]; then
  devices=yes
  shift
fi
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount --propagation private -- "$0" --inside "$devices" root "$@"
fi
exec unshare --map-root-user --mount --propagation private -- \
  "$0" --inside "$devices" "$(id -u):$(id -g)" "$@"
