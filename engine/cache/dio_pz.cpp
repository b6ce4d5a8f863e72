/*
 * dio_pz.cpp: page zero of the data and key files: the in-memory table, its
 * lazy load and flush, slot and node allocation with the delete chain, and
 * the file timestamps.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "dio.h"
#include "dio_log.h"
#include "os/os.h"
#include "frame.h"
#include "dict/dict.h"

/* ---- table ---- */

int32_t dio_pzinit(void)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  // A null table counts as zero entries whatever pz_count says, so the copy below never reads from
  // a missing table.
  int32_t n = t->file_count, old = t->pz_table != NULL ? c->pz_count : 0;
  if (n <= old)
    return 0;
  dio_changed();
  PAGE_ZERO *tab = (PAGE_ZERO *)d_alloc((uint32_t)n * sizeof(PAGE_ZERO));
  if (tab == NULL)
    return dberr(S_NOMEMORY);
  if (old > 0)
    memcpy(tab, t->pz_table, (size_t)old * sizeof(PAGE_ZERO));
  // New entries start with next 0, the mark pz_load takes as not loaded; nothing is read from disk
  // until a file is first used.
  memset(tab + old, 0, (size_t)(n - old) * sizeof(PAGE_ZERO));
  // The old table is released only after the new one is allocated and filled, so running out of
  // memory leaves the old table and its count in use.
  d_free(&t->pz_table);
  t->pz_table = tab;
  c->pz_count = n;
  return 0;
}

// Drops the entries of one database, or the whole table when dbn is -2. A dbn or file range
// outside the tables changes no entry and still returns 0.
int32_t dio_pzfree(int32_t dbn)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  dio_changed();
  if (dbn == -2 || t->pz_table == NULL) {
    d_free(&t->pz_table);
    c->pz_count = 0;
    return 0;
  }
  if (t->db_table == NULL || dbn < 0 || dbn >= t->db_count)
    return 0;
  int32_t first = t->db_table[dbn].db_first_file;
  int32_t count = t->db_table[dbn].db_file_count;
  if (first < 0 || count <= 0 || first + count > c->pz_count)
    return 0;
  // Closes the gap by moving the later entries down: with 5 entries, first 1 and count 2, entries
  // 3 and 4 become 1 and 2. Entries are paired with file_table by index, so the file numbers must
  // shift the same way. The ranges can overlap, hence memmove.
  memmove(t->pz_table + first, t->pz_table + first + count,
          (size_t)(c->pz_count - first - count) * sizeof(PAGE_ZERO));
  c->pz_count -= count;
  if (c->pz_count == 0)
    d_free(&t->pz_table);
  return 0;
}

/* ---- load ---- */

static inline int32_t get32(const char *p)
{
  int32_t v;
  // Copied bytewise because p may not be aligned for an int32_t; the value keeps the machine's own
  // byte order.
  memcpy(&v, p, sizeof(v));
  return v;
}

static inline void put32(char *p, int32_t v)
{
  memcpy(p, &v, sizeof(v));
}

// Puts an entry back to the not loaded state after a failed read. With next at 0, the next pz_load
// tries the disk again instead of trusting old values.
static void pz_forget(int32_t file)
{
  PAGE_ZERO *pz = &db_global.pz_table[file];
  dio_changed();
  pz->dchain = 0;
  pz->next = 0;
  pz->timestamp = 0;
  pz->modified = 0;
  db_global.file_table[file].file_flags &= ~FILE_FLAG_TS_CURRENT;
}

/* 0 when (dchain, next) is possible for the file type, else the code. */
static int32_t pz_valid(char type, int32_t dchain, int32_t next)
{
  // An empty delete chain is -1 in a key file and 0 in a data file, so a head of 0 is refused for
  // a key file. With next 5, heads 1 to 4 are accepted in either type.
  int32_t lo = type == 'k' ? 2 : 1;
  int32_t hi = type == 'k' ? PZ_KEY_NEXT_LIMIT : PZ_DATA_NEXT_LIMIT;
  int32_t empty = type == 'k' ? -1 : 0;
  if (next < lo || next > hi)
    return S_PZNEXT;
  if (dchain != empty && (dchain < 1 || dchain >= next))
    return S_DCHAIN;
  return 0;
}

