# Debug information of the test programs' own code. The tests' sources are
# large GoogleTest files, and the full debug information of their expanded
# macros and templates is most of a RelWithDebInfo build's time. With
# HYDB_LIGHT_TESTS (on by default) that build gives test code line tables
# only (-g1): stack traces and sanitizer reports keep file and line, the
# optimisation level (and so every warning) stays the build type's, and the
# engine keeps its full debug information. Debug builds are left as they
# are, for stepping through tests.
option(HYDB_LIGHT_TESTS "Compile test code with line tables only in RelWithDebInfo builds" ON)
function(hydb_test_code target)
  if(HYDB_LIGHT_TESTS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
endfunction()
