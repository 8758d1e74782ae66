# Read by cpack for each package it makes. Every time stamp in a package is
# SOURCE_DATE_EPOCH: the one the environment gives, else the commit's time
# that the release's source archive carries in its file source-date-epoch,
# else the time of the last commit, else the release date's midnight UTC (a
# source tree without either), so that the same source always gives the same
# bytes. The archive's file comes first: unpacked inside another project's
# checkout, git would answer with that project's commit.
set(archive_epoch_file ${CPACK_QUORVEL_SOURCE_DIR}/source-date-epoch)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS ${archive_epoch_file})
  file(STRINGS ${archive_epoch_file} archive_epoch LIMIT_COUNT 1)
  if(NOT archive_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${archive_epoch_file} holds no time in seconds since 1970: '${archive_epoch}'")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${archive_epoch})
endif()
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
