/*
 * fault_fs_bind.cpp: connects the injector of fault_fs.h to the system
 * calls of a test binary. The binary is linked with the linker's --wrap
 * option for each call (fault_fs.cmake's hydb_fault_fs()), so that every
 * reference to open, pwrite, fsync, ... in the engine's objects and the
 * test's own code reaches the __wrap_ function here, which passes the call
 * to the injector; the injector reaches the system through __real_.
 *
 * Nothing of the engine changes: the seam is the system-call boundary of
 * the test binary only. Calls the C library makes internally (stdio,
 * libstdc++) are not wrapped.
 */
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "fault_fs.h"

extern "C" {

int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
ssize_t __real_read(int fd, void *buf, size_t len);
ssize_t __real_pread(int fd, void *buf, size_t len, off_t off);
ssize_t __real_write(int fd, const void *buf, size_t len);
ssize_t __real_pwrite(int fd, const void *buf, size_t len, off_t off);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_ftruncate(int fd, off_t len);
off_t __real_lseek(int fd, off_t off, int whence);
int __real_unlink(const char *path);
int __real_rename(const char *from, const char *to);
int __real_link(const char *from, const char *to);
int __real_nanosleep(const struct timespec *want, struct timespec *left);

}  // extern "C"

namespace {

int real_open(const char *path, int flags, mode_t mode) { return __real_open(path, flags, mode); }

/* Installs the real calls before main() runs. */
struct Binder {
  Binder()
  {
    faultfs::RealOps ops;
    ops.open = real_open;
    ops.close = __real_close;
    ops.read = __real_read;
    ops.pread = __real_pread;
    ops.write = __real_write;
    ops.pwrite = __real_pwrite;
    ops.fsync = __real_fsync;
    ops.fdatasync = __real_fdatasync;
    ops.ftruncate = __real_ftruncate;
    ops.lseek = __real_lseek;
    ops.unlink = __real_unlink;
    ops.rename = __real_rename;
    ops.link = __real_link;
    ops.nanosleep = __real_nanosleep;
    faultfs::set_real(ops);
  }
} binder;

mode_t mode_arg(int flags, va_list ap)
{
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

}  // namespace

extern "C" {

int __wrap_open(const char *path, int flags, ...)
{
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return faultfs::op_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return faultfs::op_open(path, flags, mode);
}

int __wrap_creat(const char *path, mode_t mode)
{
  return faultfs::op_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int __wrap_close(int fd) { return faultfs::op_close(fd); }
ssize_t __wrap_read(int fd, void *buf, size_t len) { return faultfs::op_read(fd, buf, len); }
ssize_t __wrap_pread(int fd, void *buf, size_t len, off_t off)
{
  return faultfs::op_pread(fd, buf, len, off);
}
ssize_t __wrap_pread64(int fd, void *buf, size_t len, off_t off)
{
  return faultfs::op_pread(fd, buf, len, off);
}
ssize_t __wrap_write(int fd, const void *buf, size_t len)
{
  return faultfs::op_write(fd, buf, len);
}
ssize_t __wrap_pwrite(int fd, const void *buf, size_t len, off_t off)
{
  return faultfs::op_pwrite(fd, buf, len, off);
}
ssize_t __wrap_pwrite64(int fd, const void *buf, size_t len, off_t off)
{
  return faultfs::op_pwrite(fd, buf, len, off);
}
int __wrap_fsync(int fd) { return faultfs::op_fsync(fd); }
int __wrap_fdatasync(int fd) { return faultfs::op_fdatasync(fd); }
int __wrap_ftruncate(int fd, off_t len) { return faultfs::op_ftruncate(fd, len); }
int __wrap_ftruncate64(int fd, off_t len) { return faultfs::op_ftruncate(fd, len); }
off_t __wrap_lseek(int fd, off_t off, int whence) { return faultfs::op_lseek(fd, off, whence); }
off_t __wrap_lseek64(int fd, off_t off, int whence)
{
  return faultfs::op_lseek(fd, off, whence);
}
int __wrap_unlink(const char *path) { return faultfs::op_unlink(path); }
int __wrap_rename(const char *from, const char *to) { return faultfs::op_rename(from, to); }
int __wrap_link(const char *from, const char *to) { return faultfs::op_link(from, to); }
int __wrap_nanosleep(const struct timespec *want, struct timespec *left)
{
  return faultfs::op_nanosleep(want, left);
}

}  // extern "C"