static inline int32_t pz_file_ok(int32_t file)
{
  TASK *t = &db_global;
  return t->pz_table != NULL && t->file_table != NULL && file >= 0 &&
         file < db_cache.pz_count && file < t->file_count &&
         (t->file_table[file].file_type == 'd' ||
          t->file_table[file].file_type == 'k');
}

/* Invariant 10 at load: the last unit the file's length holds, at most
 * next - 1. A file whose length cannot be read keeps next - 1. */
static int32_t pz_file_extent(const FILE_DEF *fd, int32_t next)
{
  int32_t size = os_filesize(fd->file_desc);
  int64_t ps = fd->file_page_size;
  if (size < 0 || ps <= 0)
    return next - 1;
  // A partly filled last page counts as a page. With 1024-byte pages, 3000 bytes make 3 pages, two
  // of them after page zero: 2 units in a key file, or 20 in a data file with 10 slots per page.
  int64_t pages = ((int64_t)size + ps - 1) / ps;  /* page zero included */
  int64_t units = pages <= 1 ? 0
                  : fd->file_type == 'k' ? pages - 1
                                         : (pages - 1) * (int64_t)fd->file_slots;
  return units < next - 1 ? (int32_t)units : next - 1;
}

/* Invariant 10 after unit n was taken from next: the extent follows a
 * file that grows without a gap; the first unit taken past a gap starts
 * the grown range. */
static void pz_grow(PAGE_ZERO *pz, int32_t n)
{
  // With extent 20 and next 31, taking unit 31 leaves the extent alone and sets grown to 31; unit
  // 32 then changes neither. Units 21 to 30 remain the gap that dio_unit_may_exist denies.
  if (n == pz->extent + 1)
    pz->extent = n;
  else if (n > pz->extent && pz->grown == 0)
    pz->grown = n;
}

// Reads page zero from disk over whatever the entry holds, unsaved changes included; pz_load
// therefore calls it only while next is 0. The values are checked before any is stored.
int32_t dio_pzread(int32_t file)
{
  TASK *t = &db_global;
  char b[PZ_DISK_LEN];
  int32_t st;
  if (!pz_file_ok(file))
    return dberr(S_CACHEPAGE);
  if ((st = dio_open(file)) != 0) {
    pz_forget(file);
    return st;
  }
  FILE_DEF *fd = &t->file_table[file];
  if (os_pread(fd->file_desc, 0, b, PZ_DISK_LEN) != 0) {
    // errno is examined first, before the calls below can change it.
    int32_t code = errno == EINVAL ? S_BADSEEK : S_BADREAD;
    pz_forget(file);
    st = dberr(code);
    goto out;
  }
  {
    int32_t dchain = get32(b), next = get32(b + 4);
    if ((st = pz_valid(fd->file_type, dchain, next)) != 0) {
      pz_forget(file);
      st = dberr(st);
      goto out;
    }
    PAGE_ZERO *pz = &t->pz_table[file];
    dio_changed();  /* page zero is loaded */
    pz->dchain = dchain;
    pz->next = next;
    pz->timestamp = (uint32_t)get32(b + 8);
    pz->modified = 0;
    pz->extent = pz_file_extent(fd, next);
    pz->grown = 0;
  }
  {
    FILE_STATS *fs = dio_file_entry(file);
    dio_stats.pz_reads++;
    dio_stats.pz_read_bytes += PZ_DISK_LEN;
    if (fs != NULL) {
      fs->pz_reads++;
      fs->pz_read_bytes += PZ_DISK_LEN;
    }
  }
out:
  if (t->options & CLOSEFILES) {
    // Closing may overwrite errno, so the value left by a failed read is put back for the caller.
    int e = errno;
    dio_close(file);
    errno = e;
  }
  return st;
}

