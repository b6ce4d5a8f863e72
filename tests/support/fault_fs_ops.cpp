/*
 * fault_fs_ops.cpp: installs the injector of fault_fs.h as the file
 * layer's table of system calls (os/os_ops.h) before main() runs. The
 * injector reaches the system through the C library's default table; the
 * calls it does not decide on (fstat, fcntl, stat, access, getenv) stay
 * the default ones. Only the engine's file layer goes through the table:
 * the test's own file handling (copies, pipes) is never counted or
 * faulted.
 */
#include <fcntl.h>

#include "fault_fs.h"
#include "os/os_ops.h"

namespace {

int t_open(const char *path, int flags, mode_t mode) { return faultfs::op_open(path, flags, mode); }
int t_creat(const char *path, mode_t mode)
{
  return faultfs::op_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

OS_OPS table;

struct Binder {
  Binder()
  {
    faultfs::RealOps real;
    real.open = os_default_ops.open;
    real.close = os_default_ops.close;
    real.read = os_default_ops.read;
    real.pread = os_default_ops.pread;
    real.write = os_default_ops.write;
    real.pwrite = os_default_ops.pwrite;
    real.fsync = os_default_ops.fsync;
    real.fdatasync = os_default_ops.fdatasync;
    real.ftruncate = os_default_ops.ftruncate;
    real.lseek = os_default_ops.lseek;
    real.unlink = os_default_ops.unlink;
    real.rename = os_default_ops.rename;
    real.link = os_default_ops.link;
    real.nanosleep = os_default_ops.nanosleep;
    faultfs::set_real(real);
    table = os_default_ops;
    table.open = t_open;
    table.creat = t_creat;
    table.close = faultfs::op_close;
    table.read = faultfs::op_read;
    table.write = faultfs::op_write;
    table.pread = faultfs::op_pread;
    table.pwrite = faultfs::op_pwrite;
    table.lseek = faultfs::op_lseek;
    table.fsync = faultfs::op_fsync;
    table.fdatasync = faultfs::op_fdatasync;
    table.ftruncate = faultfs::op_ftruncate;
    table.unlink = faultfs::op_unlink;
    table.rename = faultfs::op_rename;
    table.link = faultfs::op_link;
    table.nanosleep = faultfs::op_nanosleep;
    os_ops_install(&table);
  }
} binder;

}  // namespace
