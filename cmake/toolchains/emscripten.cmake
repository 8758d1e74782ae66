# Builds the program for the browser with Debian's emscripten (package
# emscripten): WebAssembly, its JavaScript, and the page.
set(quorvel_emscripten /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
if(NOT EXISTS ${quorvel_emscripten})
  message(FATAL_ERROR "emscripten is missing: install the Debian package emscripten "
    "(scripts/install-deps.sh platforms does)")
endif()
include(${quorvel_emscripten})
# emscripten's JavaScript tools need the modules Debian keeps in
# /usr/share/nodejs, which a Node.js from elsewhere does not look in.
set(CMAKE_C_COMPILER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
