# Debian packages through CPack (scripts/package.sh builds them):
#   libhydb0     the shared object libhydb.so.0 (named after its SONAME)
#   libhydb-dev  hydb.h, the libhydb.so link, hydb.pc and the CMake package;
#                depends on the libhydb0 of the same version
#   hydb-tools   the `hydb` program, its CMake target file and its
#                documentation (the program links the engine statically)
# Each package ships /usr/share/doc/<package>/copyright. Run-time
# dependencies (libc6, libstdc++6, ...) come from dpkg-shlibdeps.
set(HYDB_DEB_PACKAGES libhydb0 libhydb-dev hydb-tools)
set(HYDB_DEB_COMPONENTS runtime dev tools)
foreach(component package IN ZIP_LISTS HYDB_DEB_COMPONENTS HYDB_DEB_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hydb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "hydb maintainers <maintainers@users.noreply.c-seed-75299db6.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Embedded network-model database engine")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Embedded network-model database engine (shared library)
 libhydb keeps records in typed files linked by owner/member sets and
 keys, with transactions and locking for several processes.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Embedded network-model database engine (development files)
 The header hydb.h, the libhydb.so link, the pkg-config file and the CMake
 package for building programs against libhydb.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Embedded network-model database engine (tools)
 The hydb program: compiles schemas into dictionaries and headers and
 checks databases.")
# libhydb0 carries a shlibs file (libhydb 0 libhydb0 (>= version)) and the
# ldconfig trigger, so that programs built against it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
