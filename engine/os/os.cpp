/*
 * os.cpp: the operating-system file layer (design note in os.h).
 */
#include "os.h"
#include "os_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "task.h"

/* ---- the system-call table (os_ops.h) ---- */

static int lib_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }
static int lib_fcntl(int fd, int cmd, void *arg) { return fcntl(fd, cmd, arg); }

// The initializers are positional, so their order must follow the fields of OS_OPS. Swapping two
// entries of the same type, such as fsync and fdatasync, would still compile.
extern "C" const OS_OPS os_default_ops = {
    lib_open, creat,  close,  read,  write, pread,  pwrite,    lseek,     fsync,
    fdatasync, ftruncate, fstat, lib_fcntl, stat, access, unlink, rename, link,
    nanosleep, getenv, realpath};

const OS_OPS *os_ops = &os_default_ops;

const OS_OPS *os_ops_install(const OS_OPS *ops)
{
  const OS_OPS *before = os_ops;
  os_ops = ops != NULL ? ops : &os_default_ops;
  // Handing back the earlier table lets a caller wrap it and later reinstall it.
  return before;
}

static ssize_t sys_read(int fd, void *buf, size_t len, off_t off)
{
  return off < 0 ? os_ops->read(fd, buf, len) : os_ops->pread(fd, buf, len, off);
}

static ssize_t sys_write(int fd, const void *buf, size_t len, off_t off)
{
  return off < 0 ? os_ops->write(fd, buf, len) : os_ops->pwrite(fd, buf, len, off);
}

/* ---- opening and closing ---- */

int16_t os_open(const char *path, int32_t flags, int32_t ignored)
{
  int fd;

  (void)ignored;
  if (path == NULL) {
    errno = EFAULT;
    return -1;
  }
  fd = os_ops->open(path, flags, 0666);
  /* creat() as a second chance, but never when the caller asked for a new
   * file only: creat would truncate the existing one. */
  if (fd < 0 && (flags & O_CREAT) && !(flags & O_EXCL) && errno != EEXIST)
    fd = os_ops->creat(path, 0666);
  if (fd < 0)
    return -1;
  /* A descriptor that does not fit 16 bits would name another file once
   * truncated: refuse it as "too many open files". */
  if (fd > INT16_MAX) {
    os_ops->close(fd);
    // Set after the close, which may itself change errno.
    errno = EMFILE;
    return -1;
  }
  // Descriptors 0 to 2 keep their status flags. On the others a leftover O_APPEND would matter: on
  // Linux pwrite then appends whatever offset it is given, which would defeat the positioned
  // writes of write_whole.
  if (fd >= 3 && os_ops->fcntl(fd, F_SETFL, (void *)(intptr_t)0) == -1) {
    int saved = errno;
    os_ops->close(fd);
    errno = saved;
    return -1;
  }
  return (int16_t)fd;
}

int16_t open_b(const char *path, int32_t flags)
{
  int16_t fd;

  // On Linux O_RDWR is 2 and O_RDONLY is 0, so clearing the bit turns a read-write open into a
  // read-only one and leaves the other flags alone.
  if (db_global.options & READONLY)
    flags &= ~O_RDWR;
  fd = os_open(path, flags, 0);
  if (fd < 0) {
    /* Sharing violations: EACCES and EPIPE (32) as on the reference
     * platform, and the Linux "busy" conditions. */
    int e = errno;
    // The saved errno is put back after dberr, so the caller still sees why the open failed.
    if (e == EACCES || e == EPIPE || e == ETXTBSY || e == EBUSY) {
      dberr(S_FILEINUSE);
      errno = e;
    }
    return -1;
  }
  return fd;
}

int16_t open_u(const char *path)
{
  return os_open(path, O_RDONLY, 0);
}

int16_t open_x(const char *path)
{
  return os_open(path, O_RDWR | O_CREAT, 0);
}

int32_t os_close(int16_t fd)
{
  errno = 0;
  return os_ops->close(fd);
}

int32_t os_lseek(int16_t fd, int32_t offset, int32_t whence)
{
  errno = 0;
  return os_ops->lseek(fd, offset, whence) == -1 ? S_BADSEEK : 0;
}

/* ---- whole-buffer transfers ---- */

