# hydb_target_runner(<var> <target>): sets <var> to a path that runs the
# program <target> from a shell, popen or exec on the build machine. Natively
# that is the program itself; in a cross build with an emulator
# (CMAKE_CROSSCOMPILING_EMULATOR) it is a generated script in
# ${CMAKE_BINARY_DIR}/runners that starts the program under the emulator,
# since the build machine's kernel cannot start the target's programs.
function(hydb_target_runner var target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
    set(runner ${CMAKE_BINARY_DIR}/runners/${target})
    set(${var} ${runner} PARENT_SCOPE)
    get_property(made GLOBAL PROPERTY HYDB_RUNNER_${target})
    if(made)
      return()  # one script per program, however many tests ask for it
    endif()
    set_property(GLOBAL PROPERTY HYDB_RUNNER_${target} ON)
    file(GENERATE OUTPUT ${runner}
      CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:${target}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
  else()
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()
