# What an install puts where, and the packages CPack makes of it: on Linux a
# Debian package and a tarball holding the program with its menu entry, icon,
# software-centre metadata, manual page and licence; on Windows a ZIP; for
# the browser a ZIP of static files: the page, its script and its module,
# each with its precompressed copies.

set(QUORVEL_APP_ID org.quorvel.Quorvel)
# What the Debian packages say below their synopsis, CPack's and the source
# package's alike.
set(QUORVEL_LONG_DESCRIPTION "Quorvel opens one window of 602 x 402 pixels and shows in it the full wall
lattice of a maze of 30 x 20 cells: every wall standing, white lines 2 pixels
thick on black.

It takes no input: keys and the mouse do nothing, and closing the window
ends it with exit status 0.")

# Debian looks for the documents under the package's name, not the project's.
set(CMAKE_INSTALL_DOCDIR share/doc/quorvel)
include(GNUInstallDirs)

if(EMSCRIPTEN)
  # Any web server serves the folder as it is; one that serves
  # precompressed files finds each file's .gz and .br beside it.
  foreach(file quorvel.html quorvel.js quorvel.wasm)
    install(FILES $<TARGET_FILE_DIR:quorvel>/${file} $<TARGET_FILE_DIR:quorvel>/${file}.gz
      $<TARGET_FILE_DIR:quorvel>/${file}.br DESTINATION .)
  endforeach()
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
elseif(WIN32)
  # The ZIP is unpacked into a folder of its own: everything at its top.
  install(TARGETS quorvel RUNTIME DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES packaging/README-windows.txt DESTINATION . RENAME README.txt)
else()
  install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
  configure_file(data/${QUORVEL_APP_ID}.metainfo.xml.in
    ${packaging_dir}/${QUORVEL_APP_ID}.metainfo.xml @ONLY)
  configure_file(packaging/changelog.in ${packaging_dir}/changelog.in @ONLY)
  configure_file(packaging/copyright.in ${packaging_dir}/copyright @ONLY)
  configure_file(data/${QUORVEL_APP_ID}.desktop.in ${packaging_dir}/${QUORVEL_APP_ID}.desktop @ONLY)

  # The Debian source package's packaging, made from the same facts: the
  # release puts this debian/ beside the unpacked source archive
  # (scripts/lib/source-release.sh). The long description as a control file
  # writes it: each line indented by one space, an empty line as " .".
  set(QUORVEL_SYNOPSIS "${PROJECT_DESCRIPTION}")
  string(REPLACE "\n\n" "\n.\n" control_description "${QUORVEL_LONG_DESCRIPTION}")
  string(REPLACE "\n" "\n " control_description "${control_description}")
  set(QUORVEL_CONTROL_DESCRIPTION " ${control_description}")
  set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
  foreach(file control changelog watch upstream/metadata)
    configure_file(${debian_dir}/${file}.in ${packaging_dir}/debian/${file} @ONLY)
  endforeach()
  foreach(file rules source/format quorvel.lintian-overrides tests/control tests/window
      tests/window-on-display)
    configure_file(${debian_dir}/${file} ${packaging_dir}/debian/${file} COPYONLY)
  endforeach()
  configure_file(packaging/copyright.in ${packaging_dir}/debian/copyright @ONLY)

  # gzip -n leaves out the name and time, so the same text gives the same bytes.
  find_program(QUORVEL_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${packaging_dir}/quorvel.1.gz
    COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
      -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/quorvel.1.in -DOUTPUT=${packaging_dir}/quorvel.1
      -DPROJECT_VERSION=${PROJECT_VERSION} -DQUORVEL_RELEASE_DATE=${QUORVEL_RELEASE_DATE}
      -DPROJECT_DESCRIPTION=${PROJECT_DESCRIPTION}
      -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND ${QUORVEL_GZIP} -9n -f -k ${packaging_dir}/quorvel.1
    DEPENDS README.md docs/quorvel.1.in cmake/ManPage.cmake CMakeLists.txt
    COMMENT "Writing the manual page"
    VERBATIM)
  # No shell redirection: the build directory's path may hold any character.
  add_custom_command(OUTPUT ${packaging_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${packaging_dir}/changelog.in ${packaging_dir}/changelog
    COMMAND ${QUORVEL_GZIP} -9n -f ${packaging_dir}/changelog
    DEPENDS ${packaging_dir}/changelog.in
    VERBATIM)
  add_custom_target(quorvel_documents ALL
    DEPENDS ${packaging_dir}/quorvel.1.gz ${packaging_dir}/changelog.gz)

  install(FILES ${packaging_dir}/${QUORVEL_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/${QUORVEL_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${packaging_dir}/${QUORVEL_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${packaging_dir}/quorvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "${QUORVEL_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Archive times come from SOURCE_DATE_EPOCH, which this sets at packaging time.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/QuorvelCPackTime.cmake)
set(CPACK_QUORVEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})  # CPack keeps only CPACK_ names
set(CPACK_QUORVEL_RELEASE_EPOCH ${QUORVEL_RELEASE_EPOCH})
# What each artifact must say of the release, for tests/release/release-facts.sh.
file(WRITE ${PROJECT_BINARY_DIR}/release-facts "version=${PROJECT_VERSION}
date=${QUORVEL_RELEASE_DATE}
changelog_date=${QUORVEL_RELEASE_RFC2822}
maintainer=${QUORVEL_MAINTAINER}
homepage=${PROJECT_HOMEPAGE_URL}
description=${PROJECT_DESCRIPTION}
authors=${QUORVEL_AUTHORS}
copyright_year=${QUORVEL_COPYRIGHT_YEAR}
")
if(EMSCRIPTEN)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME web)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The module is WebAssembly, not a native binary for strip.
  set(CPACK_STRIP_FILES OFF)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
  # Below the summary, as the synopsis; CPack indents it for the control file
  # and marks the empty line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${QUORVEL_LONG_DESCRIPTION}")
  # The dependencies are read off the libraries the binary really links, and
  # added to these: SDL2 loads OpenGL (libGL.so.1 on X11, libEGL.so.1 on
  # Wayland) only when the renderer is made, so no binary names them, and
  # without them the program fails at its renderer. Through GLVND's
  # alternatives they bring Mesa's vendor libraries and drivers, unless the
  # system has another vendor's.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(QUORVEL_DEBIAN_ARCH)
    # A cross build: the package is for the target, and dpkg-shlibdeps finds
    # each library the binary links in the unpacked Debian package that ships
    # it, beside that package's symbols file (scripts/caches/debian-sysroot.sh).
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUORVEL_DEBIAN_ARCH})
    file(GLOB library_dirs LIST_DIRECTORIES true
      ${CMAKE_SYSROOT}/../packages/*/lib/${QUORVEL_MULTIARCH}
      ${CMAKE_SYSROOT}/../packages/*/usr/lib/${QUORVEL_MULTIARCH})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${library_dirs})
    set(CPACK_SYSTEM_NAME Linux-${QUORVEL_DEBIAN_ARCH})
  else()
    # Each architecture's tarball is named after it, as its package is.
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native_arch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_dpkg)
    if(NOT no_dpkg AND native_arch)
      set(CPACK_SYSTEM_NAME Linux-${native_arch})
    endif()
  endif()
  # Without it, on Wayland desktops that leave decorations to the program,
  # the window has no title bar and no close button.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libdecor-0-plugin-1-cairo)
endif()
include(CPack)
