/*
 * rec_scan.cpp: the sequential scan of one record type in slot order
 * (d_recfrst, d_reclast, d_recnext, d_recprev) and its positioning at the
 * current record (d_recset). Each open database keeps its own position
 * (cur_scan); slots that are free, deleted or of another record type are
 * skipped. Reads are made without the shared-mode lock check.
 */
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "cache/dio_hint.h"
#include "record/record.h"
#include "slots/slot_fast.h"

SCAN_MEMO scan_memo = {0, NULL, 0, 0, 0, NULL, NULL};

/* Lock-manager communication types whose sessions make the scan give its
 * unlocked files back (they are opened again on demand). */
enum { SCAN_LMC_GENERAL = 4, SCAN_LMC_TCP = 6 };

/* Closes global file file after a scan step when the database is shared,
 * CLOSEFILES is off, the communication type is the general or TCP one and
 * the task neither locks the file nor has it static. */
static void scan_close_file(int32_t file)
{
  TASK *t = &db_global;
  if (t->open_mode != OPEN_MODE_SHARED || (t->options & CLOSEFILES) ||
      (t->lmc_type != SCAN_LMC_GENERAL && t->lmc_type != SCAN_LMC_TCP))
    return;
  if ((t->file_lock_count != NULL && t->file_lock_count[file] != 0) ||
      (t->file_excl_count != NULL && t->file_excl_count[file] != 0) ||
      (t->file_table[file].file_flags & FILE_FLAG_STATIC))
    return;
  dio_close(file);
}

/* Slots of a data file that can hold records (invariant 10 of the
 * cache): 1 .. low and high_first .. high_last (empty when high_first >
 * high_last). A page zero whose next was raised far past the file's end
 * leaves a gap between the two that the scan never reads. */
struct ScanRange {
  int32_t low, high_first, high_last;
};

/* The bounds of the memo's in-place steps (record.h) for a record found
 * at slot s, place at in its page of file_slots slots, under ranges r:
 * the stretch of the same page the full step (scan_ranges) would visit
 * next from s in each direction, in that order, before it leaves the page
 * or its range. A bound equal to s means no slot can be read that way. */
static void scan_memo_bounds(const ScanRange *r, int32_t s, int32_t at,
                             int32_t file_slots, SCAN_MEMO *m)
{
  int32_t page_first = s - at, page_last = page_first + file_slots - 1;
  /* Forward from s + 1: the low range first, else the high range when
   * s + 1 lies in it. */
  int32_t hi = s;
  if (s + 1 <= r->low)
    hi = r->low;
  else if (s + 1 >= r->high_first && s + 1 <= r->high_last)
    hi = r->high_last;
  m->fwd_end = hi < page_last ? hi : page_last;
  /* Backward from s - 1: the high range first, else the low range. */
  int32_t lo = s;
  if (s - 1 >= r->high_first && s - 1 <= r->high_last)
    lo = r->high_first;
  else if (s - 1 >= 1 && s - 1 <= r->low)
    lo = 1;
  m->bwd_end = lo > page_first ? lo : page_first;
}

/* Visits slots from first towards last (step +1 or -1, both inclusive) of
 * global data file file for relative record type type. On a match the
 * record becomes current and the scan position. Returns 0 (found), 2 (none)
 * or a cache status.
 *
 * A slot is read through the cache when the scan enters its page (the
 * data hint's page at once, dio_hint_slot, else dio_read_pg); the page's
 * further slots in the scan's direction are then read in
 * place. That is the access the cache would make: the page just read is
 * the data hint, and no cache call happens until the next slot, so the
 * entry still holds the page and a read of the next slot would be a hint
 * hit. Each slot read in place counts that hit (dio_count_hit, the
 * bookkeeping of a hint hit: statistics, referenced mark, descriptor use
 * mark), so the statistics are those of one cache access per slot. A page
 * holds file_slots slots and the dictionary check guarantees that they fit
 * in it, so no slot read in place lies outside its page. */
