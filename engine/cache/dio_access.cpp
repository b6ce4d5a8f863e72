/*
 * dio_access.cpp: the hold protocol of the page cache (dio_get, dio_touch,
 * dio_unget for key pages; dio_read, dio_write, dio_release for data slots)
 * and the shared-mode access rules.
 */
#include <stdint.h>
#include <string.h>

#include "dio.h"
#include "dio_place.h"
#include "dio_recent.h"
#include "frame.h"
#include "dict/dict.h"

/* ---- lock state and access rules ---- */

static inline int32_t lock_count(int32_t file)
{
  TASK *t = &db_global;
  if (t->file_lock_count == NULL || file < 0 || file >= t->file_count)
    return 0;
  return t->file_lock_count[file];
}

int32_t dio_excl_locked(int32_t file)
{
  TASK *t = &db_global;
  if (t->file_excl_count == NULL || file < 0 || file >= t->file_count)
    return 0;
  return t->file_excl_count[file] != 0;
}

int32_t dio_write_locked(int32_t file)
{
  return lock_count(file) == -1;
}

int32_t dio_read_locked(int32_t file)
{
  return lock_count(file) > 0;
}

int32_t dio_in_trans(void)
{
  return db_global.trans_id[0] != '\0';
}

/* The log file and files outside the dictionary are not subject to locks. */
static inline int32_t lock_checked(int32_t file)
{
  TASK *t = &db_global;
  return t->open_mode == OPEN_MODE_SHARED && file >= 0 && file < t->file_count &&
         file != t->ov_file;
}

int32_t dio_may_read(int32_t file)
{
  if (!lock_checked(file))
    return 0;
  if (db_global.file_table[file].file_flags & FILE_FLAG_STATIC)
    return 0;
  if (lock_count(file) != 0 || dio_excl_locked(file))
    return 0;
  return S_NOTLOCKED;
}

int32_t dio_may_write(int32_t file)
{
  if (!lock_checked(file))
    return 0;
  int32_t excl = dio_excl_locked(file);
  if (!dio_in_trans() && !excl)
    return S_NOTRANS;
  if (!excl && !dio_write_locked(file))
    return S_NOTLOCKED;
  return 0;
}

/* ---- address arithmetic (dio_place.h) ---- */

static inline int32_t slot_place(int32_t file, int32_t slot, int32_t *page,
                                 int32_t *offset)
{
  return dio_place_slot(file, slot, page, offset);
}

static inline int32_t dba_place(DBA dba, int32_t *file, int32_t *page,
                                int32_t *offset)
{
  return dio_place_dba(dba, file, page, offset);
}

int32_t dio_slot_page(int32_t file, int32_t slot, int32_t *page,
                      int32_t *offset)
{
  int32_t st = slot_place(file, slot, page, offset);
  return st != 0 ? dberr(st) : 0;
}

int32_t dio_dba_page(DBA dba, int32_t *file, int32_t *page, int32_t *offset)
{
  int32_t st = dba_place(dba, file, page, offset);
  return st != 0 ? dberr(st) : 0;
}

/* ---- common paths ---- */

static inline PAGE_ENTRY **key_hint(int32_t file)
{
  return file == db_global.ov_file ? &db_global.last_ov_page
                                   : &db_global.last_key_page;
}

static inline int16_t key_tag(int32_t file)
{
  return file == db_global.ov_file ? db_global.ov_tag : db_global.key_tag;
}

/* The read of (file, page) under tag through hint, holding it when hold
 * is set: the shared-mode read rule, then dio_getpg. Inline in dio_get
 * (a lookup reads three or four key pages); the data paths call it out of
 * line (fetch), which keeps their last-read and hint fast paths small. */
static inline __attribute__((always_inline)) int32_t fetch_inline(
    int32_t file, int32_t page, int16_t tag, PAGE_ENTRY **hint, int32_t hold,
    PAGE_ENTRY **out)
{
  int32_t st = db_global.open_mode == OPEN_MODE_SHARED && !db_global.read_unchecked ? dio_may_read(file) : 0;
  if (st != 0)
    return dberr(st);
  /* dio_getpg with its hit path inline (no call on a hit). */
  int32_t walked;
  PAGE_ENTRY *pg = dio_getpg_hit(file, page, tag, hint, &walked);
  if (pg != NULL)
    *out = pg;
  else if ((st = dio_getpg_miss(file, page, tag, hint, out, walked)) != 0)
    return st;
  if (hold)
    (*out)->hold++;
  db_status = 0;
  return 0;
}

static __attribute__((noinline)) int32_t fetch(int32_t file, int32_t page,
                                               int16_t tag, PAGE_ENTRY **hint,
                                               int32_t hold, PAGE_ENTRY **out)
{
  return fetch_inline(file, page, tag, hint, hold, out);
}

static inline int32_t drop_hold(PAGE_ENTRY *pg)
{
  if (pg->hold <= 0)
    return dberr(S_HOLDCOUNT);
  pg->hold--;
  return 0;
}

/* Marks (file, page) dirty. A refused change drops the caller's hold and,
 * when the page was clean, the page itself, so that a buffer changed in
 * place without permission never survives in the cache. */
