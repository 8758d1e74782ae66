# shellcheck shell=bash
# Sourced by the project's scripts: checks/lib/base.sh (the one way to fail,
# wait, and end what a script started) and what only the scripts need: the
# Debian releases and mirror, a cache's lock, a clean copy of the tree, a
# logged command. Sourcing it defines functions and constants, and nothing
# else; a script then calls strict_script.
#   source "$(dirname "$0")/../lib/common.sh"   (any path to this file)
# What is not of every script lives beside it: the platforms' table in
# scripts/lib/platforms.sh, the run's PID namespace in
# scripts/lib/contain.sh, the X session in checks/lib/x11.sh.
quorvel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=checks/lib/base.sh
source "$quorvel_root/checks/lib/base.sh"

# The other Debian releases' systems are root's, made with debootstrap, and
# kept where Debian's own build tools keep theirs, outside any checkout, for
# every checkout of the machine: a user's checkout holds nothing of root's.
debian_systems() { echo /var/cache/quorvel; }

# debian_releases: the Debian releases the project is proven on, each but
# the host's own in a system of its own.
debian_releases() { echo bookworm trixie sid; }

# shipped_release: the Debian release that the Linux rows' packages are for,
# the oldest of debian_releases (Debian 12 or later, as the README says):
# they are built against its libraries, and so a release made on a machine
# of any other is made in a system of this one (scripts/release.sh).
shipped_release() { echo bookworm; }

# host_release: the codename of the Debian release this machine runs, or of
# none of debian_releases (testing's, for one). Testing and sid share
# /etc/os-release and /etc/debian_version alike; only apt's sources tell a
# sid machine.
host_release() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if grep -q '/sid$' /etc/debian_version 2>/dev/null &&
    grep -qsE '^[^#]*[[:space:]](sid|unstable)([[:space:]]|$)' /etc/apt/sources.list \
      /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    codename=sid
  fi
  echo "$codename"
}

# debian_mirror: the machine's own Debian mirror, the first deb.debian.org-
# like URI of its apt sources, otherwise Debian's own.
debian_mirror() {
  local entries mirror=
  for entries in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ ! -f "$entries" ] || [ -n "$mirror" ]; then continue; fi
    mirror=$(sed -n -E 's#^[[:space:]]*(deb[[:space:]]+(\[[^]]*\][[:space:]]+)?|URIs:[[:space:]]*)(https?://[^[:space:]]+/debian)/?([[:space:]].*)?$#\3#p' \
      "$entries" | head -n 1)
  done
  echo "${mirror:-http://deb.debian.org/debian}"
}

# in_other_root COMMAND...: a command that runs programs in another Debian
# system's root (debootstrap, chroot, piuparts), without the run's own
# TMPDIR, a directory that system lacks: its maintainer scripts' and
# tools' mktemp would fail there. Their own temporary files are that
# system's.
in_other_root() { env -u TMPDIR "$@"; }

# with_sbin: Debian keeps tools such as debootstrap and chroot in the sbin
# folders, which an ordinary user's PATH may lack; a script that needs them
# adds them.
with_sbin() {
  local dir
  for dir in /usr/local/sbin /usr/sbin /sbin; do
    case ":$PATH:" in *":$dir:"*) ;; *) PATH=$PATH:$dir ;; esac
  done
}

# private_home: what the scripts start (Mesa's shader cache, openbox, Wine's
# desktop files) keeps its files in the build tree, not in the user's home.
private_home() {
  export XDG_CACHE_HOME=$quorvel_root/build/test-home/cache \
    XDG_CONFIG_HOME=$quorvel_root/build/test-home/config \
    XDG_DATA_HOME=$quorvel_root/build/test-home/data
}

# package_installed PACKAGE: whether Debian's package is there to use; one
# whose triggers are still to run (another apt is at work) is, all the same.
package_installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}

# step_verdict NAME, step_summary NAME: how a step of the test command's
# run ended, from its verdict file in build/test-logs (scripts/steps.sh):
# ok, skip, FAILED, running, or nothing where it has not run; and the
# summary line of its log.
step_verdict() {
  local verdict=''
  read -r verdict _ 2>/dev/null <"$quorvel_root/build/test-logs/$1.verdict" || true
  echo "$verdict"
}
step_summary() { sed -n 's/^=> //p' "$quorvel_root/build/test-logs/$1.log" 2>/dev/null | tail -n 1; }

# logged LOG COMMAND...: runs the command with its output appended to LOG; if
# it fails, the log is shown before the script ends and cleans up.
logged() {
  local log=$1 status=0
  shift
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- $log" >&2
    cat "$log" >&2
    fail "$* (exit status $status)"
  fi
}

# cache_lock DIR: holds a lock on the cache DIR (in DIR.lock beside it)
# until the script ends, so that two runs in one checkout (the test command
# and a release) never build one cache at once: the second waits, then finds
# it made.
cache_lock() {
  local fd
  if [ -w "$1.lock" ] || { [ ! -e "$1.lock" ] && [ -w "$(dirname "$1")" ]; }; then
    exec {fd}>"$1.lock"
  elif [ -r "$1.lock" ]; then
    # Another user's cache (the reproducibility check's second builder): a
    # lock needs no write access, only the file.
    exec {fd}<"$1.lock"
  else
    # Who can write neither the lock nor beside it cannot make the cache.
    return 0
  fi
  flock -n "$fd" || { echo "waiting for another run that is making $1" >&2; flock "$fd"; }
}

# clone_copy DIR: a fresh clone of the project's commit in DIR, made what
# `git add --all` would commit now: the work tree's tracked files and its
# untracked ones that git does not ignore are laid on top, and what the work
# tree has deleted is deleted, so that what is tried is what is there. A file
# that cannot be read fails it, named by tar.
clone_copy() {
  local -A present=()
  local file copied=()
  rm -rf "$1"
  git -C "$quorvel_root" clone --quiet --no-local . "$1"
  while IFS= read -r -d '' file; do
    [ -e "$quorvel_root/$file" ] || [ -L "$quorvel_root/$file" ] || continue
    copied+=("$file")
    present[$file]=1
  done < <(git -C "$quorvel_root" ls-files -z --cached --others --exclude-standard)
  # Every file laid is as new as the clone's own: a build/ that a caller keeps
  # beside it must never look newer than a source changed since it was built.
  (cd "$quorvel_root" && tar -c -f - -- "${copied[@]}") | tar -x --touch -C "$1" ||
    fail "could not copy the work tree into $1 (tar names the file above)"
  # What the commit has and the work tree no longer does.
  while IFS= read -r -d '' file; do
    [ -n "${present[$file]:-}" ] || rm -f -- "${1:?}/$file"
  done < <(git -C "$1" ls-files -z)
}

# sums_written DIR: DIR/SHA256SUMS, listing every file of the release in DIR
# but the signatures, which vouch for what it lists, in one order whatever
# the locale's collation: the one way a release's sums are written.
sums_written() {
  (cd "$1" && find . -maxdepth 1 -type f -name 'quorvel[-_]*' ! -name '*.asc' -printf '%f\n' |
    LC_ALL=C sort | LC_ALL=C xargs -r -d '\n' sha256sum -- >SHA256SUMS)
}

# unmounted_under DIR: fails if anything is mounted at or below DIR, so that
# nothing is ever deleted through a mount.
unmounted_under() {
  local mounted
  mounted=$(findmnt -rn -o TARGET | awk -v dir="$1" '$0 == dir || index($0, dir "/") == 1')
  [ -z "$mounted" ] || fail "mounted under $1, so nothing there is deleted: $mounted (unmount it first)"
}
