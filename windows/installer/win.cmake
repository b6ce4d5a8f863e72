# Windows build of Halcy (included by windows/cross/CMakeLists.txt with
# HYDB_ROOT, HYDB_WIN_WARNINGS and HYDB_WIN_STATIC set).
set(HALCY_DIR ${HYDB_ROOT}/windows/installer)

add_executable(Halcy
  ${HALCY_DIR}/main.cpp
  ${HALCY_DIR}/halcy.cpp
  ${HALCY_DIR}/win32_platform.cpp)
target_compile_options(Halcy PRIVATE ${HYDB_WIN_WARNINGS} -Wshadow)
target_compile_definitions(Halcy PRIVATE WIN32_LEAN_AND_MEAN)
target_link_options(Halcy PRIVATE ${HYDB_WIN_STATIC})
target_link_libraries(Halcy PRIVATE shell32 ole32 uuid advapi32)

# Test helper for the Wine scenario tests: reads shell links back through
# IShellLinkA, resolves special folders and holds a file open without sharing.
add_executable(HalcyProbe ${HALCY_DIR}/tests/probe.cpp)
target_compile_options(HalcyProbe PRIVATE ${HYDB_WIN_WARNINGS} -Wshadow)
target_link_options(HalcyProbe PRIVATE ${HYDB_WIN_STATIC})
target_link_libraries(HalcyProbe PRIVATE shell32 ole32 uuid)