/* Reads len bytes at off (or at the current offset when off < 0). */
static int32_t read_whole(int16_t fd, off_t off, void *buf, int32_t len)
{
  int32_t budget = OS_RETRY_BUDGET;
  ssize_t n;

  if (len < 0 || (buf == NULL && len > 0)) {
    errno = EINVAL;
    return S_BADREAD;
  }
  for (;;) {
    // A short read does not set errno, yet the EINTR test below runs for it too. Without this
    // reset a stale EINTR would send a short read round the loop again.
    errno = 0;
    n = sys_read(fd, buf, (size_t)len, off);
    if (n == len)
      return 0;
    if (errno == EINTR)
      continue;
    if (n < 0) {
      /* A positioned read on something that cannot seek is a seek error. */
      if (off >= 0 && (errno == ESPIPE || errno == EINVAL))
        return S_BADSEEK;
      // The first attempt plus ten retries make eleven calls, with about five seconds of pauses
      // between them.
      if (budget == 0)
        return S_BADREAD;
      budget--;
      vnap(OS_RETRY_NAP_MS);
      continue;
    }
    // The n bytes that arrived stay in front: with len 4096 and n 1000, the last 3096 bytes become
    // zero.
    memset((char *)buf + n, 0, (size_t)(len - n));
    errno = -1;
    return S_BADREAD;
  }
}

/* Writes len bytes at off (or at the current offset when off < 0). */
static int32_t write_whole(int16_t fd, off_t off, const void *buf, int32_t len)
{
  int32_t budget = OS_RETRY_BUDGET;
  ssize_t n;

  if (len < 0 || (buf == NULL && len > 0)) {
    errno = EINVAL;
    return S_BADWRITE;
  }
  for (;;) {
    errno = 0;
    n = sys_write(fd, buf, (size_t)len, off);
    if (n == len)
      return 0;
    if (errno == EINTR)
      continue;
    // A short write is not retried because the loop restarts at the beginning of buf. At the
    // current offset that would put the whole buffer behind the part already written.
    if (n >= 0 || errno == ENOSPC) {
      errno = ENOSPC;
      return S_NOSPACE;
    }
    if (off >= 0 && (errno == ESPIPE || errno == EINVAL))
      return S_BADSEEK;
    if (budget == 0)
      return S_BADWRITE;
    budget--;
    vnap(OS_RETRY_NAP_MS);
  }
}

int32_t os_read(int16_t fd, void *buf, int32_t len)
{
  return read_whole(fd, -1, buf, len);
}

int32_t os_read_some(int16_t fd, void *buf, int32_t len)
{
  ssize_t n;

  if (len < 0 || (buf == NULL && len > 0)) {
    errno = EINVAL;
    return -1;
  }
  // A count below len is a normal result here, unlike in read_whole; the line reader's fill adds
  // whatever count it gets.
  do {
    errno = 0;
    n = sys_read(fd, buf, (size_t)len, -1);
  } while (n < 0 && errno == EINTR);
  return (int32_t)n;
}

int32_t os_pread(int16_t fd, int32_t offset, void *buf, int32_t len)
{
  // -1 passes this test and reaches sys_read as a negative offset, which selects the plain read at
  // the current position.
  if (offset < -1) {
    errno = EINVAL;
    return S_BADSEEK;
  }
  return read_whole(fd, offset, buf, len);
}

int32_t os_write(int16_t fd, const void *buf, int32_t len)
{
  return write_whole(fd, -1, buf, len);
}

int32_t os_pwrite(int16_t fd, int32_t offset, const void *buf, int32_t len)
{
  if (offset < -1) {
    errno = EINVAL;
    return S_BADSEEK;
  }
  return write_whole(fd, offset, buf, len);
}

/* ---- synchronisation and file status ---- */

