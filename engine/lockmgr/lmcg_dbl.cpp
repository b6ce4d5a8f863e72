/*
 * lmcg_dbl.cpp: the DBL file of communication type 4: its names, opening
 * and creation, its lock (lockf or, under PORTABLE, the GUARD file), the
 * validated read of the tables and their write (design note in lmcg.h).
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "frame.h"
#include "lockmgr/lmcg.h"
#include "os/os.h"

namespace {

// Rounds up to whole bytes and gives at least 1: 8 slots take 1 byte, 9 take 2, and 0 slots still
// take 1. The layout offsets depend on this width, so a changed rounding would make existing files
// unreadable.
uint16_t map_bytes(uint32_t slots)
{
  uint32_t bytes = (slots + 7) / 8;
  return (uint16_t)(bytes > 0 ? bytes : 1);
}

uint32_t get32(const uint8_t *p, uint32_t off)
{
  uint32_t v;
  // Copied bytewise because the offset need not be a multiple of 4: the name pool size sits at
  // byte 18 + 8 = 26 of the image.
  memcpy(&v, p + off, 4);
  return v;
}

bool portable(void)
{
  // The mask drops bit 31 of PORTABLE, so only its remaining bits are tested against ext_options.
  return (db_global.ext_options & (PORTABLE & ~0x80000000u)) != 0;
}

/* The layout's sizes for the maxima and name table sizes given. */
uint64_t layout_size(uint32_t users, uint32_t files, uint32_t queue, uint32_t entries,
                     uint32_t pool)
{
  // Computed in 64 bits so that counts taken from a damaged header cannot wrap to a small size and
  // pass the length check. One user, one file, no queue and no names give 38 + 108 + 24 + 3 + 2 =
  // 175 bytes.
  return (uint64_t)DBL_FIXED_SIZE + (uint64_t)DBL_USER_SIZE * users +
         (uint64_t)DBL_FILE_SIZE * files + (uint64_t)DBL_QUEUE_SIZE * queue +
         3ull * users * map_bytes(files) + 2ull * files * map_bytes(users) +
         (uint64_t)FILEID_ENTRY_SIZE * entries + pool;
}

// Returns 0 when the time cannot be had; dbl_access takes a stored 0 as "not known" and then skips
// its courtesy nap.
int64_t access_time_ns(int16_t fd)
{
  struct stat st;
  if (fd < 0 || os_fstat(fd, &st) != 0)
    return 0;
  return (int64_t)st.st_atim.tv_sec * 1000000000 + st.st_atim.tv_nsec;
}

/* Reads the whole DBL file into s->image; *size receives its length. 0 or
 * LMCG_OPEN (cannot be read). */
int32_t read_image(LMCG_SESSION *s, uint32_t *size)
{
  struct stat st;
  if (os_fstat(s->fd, &st) != 0)
    return LMCG_OPEN;
  if (st.st_nlink == 0)
    return LMCG_OPEN;  /* removed while open: another process makes a new one */
  /* beyond the largest layout the tables can have: damaged, read only the
   * part a sound file could hold so the check fails on the counts */
  uint64_t limit = layout_size(LM_USER_LIMIT, LM_FILE_LIMIT, LM_QUEUE_LIMIT,
                               FILEID_ENTRY_MAX, FILEID_POOL_MAX);
  uint64_t want = (uint64_t)st.st_size;
  if (want > limit)
    want = limit;
  // The buffer is kept between calls and only replaced by a larger one. Its old content is of no
  // use, so it is freed before the new one is allocated.
  if (want > s->image_size) {
    void *old = s->image;
    d_free(&old);
    s->image = (uint8_t *)d_alloc((uint32_t)want);
    // The size follows the pointer: after a failed allocation it is 0, so the next call allocates
    // again and does not write through null.
    s->image_size = s->image != nullptr ? (uint32_t)want : 0;
    if (s->image == nullptr) {
      dberr(S_NOMEMORY);
      return LMCG_REPORTED;
    }
  }
  *size = (uint32_t)want;
  // An empty file is a success with size 0; dbl_parse turns it into empty tables.
  if (want == 0)
    return 0;
  if (os_pread(s->fd, 0, s->image, (int32_t)want) != 0) {
    if (errno == -1) {
      /* shrunk under us: only possible if another process ignored the
       * lock; treat as damaged */
      return LMCG_VERSION;
    }
    return LMCG_OPEN;
  }
  return 0;
}

}  // namespace

