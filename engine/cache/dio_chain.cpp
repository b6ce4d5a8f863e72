/*
 * dio_chain.cpp: the page-zero and delete-chain walker of one data or key
 * file, shared by the tests and `hydb check`.
 *
 * What it checks, stopping at the first fault:
 *   1. Page zero: next lies in the range of the file type (data 1 ..
 *      0xFFFFFF, key 2 .. 0xFFFFFE) and the chain head is empty (data 0,
 *      key -1) or a unit below next (a key chain never holds the root).
 *      The in-memory entry is used when it is loaded (it is authoritative
 *      then), else the 12 bytes are read from the file without the cache,
 *      so that a damaged page zero is described instead of raised.
 *   2. Length: every page in use (data: the pages of slots 1 .. next - 1;
 *      key: pages 1 .. next - 1) lies wholly inside the file, or has an
 *      image in the cache or the log that has not reached the file yet.
 *   3. The chain: every link is a unit 1 .. next - 1 (key: 2 .. next - 1),
 *      no unit is chained twice (which, since each unit holds one link, is
 *      a cycle; the walk is bounded by next), every chained data slot is
 *      marked deleted (negative type word) and every chained key node is
 *      empty (slot count 0).
 *   4. Data files only, a scan of slots 1 .. next - 1: a deleted slot is on
 *      the chain (freed slots are always chained, also without dchainuse);
 *      a live slot's type word names a record type of the slot's database
 *      stored in this file, and its own-address field names the slot.
 *
 * Pages are read through the cache without holds; a pointer is used only
 * until the next cache call. Nothing is changed and nothing is raised for a
 * fault; errors of the cache calls (which do raise) end the walk.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dio.h"
#include "dio_log.h"
#include "os/os.h"
#include "frame.h"
#include "dict/dict.h"

namespace {

struct ChainWalk {
  DIO_CHAIN_REPORT *rep;
  int32_t file;
  const FILE_DEF *fd;
  const DB_ENTRY *db;      /* database owning the file */
  int32_t dchain;
  int32_t next;
  unsigned char *chained;  /* bit per unit 0 .. next - 1 (frame.h bit maps) */
};

/* Records the first fault at unit (0: page zero or the whole file, named
 * by the text itself); returns S_DCHAIN. */
int32_t fault(ChainWalk &w, int32_t unit, const char *what)
{
  DIO_CHAIN_REPORT *r = w.rep;
  r->fault_unit = unit;
  if (unit == 0)
    snprintf(r->text, sizeof r->text, "%s", what);
  else
    snprintf(r->text, sizeof r->text, "%s %d: %s",
             w.fd->file_type == 'k' ? "page" : "slot", (int)unit, what);
  return S_DCHAIN;
}

