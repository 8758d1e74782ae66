# What to say when a part of the build lacks what it needs: the Debian package
# that brings it, and the option that builds without that part.

# Stops the configuration: the part cannot be built without it.
function(quorvel_missing part needs package option)
  set(message "${part} cannot be built without ${needs}. On Debian: apt-get install ${package}.")
  if(option)
    string(APPEND message " Or configure with -D${option}=OFF to build without it.")
  endif()
  message(FATAL_ERROR "${message}")
endfunction()

# Leaves one kind of test out, saying why, unless every kind is required.
function(quorvel_skip_tests kind needs package)
  if(QUORVEL_REQUIRE_ALL_TESTS)
    quorvel_missing("The ${kind} tests" "${needs}" "${package}" QUORVEL_REQUIRE_ALL_TESTS)
  endif()
  message(WARNING "Skipping the ${kind} tests: they need ${needs}"
    " (on Debian: apt-get install ${package}).")
endfunction()
