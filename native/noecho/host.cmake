# Host side of Hushline.dll: its export table and its behaviour under Wine
# (the harness types into a Wine console). Included from windows/; the test
# skips itself with a message when mingw-w64 or Wine is missing.
if(HYDB_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(hush_bin "")
    if(HYDB_WIN_ENABLED)
      set(hush_bin ${HYDB_WIN_BIN})
    endif()
    find_program(HUSH_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
    set(hush_objdump "")
    if(HUSH_MINGW_OBJDUMP)
      set(hush_objdump ${HUSH_MINGW_OBJDUMP})
    endif()
    add_test(NAME Hushline.Wine
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/native/noecho/tests/hushline_wine.py
              "--wine=${HYDB_WINE}" "--bin=${hush_bin}" "--objdump=${hush_objdump}")
    set_tests_properties(Hushline.Wine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()
