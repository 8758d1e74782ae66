# Writes the manual page from its template, with the README's sections "How
# it behaves" (the body of its description) and "Troubleshooting" in it, so
# that the two always say the same. Run as: cmake -DREADME=... -DTEMPLATE=...
#   -DOUTPUT=... -DPROJECT_VERSION=... -DQUORVEL_RELEASE_DATE=...
#   -DPROJECT_DESCRIPTION=... -P ManPage.cmake
file(READ "${README}" readme)

# readme_section(TITLE VARIABLE): the README's section TITLE, a list of "- "
# items, in roff.
function(readme_section title variable)
  string(REGEX MATCH "\n## ${title}\n(.*)" section "${readme}")
  string(REGEX REPLACE "\n## .*" "" section "${CMAKE_MATCH_1}")
  if(section STREQUAL "")
    message(FATAL_ERROR "${README} has no section \"${title}\"")
  endif()
  # Markdown to roff: escapes first, then each "- " item becomes a bulleted
  # paragraph, its continuation lines joined, and `code` becomes bold.
  string(REPLACE "\\" "\\e" section "${section}")
  string(REPLACE "-" "\\-" section "${section}")
  string(REGEX REPLACE "\n  +" " " section "${section}")
  string(REGEX REPLACE "(^|\n)\\\\- " "\\1.IP \\\\(bu 2\n" section "${section}")
  string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\1\\\\fR" section "${section}")
  string(REGEX REPLACE "\n\n+" "\n" section "${section}")
  string(STRIP "${section}" section)
  # roff takes a line that starts with a dot or a quote as a request.
  string(REGEX REPLACE "\n([.'][^I])" "\n\\\\&\\1" section "${section}")
  set(${variable} "${section}" PARENT_SCOPE)
endfunction()

# The NAME line's description starts in lower case, as man pages write it.
string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 first)
string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 rest)
string(TOLOWER "${first}" first)
set(QUORVEL_NAME_DESCRIPTION "${first}${rest}")

readme_section("How it behaves" QUORVEL_BEHAVIOUR)
readme_section("Troubleshooting" QUORVEL_TROUBLESHOOTING)

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
