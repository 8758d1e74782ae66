#!/usr/bin/env bash
# Checks that the release's facts (its version, date, maintainer, homepage
# and description) are written in one place only, beside project() in
# CMakeLists.txt, and the copyright's year and holder only in LICENSE, and
# that everything made from them in a packaged release build says the same:
# the names of the package and tarball, the package's control file,
# changelog, copyright file, menu entry, metainfo and manual page.
#   release-facts.sh BUILD_DIR   (after cpack in it)
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
strict_script "release facts"
build=$(cd "$1" && pwd)
cd "$quorvel_root"
facts=$build/release-facts
[ -f "$facts" ] || fail "$facts is missing: configure and build $build first"
fact() { sed -n "s/^$1=//p" "$facts"; }
version=$(fact version) date=$(fact date) changelog_date=$(fact changelog_date)
maintainer=$(fact maintainer) homepage=$(fact homepage) description=$(fact description)
authors=$(fact authors) copyright_year=$(fact copyright_year)
checked=0

# expect WHAT GOT WANTED
expect() {
  [ "$2" = "$3" ] || fail "$1 is '$2', not '$3'"
  checked=$((checked + 1))
}

# Written once: a copy elsewhere would drift at the next release.
if ! command -v git >/dev/null || ! git rev-parse --git-dir >/dev/null 2>&1; then
  fail "needs the git repository, to search the sources"
fi
for value in "$version" "$date" "$maintainer" "$homepage" "$description"; do
  expect "the files that spell out '$value'" "$(git grep -lF -e "$value" | tr '\n' ' ')" \
    "CMakeLists.txt "
done
expect "the files that spell out '$authors'" "$(git grep -lF -e "$authors" | tr '\n' ' ')" "LICENSE "

deb=$(find "$build" -maxdepth 1 -name 'quorvel_*.deb' | head -n 1)
tarball=$(find "$build" -maxdepth 1 -name 'quorvel-*.tar.gz' | head -n 1)
if [ -z "$deb" ] || [ -z "$tarball" ]; then
  fail "no package and tarball in $build: run cpack there first"
fi
arch=$(dpkg-deb -f "$deb" Architecture)
expect "the package's name" "$(basename "$deb")" "quorvel_${version}_$arch.deb"
expect "the tarball's name" "$(basename "$tarball")" "quorvel-$version-Linux-$arch.tar.gz"
expect "the package's Version" "$(dpkg-deb -f "$deb" Version)" "$version"
expect "the package's Maintainer" "$(dpkg-deb -f "$deb" Maintainer)" "$maintainer"
expect "the package's Homepage" "$(dpkg-deb -f "$deb" Homepage)" "$homepage"
expect "the package's synopsis" "$(dpkg-deb -f "$deb" Description | head -n 1)" "$description"

root=$(mktemp -d)
on_exit rm -rf "$root"
dpkg-deb -x "$deb" "$root"
changelog=$(gzip -dc "$root/usr/share/doc/quorvel/changelog.gz")
expect "the changelog's first line" "$(head -n 1 <<<"$changelog")" \
  "quorvel ($version) stable; urgency=medium"
expect "the changelog's signature" "$(grep -m 1 '^ -- ' <<<"$changelog")" \
  " -- $maintainer  $changelog_date"
expect "the copyright file's contact" \
  "$(sed -n 's/^Upstream-Contact: //p' "$root/usr/share/doc/quorvel/copyright")" "$maintainer"
expect "the copyright file's holder" \
  "$(sed -n 's/^Copyright: //p' "$root/usr/share/doc/quorvel/copyright")" "$copyright_year $authors"
expect "the menu entry's comment" \
  "$(sed -n 's/^Comment=//p' "$root/usr/share/applications/org.quorvel.Quorvel.desktop")" "$description"
metainfo=$root/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml
expect "the metainfo's summary" "$(sed -n 's|.*<summary>\(.*\)</summary>.*|\1|p' "$metainfo")" \
  "$description"
expect "the metainfo's developer" "$(sed -n 's|^    <name>\(.*\)</name>|\1|p' "$metainfo")" "$authors"
expect "the copyright file's source" \
  "$(sed -n 's/^Source: //p' "$root/usr/share/doc/quorvel/copyright")" "$homepage"
expect "the metainfo's homepage" \
  "$(grep -o '<url type="homepage">[^<]*' "$root/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml")" \
  "<url type=\"homepage\">$homepage"
expect "the metainfo's release" \
  "$(grep -o '<release [^>]*>' "$root/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml")" \
  "<release version=\"$version\" date=\"$date\">"
expect "the manual page's heading" "$(gzip -dc "$root/usr/share/man/man1/quorvel.1.gz" | head -n 1)" \
  ".TH QUORVEL 1 \"$date\" \"Quorvel $version\" \"User Commands\""
expect "the manual page's name line" \
  "$(gzip -dc "$root/usr/share/man/man1/quorvel.1.gz" | sed -n '/^\.SH NAME/{n;p;}')" \
  "quorvel \\- ${description,}"
echo "version $version, date $date, maintainer $maintainer, homepage $homepage"
echo "description '$description'; copyright $copyright_year $authors"
echo "=> $checked release facts checked: written once, and the same in every artifact"