static int32_t mark_dirty(int32_t file, int32_t page, PAGE_ENTRY **hint,
                          int32_t release)
{
  PAGE_ENTRY *pg;
  dio_changed();  /* marked dirty, or dropped when refused (invariant 13) */
  if (dio_findpg(file, page, hint, &pg) != 0)
    return dberr(S_FAULT);
  int32_t st = dio_may_write(file);
  if (st != 0) {
    if (release && pg->hold > 0)
      pg->hold--;
    if (pg->hold == 0 && !pg->dirty) {
      dio_clrpage(pg);
      *hint = NULL;
    }
    return dberr(st);
  }
  pg->dirty = 1;
  pg->referenced = 1;
  if (release && (st = drop_hold(pg)) != 0)
    return st;
  db_status = 0;
  return 0;
}

static inline int32_t unhold(int32_t file, int32_t page, PAGE_ENTRY **hint,
                             int32_t release)
{
  PAGE_ENTRY *pg = *hint;
  /* The hint is trusted only after its file and page match; a used entry
   * with a data or key file's number lives in the database pool, the
   * overflow file's only in the overflow pool, so the match is the lookup
   * dio_findpg would make. */
  if (pg == NULL || pg->file != file || pg->page != page) {
    if (dio_findpg(file, page, hint, &pg) != 0)
      return dberr(S_FAULT);
  }
  if (release) {
    int32_t st = drop_hold(pg);
    if (st != 0)
      return st;
  }
  db_status = 0;
  return 0;
}

/* ---- key pages ---- */

/* dio_get past its hit path: the read rule, a miss, a load. walked: as
 * dio_getpg_miss's (the hit path searched the chain without a find). */
static __attribute__((noinline)) int32_t get_rest(int32_t file, int32_t page,
                                                  char **buf, int32_t hold,
                                                  int32_t walked)
{
  PAGE_ENTRY *pg;
  int32_t st;
  if (walked) {
    /* No read rule applies (dio_get's test) and the chain lacks the page. */
    if ((st = dio_getpg_miss(file, page, key_tag(file), key_hint(file), &pg,
                             1)) != 0)
      return st;
    if (hold)
      pg->hold++;
    db_status = 0;
  } else if ((st = fetch_inline(file, page, key_tag(file), key_hint(file),
                                hold, &pg)) != 0)
    return st;
  *buf = pg->buf;
  return 0;
}

int32_t dio_get(int32_t file, int32_t page, char **buf, int32_t hold)
{
  /* Hit path, with nothing live across a call: when no read rule applies
   * (outside shared mode or in a read without lock check), a page found
   * through the hint or its chain is counted and handed back as
   * fetch_inline would; everything else (the rule, a miss) is get_rest,
   * which takes fetch_inline's path, or the load when the chain was
   * searched already. */
  const TASK *t = &db_global;
  int32_t walked = 0;
  if (t->open_mode != OPEN_MODE_SHARED || t->read_unchecked) {
    PAGE_ENTRY *pg = dio_getpg_hit(file, page, key_tag(file), key_hint(file),
                                   &walked);
    if (pg != NULL) {
      if (hold)
        pg->hold++;
      db_status = 0;
      *buf = pg->buf;
      return 0;
    }
  }
  return get_rest(file, page, buf, hold, walked);
}

int32_t dio_touch(int32_t file, int32_t page, int32_t release)
{
  return mark_dirty(file, page, key_hint(file), release);
}

int32_t dio_unget(int32_t file, int32_t page, int32_t release)
{
  return unhold(file, page, key_hint(file), release);
}

/* ---- data slots ---- */

int32_t dio_slot_read(int32_t file, int32_t slot, char **ptr, int32_t hold)
{
  int32_t page = 0, off = 0;
  PAGE_ENTRY *pg;
  int32_t st = slot_place(file, slot, &page, &off);
  if (st != 0)
    return dberr(st);
  st = fetch(file, page, db_global.data_tag, &db_global.last_data_page, hold,
             &pg);
  if (st == 0)
    *ptr = pg->buf + off;
  return st;
}

int32_t dio_slot_write(int32_t file, int32_t slot, int32_t release)
{
  int32_t page = 0, off = 0;
  int32_t st = slot_place(file, slot, &page, &off);
  if (st != 0)
    return dberr(st);
  return mark_dirty(file, page, &db_global.last_data_page, release);
}

int32_t dio_slot_release(int32_t file, int32_t slot, int32_t release)
{
  int32_t page = 0, off = 0;
  int32_t st = slot_place(file, slot, &page, &off);
  if (st != 0)
    return dberr(st);
  return unhold(file, page, &db_global.last_data_page, release);
}

static inline void remember_read(DBA dba, int32_t file, PAGE_ENTRY *pg,
                                 char *slot)
{
  dio_remember_read(dba, file, pg, slot);
}

/* The read of slot offset off of page page of global data file file for
 * dba once its place is known: dio_read_pg after its address arithmetic.
 * Returns 0, -24 or a dio_getpg status. */