/* Makes sure file's entry is loaded. Returns 0 or the load status. */
static int32_t pz_load(int32_t file)
{
  if (!pz_file_ok(file))
    return dberr(S_CACHEPAGE);
  if (db_global.pz_table[file].next != 0)
    return 0;
  return dio_pzread(file);
}

/* ---- flush ---- */

int32_t dio_pzflush(void)
{
  TASK *t = &db_global;
  int32_t st, sync_st = 0;
  if (t->pz_table == NULL || t->file_table == NULL)
    return 0;
  // During a transaction with logging, shared files' page zeros go to the log only. Once
  // committing is set, the same loop writes them to the files.
  int32_t logging = (t->options & TRLOGGING) && dio_in_trans() &&
                    !t->committing;
  int32_t arclog = t->arc_logging && !(t->options & NOVELLTRX);
  int32_t n = db_cache.pz_count < t->file_count ? db_cache.pz_count
                                                 : t->file_count;
  for (int32_t f = 0; f < n; f++) {
    PAGE_ZERO *pz = &t->pz_table[f];
    FILE_DEF *fd = &t->file_table[f];
    if (!pz->modified)
      continue;
    /* Private files are never logged; their page zero is written directly
     * (without the fsync that shared files get) so that close keeps it. */
    int32_t priv = fd->file_flags & FILE_FLAG_PRIVATE;
    if (logging && !priv) {
      if ((st = dio_log->pzwrite(f)) != 0)
        return st;
      continue;   /* stays modified until commit */
    }
    char b[PZ_DISK_LEN];
    put32(b, pz->dchain);
    put32(b + 4, pz->next);
    put32(b + 8, (int32_t)pz->timestamp);
    // A failed write ends the loop at once, with this entry and the later ones still marked
    // modified for another flush.
    if ((st = dio_writefile(f, 0, b, PZ_DISK_LEN, 0)) != 0)
      return st;
    FILE_STATS *fs = dio_file_entry(f);
    dio_stats.pz_writes++;
    dio_stats.pz_write_bytes += PZ_DISK_LEN;
    if (fs != NULL) {
      fs->pz_writes++;
      fs->pz_write_bytes += PZ_DISK_LEN;
    }
    pz->modified = 0;
    if (arclog)
      dio_log->arclog(f, 0, b, PZ_DISK_LEN);
    if (fd->file_state == 'o' && !priv && dio_sync(f) != 0)
      sync_st = S_BADWRITE;  /* the other files are still written */
    // Clearing the timestamp flag ends the current cycle: the next dio_pzgetts on this file raises
    // the timestamp again.
    fd->file_flags &= ~(FILE_FLAG_NEEDS_SYNC | FILE_FLAG_TS_CURRENT);
  }
  return sync_st != 0 ? dberr(sync_st) : 0;
}

/* ---- allocation and delete chain ---- */

/* Shared mode without a transaction needs an exclusive lock on the file. */
static inline int32_t may_allocate(int32_t file)
{
  if (db_global.open_mode == OPEN_MODE_SHARED && !dio_in_trans() && !dio_excl_locked(file))
    return S_NOTRANS;
  return 0;
}

