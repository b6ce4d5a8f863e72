# Warnings are errors everywhere in the project.
set(HYDB_WARNINGS -Wall -Wextra -Werror -Wshadow -Wno-missing-field-initializers)
function(hydb_warnings target)
  target_compile_options(${target} PRIVATE ${HYDB_WARNINGS})
endfunction()
