/*
 * connect.cpp: connecting the current record into the occurrence of the
 * set's current owner, in first, last, next, ascending or descending order.
 */
#include <string.h>

#include "frame.h"
#include "compare/compare.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

extern "C" {

// Compares two member slots sort field by sort field and returns the first nonzero result, or 0
// for a tie. Each slot is looked up by its own record type, so the two may differ in fields and
// offsets.
int32_t sortcmp(const SET_DEF *sd, const char *slot1, const char *slot2)
{
  int32_t set = (int32_t)(sd - db_global.set_table);
  const MEMBER_DEF *m1 = set_member_def(set, set_slot_rec(slot1));
  const MEMBER_DEF *m2 = set_member_def(set, set_slot_rec(slot2));
  // A slot with no member definition counts as equal, which makes sorted_place stop there in
  // either order.
  if (m1 == NULL || m2 == NULL)
    return 0;
  // With 2 and 3 sort fields, only the first 2 are compared.
  int32_t n = m1->mem_sort_count < m2->mem_sort_count ? m1->mem_sort_count
                                                      : m2->mem_sort_count;
  for (int32_t k = 0; k < n; k++) {
    const SORT_DEF *s1 = &db_global.sort_table[m1->mem_first_sort + k];
    const SORT_DEF *s2 = &db_global.sort_table[m2->mem_first_sort + k];
    const FIELD_DEF *f1 = &db_global.field_table[s1->sort_field];
    const FIELD_DEF *f2 = &db_global.field_table[s2->sort_field];
    int32_t r = fldcmp(f1, slot1 + f1->fld_offset, slot2 + f2->fld_offset);
    if (r != 0)
      return r;
  }
  return 0;
}

/* The member after which a new member goes in a sorted set: the walk from
 * first stops at the first member that does not sort before the new one
 * (ties therefore go before equal members), and at most count members are
 * passed. 0 means "insert as first". */
static int32_t sorted_place(int32_t set, const char *new_slot,
                            const SET_LINK *sl, DBA *after)
{
  const SET_DEF *sd = &db_global.set_table[set];
  int32_t ascending = sd->set_order == 'a';
  DBA cur = sl->first;
  DBA seen = 0;
  // The count bound ends the walk even when the next links run in a circle.
  for (int32_t steps = 0; cur != 0 && steps < sl->count; steps++) {
    char *slot = NULL;
    int32_t status = dio_read(cur, &slot, 0);
    if (status != 0)
      return status;
    MEMBER_LINK ml;
    status = r_gmem(set, slot, &ml);
    if (status != 0)
      return status;
    int32_t r = sortcmp(sd, new_slot, slot);
    // With ascending keys 10, 20, 20 and a new 20, the 10 gives r > 0 and is passed; the first 20
    // gives r == 0 and stops the walk, so after becomes the address of 10.
    if (ascending ? r <= 0 : r >= 0) {
      *after = ml.prev;
      return 0;
    }
    seen = cur;
    cur = ml.next;
  }
  *after = cur == 0 ? sl->last : seen;
  return 0;
}

// Works on copies of the links: the slots are held, nl, pl, fl and sl are changed, and only then
// are they put back and written. A failure while the place is being found leaves the stored chain
// as it was.
int32_t set_connect(int32_t set)
{
  TASK *t = &db_global;
  const SET_DEF *sd = &t->set_table[set];
  DBA rec = t->cur_record;
  DBA owner = t->cur_owner[set];
  if (rec == 0)
    return dberr(S_NOCR);
  if (owner == 0)
    return dberr(S_NOCO);

  HELD held;
  memset(&held, 0, sizeof held);
  char *mslot = NULL, *oslot = NULL, *pslot = NULL, *nslot = NULL;
  MEMBER_LINK nl, pl, fl;
  SET_LINK sl;
  memset(&nl, 0, sizeof nl);
  memset(&pl, 0, sizeof pl);
  memset(&fl, 0, sizeof fl);
  memset(&sl, 0, sizeof sl);
  DBA prev = 0, next = 0;
  int32_t status = set_hold(&held, rec, &mslot);
  if (status != 0)
    return status;
  if ((status = set_hold(&held, owner, &oslot)) != 0)
    goto done;
  if ((status = r_gmem(set, mslot, &nl)) != 0)
    goto done;
  // A member has one owner and one pair of links per set, so connecting it again would overwrite
  // the links in use.
  if (nl.owner != 0) {
    status = dberr(S_ISOWNED);
    goto done;
  }
  if (set_slot_rec(oslot) != sd->set_owner) {
    status = dberr(S_BADOWNER);
    goto done;
  }
  if ((status = r_gset(set, oslot, &sl)) != 0)
    goto done;
  nl.owner = owner;

  // In an empty occurrence the record is both first and last. pslot and nslot stay NULL, so no
  // neighbour is written below.
  if (sl.first == 0) {
    sl.first = sl.last = rec;
    nl.prev = nl.next = 0;
  } else {
    DBA after = 0;
    // after stays 0 for 'f', and is 0 for 'n' without a current member; both then insert as first.
    switch (sd->set_order) {
    case 'f':
      break;
    case 'l':
      t->cur_member[set] = sl.last;
      after = sl.last;
      break;
    case 'n':
      after = t->cur_member[set];
      break;
    case 'a':
    case 'd':
      if ((status = sorted_place(set, mslot, &sl, &after)) != 0)
        goto done;
      t->cur_member[set] = after;
      break;
    default:
      status = dberr(S_BADSORT);
      goto done;
    }
    if (after == 0) {
      /* New first member: the old first one follows it. */
      next = sl.first;
      if ((status = set_hold(&held, next, &nslot)) != 0)
        goto done;
      if ((status = r_gmem(set, nslot, &fl)) != 0)
        goto done;
      nl.prev = 0;
      nl.next = next;
      fl.prev = rec;
      sl.first = rec;
    } else {
      prev = after;
      if ((status = set_hold(&held, prev, &pslot)) != 0)
        goto done;
      if ((status = r_gmem(set, pslot, &pl)) != 0)
        goto done;
      // The place must lie in the current owner's chain, or the record would be linked into
      // another occurrence. The stale current member is dropped.
      if (pl.owner != owner) {
        t->cur_member[set] = 0;
        status = db_status = S_SETCLASH;
        goto done;
      }
      nl.prev = prev;
      // With chain A, B and after = A, the record gets prev A and next B, A.next becomes the
      // record, and B.prev follows below. If A was last, next is 0 and sl.last moves instead.
      nl.next = pl.next;
      pl.next = rec;
      next = nl.next;
      if (next == 0) {
        sl.last = rec;
      } else {
        if ((status = set_hold(&held, next, &nslot)) != 0)
          goto done;
        if ((status = r_gmem(set, nslot, &fl)) != 0)
          goto done;
        fl.prev = rec;
      }
    }
  }

  sl.count++;
  if (sd->set_flags & SET_FLAG_STAMPED)
    sl.stamp = dio_pzgetts(set_rec_file(sd->set_owner));

  // A non-null pslot or nslot marks a neighbour whose links changed. The owner and the new member
  // are written in every case.
  if (pslot != NULL) {
    if ((status = r_pmem(set, pslot, &pl)) != 0 ||
        (status = set_write(&held, prev)) != 0)
      goto done;
  }
  if (nslot != NULL) {
    if ((status = r_pmem(set, nslot, &fl)) != 0 ||
        (status = set_write(&held, next)) != 0)
      goto done;
  }
  if ((status = r_pset(set, oslot, &sl)) != 0 ||
      (status = set_write(&held, owner)) != 0)
    goto done;
  if ((status = r_pmem(set, mslot, &nl)) != 0 ||
      (status = set_write(&held, rec)) != 0)
    goto done;

  t->cur_member[set] = rec;
  set_walk_grown(set, owner);
  if (t->records_stamped && t->member_stamp != NULL)
    status = set_refresh_ustamp(rec, &t->member_stamp[set]);
  if ((sd->set_flags & SET_FLAG_STAMPED) && t->sets_stamped &&
      t->set_stamp != NULL)
    t->set_stamp[set] = sl.stamp;
  if (status == 0)
    db_status = 0;

done:
  {
    // Success and failure both release here; a release error is returned only when nothing failed
    // earlier.
    int32_t rel = set_release_all(&held);
    if (status == 0 && rel != 0)
      status = rel;
  }
  return status;
}

HYDB_API int d_connect(int set, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_CONNECT, set, dbn, &s);
  return status != 0 ? status : db_exit_fast(set_connect(s));
}

}  /* extern "C" */