extern "C" {

// Keeps the TAF path up to and including its last slash and appends the name and suffix:
// "data/x.taf" with the default name gives "data/lockmgr.dbl" and "data/lockmgr.lfg". Without a
// slash both files are relative to the current directory.
int32_t dbl_name(LMCG_SESSION *s)
{
  const char *name = db_global.lockmgr_name[0] != '\0' ? db_global.lockmgr_name : "lockmgr";
  size_t name_len = strlen(name);
  if (name_len > LMCG_NAME_MAX)
    return S_NAMELEN;
  const char *taf = db_global.dbtaf[0] != '\0' ? db_global.dbtaf : "zolta.taf";
  const char *slash = strrchr(taf, '/');
  size_t dir_len = slash != nullptr ? (size_t)(slash - taf) + 1 : 0;
  // The 5 counts the four suffix characters and the terminating zero, which the two suffix copies
  // below bring along.
  if (dir_len + name_len + 5 > sizeof(s->dbl_path))
    return S_NAMELEN;
  memcpy(s->dbl_path, taf, dir_len);
  memcpy(s->dbl_path + dir_len, name, name_len);
  memcpy(s->guard_path, s->dbl_path, dir_len + name_len);
  memcpy(s->dbl_path + dir_len + name_len, ".dbl", 5);
  memcpy(s->guard_path + dir_len + name_len, ".lfg", 5);
  return 0;
}

int32_t dbl_open(LMCG_SESSION *s)
{
  if (s->fd >= 0)
    return 0;
  // Opening and creating are two steps, so another process can create the file in between. The
  // exclusive create then fails with EEXIST and the next round opens that process's file. The
  // number of rounds is bounded in case the file keeps appearing and vanishing.
  for (int attempt = 0; attempt < 3; attempt++) {
    int16_t fd = os_open(s->dbl_path, O_RDWR, 0);
    if (fd >= 0) {
      s->fd = fd;
      return 0;
    }
    if (errno != ENOENT)
      return LMCG_OPEN;
    /* a new file: exactly one process creates it; the others open it */
    fd = os_open(s->dbl_path, O_RDWR | O_CREAT | O_EXCL, 0);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return LMCG_OPEN;
    }
    s->fd = fd;
    /* a new GUARD file says nobody holds the lock: never while this
     * process holds it (a DBL file made anew under the lock) */
    if (portable() && !s->held) {
      int16_t g = os_open(s->guard_path, O_RDWR | O_CREAT | O_EXCL, 0);
      // EEXIST is no failure here: the GUARD file is already there, which is the state wanted.
      if (g < 0 && errno != EEXIST)
        return LMCG_GUARD_CREATE;
      // Only the existence of the GUARD file counts, so its descriptor is closed at once.
      if (g >= 0)
        os_close(g);
    }
    return 0;
  }
  return LMCG_OPEN;
}

// Leaves the held flag alone: under PORTABLE the lock is the missing GUARD file and outlives the
// descriptor, which dbl_lock relies on when it reopens the DBL file.
void dbl_close(LMCG_SESSION *s)
{
  if (s->fd >= 0)
    os_close(s->fd);
  s->fd = -1;
}

int32_t dbl_lock(LMCG_SESSION *s)
{
  if (s->held)
    return 0;
  if (portable()) {
    // Of several processes removing the same name only one succeeds, and that one has the lock.
    // Failures other than EACCES count as "held by another", so the caller tries again until its
    // time is up.
    if (os_unlink(s->guard_path) != 0) {
      if (errno == EACCES) {
        dberr_note(S_FILEINUSE, s->guard_path);
        return LMCG_REPORTED;
      }
      return 1;
    }
    // Set before the reopen for two reasons: dbl_open must not create a GUARD file if it has to
    // make the DBL file anew, and dbl_unlock puts the GUARD file back only when the flag is set.
    s->held = 1;
    /* reopen after taking the guard: a descriptor kept from before could
     * read a stale cached copy on a network file system */
    dbl_close(s);
    int32_t code = dbl_open(s);
    if (code != 0) {
      dbl_unlock(s);
      return code;
    }
    return 0;
  }
  if (s->fd < 0) {
    int32_t code = dbl_open(s);
    if (code != 0)
      return code;
  }
  // A failure of the locking call counts as "held by another process", which makes the caller
  // poll. The length must match the one dbl_unlock passes, or part of the range would stay locked.
  if (db_global.lmc_locking(s->fd, OS_LOCK_LOCK, 0x7FFFFFFF) != 0)
    return 1;
  s->held = 1;
  return 0;
}

