/*
 * os.h: the operating-system file layer. Every file access of the engine
 * (dictionary, data and key files, log and overflow files, the TAF, the DBL
 * and GUARD files, text files such as qmr.ini and zolta.ctb) goes through
 * these thin wrappers over the Unix system calls. The layer also holds the
 * engine's millisecond sleep, its pseudo-random generator and the adaptive
 * back-off used by the lock-wait loops.
 *
 * Design notes
 *   1. Descriptors are int16_t everywhere; a negative descriptor means "not
 *      open". The open functions truncate the system's descriptor to 16 bits.
 *   2. Offsets and lengths are 32-bit. An offset of -1 given to os_pread or
 *      os_pwrite means "at the current position, without a seek".
 *   3. os_read/os_write transfer the whole buffer or fail with an engine
 *      status: 0, -912 (seek), -914 (read), -919 (write), -900 (disk full).
 *   4. A read that runs past the end of the file zero-fills the rest of the
 *      buffer, leaves errno = -1 and returns -914. errno = -1 is a contract
 *      with the page cache: "the file ends before this buffer", not a device
 *      failure.
 *   5. Transient failures (-1 with an errno other than EINTR) are retried up
 *      to 10 times with a 500 ms pause each. EINTR is retried at once and
 *      does not use the budget. A short write, or ENOSPC, is final: -900 with
 *      errno = ENOSPC.
 *   6. Positioned transfers (offset not -1) use pread/pwrite: one system call
 *      instead of lseek + read. Unlike lseek + read they leave the file offset
 *      where it was; no caller in the engine relies on the offset after a
 *      positioned transfer (callers that want the offset to move use
 *      os_lseek + os_read/os_write, or pass -1).
 *   7. vnap sleeps with nanosleep (it does not touch SIGALRM or the
 *      application's interval timer). A request is capped at 5000 ms; a
 *      signal that interrupts the sleep resumes it for the time left. A
 *      failing sleep call reports -9010 "unable to set system time".
 *   8. The layer reports errors itself only in open_b (-940) and vnap
 *      (-9010); everything else returns its status to the caller.
 *
 * State: nap_seconds in the task (back-off interval, seconds; 0.01 after
 * task initialisation) and the process-wide generator seed (0 until the
 * first vrand). No open-file state: the cache's open-file table decides
 * which files are open.
 *
 * System calls: every one is made through the table of os_ops.h, which
 * tests replace or wrap (tests/support/os_faults.h injects faults, counts
 * calls and skips sleeps that way).
 */
#ifndef HYDB_OS_OS_H
#define HYDB_OS_OS_H

#include <stdint.h>
#include <sys/types.h>
#include <sys/stat.h>
#include "hydb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Retry rules of the whole-buffer transfers. */
enum {
  OS_RETRY_BUDGET = 10,
  OS_RETRY_NAP_MS = 500,
  OS_NAP_CAP_MS = 5000
};

/* ---- files ---- */

/* open(path, flags, 0666); on failure with O_CREAT (and without O_EXCL) in
 * flags, creat(path, 0666) as a second chance (never when the file exists:
 * creat would truncate it). For a descriptor of 3 or more the file status
 * flags (O_APPEND, O_NONBLOCK, ...) are cleared with F_SETFL; if that fails
 * the descriptor is closed. A descriptor above 32767 is closed and refused
 * with EMFILE (truncated to 16 bits it would name another file). The third
 * argument is ignored. Returns the descriptor or -1 with errno. */
int16_t os_open(const char *path, int32_t flags, int32_t ignored);

/* Opens a database file. Under the READONLY option the read-write bit (2) is
 * removed from flags. When os_open fails with EACCES or EPIPE (a sharing
 * violation on the reference platform) -940 "file in use" is reported
 * through dberr. Returns the descriptor or -1. */
int16_t open_b(const char *path, int32_t flags);

/* Opens a text or dictionary file read-only. Returns the descriptor or -1. */
int16_t open_u(const char *path);

/* Opens or creates a file read-write. Returns the descriptor or -1. */
HYDB_API int16_t open_x(const char *path);

/* Clears errno and closes fd. Returns 0 or -1. */
int32_t os_close(int16_t fd);

/* Clears errno and seeks. Returns 0, or -912 when lseek fails. */
int32_t os_lseek(int16_t fd, int32_t offset, int32_t whence);

/* Reads exactly len bytes at the current offset (design notes 3-5).
 * Returns 0, or -914 (errno = -1 after a short read, buffer zero-filled). */
int32_t os_read(int16_t fd, void *buf, int32_t len);

/* Reads up to len bytes at the current offset for streaming readers (text
 * files): EINTR is retried, nothing else. Returns the count (0 at the end of
 * the file) or -1 with errno. */
int32_t os_read_some(int16_t fd, void *buf, int32_t len);

/* Reads exactly len bytes at offset (from the start of the file), or at the
 * current position when offset is -1. Returns 0, -912 (bad offset) or -914
 * as os_read. A positioned read leaves the file offset unchanged. */
