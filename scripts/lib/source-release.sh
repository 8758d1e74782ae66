# shellcheck shell=bash
# The release's source: the archive that every other download is built from,
# and the Debian source package made of it. scripts/release.sh makes both
# for a release, and the test command's source step for its own.
#   project_version ROOT               the version beside project() in ROOT
#   source_released TREE DIR [KEY]     the archive of TREE, signed by KEY if
#                                      given, and its source package, in
#                                      DIR; prints the archive's path
#   source_archive_made TREE DIR       DIR/quorvel-VERSION.tar.gz of TREE
#   source_unpacked ARCHIVE DIR        the archive unpacked in DIR; prints
#                                      the tree's path
#   debian_source_made ARCHIVE DIR [KEY]   the source package in DIR
#   signed FILE KEY                    FILE.asc, FILE's signature by KEY
#   source_artifact_of FILE            which of the source's artifacts FILE
#                                      is, by its name: archive, dsc or
#                                      part (of the dsc); 1 for none
#   source_archive_in DIR              the path of DIR's source archive
#
# The archive unpacks to quorvel-VERSION/ and holds every file of the tree
# but git's own, each root's, all with the commit's time, in name order,
# compressed with gzip -n: the same commit gives the same bytes. It carries
# the commit's time in its file source-date-epoch, which the packages take
# their time stamps from where there is no git (cmake/QuorvelCPackTime.cmake).
#
# The source package is Debian's 3.0 (quilt) of the archive, its .orig byte
# for byte, with the packaging that a configure writes from the release's
# facts (packaging/debian, cmake/QuorvelPackaging.cmake) as its debian/.
# Given the gpg key KEY that signed the archive (its signature beside it),
# the package carries that signature as its .orig's and the key's public
# half as debian/upstream/signing-key.asc, as uscan would have fetched and
# checked them through debian/watch; an unsigned release's package has
# neither, and its watch file asks for no signature.

if [ -z "${quorvel_root:-}" ]; then
  # shellcheck source=scripts/lib/common.sh
  source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
fi

project_version() {
  sed -n 's/^project(Quorvel VERSION \([0-9][0-9.]*\) .*/\1/p' "$1/CMakeLists.txt"
}

source_released() {
  local tree=$1 dir=$2 key=${3:-} archive
  archive=$(source_archive_made "$tree" "$dir")
  [ -z "$key" ] || signed "$archive" "$key"
  debian_source_made "$archive" "$dir" "$key"
  echo "$archive"
}

signed() {
  local log
  log=$(mktemp)
  gpg --batch --yes --local-user "$2" --armor --detach-sign --output "$1.asc" "$1" >"$log" 2>&1 ||
    { cat "$log" >&2; fail "gpg could not sign $(basename "$1") with the key $2"; }
  rm -f "$log"
}

source_artifact_of() {
  local name
  name=$(basename "$1")
  if [[ $name =~ ^quorvel-[0-9][0-9.]*\.tar\.gz$ ]]; then
    echo archive
  elif [[ $name =~ ^quorvel_[^_]+\.dsc$ ]]; then
    echo dsc
  elif [[ $name =~ ^quorvel_[^_]+\.(orig\.tar\.gz|debian\.tar\.[a-z0-9]+)$ ]]; then
    echo part
  else
    return 1
  fi
}

source_archive_in() {
  local file archives=()
  for file in "$1"/quorvel-*.tar.gz; do
    [ "$(source_artifact_of "$file" || true)" != archive ] || archives+=("$file")
  done
  [ ${#archives[@]} -eq 1 ] || fail "$1 holds ${#archives[@]} source archives, not one: ${archives[*]:-none}"
  echo "${archives[0]}"
}

source_archive_made() {
  local tree=$1 dir=$2 version top epoch stage
  version=$(project_version "$tree")
  [ -n "$version" ] || fail "$tree/CMakeLists.txt names no version beside project()"
  epoch=$(git -C "$tree" log -1 --format=%ct)
  top=quorvel-$version
  stage=$(mktemp -d)
  (
    cd "$tree" || exit
    find . -name .git -prune -o ! -type d ! -name '.git*' -print0 |
      tar -c --null -T - -f - | tar -x -f - -C "$stage" --one-top-level="$top"
  )
  echo "$epoch" >"$stage/$top/source-date-epoch"
  mkdir -p "$dir"
  # Files and folders get the same modes whatever the builder's umask.
  chmod -R u+rwX,go=rX "$stage/$top"
  tar -c -f - --sort=name --format=gnu --owner=root:0 --group=root:0 \
    --mtime="@$epoch" -C "$stage" "$top" | gzip -9n >"$dir/$top.tar.gz"
  rm -rf "$stage"
  echo "$dir/$top.tar.gz"
}

source_unpacked() {
  local archive=$1 dir=$2 top
  top=$(basename "$archive" .tar.gz)
  rm -rf "${dir:?}/$top"
  mkdir -p "$dir"
  tar -xzf "$archive" -C "$dir"
  [ -f "$dir/$top/CMakeLists.txt" ] || fail "$(basename "$archive") does not unpack to $top/"
  echo "$dir/$top"
}

debian_source_made() {
  local archive=$1 dir=$2 key=${3:-} work version tree debian log
  work=$(mktemp -d)
  version=$(basename "$archive" .tar.gz)
  version=${version#quorvel-}
  tree=$(source_unpacked "$archive" "$work")
  log=$work/configure.log
  # The packaging as the release's facts make it; nothing is built.
  cmake -S "$tree" -B "$work/facts" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 ||
    { cat "$log" >&2; fail "$tree could not be configured for its Debian packaging"; }
  debian=$tree/debian
  cp -r "$work/facts/packaging/debian" "$debian"
  cp "$archive" "$work/quorvel_$version.orig.tar.gz"
  if [ -n "$key" ]; then
    [ -f "$archive.asc" ] || fail "$(basename "$archive") has no signature beside it to put in its source package"
    gpg --batch --armor --export-options export-minimal --export "$key" >"$debian/upstream/signing-key.asc"
    [ -s "$debian/upstream/signing-key.asc" ] || fail "gpg has no public key $key"
    cp "$archive.asc" "$work/quorvel_$version.orig.tar.gz.asc"
  else
    sed -i '/^opts=pgpsigurlmangle=/d' "$debian/watch"
  fi
  (cd "$work" && dpkg-source --build "$(basename "$tree")") >"$log" 2>&1 ||
    { cat "$log" >&2; fail "dpkg-source could not build the source package"; }
  mkdir -p "$dir"
  cp -t "$dir" -- "$work"/quorvel_*.dsc "$work"/quorvel_*.debian.tar.* "$work/quorvel_$version.orig.tar.gz"
  [ -z "$key" ] || cp -t "$dir" -- "$work/quorvel_$version.orig.tar.gz.asc"
  rm -rf "$work"
}