// Hands out a free unit number: the head of the delete chain when there is one and DCHAINUSE is
// set, otherwise next, which then grows by one. Only page zero changes here; the unit's content is
// left to the caller.
int32_t dio_pzalloc(int32_t file, int32_t *out)
{
  TASK *t = &db_global;
  int32_t st, n;
  if ((st = may_allocate(file)) != 0)
    return dberr(st);
  if ((st = pz_load(file)) != 0)
    return st;
  if (dio_in_trans() && (st = dio_log->fileinit(file)) != 0)
    return st;
  dio_changed();  /* page zero changes */
  PAGE_ZERO *pz = &t->pz_table[file];
  int32_t reuse = (t->options & DCHAINUSE) != 0;
  if (t->file_table[file].file_type == 'k') {
    if (pz->dchain != -1 && reuse) {
      char *buf;
      n = pz->dchain;
      if ((st = dio_get(file, n, &buf, 0)) != 0)
        return st;
      // The link is copied out while the page is still held, since buf may not be used after the
      // release.
      int32_t link = get32(buf + PZ_KEY_CHAIN_OFFSET);
      if ((st = dio_unget(file, n, 0)) != 0)
        return st;
      // A bad link is refused before the head moves. With next 10 and n 4, links -1 and 7 pass,
      // while 0, 4 and 10 give S_DCHAIN.
      if (link != -1 && (link < 1 || link >= pz->next || link == n))
        return dberr(S_DCHAIN);
      pz->dchain = link;
    } else {
      if (pz->next >= PZ_KEY_NEXT_LIMIT)
        return dberr(S_RECLIMIT);
      n = pz->next++;
      pz_grow(pz, n);
    }
  } else {
    if (pz->dchain != 0 && reuse) {
      char *slot;
      int16_t word;
      n = pz->dchain;
      if ((st = dio_slot_read(file, n, &slot, 0)) != 0)
        return st;
      memcpy(&word, slot, sizeof(word));
      int32_t link = get32(slot + PZ_DATA_CHAIN_OFFSET);
      if ((st = dio_slot_release(file, n, 0)) != 0)
        return st;
      // A slot on the chain must have a negative first word, as dio_pzdel leaves it; a word of
      // zero or more means the chain leads to a slot in use.
      if (word >= 0 || (link != 0 && (link < 1 || link >= pz->next || link == n)))
        return dberr(S_DCHAIN);
      pz->dchain = link;
    } else {
      if (pz->next >= PZ_DATA_NEXT_LIMIT)
        return dberr(S_RECLIMIT);
      n = pz->next++;
      pz_grow(pz, n);
    }
  }
  *out = n;
  pz->modified = 1;
  db_status = 0;
  return 0;
}

// Pushes unit n on the front of the delete chain, storing the old head inside the unit. The chain
// is last in, first out: after freeing 3 and then 7, dio_pzalloc gives 7 first, then 3.
int32_t dio_pzdel(int32_t file, int32_t n)
{
  TASK *t = &db_global;
  int32_t st;
  if ((st = may_allocate(file)) != 0)
    return dberr(st);
  if ((st = pz_load(file)) != 0)
    return st;
  /* Refuse before the unit is rewritten in place. */
  if ((st = dio_may_write(file)) != 0)
    return dberr(st);
  dio_changed();  /* page zero changes */
  PAGE_ZERO *pz = &t->pz_table[file];
  if (t->file_table[file].file_type == 'k') {
    char *buf;
    if (n < 1 || n >= pz->next)
      return dberr(S_WRONGPAGE);
    if ((st = dio_get(file, n, &buf, 1)) != 0)
      return st;
    put32(buf + PZ_KEY_CHAIN_OFFSET, pz->dchain);
    if ((st = dio_touch(file, n, 1)) != 0)
      return st;
  } else {
    char *slot;
    int16_t word;
    if (n < 1 || n >= pz->next)
      return dberr(S_INVADDR);
    if ((st = dio_slot_read(file, n, &slot, 1)) != 0)
      return st;
    memcpy(&word, slot, sizeof(word));
    if (word < 0) {
      /* Already on the chain: a second free would make a cycle. */
      dio_slot_release(file, n, 1);
      return dberr(S_DCHAIN);
    }
    // The complement of a non-negative word is negative, which marks the slot as deleted: 5, with
    // the lock bit clear, becomes -6. The bit is removed first so that it does not end up in the
    // stored value.
    word = (int16_t)~(word & ~DIO_RLB_BIT);
    memcpy(slot, &word, sizeof(word));
    put32(slot + PZ_DATA_CHAIN_OFFSET, pz->dchain);
    if ((st = dio_slot_write(file, n, 1)) != 0)
      return st;
  }
  // The head moves only after the unit has been written with its link, so a failure above leaves
  // the chain as it was.
  pz->dchain = n;
  pz->modified = 1;
  db_status = 0;
  return 0;
}

