# Cross-builds the program for 64-bit Windows with Debian's mingw-w64 (the
# win32-threads compilers, package g++-mingw-w64-x86-64-win32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(quorvel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quorvel_mingw}-gcc-win32)
set(CMAKE_CXX_COMPILER ${quorvel_mingw}-g++-win32)
set(CMAKE_RC_COMPILER ${quorvel_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${quorvel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