static int32_t scan_slots(int32_t rec, int32_t file, const ScanRange *r,
                          int32_t first, int32_t last, int32_t step)
{
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  int16_t type = (int16_t)(rec - db->db_first_record);
  int32_t rel = file - db->db_first_file;
  const FILE_DEF *fd = &t->file_table[file];
  PAGE_ENTRY *pg = NULL;
  char *slot = NULL;
  int32_t in_page = 0;  /* slots of pg after slot in the scan's direction */
  /* A step on from the record the last step found, unchanged since (the
   * scan memo, record.h): its page is still in that entry, so the slots
   * after it on that page are read in place as if this step had read the
   * memo's slot itself (one hit counted per slot, below). */
  if (scan_memo.gen == db_cache.gen && scan_memo.db == db &&
      scan_memo.file == file && first == dba_slot(scan_memo.dba) + step) {
    pg = scan_memo.pg;
    slot = scan_memo.slot;
    in_page = step > 0 ? fd->file_slots - 1 - scan_memo.at : scan_memo.at;
  }
  for (int32_t s = first; step > 0 ? s <= last : s >= last; s += step) {
    if (in_page > 0) {
      in_page--;
      slot += step * fd->file_slot_size;
      dio_count_hit(pg, file, t->data_tag, &db_cache.db_stats);
    } else {
      int16_t unchecked = dio_unchecked_begin();
      if ((pg = dio_hint_slot(file, s, &slot)) == NULL) {
        int32_t status = dio_read_pg(rs_make_dba(rel, s), &slot, 0, &pg);
        if (status != 0) {
          dio_unchecked_end(unchecked);
          return status;
        }
      }
      dio_unchecked_end(unchecked);
      int32_t at = (s - 1) % fd->file_slots;
      in_page = step > 0 ? fd->file_slots - 1 - at : at;
    }
    int16_t word = rs_type(slot);
    if (word < 0 || (int16_t)(word & ~RS_RLB) != type)
      continue;
    DBA dba = rs_make_dba(rel, s);
    t->cur_record = dba;
    t->cur_scan->scan_type = type;
    t->cur_scan->scan_dba = dba;
    /* The memo for d_recread (record.h): s lies in 1 .. next - 1 of the
     * record type's own file and the type word was checked just above.
     * Only a page of the data pool is memoised, the pool whose counters
     * d_recread's hit goes to. */
    const RECORD_DEF *rd = &t->record_table[rec];
    int32_t at = step > 0 ? fd->file_slots - 1 - in_page : in_page;
    scan_memo = SCAN_MEMO{dio_in_pool(&db_cache.db_pool, pg) ? db_cache.gen : 0,
                          db, dba, file, rec, pg, slot, at, type,
                          (int16_t)((rd->rec_flags & REC_FLAG_STAMPED) != 0),
                          fd->file_slot_size, 0, 0, rd->rec_data_offset,
                          rd->rec_slot_len - rd->rec_data_offset};
    scan_memo_bounds(r, s, at, fd->file_slots, &scan_memo);
    if (t->records_stamped)
      t->record_stamp = slot_ustamp_fast(rec, slot);
    scan_close_file(file);
    db_status = 0;
    return 0;
  }
  db_status = S_NOTFOUND;
  return S_NOTFOUND;
}

/* The ranges of global file file into *r. Returns 0 or the page-zero
 * status. */
static inline int32_t scan_limit(int32_t file, ScanRange *r)
{
  /* A loaded page zero (next != 0) of a data file answers at once, as
   * dio_pznext would; otherwise dio_pznext loads it. */
  TASK *t = &db_global;
  int32_t next = 0;
  if (!(t->pz_table != NULL && t->file_table != NULL && file >= 0 &&
        file < db_cache.pz_count && file < t->file_count &&
        t->file_table[file].file_type == 'd' &&
        (next = t->pz_table[file].next) != 0)) {
    int32_t st = dio_pznext((int16_t)file, &next);
    if (st != 0 || next <= 0) {
      r->low = 0, r->high_first = 1, r->high_last = 0;
      return st;
    }
  }
  const PAGE_ZERO *pz = &t->pz_table[file];
  r->low = pz->extent < next - 1 ? pz->extent : next - 1;
  r->high_first = pz->grown > 0 ? pz->grown : next;
  r->high_last = next - 1;
  return 0;
}

/* Visits the slots of r from start on in one direction (see scan_slots).
 * Returns 0 (found), 2 (none) or a cache status. */
static inline int32_t scan_ranges(int32_t rec, int32_t file, const ScanRange *r,
                           int32_t start, int32_t forward)
{
  int32_t st = S_NOTFOUND;
  if (forward) {
    if (start <= r->low && (st = scan_slots(rec, file, r, start, r->low, 1)) != S_NOTFOUND)
      return st;
    int32_t from = start > r->high_first ? start : r->high_first;
    if (from <= r->high_last)
      return scan_slots(rec, file, r, from, r->high_last, 1);
  } else {
    int32_t from = start < r->high_last ? start : r->high_last;
    if (from >= r->high_first &&
        (st = scan_slots(rec, file, r, from, r->high_first, -1)) != S_NOTFOUND)
      return st;
    from = start < r->low ? start : r->low;
    if (from >= 1)
      return scan_slots(rec, file, r, from, 1, -1);
  }
  db_status = S_NOTFOUND;
  return S_NOTFOUND;
}

