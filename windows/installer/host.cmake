# Host side of Halcy (included by windows/CMakeLists.txt): the Linux unit
# tests of its rules against an in-memory platform, and the scenario tests of
# Halcy.exe under Wine, each in a fresh prefix copied from one template that a
# ctest fixture makes once per run.
set(HALCY_DIR ${CMAKE_CURRENT_LIST_DIR})

if(HYDB_TESTS)
  add_executable(halcy_unit_tests
    ${HALCY_DIR}/halcy.cpp
    ${HALCY_DIR}/tests/halcy_unit_test.cpp)
  target_include_directories(halcy_unit_tests PRIVATE ${HALCY_DIR} ${HALCY_DIR}/tests)
  target_link_libraries(halcy_unit_tests PRIVATE GTest::gtest GTest::gtest_main)
  hydb_warnings(halcy_unit_tests)
  hydb_test_code(halcy_unit_tests)
  gtest_discover_tests(halcy_unit_tests)

  find_program(HALCY_PYTHON python3)
  set(HALCY_WINE_SKIP "")
  if(NOT HYDB_WIN_ENABLED)
    set(HALCY_WINE_SKIP "mingw-w64 not found: Halcy.exe is not built")
  elseif(NOT HYDB_WINE)
    set(HALCY_WINE_SKIP "wine64 not found")
  elseif(NOT HALCY_PYTHON)
    set(HALCY_WINE_SKIP "python3 not found")
  endif()

  if(HALCY_WINE_SKIP)
    add_test(NAME HalcyWine COMMAND sh -c "echo 'skipped: ${HALCY_WINE_SKIP}'; exit 77")
    set_tests_properties(HalcyWine PROPERTIES SKIP_RETURN_CODE 77)
  else()
    set(HALCY_WINE_SCRIPT ${HALCY_DIR}/tests/halcy_wine.py)
    set(HALCY_WINE_CMD ${HALCY_PYTHON} ${HALCY_WINE_SCRIPT} --bin ${HYDB_WIN_BIN}
        --work ${CMAKE_CURRENT_BINARY_DIR}/halcy-wine --wine ${HYDB_WINE})
    execute_process(COMMAND ${HALCY_WINE_CMD} list
      OUTPUT_VARIABLE HALCY_WINE_CASES OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE HALCY_WINE_LIST_RC)
    if(NOT HALCY_WINE_LIST_RC EQUAL 0)
      message(FATAL_ERROR "cannot list the Wine cases of Halcy")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALCY_WINE_SCRIPT})

    add_test(NAME HalcyWine.setup COMMAND ${HALCY_WINE_CMD} setup)
    add_test(NAME HalcyWine.cleanup COMMAND ${HALCY_WINE_CMD} cleanup)
    set_tests_properties(HalcyWine.setup PROPERTIES FIXTURES_SETUP halcy_wine TIMEOUT 900)
    set_tests_properties(HalcyWine.cleanup PROPERTIES FIXTURES_CLEANUP halcy_wine)
    find_program(HALCY_OBJDUMP x86_64-w64-mingw32-objdump)
    if(HALCY_OBJDUMP)
      add_test(NAME HalcyImports COMMAND ${HALCY_WINE_CMD} --objdump ${HALCY_OBJDUMP} imports)
    endif()
    foreach(case ${HALCY_WINE_CASES})
      add_test(NAME HalcyWine.${case} COMMAND ${HALCY_WINE_CMD} run ${case})
      set_tests_properties(HalcyWine.${case} PROPERTIES FIXTURES_REQUIRED halcy_wine TIMEOUT 600)
    endforeach()
  endif()
endif()