int32_t dbl_unlock(LMCG_SESSION *s)
{
  if (portable()) {
    // Data is flushed and the descriptor closed before the GUARD file reappears, because from that
    // moment another process may take the lock and read.
    if (s->fd >= 0)
      os_commit(s->fd);
    dbl_close(s);
    if (!s->held)
      return LMCG_GUARD_SYNC;
    s->held = 0;
    int16_t g = os_open(s->guard_path, O_RDWR | O_CREAT | O_EXCL, 0);
    // EEXIST means that a GUARD file appeared while this process held the lock, so the two no
    // longer agree.
    if (g < 0)
      return errno == EEXIST ? LMCG_GUARD_SYNC : 0;
    os_close(g);
    return 0;
  }
  if (s->fd < 0)
    return LMCG_OPEN;
  int32_t rc = db_global.lmc_locking(s->fd, OS_LOCK_UNLOCK, 0x7FFFFFFF);
  if (db_global.options & SYNCFILES)
    os_commit(s->fd);
  s->held = 0;
  return rc == 0 ? 0 : LMCG_LOCK;
}

void dbl_release(LMCG_SESSION *s)
{
  // The test matters under PORTABLE, where dbl_unlock without the lock would close the descriptor
  // and answer LMCG_GUARD_SYNC. The result is dropped because callers already have a failure or an
  // answer of their own to return.
  if (s->held)
    dbl_unlock(s);
}