/* d_recfrst / d_reclast: the whole file in one direction. */
static int32_t scan_from_end(int32_t rec_no, int32_t forward)
{
  int32_t ri = 0;
  RECORD_DEF *rd = NULL;
  ScanRange r;
  int32_t status = nrec_check(rec_no, &ri, &rd);
  if (status != 0)
    return status;
  if ((status = scan_limit(rd->rec_file, &r)) != 0)
    return status;
  return scan_ranges(ri, rd->rec_file, &r, forward ? 1 : r.high_last > r.low ? r.high_last : r.low,
                     forward);
}

/* nrec_check of the scan's relative record type (>= 0) with its common
 * case inline: the type is one of the current database's. Anything else
 * goes to nrec_check, which raises -3 as before. Called inside an API call
 * entered on a database, so the database and its tables that nrec_check's
 * numcheck_db looks for are there. */
static inline int32_t scan_type_check(int16_t type, int32_t *ri,
                                      RECORD_DEF **rd)
{
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  if (type < db->db_record_count) {
    int32_t global = db->db_first_record + type;
    if (global >= 0 && global < t->record_count) {
      *ri = global;
      *rd = &t->record_table[global];
      db_status = 0;
      return 0;
    }
  }
  return nrec_check(type + REC_TYPE_BASE, ri, rd);
}

/* d_recnext / d_recprev: on from the last record found, or from the end
 * after the scan ran off it. */
static inline int32_t scan_step(int32_t forward)
{
  TASK *t = &db_global;
  SCAN_POS *pos = t->cur_scan;
  if (pos->scan_type < 0)
    return dberr(S_NOCRTYPE);
  int32_t ri = 0;
  RECORD_DEF *rd = NULL;
  ScanRange r;
  int32_t status = scan_type_check(pos->scan_type, &ri, &rd);
  if (status != 0)
    return status;
  if ((status = scan_limit(rd->rec_file, &r)) != 0)
    return status;
  int32_t last = r.high_last > r.low ? r.high_last : r.low;
  int32_t start;
  if (forward)
    start = pos->scan_dba != 0 ? dba_slot(pos->scan_dba) + 1 : 1;
  else
    start = pos->scan_dba != 0 ? dba_slot(pos->scan_dba) - 1 : last;
  status = scan_ranges(ri, rd->rec_file, &r, start, forward);
  if (status == S_NOTFOUND)
    pos->scan_dba = 0;
  return status;
}

/* The step (+1 or -1) from the record the last step found onto the rest
 * of its page, taken while the scan memo (record.h) is valid (its
 * generation and database are the current ones) and the scan position is
 * the memo's record and type. At an equal generation the page zero is
 * unchanged (invariant 13 of the cache), so the ranges the memo's bounds
 * were worked out from still hold, the type and its file were checked by
 * the step that set the memo, and the page is still in the memo's entry:
 * the slots up to the bound in the step's direction are exactly the ones
 * the full step would visit next, in the same order. They are read in
 * place. Returns the number of slots visited when a record of the type
 * was found among them (currency, scan position, memo and record stamp
 * then set as the full step sets them); the caller then counts one hit
 * per slot visited (scan_count_hits, as scan_slots counts its in-place
 * reads) and makes the shared-mode file close. Returns 0 when the step
 * must be made in full: nothing has been changed then. */
static inline __attribute__((always_inline)) int32_t scan_step_in_page(int32_t step)
{
  TASK *t = &db_global;
  SCAN_POS *pos = t->cur_scan;
  SCAN_MEMO *m = &scan_memo;
  if (m->gen != db_cache.gen || m->db != t->cur_db_entry ||
      pos->scan_dba != m->dba || pos->scan_type != m->type)
    return 0;
  int32_t n = step > 0 ? m->fwd_end - dba_slot(m->dba)
                       : dba_slot(m->dba) - m->bwd_end;
  if (n <= 0)
    return 0;
  /* The first slot read in place (the common case: a record of the type
   * next to the last one) first, then the rest of the stretch. */
  char *slot = m->slot + step * m->size;
  int32_t k = 1;
  while (rs_type(slot) < 0 || (int16_t)(rs_type(slot) & ~RS_RLB) != m->type) {
    if (k == n)
      return 0;
    k++;
    slot += step * m->size;
  }
  DBA dba = m->dba + (DBA)(step * k);
  t->cur_record = dba;
  pos->scan_dba = dba;
  m->dba = dba;
  m->slot = slot;
  m->at += step * k;
  if (t->records_stamped)
    t->record_stamp = m->stamped ? rs_get32(slot, RS_UPDATE_STAMP) : 0;
  return k;
}

