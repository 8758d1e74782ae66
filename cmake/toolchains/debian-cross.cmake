# Cross-builds for another Debian architecture, named by QUORVEL_DEBIAN_ARCH
# (a platform preset, whose name it is), with Debian's cross compilers for it
# (g++-<GNU triplet>) against the sysroot that
# scripts/caches/debian-sysroot.sh makes of Debian's own packages for it.
# The GNU triplet and CPU come from Debian's own table, dpkg-architecture.
if(NOT QUORVEL_DEBIAN_ARCH)
  message(FATAL_ERROR "Set QUORVEL_DEBIAN_ARCH to the Debian architecture to build for (a preset does).")
endif()
foreach(field GNU_TYPE GNU_CPU MULTIARCH)
  execute_process(COMMAND dpkg-architecture -a ${QUORVEL_DEBIAN_ARCH} -q DEB_HOST_${field}
    OUTPUT_VARIABLE quorvel_${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "'${QUORVEL_DEBIAN_ARCH}' is not a Debian architecture that dpkg-architecture "
      "knows (dpkg-architecture -L lists them; it comes with the Debian package dpkg-dev).")
  endif()
endforeach()
set(QUORVEL_MULTIARCH ${quorvel_MULTIARCH})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${quorvel_GNU_CPU})
set(CMAKE_C_COMPILER ${quorvel_GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${quorvel_GNU_TYPE}-g++)
if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "Set CMAKE_SYSROOT to the sysroot of Debian's ${QUORVEL_DEBIAN_ARCH} libraries "
    "(a preset does; scripts/caches/debian-sysroot.sh makes it).")
endif()
# A sysroot of a newer Debian release than the cross compiler's own C
# library (QUORVEL_SYSROOT_RELEASE, for an architecture that this machine's
# release lacks): its libraries need the newer symbol versions of their own
# C and C++ runtimes, so the linker takes those, and their start files, from
# the sysroot ahead of the cross compiler's.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_DEBIAN_ARCH QUORVEL_SYSROOT_RELEASE)
if(QUORVEL_SYSROOT_RELEASE)
  set(quorvel_sysroot_first "")
  foreach(dir usr/lib/${quorvel_MULTIARCH} lib/${quorvel_MULTIARCH})
    string(APPEND quorvel_sysroot_first " -B${CMAKE_SYSROOT}/${dir} -L${CMAKE_SYSROOT}/${dir}")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${quorvel_sysroot_first}")
  endforeach()
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests, and GoogleTest's discovery of them, run under qemu-user, as
# the scripts find it.
if(NOT QUORVEL_QEMU)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/lib/qemu-of.sh ${QUORVEL_DEBIAN_ARCH}
    OUTPUT_VARIABLE qemu OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE why RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${why}")
  endif()
  set(QUORVEL_QEMU ${qemu} CACHE FILEPATH "The qemu-user command that runs the tests")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_QEMU} -L ${CMAKE_SYSROOT})