// Works in three stages: the header is checked until every offset derived from it is known to lie
// inside the image, the tables are allocated for the new maxima, then the sections are copied in
// and lm_check judges the whole. Nothing past the header may be read before the length check.
int32_t dbl_parse(LM_TABLES *t, uint8_t *extra, const uint8_t *image, uint32_t size,
                  uint32_t room_users, uint32_t room_files, uint32_t room_queue)
{
  lm_tables_free(t);
  uint32_t U = 0, F = 0, Q = 0, uc = 0, fc = 0, qh = 0;
  uint16_t changes = 0;
  uint32_t E = 0, S = 0;
  if (size >= DBL_HEADER_SIZE) {
    if (lm_get16(image, 0) != DBL_VERSION || size < DBL_FIXED_SIZE)
      return LMCG_VERSION;
    changes = lm_get16(image, 2);
    uc = lm_get16(image, 4);
    fc = lm_get16(image, 6);
    qh = lm_get16(image, 8);
    U = lm_get16(image, 10);
    F = lm_get16(image, 12);
    Q = lm_get16(image, 14);
    E = lm_get16(image, DBL_NAMES_OFFSET + 4);
    S = get32(image, DBL_NAMES_OFFSET + 8);
    // The order matters: U and F are held to their limits before they enter the bitmap products,
    // which are computed in 32 bits.
    if (uc > U || fc > F || qh > Q || U > LM_USER_LIMIT || F > LM_FILE_LIMIT ||
        Q > LM_QUEUE_LIMIT || E > FILEID_ENTRY_MAX || S > FILEID_POOL_MAX ||
        3u * U * map_bytes(F) > LM_MAP_AREA_LIMIT || 2u * F * map_bytes(U) > LM_MAP_AREA_LIMIT)
      return LMCG_VERSION;
    // A longer file is accepted; bytes beyond the layout are ignored.
    if (layout_size(U, F, Q, E, S) > size)
      return LMCG_VERSION;
  }
  // Room is added to the count in use, not to the maximum, so tables grow only when free slots run
  // short. With 3 users and room for 1, a maximum of 3 becomes 4, while a maximum of 10 stays 10.
  uint32_t nu = uc + room_users > U ? uc + room_users : U;
  uint32_t nf = fc + room_files > F ? fc + room_files : F;
  uint32_t nq = qh + room_queue > Q ? qh + room_queue : Q;
  // The maxima are stored in 16-bit header fields.
  if (nu > 0xFFFF || nf > 0xFFFF || nq > 0xFFFF)
    return S_NOMEMORY;
  int32_t st = lm_tables_init(t, nu, nf, nq, 0, 0);
  if (st != 0)
    return st;
  // The change counter is carried over, since waiters compare it with the value they last saw.
  t->free_count = changes;
  if (size < DBL_HEADER_SIZE) {
    if (extra != nullptr)
      memset(extra, 0, (size_t)LM_USER_LIMIT * DBL_EXTRA_SIZE);
    return 0;
  }

  /* name table: its counters sit in the header, entries and pool at the
   * end; fileid_load checks the assembled stored form */
  uint32_t users_at = DBL_FIXED_SIZE;
  // Offsets use the maxima stored in the file, not the enlarged ones. With U = 2, F = 1, Q = 1
  // they are: files 254, queue 278, user maps 284, file maps 290, names 292.
  uint32_t files_at = users_at + DBL_USER_SIZE * U;
  uint32_t queue_at = files_at + DBL_FILE_SIZE * F;
  uint32_t umaps_at = queue_at + DBL_QUEUE_SIZE * Q;
  // Widths as stored. Tables just grown may have wider rows: 8 files need 1 byte per map, 9 need
  // 2. The copies below therefore take the stored width only.
  uint16_t fmb = map_bytes(F), umb = map_bytes(U);
  uint32_t fmaps_at = umaps_at + 3u * U * fmb;
  uint32_t names_at = fmaps_at + 2u * F * umb;
  uint32_t names_size = FILEID_COUNTERS_SIZE + FILEID_ENTRY_SIZE * E + S;
  uint8_t *names = (uint8_t *)d_alloc(names_size);
  if (names == nullptr) {
    lm_tables_free(t);
    return S_NOMEMORY;
  }
  memcpy(names, image + DBL_NAMES_OFFSET, FILEID_COUNTERS_SIZE);
  memcpy(names + FILEID_COUNTERS_SIZE, image + names_at, names_size - FILEID_COUNTERS_SIZE);
  st = fileid_load(&t->names, names, names_size);
  d_free(&names);
  if (st != 0) {
    lm_tables_free(t);
    return st == S_NOMEMORY ? S_NOMEMORY : LMCG_VERSION;
  }

  for (uint32_t u = 0; u < U; u++) {
    const uint8_t *p = image + users_at + DBL_USER_SIZE * u;
    LM_USER *x = &t->users[u];
    // The name must end inside its field, because it is later handled as a zero-terminated string.
    if (memchr(p, 0, LM_USER_NAME_SIZE) == nullptr) {
      lm_tables_free(t);
      return LMCG_VERSION;
    }
    memcpy(x->name, p, LM_USER_NAME_SIZE);
    x->spare18 = (int16_t)lm_get16(p, 18);
    x->pending = lm_get16(p, 20);
    x->spare22 = (int16_t)lm_get16(p, 22);
    x->timeout = (int16_t)lm_get16(p, 24);
    x->remaining = (int16_t)lm_get16(p, 26);
    x->state = (int16_t)lm_get16(p, 28);
    x->rlb_file = (int16_t)lm_get16(p, 30);
    x->spare32 = (int16_t)lm_get16(p, 32);
    x->log_name = lm_get16(p, 34);
    // Process id and host are kept for all users, since dbl_build rewrites every slot and would
    // otherwise lose those of the other processes.
    if (extra != nullptr)
      memcpy(extra + (size_t)u * DBL_EXTRA_SIZE, p + DBL_USER_PID, DBL_EXTRA_SIZE);
    const uint8_t *maps = image + umaps_at + 3u * u * fmb;
    memcpy(x->open_files, maps, fmb);
    memcpy(x->locked_files, maps + fmb, fmb);
    memcpy(x->requested_files, maps + 2u * fmb, fmb);
  }
  // The array has LM_USER_LIMIT entries whatever U is; clearing the rest keeps a process from an
  // earlier read from being attached to a slot added later.
  if (extra != nullptr)
    memset(extra + (size_t)U * DBL_EXTRA_SIZE, 0, (size_t)(LM_USER_LIMIT - U) * DBL_EXTRA_SIZE);
  for (uint32_t f = 0; f < F; f++) {
    const uint8_t *p = image + files_at + DBL_FILE_SIZE * f;
    LM_FILE *x = &t->files[f];
    x->name = lm_get16(p, 0);
    x->prior = lm_get16(p, 2);
    x->state = lm_get16(p, 4);
    x->head = lm_get16(p, 6);
    x->prior_user = lm_get16(p, 16);
    const uint8_t *maps = image + fmaps_at + 2u * f * umb;
    memcpy(x->openers, maps, umb);
    memcpy(x->holders, maps + umb, umb);
  }
  for (uint32_t q = 0; q < Q; q++) {
    const uint8_t *p = image + queue_at + DBL_QUEUE_SIZE * q;
    t->queue[q].letter = lm_get16(p, 0);
    t->queue[q].user = lm_get16(p, 2);
    t->queue[q].next = lm_get16(p, 4);
  }
  t->user_count = (uint16_t)uc;
  t->file_count = (uint16_t)fc;
  t->queue_high = (uint16_t)qh;
  // Runs last because it needs the counts, slots, maps and names all in place. The caller never
  // sees tables that failed it.
  if (lm_check(t, nullptr, 0) != 0) {
    lm_tables_free(t);
    return LMCG_VERSION;
  }
  return 0;
}