/* ---- queries and timestamps ---- */

int32_t dio_pznext(int16_t file, int32_t *next)
{
  // On a failed load the caller gets the status and a next of 0, which no loaded file can have.
  int32_t st = pz_load(file);
  *next = st == 0 ? db_global.pz_table[file].next : 0;
  return st;
}

int32_t dio_pages(int32_t file)
{
  if (pz_load(file) != 0)
    return 0;
  TASK *t = &db_global;
  int32_t next = t->pz_table[file].next;
  FILE_DEF *fd = &t->file_table[file];
  if (fd->file_type == 'k')
    return next >= 1 ? next - 1 : 0;
  if (next < 2 || fd->file_slots < 1)
    return 0;
  // The last unit is next - 1. With 10 slots per page, next 11 gives 1 page and next 12 gives 2,
  // since unit 11 opens the second page.
  return (next - 2) / fd->file_slots + 1;
}

// Answers from page zero alone, without reading the unit: it must lie below next and either within
// the extent or at or past the start of the grown range. A failed load answers 0.
int32_t dio_unit_may_exist(int32_t file, int32_t unit)
{
  if (pz_load(file) != 0)
    return 0;
  const PAGE_ZERO *pz = &db_global.pz_table[file];
  if (unit < 1 || unit >= pz->next)
    return 0;
  return unit <= pz->extent || (pz->grown != 0 && unit >= pz->grown);
}

// Maps a unit to its page without loading page zero or checking file, so the caller must pass a
// valid file number. With 10 slots per page, unit 10 is on page 1 and unit 11 on page 2.
int32_t dio_unit_page(int32_t file, int32_t unit)
{
  const FILE_DEF *fd = &db_global.file_table[file];
  if (unit <= 0)
    return 0;
  if (fd->file_type == 'k' || fd->file_slots < 1)
    return unit;
  return (unit - 1) / fd->file_slots + 1;
}

uint32_t dio_pzsetts(int32_t file)
{
  TASK *t = &db_global;
  if (!t->records_stamped && !t->sets_stamped)
    return 0;
  if (pz_load(file) != 0)
    return 0;
  PAGE_ZERO *pz = &t->pz_table[file];
  dio_changed();
  // The counter wraps from its maximum to 1, not 0, because 0 is what this function returns when
  // nothing was raised.
  pz->timestamp = pz->timestamp == 0xFFFFFFFFu ? 1 : pz->timestamp + 1;
  pz->modified = 1;
  t->file_table[file].file_flags |= FILE_FLAG_TS_CURRENT;
  return pz->timestamp;
}

uint32_t dio_pzgetts(int32_t file)
{
  TASK *t = &db_global;
  if (pz_load(file) != 0)
    return 0;
  if (dio_in_trans() && dio_log->fileinit(file) != 0)
    return 0;
  // The flag limits the raise to one per cycle; further calls return the same value until a flush,
  // a failed load or dio_pzclr clears it.
  if (!(t->file_table[file].file_flags & FILE_FLAG_TS_CURRENT))
    dio_pzsetts(file);
  return t->pz_table[file].timestamp;
}

void dio_pzclr(void)
{
  TASK *t = &db_global;
  if (t->pz_table == NULL)
    return;
  dio_changed();  /* uncommitted page-zero changes go */
  for (int32_t f = 0; f < db_cache.pz_count; f++)
    if (t->pz_table[f].modified) {
      // A next of 0 makes pz_load read the entry from disk again before its next use, which
      // replaces the other fields too. Unmodified entries stay loaded.
      t->pz_table[f].next = 0;
      t->pz_table[f].modified = 0;
      /* The raised timestamp is gone with the entry: the next cycle must
       * raise the reloaded one again rather than reuse it. */
      if (t->file_table != NULL && f < t->file_count)
        t->file_table[f].file_flags &= ~FILE_FLAG_TS_CURRENT;
    }
}
