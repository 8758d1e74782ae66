# Read by cpack for each package it makes. Every time stamp in a package is
# SOURCE_DATE_EPOCH: the one the environment gives, else the time of the
# last commit, else the release date's midnight UTC (a source tree without
# git), so that the same source always gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch ${CPACK_QUORVEL_RELEASE_EPOCH})
  find_program(git git)
  if(git)
    execute_process(COMMAND ${git} -C "${CPACK_QUORVEL_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_failed ERROR_QUIET)
    if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
      set(epoch ${commit_time})
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# dpkg-shlibdeps reads a cross-built binary with the target's objdump and
# looks in the target's library directories only when told the target.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
endif()
