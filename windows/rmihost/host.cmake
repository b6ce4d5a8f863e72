# Host side of rmihost.exe: its tests under Wine (the real program and the
# test seam). Included from windows/; the test skips itself with a message
# when mingw-w64 or Wine is missing.
if(HYDB_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(rmihost_bin "")
    if(HYDB_WIN_ENABLED)
      set(rmihost_bin ${HYDB_WIN_BIN})
    endif()
    add_test(NAME Rmihost.Wine
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/windows/rmihost/tests/rmihost_wine.py
              "--wine=${HYDB_WINE}" "--bin=${rmihost_bin}")
    set_tests_properties(Rmihost.Wine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()
