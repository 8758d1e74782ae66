# Cross-builds for another Debian architecture, named by QUORVEL_DEBIAN_ARCH
# (a row of scripts/lib/platforms.sh), with Debian's cross compilers for it
# (g++-<GNU triplet>) against the sysroot that
# scripts/caches/debian-sysroot.sh makes of Debian's own packages for it.
# The GNU triplet and CPU come from Debian's own table, dpkg-architecture.
if(NOT QUORVEL_DEBIAN_ARCH)
  message(FATAL_ERROR "Set QUORVEL_DEBIAN_ARCH to the Debian architecture to build for (a preset does).")
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_DEBIAN_ARCH)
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
  set(CMAKE_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../build/sysroot-${QUORVEL_DEBIAN_ARCH}/sysroot)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests, and GoogleTest's discovery of them, run under qemu-user. qemu
# names the 32-bit PC i386 where GNU says i686.
set(quorvel_qemu_cpu ${quorvel_GNU_CPU})
if(quorvel_qemu_cpu MATCHES "^i[3-6]86$")
  set(quorvel_qemu_cpu i386)
endif()
# Debian 12 and 13 ship it as qemu-CPU-static (qemu-user-static); later
# releases as qemu-CPU (qemu-user), static itself.
find_program(QUORVEL_QEMU NAMES qemu-${quorvel_qemu_cpu}-static qemu-${quorvel_qemu_cpu})
if(NOT QUORVEL_QEMU)
  message(FATAL_ERROR "qemu-${quorvel_qemu_cpu}-static or qemu-${quorvel_qemu_cpu} is missing: "
    "install the Debian package qemu-user-static or qemu-user (scripts/install-deps.sh platforms does).")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_QEMU} -L ${CMAKE_SYSROOT})