/* The hits of k slots read in place on the memo's page (see
 * scan_step_in_page): one cache hit each. */
static inline __attribute__((always_inline)) void scan_count_hits(int32_t k)
{
  do
    dio_count_hit(scan_memo.pg, scan_memo.file, db_global.data_tag,
                  &db_cache.db_stats);
  while (--k > 0);
}

/* scan_count_hits out of line, for a step that passed over slots of other
 * types or deleted ones. */
static __attribute__((noinline)) void scan_count_hits_many(int32_t k)
{
  scan_count_hits(k);
}

/* d_recnext (step +1) or d_recprev (step -1), called as api for database
 * dbn, with the full frame: the in-page step when it applies (the hits
 * counted, the shared-mode file close made), else the full step. Kept out
 * of line so that the leaf call in scan_step_call carries none of its
 * registers. Returns the call's status. */
static __attribute__((noinline)) int32_t scan_step_framed(int32_t api,
                                                          int32_t dbn,
                                                          int32_t step)
{
  int32_t status = db_enter_fast(api, dbn);
  if (status != 0)
    return status;
  int32_t k = scan_step_in_page(step);
  if (k != 0) {
    scan_count_hits(k);
    scan_close_file(scan_memo.file);
    return db_exit_fast(0);
  }
  status = scan_step(step > 0);
  db_status = status;
  return db_exit_fast(status);
}

/* d_recnext (step +1) and d_recprev (step -1), called as api for database
 * dbn. Outside shared mode the in-page step raises nothing and enters
 * nothing (its file close acts only in shared mode), so such a call is a
 * leaf call of the frame (db_leaf_done); anything else, and a step that
 * leaves the page, takes the full frame. */
static inline __attribute__((always_inline)) int32_t scan_step_call(
    int32_t api, int32_t dbn, int32_t step)
{
  int32_t k;
  if (db_fast_ok(dbn) && db_global.open_mode != OPEN_MODE_SHARED &&
      (k = scan_step_in_page(step)) != 0) {
    /* The frame's part first: the hits come last, so that nothing needs
     * keeping across the cache's call they may make. */
    db_leaf_done(0);
    if (k == 1)
      scan_count_hits(1);
    else
      scan_count_hits_many(k);
    return 0;
  }
  return scan_step_framed(api, dbn, step);
}

extern "C" {

HYDB_API int d_recfrst(int rec, int dbn)
{
  int32_t status = db_enter_fast(API_D_RECFRST, dbn);
  if (status != 0)
    return status;
  status = scan_from_end(rec, 1);
  db_status = status;
  return db_exit_fast(status);
}

HYDB_API int d_reclast(int rec, int dbn)
{
  int32_t status = db_enter_fast(API_D_RECLAST, dbn);
  if (status != 0)
    return status;
  status = scan_from_end(rec, 0);
  db_status = status;
  return db_exit_fast(status);
}

HYDB_API int d_recnext(int dbn)
{
  return scan_step_call(API_D_RECNEXT, dbn, 1);
}

HYDB_API int d_recprev(int dbn)
{
  return scan_step_call(API_D_RECPREV, dbn, -1);
}

HYDB_API int d_recset(int rec, int dbn)
{
  int32_t status = db_enter(API_D_RECSET, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t ri = 0;
  RECORD_DEF *rd = NULL;
  if ((status = nrec_check(rec, &ri, &rd)) == 0) {
    if (t->cur_record == 0) {
      status = dberr(S_NOCR);
    } else if (t->cur_db_entry->db_first_file + dba_file(t->cur_record) !=
               rd->rec_file) {
      status = dberr(S_INVREC);
    } else {
      t->cur_scan->scan_type = (int16_t)(ri - t->cur_db_entry->db_first_record);
      t->cur_scan->scan_dba = t->cur_record;
      scan_close_file(rd->rec_file);
      status = 0;
    }
  }
  db_status = status;
  return db_exit(status);
}

}  /* extern "C" */
