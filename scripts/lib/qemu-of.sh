#!/usr/bin/env bash
# Prints the qemu-user command that runs programs of a Debian architecture
# here: qemu-CPU-static where qemu-user-static ships it (Debian 12 and 13),
# otherwise qemu-CPU (qemu-user, static itself since). The one place that
# knows qemu's names for the processors, for the scripts (platforms.sh's
# runner_of) and the cross toolchain alike: qemu names the 32-bit PC i386
# where GNU says i686, and POWER ppc where GNU says powerpc.
#   scripts/lib/qemu-of.sh ARCH
# Status 2 for an architecture dpkg-architecture does not know, 1 when its
# qemu is missing, with the reason on standard error.
set -euo pipefail
cpu=$(dpkg-architecture -a "${1:?usage: $0 ARCH}" -q DEB_HOST_GNU_CPU 2>/dev/null) || {
  echo "'$1' is not a Debian architecture (dpkg-architecture -L lists them)" >&2
  exit 2
}
[[ ! $cpu =~ ^i[3-6]86$ ]] || cpu=i386
cpu=${cpu/#powerpc/ppc}
command -v "qemu-$cpu-static" || command -v "qemu-$cpu" || {
  echo "qemu-$cpu-static or qemu-$cpu is missing: install the Debian package qemu-user-static" \
    "or qemu-user (scripts/install-deps.sh check-qemu does)" >&2
  exit 1
}