uint32_t dbl_image_size(const LM_TABLES *t)
{
  // Shares layout_size with the length check in dbl_parse, so what is written has the length the
  // reader demands.
  return (uint32_t)layout_size(t->user_max, t->file_max, t->queue_max, t->names.fi_count,
                               t->names.fi_size);
}

void dbl_build(const LM_TABLES *t, const uint8_t *extra, uint8_t *image)
{
  uint32_t size = dbl_image_size(t);
  // Clearing first gives zeros to the bytes not set below, such as the bitmap references and the
  // process bytes of free slots.
  memset(image, 0, size);
  lm_put16(image, 0, DBL_VERSION);
  lm_put16(image, 2, t->free_count);
  lm_put16(image, 4, t->user_count);
  lm_put16(image, 6, t->file_count);
  lm_put16(image, 8, t->queue_high);
  lm_put16(image, 10, t->user_max);
  lm_put16(image, 12, t->file_max);
  lm_put16(image, 14, t->queue_max);
  uint32_t U = t->user_max, F = t->file_max, Q = t->queue_max;
  // These widths must equal map_bytes of the maxima, which dbl_image_size used; otherwise the
  // sections would not fit the image.
  uint16_t fmb = t->file_map_bytes, umb = t->user_map_bytes;
  uint32_t users_at = DBL_FIXED_SIZE;
  uint32_t files_at = users_at + DBL_USER_SIZE * U;
  uint32_t queue_at = files_at + DBL_FILE_SIZE * F;
  uint32_t umaps_at = queue_at + DBL_QUEUE_SIZE * Q;
  uint32_t fmaps_at = umaps_at + 3u * U * fmb;
  uint32_t names_at = fmaps_at + 2u * F * umb;
  for (uint32_t u = 0; u < U; u++) {
    uint8_t *p = image + users_at + DBL_USER_SIZE * u;
    const LM_USER *x = &t->users[u];
    memcpy(p, x->name, LM_USER_NAME_SIZE);
    lm_put16(p, 18, (uint16_t)x->spare18);
    lm_put16(p, 20, x->pending);
    lm_put16(p, 22, (uint16_t)x->spare22);
    lm_put16(p, 24, (uint16_t)x->timeout);
    lm_put16(p, 26, (uint16_t)x->remaining);
    lm_put16(p, 28, (uint16_t)x->state);
    lm_put16(p, 30, (uint16_t)x->rlb_file);
    lm_put16(p, 32, (uint16_t)x->spare32);
    lm_put16(p, 34, x->log_name);
    /* a free slot carries no process */
    if (extra != nullptr && x->name[0] != '\0' && u < t->user_count)
      memcpy(p + DBL_USER_PID, extra + (size_t)u * DBL_EXTRA_SIZE, DBL_EXTRA_SIZE);
    uint8_t *maps = image + umaps_at + 3u * u * fmb;
    memcpy(maps, x->open_files, fmb);
    memcpy(maps + fmb, x->locked_files, fmb);
    memcpy(maps + 2u * fmb, x->requested_files, fmb);
  }
  for (uint32_t f = 0; f < F; f++) {
    uint8_t *p = image + files_at + DBL_FILE_SIZE * f;
    const LM_FILE *x = &t->files[f];
    lm_put16(p, 0, x->name);
    lm_put16(p, 2, x->prior);
    lm_put16(p, 4, x->state);
    lm_put16(p, 6, x->head);
    lm_put16(p, 16, x->prior_user);
    uint8_t *maps = image + fmaps_at + 2u * f * umb;
    memcpy(maps, x->openers, umb);
    memcpy(maps + umb, x->holders, umb);
  }
  for (uint32_t q = 0; q < Q; q++) {
    uint8_t *p = image + queue_at + DBL_QUEUE_SIZE * q;
    lm_put16(p, 0, t->queue[q].letter);
    lm_put16(p, 2, t->queue[q].user);
    lm_put16(p, 4, t->queue[q].next);
  }
  /* the name table's stored form is counters, entries, pool: the counters
   * go into the header, the rest to the end */
  uint32_t names_size = fileid_stored_size(&t->names);
  // fileid_store writes counters directly in front of the entries, so it is aimed 20 bytes before
  // the names section, over the end of the section before it. Those bytes are saved and put back
  // after the counters have been copied to the header. With names at 292, the counters pass
  // through bytes 272 to 291.
  uint8_t *names = image + names_at - FILEID_COUNTERS_SIZE;
  uint8_t saved[FILEID_COUNTERS_SIZE];
  memcpy(saved, names, FILEID_COUNTERS_SIZE);
  fileid_store(&t->names, names, names_size);
  memcpy(image + DBL_NAMES_OFFSET, names, FILEID_COUNTERS_SIZE);
  memcpy(names, saved, FILEID_COUNTERS_SIZE);
}

