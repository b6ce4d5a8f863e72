/*
 * taf_file.cpp: the TAF image, its file, the two lock forms, access and
 * release (design note in taf.h).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "frame.h"
#include "os/os.h"
#include "lockmgr/lmc.h"
#include "trx/taf.h"

TAF_FILE tafbuf;
int16_t taf_count;
TAF_STATS taf_stats;

/* 1 while this process holds the TAF lock (from taf_lock to taf_unlock). */
static int32_t taf_locked;
/* 1 when the descriptor was written since its last sync. */
static int32_t taf_unsynced;

static const char TAF_DEFAULT_NAME[] = "zolta.taf";

/* Every write of the TAF is synchronous; the data alone is enough, since
 * the file keeps its size. */
#ifdef O_DSYNC
static const int32_t TAF_SYNC_FLAG = O_DSYNC;
#else
static const int32_t TAF_SYNC_FLAG = O_SYNC;
#endif


static const char *taf_path(void)
{
  return db_global.dbtaf[0] != '\0' ? db_global.dbtaf : TAF_DEFAULT_NAME;
}

/* Communication types whose TAF may live on a shared file system (LMC_GENERAL,
 * LMC_TCP): the descriptor is closed after every unlock so that the next
 * access sees the file afresh. */
static int32_t taf_portable(void)
{
  return (db_global.ext_options & (PORTABLE & ~0x80000000u)) != 0;
}

static int32_t closes_after_unlock(void)
{
  return db_global.lmc_type == LMC_GENERAL || db_global.lmc_type == LMC_TCP;
}

