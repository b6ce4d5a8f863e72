# hydb_add_schema(<target> <schema.hdb> [DATABASE <name>] [OUTPUT_DIRECTORY <dir>])
#
# Compiles a schema with `hydb compile` at build time and gives its
# generated header to <target>: the target's sources may then
# `#include "<name>.h"` (one struct per record type, REC_/FLD_/SET_
# numbers). The dictionary <name>.dbd, which the program opens at run time,
# is written beside the header; its full path is left in the variable
# HYDB_DICTIONARY and in the target property HYDB_DICTIONARY (for
# example $<TARGET_PROPERTY:app,HYDB_DICTIONARY> in add_test or a copy
# step).
#
# <name> is the database's name, read from the schema's "database NAME {"
# unless DATABASE gives it. The files go to OUTPUT_DIRECTORY (default
# ${CMAKE_CURRENT_BINARY_DIR}/hydb/<target>). The schema is recompiled
# whenever it or the compiler changes. Needs the target hydb::hydb_tool
# (the installed `hydb` program; find_package(hydb) provides it).
function(hydb_add_schema target schema)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "DATABASE;OUTPUT_DIRECTORY" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hydb_add_schema: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "hydb_add_schema: ${target} is not a target")
  endif()
  get_filename_component(source "${schema}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "hydb_add_schema: schema ${source} does not exist")
  endif()
  set(name "${ARG_DATABASE}")
  if(name STREQUAL "")
    file(READ "${source}" text)
    string(REGEX MATCH "(^|[^A-Za-z0-9_])database[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*{"
           found "${text}")
    set(name "${CMAKE_MATCH_2}")
    if(name STREQUAL "")
      message(FATAL_ERROR "hydb_add_schema: no \"database NAME {\" in ${source}; give DATABASE")
    endif()
    # Configure again when the schema changes, in case its name does.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  endif()
  set(dir "${ARG_OUTPUT_DIRECTORY}")
  if(dir STREQUAL "")
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/hydb/${target}")
  endif()
  add_custom_command(
    OUTPUT "${dir}/${name}.h" "${dir}/${name}.dbd"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND hydb::hydb_tool compile "${source}" -o "${dir}"
    DEPENDS "${source}" hydb::hydb_tool
    COMMENT "hydb compile ${schema}"
    VERBATIM)
  target_sources(${target} PRIVATE "${dir}/${name}.h")
  target_include_directories(${target} PRIVATE "${dir}")
  set_property(TARGET ${target} PROPERTY HYDB_DICTIONARY "${dir}/${name}.dbd")
  set(HYDB_DICTIONARY "${dir}/${name}.dbd" PARENT_SCOPE)
endfunction()
