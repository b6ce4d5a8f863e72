# Compilation of the test programs' own code. The tests' sources are large
# GoogleTest files: the full debug information of their expanded macros and
# templates is most of a RelWithDebInfo build's time, and optimising them
# under the sanitizers' instrumentation costs four times more again. With
# HYDB_LIGHT_TESTS (on by default) a RelWithDebInfo build gives test code
# line tables only (-g1: stack traces and sanitizer reports keep file and
# line), and a sanitizer build compiles test code unoptimised (-O0), still
# instrumented. The engine, the tools and the examples keep the build
# type's flags, so what the suite tests is built as users build it. Debug
# builds are left as they are, for stepping through tests.
option(HYDB_LIGHT_TESTS "Compile test code with line tables only, and unoptimised under the sanitizers" ON)
function(hydb_test_code target)
  if(HYDB_LIGHT_TESTS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
    if(HYDB_SANITIZE)
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
    endif()
  endif()
endfunction()
