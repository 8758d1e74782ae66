#!/bin/sh
# Runs the page's link and fails it when asyncify reports a function of its
# chain that the module does not have: the list is stale, and a list that
# names what is not there may also miss what is.
log=$(mktemp) || exit 1
"$@" 2>"$log"
status=$?
cat "$log" >&2
if grep -q 'Asyncify onlylist contained' "$log"; then
  echo "the asyncify chain in CMakeLists.txt names a function this module does not have" >&2
  status=1
fi
rm -f "$log"
exit "$status"