int32_t dbl_access(LMCG_SESSION *s, uint32_t users, uint32_t files, uint32_t queue)
{
  TASK *task = &db_global;
  // Under PORTABLE the file is opened by dbl_lock instead, once the GUARD file is taken.
  if (!portable() && s->fd < 0) {
    int32_t code = dbl_open(s);
    if (code != 0)
      return code;
  }
  int32_t timeout = task->net_timeout > 0 ? task->net_timeout : LMCG_DEFAULT_NET_TIMEOUT;
  time_t deadline = time(nullptr) + timeout;
  // The lock is already held when dbl_updated has just answered 1; the access then goes straight
  // to reading, and no other process can get in between.
  if (!s->held) {
    /* a request was waiting when this process wrote the file and nobody
     * has looked at it since: let the waiter have its turn first (G7) */
    if (s->left_waiting && s->atime_ns != 0 && s->fd >= 0 &&
        access_time_ns(s->fd) == s->atime_ns) {
      naptime();
      adjust_naptime(0);
    }
    for (;;) {
      int32_t rc = dbl_lock(s);
      if (rc == 0)
        break;
      if (rc != 1)
        return rc;
      // Tested after a failed try, so the lock is tried at least once however short the timeout.
      if (time(nullptr) > deadline)
        return LMCG_LOCK;
      naptime();
      adjust_naptime(0);
    }
    adjust_naptime(1);
  }
  uint32_t size = 0;
  int32_t code = read_image(s, &size);
  if (code == 0) {
    int32_t st = dbl_parse(&s->tables, s->extra, s->image, size, users, files, queue);
    // Lack of room is reported here and becomes LMCG_REPORTED; a damaged file passes on as
    // LMCG_VERSION, for the caller to convert.
    if (st == S_NOMEMORY) {
      dberr(S_NOMEMORY);
      code = LMCG_REPORTED;
    } else {
      code = st;
    }
  }
  if (code != 0) {
    s->loaded = 0;
    dbl_release(s);
    return code;
  }
  s->loaded = 1;
  // The baseline from which dbl_commit tells whether this process moved the counter.
  s->read_count = s->tables.free_count;
  // With at most one user there is hardly anyone to wait for, so naps drop to 1 ms. With more, 5
  // ms is the floor and a longer nap already reached is kept.
  if (s->tables.user_count <= 1)
    task->nap_seconds = 0.001;
  else if (task->nap_seconds < 0.005)
    task->nap_seconds = 0.005;
  return 0;
}

