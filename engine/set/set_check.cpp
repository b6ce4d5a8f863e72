/*
 * set_check.cpp: the set checker. Walks every occurrence of a set through
 * its chain and every record of the member types through its link, and
 * reports the first place where the invariants S1..S5 of set.h do not
 * hold. Reads without lock check and changes nothing; used by the tests
 * after workloads and by the tools.
 */
#include <stdio.h>
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

namespace {

struct Walk {
  int32_t set;
  const SET_DEF *sd;
  SET_CHECK_REPORT *rep;
  char *prev_copy;          /* the previous member's slot (sorted sets) */
  int32_t limit;            /* no chain can be longer than this */
};

/* Records the first problem; returns 1. */
int32_t problem(Walk &w, DBA owner, DBA member, const char *what)
{
  SET_CHECK_REPORT *r = w.rep;
  r->bad_owner = owner;
  r->bad_member = member;
  snprintf(r->problem, sizeof r->problem, "set %d, owner %08x, member %08x: %s",
           (int)(w.set - db_global.cur_db_entry->db_first_set), (unsigned)owner,
           (unsigned)member, what);
  return 1;
}

/* Next never-used slot of global file file (0 when it cannot be read). */
int32_t slots_of(int32_t file)
{
  int32_t next = 0;
  if (dio_pznext((int16_t)file, &next) != 0 || next < 1)
    return 0;
  return next;
}

/* 1 when dba names a slot below the next never-used one of a data file of
 * the current database (checked silently, unlike check_dba). */
int32_t dba_ok(DBA dba)
{
  const TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  int32_t rel = (int32_t)(dba >> 24);
  int32_t slot = (int32_t)(dba & 0xFFFFFFu);
  if (rel >= db->db_file_count || slot == 0)
    return 0;
  int32_t file = db->db_first_file + rel;
  if (t->file_table[file].file_type != 'd')
    return 0;
  return slot < slots_of(file);
}

/* Calls visit(dba, slot) for every live slot of global record type rec;
 * stops at the first non-zero result. */
template <typename Visit>
int32_t each_record(int32_t rec, Visit visit)
{
  const TASK *t = &db_global;
  int32_t file = t->record_table[rec].rec_file;
  int32_t rel = file - t->cur_db_entry->db_first_file;
  int32_t next = slots_of(file);
  for (int32_t s = 1; s < next; s++) {
    DBA dba = rs_make_dba(rel, s);
    char *slot = NULL;
    int32_t status = set_peek(dba, &slot);
    if (status != 0)
      return status;
    if (set_slot_rec(slot) != rec)
      continue;
    if ((status = visit(dba, slot)) != 0)
      return status;
  }
  return 0;
}

/* S1, S2, S3 (first half) and S4 for the occurrence of owner. */
int32_t walk_occurrence(Walk &w, DBA owner, const SET_LINK &sl)
{
  SET_CHECK_REPORT *r = w.rep;
  r->occurrences++;
  if ((sl.first == 0) != (sl.last == 0) || (sl.first == 0) != (sl.count == 0))
    return problem(w, owner, 0, "first, last and count disagree");
  int32_t sorted = w.sd->set_order == 'a' || w.sd->set_order == 'd';
  DBA prev = 0;
  int32_t n = 0;
  for (DBA cur = sl.first; cur != 0;) {
    if (++n > w.limit)
      return problem(w, owner, cur, "the chain does not end");
    char *slot = NULL;
    if (!dba_ok(cur))
      return problem(w, owner, cur, "a link names no slot");
    int32_t status = set_peek(cur, &slot);
    if (status != 0)
      return status;
    int32_t rec = set_slot_rec(slot);
    const MEMBER_DEF *md = rec >= 0 ? set_member_def(w.set, rec) : NULL;
    if (md == NULL)
      return problem(w, owner, cur, "a chain member is no record of a member type");
    MEMBER_LINK ml;
    memcpy(&ml, slot + md->mem_link_offset, sizeof ml);
    if (ml.owner != owner)
      return problem(w, owner, cur, "a member names another owner");
    if (ml.prev != prev)
      return problem(w, owner, cur, "prev does not mirror next");
    if (sorted && prev != 0) {
      int32_t c = sortcmp(w.sd, w.prev_copy, slot);
      if (w.sd->set_order == 'a' ? c > 0 : c < 0)
        return problem(w, owner, cur, "members out of sort order");
    }
    if (sorted) {
      int32_t len = db_global.file_table[db_global.record_table[rec].rec_file]
                        .file_slot_size;
      memcpy(w.prev_copy, slot, (size_t)len);
    }
    prev = cur;
    cur = ml.next;
  }
  if (prev != sl.last)
    return problem(w, owner, prev, "the chain does not end at last");
  if (n != sl.count)
    return problem(w, owner, 0, "count differs from the chain's length");
  r->members += n;
  return 0;
}

}  // namespace

extern "C" {

int32_t set_check(int32_t set, SET_CHECK_REPORT *rep)
{
  TASK *t = &db_global;
  SET_CHECK_REPORT local;
  if (rep == NULL)
    rep = &local;
  memset(rep, 0, sizeof *rep);
  Walk w;
  w.set = set;
  w.sd = &t->set_table[set];
  w.rep = rep;
  w.prev_copy = (char *)d_alloc((uint32_t)t->largest_page);
  if (w.prev_copy == NULL)
    return dberr(S_NOMEMORY);
  w.limit = 0;
  for (int32_t m = 0; m < w.sd->set_member_count; m++) {
    const MEMBER_DEF *md = &t->member_table[w.sd->set_first_member + m];
    w.limit += slots_of(t->record_table[md->mem_rec].rec_file);
  }

  int32_t status = each_record(w.sd->set_owner, [&](DBA owner, const char *slot) {
    SET_LINK sl;
    memset(&sl, 0, sizeof sl);
    memcpy(&sl, slot + w.sd->set_link_offset,
           (w.sd->set_flags & SET_FLAG_STAMPED) ? SET_LINK_STAMPED_LEN
                                                : SET_LINK_LEN);
    return walk_occurrence(w, owner, sl);
  });

  for (int32_t m = 0; status == 0 && m < w.sd->set_member_count; m++) {
    const MEMBER_DEF *md = &t->member_table[w.sd->set_first_member + m];
    status = each_record(md->mem_rec, [&](DBA dba, const char *slot) {
      MEMBER_LINK ml;
      memcpy(&ml, slot + md->mem_link_offset, sizeof ml);
      if (ml.owner == 0) {
        if (ml.prev != 0 || ml.next != 0)
          return problem(w, 0, dba, "an unconnected record has links");
        return (int32_t)0;
      }
      rep->connected++;
      char *oslot = NULL;
      if (!dba_ok(ml.owner) || set_peek(ml.owner, &oslot) != 0 ||
          set_slot_rec(oslot) != w.sd->set_owner)
        return problem(w, ml.owner, dba, "a member's owner is no owner record");
      return (int32_t)0;
    });
  }
  if (status == 0 && rep->connected != rep->members)
    status = problem(w, 0, 0, "connected records are missing from the chains");
  d_free(&w.prev_copy);
  if (status == 0)
    db_status = 0;
  return status;
}

int32_t set_check_all(SET_CHECK_REPORT *rep)
{
  const DB_ENTRY *db = db_global.cur_db_entry;
  for (int32_t s = db->db_first_set; s < db->db_first_set + db->db_set_count;
       s++) {
    int32_t status = set_check(s, rep);
    if (status != 0)
      return status;
  }
  return 0;
}

}  /* extern "C" */
