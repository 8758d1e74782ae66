#!/usr/bin/env bash
# Checks that an install, or an unpacked package, holds exactly the files that
# a desktop's menus, its software centre and man look for, and nothing else,
# and that the menu entry starts the installed program with the installed
# icon: desktop-file-validate checks neither name.
#   expected-files.sh DIR [PREFIX]   PREFIX: where under DIR they are (usr)
set -euo pipefail
dir=$1
prefix=${2:+$2/}
expected=$(sed "s|^|$prefix|" <<'LIST'
bin/quorvel
share/applications/org.quorvel.Quorvel.desktop
share/doc/quorvel/changelog.gz
share/doc/quorvel/copyright
share/icons/hicolor/scalable/apps/org.quorvel.Quorvel.svg
share/man/man1/quorvel.1.gz
share/metainfo/org.quorvel.Quorvel.metainfo.xml
LIST
)
# A distribution's package carries its own changelog beside the program's,
# and its word to lintian.
found=$(cd "$dir" && find . -type f -o -type l | sed 's|^\./||' |
  grep -vx -e "${prefix}share/doc/quorvel/changelog.Debian.gz" -e "${prefix}share/lintian/overrides/quorvel" |
  LC_ALL=C sort)
if [ "$found" != "$(LC_ALL=C sort <<<"$expected")" ]; then
  echo "the files under $dir are not the expected set (< expected, > found):"
  diff <(LC_ALL=C sort <<<"$expected") <(echo "$found") || true
  # The last line, which a caller that shows one line shows, says it all.
  missing=$(LC_ALL=C comm -23 <(LC_ALL=C sort <<<"$expected") <(echo "$found") | tr '\n' ' ')
  extra=$(LC_ALL=C comm -13 <(LC_ALL=C sort <<<"$expected") <(echo "$found") | tr '\n' ' ')
  echo "not the files that menus and man look for:${missing:+ missing ${missing% }${extra:+;}}${extra:+ not expected ${extra% }}"
  exit 1
fi

entry="$dir/${prefix}share/applications/org.quorvel.Quorvel.desktop"
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
# A desktop looks the command up on PATH, which holds the installed bin.
if [ -z "$command" ] || [ ! -x "$dir/${prefix}bin/$command" ]; then
  echo "the menu entry's Exec=$command names no installed program in ${prefix}bin"
  exit 1
fi
if [ -z "$icon" ] || ! compgen -G "$dir/${prefix}share/icons/hicolor/*/apps/$icon.*" >/dev/null; then
  echo "the menu entry's Icon=$icon names no installed icon under ${prefix}share/icons/hicolor"
  exit 1
fi
