# Warnings of the project's own code. They become errors only with
# HYDB_WERROR (on in scripts/test.sh, .ci/run and the benchmark build), so a
# user or packager building from source with another compiler or build type
# is never stopped by a new warning.
option(HYDB_WERROR "Treat the project's warnings as errors" OFF)
set(HYDB_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
if(HYDB_WERROR)
  list(APPEND HYDB_WARNINGS -Werror)
endif()
# GCC 12 at -O2/-O3 reports -Wrestrict inside libstdc++'s std::string for
# ordinary concatenations (a false positive of its inliner, fixed in GCC 13);
# it says nothing about our code, so that warning is off there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HYDB_WARNINGS -Wno-restrict)
endif()
function(hydb_warnings target)
  target_compile_options(${target} PRIVATE ${HYDB_WARNINGS})
endfunction()