int32_t dbl_access_user(LMCG_SESSION *s, uint32_t users, uint32_t files, uint32_t queue,
                        const char *userid, uint16_t *slot)
{
  int32_t code = dbl_access(s, users, files, queue);
  if (code != 0)
    return code;
  // The lock stays held even when the user is unknown, so the caller must end with dbl_commit or
  // dbl_release in either case.
  if (userid != nullptr && slot != nullptr)
    *slot = lm_find_user(&s->tables, userid);
  return 0;
}

// Needs the lock and the tables from a successful dbl_access, and gives the lock up on every path.
int32_t dbl_commit(LMCG_SESSION *s)
{
  LM_TABLES *t = &s->tables;
  uint32_t size = dbl_image_size(t);
  // The tables may have grown since the image was read, so the read buffer can be too small.
  if (size > s->image_size) {
    void *old = s->image;
    d_free(&old);
    s->image = (uint8_t *)d_alloc(size);
    s->image_size = s->image != nullptr ? size : 0;
    if (s->image == nullptr) {
      dbl_release(s);
      dberr(S_NOMEMORY);
      return LMCG_REPORTED;
    }
  }
  dbl_build(t, s->extra, s->image);
  int32_t st = os_pwrite(s->fd, 0, s->image, (int32_t)size);
  // Cuts off the tail of a larger earlier image after the tables have shrunk.
  if (st == 0)
    st = os_truncate(s->fd, (int32_t)size);
  if (st != 0) {
    dbl_release(s);
    dberr_note(S_TAFIO, s->dbl_path);
    return LMCG_REPORTED;
  }
  // Taking over its own value keeps dbl_updated from mistaking this process's change for
  // another's.
  s->seen_count = t->free_count;
  /* a change waiters must see, and somebody waiting to see it */
  s->left_waiting = 0;
  // Stops at the first queue entry in use, and does not search at all when the counter is
  // unchanged. Read as 7 and written as 8 with one request queued, it sets left_waiting.
  for (uint16_t q = 0; q < t->queue_high && !s->left_waiting && t->free_count != s->read_count; q++)
    s->left_waiting = t->queue[q].user != LM_NONE;
  int32_t code = dbl_unlock(s);
  // Taken after the write, so a later difference means that the file was read since. Under
  // PORTABLE the descriptor is already closed here.
  if (!portable())
    s->atime_ns = access_time_ns(s->fd);
  return code;
}

// The cheap poll of wait_for_grant: it reads only the 18-byte header and leaves the tables as they
// are. On 1 the caller must go on to dbl_access or release the lock.
int32_t dbl_updated(LMCG_SESSION *s, int32_t *code)
{
  *code = 0;
  int32_t rc = dbl_lock(s);
  if (rc == 1)
    return 0;
  if (rc != 0) {
    *code = rc;
    return -1;
  }
  uint8_t header[DBL_HEADER_SIZE];
  memset(header, 0, sizeof header);
  // A short read (errno -1, as in read_image) is let through; the full read that follows a moved
  // counter decides what such a file means.
  if (os_pread(s->fd, 0, header, DBL_HEADER_SIZE) != 0 && errno != -1) {
    dbl_release(s);
    *code = LMCG_OPEN;
    return -1;
  }
  // Compared for difference, not order, because the counter wraps from 65535 to 0.
  if (lm_get16(header, 2) != s->seen_count)
    return 1;
  // The lock is given up between polls, or the holder of the wanted file could not write its
  // release.
  int32_t u = dbl_unlock(s);
  if (u != 0) {
    *code = u;
    return -1;
  }
  return 0;
}

}  /* extern "C" */
