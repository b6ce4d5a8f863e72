# Warnings of the project's own code. They become errors only with
# HYDB_WERROR (on in scripts/test.sh, .ci/run and the benchmark build), so a
# user or packager building from source with another compiler or build type
# is never stopped by a new warning.
option(HYDB_WERROR "Treat the project's warnings as errors" OFF)
set(HYDB_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
if(HYDB_WERROR)
  list(APPEND HYDB_WARNINGS -Werror)
endif()
function(hydb_warnings target)
  target_compile_options(${target} PRIVATE ${HYDB_WARNINGS})
endfunction()