int32_t os_pread(int16_t fd, int32_t offset, void *buf, int32_t len);

/* Writes exactly len bytes at the current offset. Returns 0, -900 (short
 * write or ENOSPC; errno = ENOSPC) or -919 (budget used up). */
int32_t os_write(int16_t fd, const void *buf, int32_t len);

/* Writes exactly len bytes at offset, or at the current position when offset
 * is -1. Returns 0, -912, -900 or -919. A positioned write leaves the file
 * offset unchanged. */
int32_t os_pwrite(int16_t fd, int32_t offset, const void *buf, int32_t len);

/* Guards the file open at fd against other processes for the session:
 * a new descriptor on the same open file description (so the guard
 * outlives fd when the open-file table closes it) takes a non-blocking
 * open-file-description lock, exclusive or shared, on one byte at
 * OS_GUARD_OFFSET, far past any offset the engine reads, writes or locks
 * records at (all below 2^31). *guard receives the new descriptor.
 * Returns 0, -940 (another process holds a conflicting guard; errno
 * EAGAIN) or -905. */
enum { OS_GUARD_SHARED = 0, OS_GUARD_EXCLUSIVE = 1 };
#define OS_GUARD_OFFSET ((off_t)1 << 40)
int32_t os_guard(int16_t fd, int32_t kind, int16_t *guard);

/* ftruncate(fd, len). Returns 0 or -919 (errno kept). */
int32_t os_truncate(int16_t fd, int32_t len);

/* fsync(fd) of global file file. Returns 0 or -919 (errno kept; the
 * cache's dio_sync remembers the failure). */
int32_t commit_file(int32_t file, int16_t fd);

/* fsync(fd). Returns 1 on success, 0 on failure. */
HYDB_API int32_t os_commit(int16_t fd);

/* fdatasync(fd): the data and the size, not the times (durable commits).
 * Returns 0, or -1 with errno. */
int32_t os_datasync(int16_t fd);

/* Size of the open file in bytes; the current offset is kept. Returns the
 * size, or -1 when the descriptor cannot be sought. */
int32_t os_filesize(int16_t fd);

/* Modification time of the open file in seconds, or -1. */
int32_t os_mtime(int16_t fd);

/* stat/fstat/access/unlink/getenv, results unchanged. os_unlink clears errno
 * first. */
int32_t os_stat(const char *path, struct stat *st);
/* realpath(path, resolved) (resolved: PATH_MAX bytes); null with errno on
 * failure. */
char *os_realpath(const char *path, char *resolved);
int32_t os_fstat(int16_t fd, struct stat *st);
int32_t os_access(const char *path, int32_t mode);
int32_t os_unlink(const char *path);
char *os_getenv(const char *name);

/* ---- sharing (os_lock.cpp) ---- */

/* lockf operations of os_lockf (and of a communication type's locking
 * operation). */
enum {
  OS_LOCK_UNLOCK = 0,
  OS_LOCK_LOCK = 1,
  OS_LOCK_TLOCK = 2,
  OS_LOCK_TEST = 3
};

/* Locks (LOCK, TLOCK), unlocks or tests the region of len bytes from offset
 * 0 (SEEK_SET, whatever the file offset) of open file fd, in the manner of
 * lockf but never waiting: a region another holder has locked fails at once
 * with EAGAIN or EACCES. Uses open-file-description locks where the kernel
 * has them (owned by the descriptor's open file, so closing another
 * descriptor of the same file does not drop them, and a second descriptor
 * of the same process conflicts), else per-process record locks. TEST
 * fails with EACCES when another holder has the region. Returns 0, or -1
 * with errno (EINVAL for an unknown operation). */
int32_t os_lockf(int16_t fd, int32_t op, int32_t len);

/* link(from, to): a new name for an existing file; fails with EEXIST when
 * to exists. Returns 0 or -1 with errno. */
int32_t os_link(const char *from, const char *to);

/* ---- sleeping, random numbers, back-off ---- */

/* Sleeps ms milliseconds, at most 5000; nothing for ms <= 0 (design note
 * 7). Returns 0, or the status of dberr(-9010) (-901, the internal code
 * kept as auxiliary code) when the sleep call fails. */
int32_t vnap(int32_t ms);

/* Next pseudo-random value, 0..32767 (seeded from clock() on first use). */
int32_t vrand(void);

/* Sleeps for the current back-off interval plus 0..249 ms of jitter; 1 ms
 * when nap_seconds is below 0.002. */
void naptime(void);

/* direction 1 (a wait succeeded): nap_seconds *= 0.1, floor 0.005; any other
 * value (a wait failed): nap_seconds *= 1.3, ceiling 2.0. */
void adjust_naptime(int32_t direction);

/* Empty SIGALRM handler (kept for applications that install it). */
void timefunc(int sig);

/* Empty yield point called once per polling cycle of the lock-wait loops. */
void RelinquishControl(void);

#ifdef __cplusplus
}
#endif

#endif
