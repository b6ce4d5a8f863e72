/*
 * os_ops.h: the table of system calls under the file layer.
 *
 * Design note
 *
 * Every system call of the engine is made in os.cpp (and os_lock.cpp, the
 * region locks and links), each one through the table os_ops points at. The default table calls the C
 * library directly. A test (or a tool) may install a table of its own that
 * replaces or wraps some entries, to inject faults, count calls, simulate
 * crashes or keep sleeps from sleeping; tests/support/os_faults.h is such a
 * wrapper. The engine above the file layer never sees the table.
 *
 * Invariants
 *   O1  os_ops is never null: it points at the installed table or at
 *       os_default_ops. Every entry of an installed table is set (copy
 *       os_default_ops and replace what you need).
 *   O2  Entries have the C library's contract exactly (return values,
 *       errno), so that the file layer's retry and error rules (os.h) work
 *       unchanged on top of any table.
 *   O3  One table call per system call: the page cache's hit paths make no
 *       system call, so they never reach the table.
 *   O4  Installing is not thread-safe and must not happen while a call of
 *       the engine runs; restore the default (os_ops_install(NULL)) before
 *       the installed table goes away.
 */
#ifndef HYDB_OS_OPS_H
#define HYDB_OS_OPS_H

#include <stdint.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OS_OPS {
  /* files */
  int (*open)(const char *path, int flags, mode_t mode);
  int (*creat)(const char *path, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void *buf, size_t len);
  ssize_t (*write)(int fd, const void *buf, size_t len);
  ssize_t (*pread)(int fd, void *buf, size_t len, off_t off);
  ssize_t (*pwrite)(int fd, const void *buf, size_t len, off_t off);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t len);
  int (*fstat)(int fd, struct stat *st);
  /* F_GETFL/F_SETFL and the record locks (F_SETLK, F_GETLK, F_OFD_*); the
   * third argument is an int or a struct flock * as the command needs. */
  int (*fcntl)(int fd, int cmd, void *arg);
  /* names */
  int (*stat)(const char *path, struct stat *st);
  int (*access)(const char *path, int mode);
  int (*unlink)(const char *path);
  int (*rename)(const char *from, const char *to);
  int (*link)(const char *from, const char *to);
  /* process */
  int (*nanosleep)(const struct timespec *want, struct timespec *left);
  char *(*getenv)(const char *name);
  /* names, resolved: resolved holds PATH_MAX bytes */
  char *(*realpath)(const char *path, char *resolved);
} OS_OPS;

/* The table the file layer calls (never null, O1). */
extern const OS_OPS *os_ops;
/* The C library's calls. */
extern const OS_OPS os_default_ops;

/* Installs ops as the file layer's table; null restores os_default_ops.
 * Returns the table installed before. */
const OS_OPS *os_ops_install(const OS_OPS *ops);

#ifdef __cplusplus
}
#endif

#endif