inline int32_t get32(const char *p)
{
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline int16_t get16(const char *p)
{
  int16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* Page-zero fields, from memory when loaded, else from the file. */
int32_t load_pz(ChainWalk &w)
{
  TASK *t = &db_global;
  const PAGE_ZERO *pz = &t->pz_table[w.file];
  if (pz->next != 0) {
    w.dchain = pz->dchain;
    w.next = pz->next;
    return 0;
  }
  int32_t st = dio_open(w.file);
  if (st != 0)
    return st;
  int32_t size = os_filesize(t->file_table[w.file].file_desc);
  if (size < 0)
    return dberr(S_BADSEEK);
  if (size < PZ_DISK_LEN)
    return fault(w, 0, "file too short to hold page zero");
  char b[PZ_DISK_LEN];
  if ((st = os_pread(t->file_table[w.file].file_desc, 0, b, PZ_DISK_LEN)) != 0)
    return dberr(st);
  w.dchain = get32(b);
  w.next = get32(b + 4);
  return 0;
}

/* Check 1. */
int32_t check_pz(ChainWalk &w)
{
  int32_t key = w.fd->file_type == 'k';
  int32_t lo = key ? 2 : 1;
  int32_t hi = key ? PZ_KEY_NEXT_LIMIT : PZ_DATA_NEXT_LIMIT;
  char what[96];
  if (w.next < lo || w.next > hi) {
    snprintf(what, sizeof what, "page zero: next %d outside %d .. %d",
             (int)w.next, (int)lo, (int)hi);
    return fault(w, 0, what);
  }
  if (w.dchain != (key ? -1 : 0) &&
      (w.dchain < (key ? 2 : 1) || w.dchain >= w.next)) {
    snprintf(what, sizeof what,
             "page zero: delete chain head %d is no freed unit below next %d",
             (int)w.dchain, (int)w.next);
    return fault(w, 0, what);
  }
  return 0;
}

/* 1 when page p of the file has an image not yet in the file (cached or in
 * the log). */
int32_t page_pending(ChainWalk &w, int32_t p, int32_t *st)
{
  *st = 0;
  if (dio_findpg(w.file, p, NULL, NULL) == 0)
    return 1;
  int32_t addr = 0;
  if (db_global.ov_pages_written && (*st = dio_log->search(w.file, p, &addr)) != 0)
    return 0;
  return addr != 0;
}

/* Check 2. */
int32_t check_length(ChainWalk &w)
{
  TASK *t = &db_global;
  int32_t key = w.fd->file_type == 'k';
  int32_t ps = w.fd->file_page_size;
  int32_t last;             /* last page in use */
  if (key)
    last = w.next - 1;
  else
    last = w.next < 2 || w.fd->file_slots < 1 ? 0
                                               : (w.next - 2) / w.fd->file_slots + 1;
  int32_t st = dio_open(w.file);
  if (st != 0)
    return st;
  int32_t size = os_filesize(t->file_table[w.file].file_desc);
  if (size < 0)
    return dberr(S_BADSEEK);
  /* Pages 0 .. whole - 1 lie wholly inside the file. */
  int32_t whole = ps > 0 ? size / ps : 0;
  for (int32_t p = whole; p <= last; p++) {
    if (p == 0) {
      if (size < PZ_DISK_LEN)
        return fault(w, 0, "file too short to hold page zero");
      continue;             /* only page zero's first bytes are used */
    }
    if (!page_pending(w, p, &st)) {
      if (st != 0)
        return st;
      char what[120];
      snprintf(what, sizeof what,
               "file truncated: %d bytes, page %d of %d in use is missing",
               (int)size, (int)p, (int)last);
      return fault(w, 0, what);
    }
  }
  return 0;
}

/* Check 3. */
int32_t walk_chain(ChainWalk &w)
{
  int32_t key = w.fd->file_type == 'k';
  int32_t empty = key ? -1 : 0;
  int32_t lo = key ? 2 : 1;
  int32_t from = 0;         /* unit whose link led here; 0 = page zero */
  char what[120];
  for (int32_t d = w.dchain, steps = 0; d != empty; steps++) {
    if (d < lo || d >= w.next) {
      snprintf(what, sizeof what,
               "delete chain link %d leaves the file (next %d)", (int)d,
               (int)w.next);
      return fault(w, from, what);
    }
    if (is_bit_set(w.chained, d) || steps >= w.next)
      return fault(w, d, "delete chain has a cycle");
    bit_set(w.chained, d);
    w.rep->free++;
    int32_t st, link;
    if (key) {
      char *node = NULL;
      if ((st = dio_get(w.file, d, &node, 0)) != 0)
        return st;
      if (get16(node + DIO_PAGE_HEADER) != 0)
        return fault(w, d, "chained node is not empty");
      link = get32(node + PZ_KEY_CHAIN_OFFSET);
    } else {
      char *slot = NULL;
      if ((st = dio_slot_read(w.file, d, &slot, 0)) != 0)
        return st;
      if (get16(slot) >= 0)
        return fault(w, d, "chained slot is not marked deleted");
      link = get32(slot + PZ_DATA_CHAIN_OFFSET);
    }
    from = d;
    d = link;
  }
  return 0;
}

/* Check 4. */
int32_t scan_slots(ChainWalk &w)
{
  const TASK *t = &db_global;
  const DB_ENTRY *db = w.db;
  int32_t rel = w.file - db->db_first_file;
  for (int32_t s = 1; s < w.next; s++) {
    char *slot = NULL;
    int32_t st = dio_slot_read(w.file, s, &slot, 0);
    if (st != 0)
      return st;
    int16_t type = (int16_t)(get16(slot) & ~DIO_RLB_BIT);
    if (get16(slot) < 0) {
      if (!is_bit_set(w.chained, s))
        return fault(w, s, "deleted slot is not on the delete chain");
      continue;
    }
    if (type >= db->db_record_count ||
        t->record_table[db->db_first_record + type].rec_file != w.file)
      return fault(w, s, "type word names no record type of this file");
    DBA own = (DBA)get32(slot + PZ_DATA_CHAIN_OFFSET);
    DBA want = ((DBA)(rel & 0xFF) << 24) | ((DBA)s & 0xFFFFFFu);
    if (own != want) {
      char what[96];
      snprintf(what, sizeof what, "own address %08x should be %08x",
               (unsigned)own, (unsigned)want);
      return fault(w, s, what);
    }
    w.rep->used++;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t dio_chain_check(int32_t file, DIO_CHAIN_REPORT *rep)
{
  TASK *t = &db_global;
  ChainWalk w;
  int32_t st;
  memset(&w, 0, sizeof w);
  memset(rep, 0, sizeof *rep);
  w.rep = rep;
  w.file = file;
  for (int32_t d = 0; t->db_table != NULL && d < t->db_count && w.db == NULL; d++) {
    const DB_ENTRY *db = &t->db_table[d];
    if (file >= db->db_first_file && file < db->db_first_file + db->db_file_count)
      w.db = db;
  }
  if (w.db == NULL || t->pz_table == NULL || file < 0 || file >= db_cache.pz_count ||
      (t->file_table[file].file_type != 'd' && t->file_table[file].file_type != 'k')) {
    snprintf(rep->text, sizeof rep->text,
             "file %d is no data or key file of an open database", (int)file);
    return S_DCHAIN;
  }
  w.fd = &t->file_table[file];

  if ((st = load_pz(w)) != 0 || (st = check_pz(w)) != 0)
    goto done;
  rep->units = w.next - 1;
  if ((st = check_length(w)) != 0)
    goto done;
  w.chained = (unsigned char *)d_alloc((uint32_t)(w.next / 8 + 1));
  if (w.chained == NULL) {
    st = dberr(S_NOMEMORY);
    goto done;
  }
  memset(w.chained, 0, (size_t)(w.next / 8 + 1));
  if ((st = walk_chain(w)) != 0)
    goto done;
  if (w.fd->file_type == 'k')
    rep->used = rep->units - rep->free;
  else
    st = scan_slots(w);

done:
  d_free(&w.chained);
  return st;
}

}  /* extern "C" */
