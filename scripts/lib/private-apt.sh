# shellcheck shell=bash
# Points apt at a private configuration under DIR, so that packages of
# another architecture, or Debian's source packages, can be fetched without
# root and without touching the system's own apt set-up. The source entries
# are the system's own, with source entries added; or, with RELEASE, the
# machine's Debian mirror's for that release alone. Sourced after
# scripts/lib/common.sh; sourcing it defines functions and nothing else.
#   private_apt DIR ARCH [RELEASE]   exports APT_CONFIG, then apt-get update
#   private_apt_configured DIR ARCH  the configuration alone, sources to add
#   apt_available PACKAGE...
#   apt_downloads_missing LOG
# private_apt_configured DIR ARCH: apt's state, cache and configuration
# under DIR, its sources whatever DIR/parts holds (empty at first), for ARCH
# alone; exports APT_CONFIG.
private_apt_configured() {
  local apt_dir=$1 apt_arch=$2
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
  : >"$apt_dir/status"
  rm -f "$apt_dir/parts/"*
  cat >"$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
APT::Architecture "$apt_arch";
APT::Architectures { "$apt_arch"; };
APT::Sandbox::User "root";
Debug::NoLocking "true";
CONF
  export APT_CONFIG="$apt_dir/apt.conf"
}

private_apt() {
  local apt_dir=$1 apt_arch=$2 apt_release=${3:-} entries apt_update_said
  private_apt_configured "$apt_dir" "$apt_arch"
  if [ -n "$apt_release" ]; then
    cat >"$apt_dir/parts/debian-$apt_release.sources" <<SOURCES
Types: deb deb-src
URIs: $(debian_mirror)
Suites: $apt_release
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  for entries in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -z "$apt_release" ] || break
    [ -f "$entries" ] || continue
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb /p' "$entries" |
      sed -e 'p' -e 's/^deb /deb-src /' >"$apt_dir/parts/$(basename "$entries").list"
  done
  for entries in /etc/apt/sources.list.d/*.sources; do
    [ -z "$apt_release" ] || break
    [ -f "$entries" ] || continue
    sed -e 's/^Types:.*/Types: deb deb-src/' "$entries" >"$apt_dir/parts/$(basename "$entries")"
  done
  # Sources the system has no source entries for (a vendor's binary-only
  # repository) may fail here without harm, since only Debian's own are needed;
  # each failure is named, so that a mirror out of reach shows as such when a
  # package is then not found.
  apt_update_said=$(apt-get update -qq 2>&1) || true
  if grep -qE '^(Err|E|W):' <<<"$apt_update_said"; then
    echo "apt-get update ($apt_arch, private configuration in $apt_dir) could not read every source:"
    grep -E '^(Err|E|W):' <<<"$apt_update_said" | sed 's/^/  /'
  fi
}

# apt_available PACKAGE...: fails, naming each, unless apt knows them all.
apt_available() {
  local package unknown=()
  for package in "$@"; do
    apt-cache show --no-all-versions "$package" >/dev/null 2>&1 || unknown+=("$package")
  done
  [ ${#unknown[@]} -eq 0 ] ||
    fail "Debian's packages cannot be found: ${unknown[*]} (is the mirror reachable? see above)"
}

# apt_downloads_missing LOG: the packages whose files the mirror answered
# 404 for in LOG, the output of an apt-get download, one name a line, where
# those are its only errors: files that the mirror's own index lists but
# that it does not carry, as a mirror of only some architectures has it.
# Nothing where any other error is there (a package that the index lacks, a
# mirror out of reach): that is a failure, not a gap in the mirror.
apt_downloads_missing() {
  local errors
  errors=$(grep '^E: ' "$1" || true)
  [ -n "$errors" ] || return 0
  ! grep -vqE '^E: Failed to fetch [^ ]+\.deb +404 ' <<<"$errors" || return 0
  sed -n -E 's#^E: Failed to fetch [^ ]*/([^/_ ]+)_[^ ]*\.deb +404 .*#\1#p' <<<"$errors" |
    sed 's/%2[bB]/+/g' | sort -u
}
