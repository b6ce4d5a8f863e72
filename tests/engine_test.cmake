# hydb_engine_test(NAME src...): a GoogleTest binary linked against the
# engine's internal static library (internal functions reachable), run from a
# private scratch directory. Tests find fixtures through HYDB_SOURCE_DIR and
# tools through HYDB_BINARY_DIR (compile definitions).
function(hydb_engine_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE hydb_internal GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    HYDB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HYDB_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  hydb_warnings(${name})
  hydb_test_code(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
