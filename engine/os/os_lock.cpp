/*
 * os_lock.cpp: the file layer's sharing primitives: region locks in the
 * manner of lockf that never wait, and hard links (design note in os.h).
 */
#include "os.h"
#include "os_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

/* One fcntl lock call on fd: the open-file-description form when the kernel
 * has it, else the per-process form (an old kernel answers EINVAL to the
 * unknown command). */
static int lock_call(int16_t fd, int ofd_cmd, int plain_cmd, struct flock *fl)
{
#ifdef F_OFD_SETLK
  static int32_t no_ofd;
  if (!no_ofd) {
    fl->l_pid = 0;
    int rc = os_ops->fcntl(fd, ofd_cmd, fl);
    if (rc == 0 || errno != EINVAL)
      return rc;
    no_ofd = 1;
  }
#else
  (void)ofd_cmd;
#endif
  return os_ops->fcntl(fd, plain_cmd, fl);
}

int32_t os_lockf(int16_t fd, int32_t op, int32_t len)
{
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = len;
  errno = 0;
#ifdef F_OFD_SETLK
  const int set_ofd = F_OFD_SETLK, get_ofd = F_OFD_GETLK;
#else
  const int set_ofd = 0, get_ofd = 0;
#endif
  switch (op) {
  case OS_LOCK_UNLOCK:
    fl.l_type = F_UNLCK;
    return lock_call(fd, set_ofd, F_SETLK, &fl) == 0 ? 0 : -1;
  case OS_LOCK_LOCK:
  case OS_LOCK_TLOCK:
    fl.l_type = F_WRLCK;
    return lock_call(fd, set_ofd, F_SETLK, &fl) == 0 ? 0 : -1;
  case OS_LOCK_TEST:
    fl.l_type = F_WRLCK;
    if (lock_call(fd, get_ofd, F_GETLK, &fl) != 0)
      return -1;
    if (fl.l_type == F_UNLCK)
      return 0;
    errno = EACCES;
    return -1;
  default:
    errno = EINVAL;
    return -1;
  }
}

int32_t os_link(const char *from, const char *to)
{
  errno = 0;
  return os_ops->link(from, to);
}
