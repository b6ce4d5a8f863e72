# hydb_fault_fs(TARGET): puts the fault-injecting file system of
# tests/support/fault_fs.h under TARGET's engine: fault_fs_ops.cpp installs
# it as the file layer's table of system calls (engine/os/os_ops.h) before
# main() runs.
function(hydb_fault_fs target)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support/fault_fs.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fault_fs_ops.cpp)
endfunction()
