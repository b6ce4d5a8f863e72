# Hushline.dll (the Windows side of the console's no-echo password reader)
# and its Wine test harness, cross-built with mingw-w64.
add_library(Hushline SHARED ${HYDB_ROOT}/native/noecho/hushline_win.c)
set_target_properties(Hushline PROPERTIES PREFIX "" OUTPUT_NAME Hushline C_STANDARD 11)
target_compile_options(Hushline PRIVATE ${HYDB_WIN_WARNINGS})
target_link_options(Hushline PRIVATE ${HYDB_WIN_STATIC})

add_executable(hushline_harness ${HYDB_ROOT}/native/noecho/tests/hushline_harness.c)
set_target_properties(hushline_harness PROPERTIES C_STANDARD 11)
target_compile_options(hushline_harness PRIVATE ${HYDB_WIN_WARNINGS})
target_link_options(hushline_harness PRIVATE ${HYDB_WIN_STATIC})
