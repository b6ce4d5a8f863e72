# Paths written into the installed hydb.pc. With relative install
# directories (the default), the prefix is found from the .pc file's own
# place (${pcfiledir}), so the installation can be moved or installed with
# another --prefix than the one configured; absolute directories are kept.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HYDB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(HYDB_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _hydb_up "/hydb_root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/hydb_root")
  string(REGEX REPLACE "/$" "" _hydb_up "${_hydb_up}")
  set(HYDB_PC_PREFIX "\${pcfiledir}/${_hydb_up}")
  set(HYDB_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HYDB_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(HYDB_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
