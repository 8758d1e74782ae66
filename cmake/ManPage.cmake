# Writes the manual page from its template, with the README's section "How it
# behaves" as the body of its description, so that the two always say the
# same. Run as: cmake -DREADME=... -DTEMPLATE=... -DOUTPUT=...
#   -DPROJECT_VERSION=... -DQUORVEL_RELEASE_DATE=... -P ManPage.cmake
file(READ "${README}" readme)
string(REGEX MATCH "\n## How it behaves\n(.*)" section "${readme}")
string(REGEX REPLACE "\n## .*" "" section "${CMAKE_MATCH_1}")
if(section STREQUAL "")
  message(FATAL_ERROR "${README} has no section \"How it behaves\"")
endif()

# Markdown to roff: escapes first, then each "- " item becomes a bulleted
# paragraph, its continuation lines joined, and `code` becomes bold.
string(REPLACE "\\" "\\e" section "${section}")
string(REPLACE "-" "\\-" section "${section}")
string(REGEX REPLACE "\n  +" " " section "${section}")
string(REGEX REPLACE "(^|\n)\\\\- " "\\1.IP \\\\(bu 2\n" section "${section}")
string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\1\\\\fR" section "${section}")
string(REGEX REPLACE "\n\n+" "\n" section "${section}")
string(STRIP "${section}" QUORVEL_BEHAVIOUR)
# roff takes a line that starts with a dot or a quote as a request.
string(REGEX REPLACE "\n([.'][^I])" "\n\\\\&\\1" QUORVEL_BEHAVIOUR "${QUORVEL_BEHAVIOUR}")

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