extern "C" {

const char *path_base_ext(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

const char *dblfg_name(void)
{
  static char name[TASK_NAME_LEN + 8];
  vstrnzcpy(name, taf_path(), TASK_NAME_LEN);
  /* The last '.' of the whole name, as every process computes it: a TAF
   * named data.old/zolta has the flag file data.lfg. */
  char *dot = strrchr(name, '.');
  if (dot != NULL)
    *dot = '\0';
  vstrnzcat(name, ".lfg", (int32_t)sizeof name);
  return name;
}

int32_t qmr_taf_locking(int16_t, int32_t, int32_t)
{
  return 0;
}

int32_t taf_check(const TAF_FILE *image)
{
  if (image->log_count < 0 || image->log_count > TAF_MAX_LOGS)
    return S_TAFIO;
  if (image->users < 0)
    return S_TAFIO;
  if (image->lmc_type < 0 || image->lmc_type >= LMC_TYPE_COUNT)
    return S_TAFIO;
  if (memchr(image->lockmgr, '\0', TAF_LMNAME_LEN) == NULL)
    return S_TAFIO;
  for (int32_t i = 0; i < image->log_count; i++)
    if (image->logs[i][0] == '\0')
      return S_TAFIO;
  return 0;
}

}  /* extern "C" */

/* The image of a new TAF: the task's communication type and lock-manager
 * name (its first 31 characters), nobody logged in, no log. */
static void taf_new_image(TAF_FILE *image)
{
  memset(image, 0, sizeof *image);
  image->lmc_type = (int16_t)db_global.lmc_type;
  vstrnzcpy(image->lockmgr, db_global.lockmgr_name, TAF_LMNAME_LEN);
}

/* Creates the lock-flag file (the TAF becomes unlocked). Returns 0, or -906
 * naming the file. */
static int32_t flag_create(void)
{
  const char *flag = dblfg_name();
  int16_t fd = os_open(flag, O_WRONLY | O_CREAT | TAF_SYNC_FLAG, 0);
  if (fd < 0)
    return dberr_note(S_NOTAFFILE, flag);
  os_close(fd);
  return 0;
}

/* Writes image into the new file fd and syncs it. Returns 0 or -907. */
static int32_t write_new(int16_t fd, const TAF_FILE *image)
{
  if (os_pwrite(fd, 0, image, TAF_SIZE) != 0 || !os_commit(fd))
    return dberr_note(S_TAFIO, taf_path());
  taf_stats.writes++;
  taf_stats.write_bytes += TAF_SIZE;
  return 0;
}

/* Opens the existing TAF read-write. Returns the descriptor, or -1 with
 * -945 raised. */
static int16_t open_existing(const char *path)
{
  int16_t fd = os_open(path, O_RDWR | TAF_SYNC_FLAG, 0);
  if (fd < 0)
    dberr_note(S_TAFLOCK, path);
  return fd;
}

/* Creation where the file system has no hard links: the file is created
 * exclusively in place, so an existing TAF is never overwritten (another
 * process may read it empty until the image is written). */
static int32_t create_in_place(const char *path, const TAF_FILE *image, int16_t *out)
{
  int16_t fd = os_open(path, O_RDWR | O_CREAT | O_EXCL | TAF_SYNC_FLAG, 0);
  if (fd < 0) {
    if (errno != EEXIST)
      return dberr_note(S_TAFCREATE, path);
    *out = open_existing(path);
    return *out < 0 ? db_status : 1;
  }
  int32_t st = write_new(fd, image);
  if (st == 0 && os_syncdir(path) != 0)
    st = dberr_note(S_TAFIO, path);
  if (st != 0) {
    os_close(fd);
    return st;
  }
  *out = fd;
  return 0;
}

/* Creates the TAF at path whole (T5): the image is written and synced
 * under a private name, then linked to path; when another process created
 * it first, that file is opened untouched. *out gets the descriptor.
 * Returns 0 (created), 1 (it existed), -935, -907 or -945. */
static int32_t taf_create(const char *path, int16_t *out)
{
  char temp[TASK_NAME_LEN + 32];
  TAF_FILE image;
  taf_new_image(&image);
  snprintf(temp, sizeof temp, "%s.%d.new", path, (int)getpid());
  os_unlink(temp);  /* left by a process of this number that died */
  int16_t fd = os_open(temp, O_RDWR | O_CREAT | O_EXCL | TAF_SYNC_FLAG, 0);
  if (fd < 0)
    return dberr_note(S_TAFCREATE, path);
  int32_t st = write_new(fd, &image);
  if (st != 0) {
    os_close(fd);
    os_unlink(temp);
    return st;
  }
  if (os_link(temp, path) != 0) {
    int e = errno;
    os_close(fd);
    os_unlink(temp);
    if (e == EEXIST) {
      *out = open_existing(path);
      return *out < 0 ? db_status : 1;
    }
    if (e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS)
      return create_in_place(path, &image, out);
    errno = e;
    return dberr_note(S_TAFCREATE, path);
  }
  os_unlink(temp);
  /* Both names changed: make the TAF's entry durable before anything is
   * listed in it. */
  if (os_syncdir(path) != 0) {
    os_close(fd);
    return dberr_note(S_TAFIO, path);
  }
  tafbuf = image;
  *out = fd;
  return 0;
}

extern "C" {

int32_t qmr_taf_open(void)
{
  TASK *t = &db_global;
  if (t->taf_fd >= 0)
    return 0;
  /* os_open ignores the READONLY option: the TAF is written even by a
   * task that writes no database file. */
  const char *path = taf_path();
  int16_t fd = os_open(path, O_RDWR | TAF_SYNC_FLAG, 0);
  if (fd < 0) {
    if (errno != ENOENT)
      return dberr_note(S_TAFLOCK, path);
    int32_t st = taf_create(path, &fd);
    if (st < 0)
      return st;
    t->taf_fd = fd;
    /* A new TAF starts unlocked; not when this task holds the lock already
     * (creating the flag file would give the lock away). */
    if (st == 0 && taf_portable() && !taf_locked) {
      st = flag_create();
      if (st != 0) {
        qmr_taf_close();
        return st;
      }
    }
  } else {
    t->taf_fd = fd;
  }
  taf_stats.opens++;
  return 0;
}

int32_t qmr_taf_close(void)
{
  TASK *t = &db_global;
  if (t->taf_fd >= 0) {
    os_close((int16_t)t->taf_fd);
    t->taf_fd = -1;
    /* The lock of the locking operation belongs to the descriptor. */
    if (!taf_portable())
      taf_locked = 0;
  }
  taf_unsynced = 0;
  return 0;
}

int32_t taf_lock(void)
{
  TASK *t = &db_global;
  if (t->use_lockmgr == 0) {
    taf_locked = 1;
    return 0;
  }
  if (taf_portable()) {
    if (os_unlink(dblfg_name()) == 0) {
      taf_locked = 1;
      return 0;
    }
    if (errno == EACCES) {
      dberr_note(S_FILEINUSE, dblfg_name());
      errno = EACCES;
    }
    return -1;
  }
  if (t->taf_fd < 0 || t->lmc_locking == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (t->lmc_locking((int16_t)t->taf_fd, TAF_LOCK_OP_LOCK, TAF_SIZE) != 0)
    return -1;
  taf_locked = 1;
  return 0;
}

int32_t taf_unlock(int32_t status)
{
  TASK *t = &db_global;
  int32_t synced = 1;
  if (t->use_lockmgr == 0) {
    taf_locked = 0;
    return status;
  }
  if (taf_portable()) {
    /* Creating the flag file without holding the lock would give away
     * another process's lock. */
    if (!taf_locked)
      return status;
    if (closes_after_unlock())
      qmr_taf_close();
    else if (t->taf_fd >= 0 && taf_unsynced)
      synced = os_commit((int16_t)t->taf_fd);
    taf_unsynced = 0;
    taf_locked = 0;
    int32_t st = flag_create();
    if (status == 0 && st != 0)
      status = st;
  } else if (t->taf_fd >= 0) {
    /* A closed descriptor took its lock with it (T2). */
    int16_t fd = (int16_t)t->taf_fd;
    if (taf_unsynced)
      synced = os_commit(fd);
    taf_unsynced = 0;
    t->lmc_locking(fd, TAF_LOCK_OP_UNLOCK, TAF_SIZE);
    taf_locked = 0;
    if (closes_after_unlock())
      qmr_taf_close();
  }
  taf_locked = 0;
  if (!synced && status == 0)
    status = dberr_note(S_TAFIO, taf_path());
  return status;
}

}  /* extern "C" */

/* Reads and checks the TAF into tafbuf (lock held). A TAF shorter than 470
 * bytes reads as if the rest were zero. Returns 0 or -907 (read error or
 * damaged image; tafbuf unchanged then). */
static int32_t taf_read(void)
{
  TAF_FILE image;
  int32_t st = os_pread((int16_t)db_global.taf_fd, 0, &image, TAF_SIZE);
  if (st != 0 && !(st == S_BADREAD && errno == -1))
    return dberr_note(S_TAFIO, taf_path());
  if (taf_check(&image) != 0)
    return dberr_note(S_TAFIO, "damaged TAF, see docs/taf.md");
  tafbuf = image;
  taf_stats.reads++;
  taf_stats.read_bytes += TAF_SIZE;
  return 0;
}

/* -906 after the last failed lock attempt, naming what holds the lock
 * (errno is the attempt's). */
static int32_t lock_failed(void)
{
  char note[TASK_NAME_LEN + 48];
  if (taf_portable())
    snprintf(note, sizeof note, "lock-flag file %s missing", dblfg_name());
  else if (errno == EINVAL)
    snprintf(note, sizeof note, "%s cannot be locked", taf_path());
  else
    snprintf(note, sizeof note, "%s locked by another process", taf_path());
  return dberr_note(S_NOTAFFILE, note);
}

extern "C" {

int32_t qmr_taf_access(int32_t wait)
{
  for (;;) {
    int32_t st;
    if (!taf_portable() && (st = qmr_taf_open()) != 0)
      return st;
    /* Under PORTABLE the lock comes before the open, and a missing TAF has
     * no flag file to take: without a login first (NOTAF), every access
     * would fail. Create it as the login does; only its creator makes the
     * flag file, so a TAF that exists is left to its lock. */
    if (taf_portable() && db_global.taf_fd < 0 && !taf_locked &&
        os_access(taf_path(), F_OK) != 0 && errno == ENOENT) {
      if ((st = qmr_taf_open()) != 0)
        return st;
      qmr_taf_close();
    }
    taf_count = 0;
    errno = 0;
    while (taf_lock() != 0) {
      taf_count++;
      if (taf_count >= TAF_LOCK_TRIES || errno == EINVAL)
        return lock_failed();
      naptime();
      adjust_naptime(0);
    }
    adjust_naptime(1);
    if (taf_portable() && (st = qmr_taf_open()) != 0)
      return taf_unlock(st);
    if ((st = taf_read()) != 0)
      return taf_unlock(st);
    if (wait == 1 && tafbuf.log_count >= TAF_MAX_LOGS) {
      fprintf(stderr,
              "Fail to lock taf file !, logfile count: %d exceeds limit %d, "
              "Retrying...\n",
              (int)tafbuf.log_count, (int)TAF_MAX_LOGS);
      taf_unlock(0);
      naptime();
      adjust_naptime(0);
      continue;
    }
    adjust_naptime(1);
    return 0;
  }
}

int32_t qmr_taf_release(void)
{
  TASK *t = &db_global;
  int32_t st = 0;
  /* Without the access this image may be stale: writing it would undo
   * other processes' changes. */
  if (!taf_locked)
    return dberr_note(S_TAFIO, "TAF released without an access");
  if ((t->options & READONLY) == 0) {
    if (t->taf_fd < 0 ||
        os_pwrite((int16_t)t->taf_fd, 0, &tafbuf, TAF_SIZE) != 0) {
      st = dberr_note(S_TAFIO, taf_path());
    } else {
      taf_unsynced = 1;
      taf_stats.writes++;
      taf_stats.write_bytes += TAF_SIZE;
    }
  }
  return taf_unlock(st);
}

}  /* extern "C" */