int32_t os_guard(int16_t fd, int32_t kind, int16_t *guard)
{
  // The lowest number allowed is 3, so the guard never takes a standard descriptor's place, and
  // close-on-exec keeps it out of programs started by exec.
  int g = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (g < 0)
    return S_NOFILE;
  if (g > 32767) {
    os_ops->close(g);
    return S_NOFILE;
  }
  struct flock fl;
  // Clearing the structure also sets l_pid to 0, which the open-file-description lock commands
  // require; otherwise they fail with EINVAL.
  memset(&fl, 0, sizeof fl);
  fl.l_type = kind == OS_GUARD_EXCLUSIVE ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = OS_GUARD_OFFSET;
  fl.l_len = 1;
  if (os_ops->fcntl(g, F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    os_ops->close(g);
    errno = e;
    return e == EAGAIN || e == EACCES ? S_FILEINUSE : S_NOFILE;
  }
  *guard = (int16_t)g;
  return 0;
}

int32_t os_truncate(int16_t fd, int32_t len)
{
  return os_ops->ftruncate(fd, (off_t)len) == 0 ? 0 : S_BADWRITE;
}

int32_t commit_file(int32_t file, int16_t fd)
{
  (void)file;
  return os_ops->fsync(fd) == 0 ? 0 : S_BADWRITE;
}

// The result is the reverse of commit_file's: here 1 means success and 0 failure, so the two
// cannot be exchanged without changing the caller's test.
int32_t os_commit(int16_t fd)
{
  return os_ops->fsync(fd) == 0 ? 1 : 0;
}

int32_t os_datasync(int16_t fd)
{
  return os_ops->fdatasync(fd) == 0 ? 0 : -1;
}

int32_t os_filesize(int16_t fd)
{
  off_t here, end;

  errno = 0;
  here = os_ops->lseek(fd, 0, SEEK_CUR);
  // The size is found by moving the shared file offset to the end and back, so no other transfer
  // at the current offset may run on this open file meanwhile.
  end = os_ops->lseek(fd, 0, SEEK_END);
  if (here != -1)
    (void)os_ops->lseek(fd, here, SEEK_SET);
  // Sizes beyond 32 bits are reported as 2147483647 instead of wrapping to a negative number.
  if (end > INT32_MAX)
    return INT32_MAX;
  return (int32_t)end;
}

int32_t os_mtime(int16_t fd)
{
  struct stat st;

  if (os_ops->fstat(fd, &st) != 0)
    return -1;
  return (int32_t)st.st_mtime;
}

int32_t os_stat(const char *path, struct stat *st)
{
  return os_ops->stat(path, st);
}

int32_t os_fstat(int16_t fd, struct stat *st)
{
  return os_ops->fstat(fd, st);
}

int32_t os_access(const char *path, int32_t mode)
{
  return os_ops->access(path, mode);
}

int32_t os_unlink(const char *path)
{
  errno = 0;
  return os_ops->unlink(path);
}

char *os_realpath(const char *path, char *resolved)
{
  return os_ops->realpath(path, resolved);
}

char *os_getenv(const char *name)
{
  return os_ops->getenv(name);
}

/* ---- sleeping, random numbers, back-off ---- */

int32_t vnap(int32_t ms)
{
  struct timespec want, left;

  if (ms <= 0)
    return 0;
  if (ms > OS_NAP_CAP_MS)
    ms = OS_NAP_CAP_MS;
  want.tv_sec = ms / 1000;
  // 1500 ms becomes 1 second and 500000000 ns; tv_nsec must stay below one billion.
  want.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (os_ops->nanosleep(&want, &left) != 0) {
    if (errno != EINTR)
      return dberr(S_SETTIME);
    // Continuing with the remainder keeps the total right: a 500 ms sleep interrupted after 200 ms
    // goes on for 300.
    want = left;
  }
  return 0;
}

static uint32_t vrand_seed;

int32_t vrand(void)
{
  // Zero marks the generator as unseeded, so a state that returns to 0 is seeded from the clock
  // again.
  if (vrand_seed == 0)
    vrand_seed = (uint32_t)clock();
  vrand_seed = vrand_seed * 22695477u + 1u;
  // Bits 16 to 30 are used because the low bits of such a generator repeat after short periods. A
  // seed of 1 steps to 22695478 and yields 346.
  return (int32_t)((vrand_seed >> 16) & 0x7FFF);
}

void naptime(void)
{
  double nap = db_global.nap_seconds;

  /* NaN and tiny values take the shortest nap; vnap caps long ones. */
  if (!(nap >= 2.0 * 0.001)) {
    vnap(1);
    return;
  }
  // The limit is applied before the conversion below, since casting a double too large for int32_t
  // is undefined.
  if (nap > (double)OS_NAP_CAP_MS / 1000.0)
    nap = (double)OS_NAP_CAP_MS / 1000.0;
  // An interval of 0.01 s sleeps 10 to 259 ms; the jitter keeps waiters from waking in step. At
  // the 5 s limit vnap cuts the jitter off.
  vnap((int32_t)(nap * 1000.0) + vrand() % 250);
}

void adjust_naptime(int32_t direction)
{
  // Back-off shrinks quickly and grows slowly. From 0.01, one success gives 0.001, raised to the
  // floor of 0.005, while it takes 21 failures in a row to reach the ceiling of 2.0.
  if (direction == 1) {
    db_global.nap_seconds *= 0.1;
    if (db_global.nap_seconds < 0.005)
      db_global.nap_seconds = 0.005;
  } else {
    db_global.nap_seconds *= 1.3;
    if (db_global.nap_seconds > 2.0)
      db_global.nap_seconds = 2.0;
  }
}

// Installing even an empty handler matters, because the default action of SIGALRM ends the
// process. A sleep in vnap that the signal interrupts is resumed.
void timefunc(int sig)
{
  (void)sig;
}

void RelinquishControl(void)
{
}
