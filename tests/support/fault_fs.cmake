# hydb_fault_fs(TARGET): puts the fault-injecting file system of
# tests/support/fault_fs.h under TARGET's engine. With the file layer's
# table of system calls (engine/os/os_ops.h) the injector installs itself
# as that table (fault_fs_ops.cpp); without it, the binary is linked with
# --wrap for each call the injector decides on (fault_fs_bind.cpp).
set(HYDB_FAULT_FS_CALLS open open64 creat close read pread pread64 write pwrite
    pwrite64 fsync fdatasync ftruncate ftruncate64 lseek lseek64 unlink rename link nanosleep)
function(hydb_fault_fs target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fault_fs.cpp)
  if(EXISTS ${PROJECT_SOURCE_DIR}/engine/os/os_ops.h)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fault_fs_ops.cpp)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fault_fs_bind.cpp)
    foreach(call ${HYDB_FAULT_FS_CALLS})
      target_link_options(${target} PRIVATE -Wl,--wrap=${call})
    endforeach()
  endif()
endfunction()