static inline __attribute__((always_inline)) int32_t read_placed(
    DBA dba, int32_t file, int32_t page, int32_t off, char **slot,
    int32_t hold, PAGE_ENTRY **entry)
{
  PAGE_ENTRY *pg;
  TASK *t = &db_global;
  int32_t st;
  /* Fast path: the page is cached (found through the data hint or its
   * hash chain) and no lock check applies (or it passes); what dio_getpg
   * does for a hit, without the call. A data file is never the log file,
   * so the page is in the database pool; dba_place has checked the file
   * number. A miss loads without walking the chain again. */
  int32_t walked = 0;
  if (file != t->ov_file && t->pz_table != NULL &&
      (t->open_mode != OPEN_MODE_SHARED || t->read_unchecked || dio_may_read(file) == 0) &&
      (pg = dio_cached_in(&db_cache.db_pool, file, page, &t->last_data_page,
                          &walked)) != NULL) {
    dio_count_hit(pg, file, t->data_tag, &db_cache.db_stats);
    if (hold)
      pg->hold++;
    db_status = 0;
    *slot = pg->buf + off;
    *entry = pg;
    remember_read(dba, file, pg, *slot);
    return 0;
  }
  if (walked) {
    /* The read rule passed and the chain holds no such page: the load. */
    if ((st = dio_getpg_miss(file, page, t->data_tag, &t->last_data_page,
                             &pg, 1)) != 0)
      return st;
    if (hold)
      pg->hold++;
    db_status = 0;
  } else
    st = fetch(file, page, t->data_tag, &t->last_data_page, hold, &pg);
  if (st == 0) {
    *slot = pg->buf + off;
    *entry = pg;
    remember_read(dba, file, pg, *slot);
  }
  return st;
}

int32_t dio_read_pg(DBA dba, char **slot, int32_t hold, PAGE_ENTRY **entry)
{
  int32_t file = 0, page = 0, off = 0;
  PAGE_ENTRY *pg;
  TASK *t = &db_global;
  /* Last-read fast path: the same address in the same database at the same
   * generation is the same file, entry and slot (invariants 13 and 14), so
   * the address arithmetic (its -6 cannot come: the address was valid and
   * nothing changed since) and the lookup are skipped. Not skipped: the
   * shared-mode read rule, since locks change without a cache change, and
   * the hit's statistics. */
  if (dba == t->last_read_dba && t->last_read_gen == db_cache.gen &&
      t->last_read_db == t->cur_db_entry) {
    file = t->last_read_file;
    int32_t refused = t->open_mode == OPEN_MODE_SHARED && !t->read_unchecked
                          ? dio_may_read(file) : 0;
    if (refused != 0)
      return dberr(refused);
    pg = t->last_read_pg;
    dio_count_hit(pg, file, t->data_tag, &db_cache.db_stats);
    if (hold)
      pg->hold++;
    db_status = 0;
    *slot = t->last_read_slot;
    *entry = pg;
    return 0;
  }
  int32_t st = dba_place(dba, &file, &page, &off);
  if (st != 0)
    return dberr(st);
  return read_placed(dba, file, page, off, slot, hold, entry);
}

int32_t dio_read_valid(DBA dba, char **slot)
{
  /* The place without dba_place's checks: check_dba has just accepted the
   * address (a data file of the current database), and the dictionary
   * check of an open database makes every data file's geometry sound (at
   * least one slot a page, every slot inside its page), so none of them
   * can fail. The last-read path is left out: the caller has just tried
   * it (dio_recent_slot), and where it would still apply the lookup finds
   * the same entry (invariant 14) and counts the same one hit. */
  TASK *t = &db_global;
  int32_t file = t->cur_db_entry->db_first_file + (int32_t)(dba >> 24);
  const FILE_DEF *fd = &t->file_table[file];
  int32_t s = (int32_t)(dba & 0xFFFFFF) - 1, n = fd->file_slots;
  int32_t index = s / n;
  PAGE_ENTRY *pg;
  return read_placed(dba, file, index + 1,
                     DIO_PAGE_HEADER + (s - index * n) * fd->file_slot_size,
                     slot, 0, &pg);
}

int32_t dio_read(DBA dba, char **slot, int32_t hold)
{
  PAGE_ENTRY *pg;
  return dio_read_pg(dba, slot, hold, &pg);
}

int32_t dio_drop(PAGE_ENTRY *pg)
{
  int32_t st = drop_hold(pg);
  if (st == 0)
    db_status = 0;
  return st;
}

int32_t dio_write(DBA dba, int32_t release)
{
  int32_t file = 0, page = 0, off = 0;
  int32_t st = dba_place(dba, &file, &page, &off);
  if (st != 0)
    return dberr(st);
  return mark_dirty(file, page, &db_global.last_data_page, release);
}

int32_t dio_release(DBA dba, int32_t release)
{
  int32_t file = 0, page = 0, off = 0;
  int32_t st = dba_place(dba, &file, &page, &off);
  if (st != 0)
    return dberr(st);
  return unhold(file, page, &db_global.last_data_page, release);
}
