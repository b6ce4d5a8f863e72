# Optimisation of the test programs' own code. The tests' sources are large
# GoogleTest files whose -O2 -g compilation is most of a full build's time,
# while what they measure is the engine, which keeps the build type's flags.
# With HYDB_LIGHT_TESTS (on by default) optimised builds compile test code at
# -O1 with line tables only (-g1: stack traces and sanitizer reports keep
# file and line); a Debug build is left as it is, for stepping through tests.
option(HYDB_LIGHT_TESTS "Compile test code at -O1 -g1 in optimised builds" ON)
function(hydb_test_code target)
  if(HYDB_LIGHT_TESTS)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:RelWithDebInfo>:-O1 -g1> $<$<CONFIG:Release,MinSizeRel>:-O1>)
  endif()
endfunction()
