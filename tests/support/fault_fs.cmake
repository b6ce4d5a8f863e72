# hydb_fault_fs(TARGET): puts the fault-injecting file system of
# tests/support/fault_fs.h between TARGET's code (the engine's objects
# included) and the system calls, by linking it with --wrap for each call
# the injector decides on.
set(HYDB_FAULT_FS_CALLS open open64 creat close read pread pread64 write pwrite
    pwrite64 fsync fdatasync ftruncate ftruncate64 lseek lseek64 unlink rename nanosleep)
function(hydb_fault_fs target)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support/fault_fs.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fault_fs_bind.cpp)
  foreach(call ${HYDB_FAULT_FS_CALLS})
    target_link_options(${target} PRIVATE -Wl,--wrap=${call})
  endforeach()
endfunction()
