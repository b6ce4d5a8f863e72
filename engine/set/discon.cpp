/*
 * discon.cpp: disconnecting the current member of a set (d_disdel, which
 * then deletes the record, is the record layer's: rec_disdel.cpp).
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

extern "C" {

// Takes the set's current member out of the current owner's chain and moves the currency to its
// successor. The neighbours are patched first, then the owner's ends and count, and last the
// member's own link is zeroed. Every slot to be changed is read with a hold in held, which keeps
// its pointer usable across later cache calls. set_write ends a hold, and the exit at done
// releases the rest. d_discon wraps this in the API frame.
int32_t set_discon(int32_t set)
{
  TASK *t = &db_global;
  const SET_DEF *sd = &t->set_table[set];
  DBA owner = t->cur_owner[set];
  DBA mem = t->cur_member[set];
  if (owner == 0)
    return dberr(S_NOCO);
  if (mem == 0)
    return dberr(S_NOCM);

  HELD held;
  memset(&held, 0, sizeof held);
  char *mslot = NULL, *oslot = NULL, *xslot = NULL;
  MEMBER_LINK ml, xl;
  SET_LINK sl;
  memset(&ml, 0, sizeof ml);
  memset(&xl, 0, sizeof xl);
  memset(&sl, 0, sizeof sl);
  int32_t status = set_hold(&held, mem, &mslot);
  if (status != 0)
    return status;
  if ((status = r_gmem(set, mslot, &ml)) != 0)
    goto done;
  if (ml.owner == 0) {
    /* A plain status: the caller may simply test it. */
    status = db_status = S_NOTCON;
    goto done;
  }
  // The current member belongs to another occurrence, so it is dropped as current and no slot is
  // changed.
  if (ml.owner != owner) {
    t->cur_member[set] = 0;
    status = db_status = S_SETCLASH;
    goto done;
  }
  if ((status = set_hold(&held, owner, &oslot)) != 0)
    goto done;
  if (set_slot_rec(oslot) != sd->set_owner) {
    status = dberr(S_BADOWNER);
    goto done;
  }
  if ((status = r_gset(set, oslot, &sl)) != 0)
    goto done;

  // For A, M, B with M leaving, B.prev becomes A and A.next becomes B. If M is the sole member,
  // both else branches run and first and last become 0.
  if (ml.next != 0) {
    if ((status = set_hold(&held, ml.next, &xslot)) != 0 ||
        (status = r_gmem(set, xslot, &xl)) != 0)
      goto done;
    xl.prev = ml.prev;
    if ((status = r_pmem(set, xslot, &xl)) != 0 ||
        (status = set_write(&held, ml.next)) != 0)
      goto done;
  } else {
    sl.last = ml.prev;
  }
  if (ml.prev != 0) {
    if ((status = set_hold(&held, ml.prev, &xslot)) != 0 ||
        (status = r_gmem(set, xslot, &xl)) != 0)
      goto done;
    xl.next = ml.next;
    if ((status = r_pmem(set, xslot, &xl)) != 0 ||
        (status = set_write(&held, ml.prev)) != 0)
      goto done;
  } else {
    sl.first = ml.next;
  }

  if (sd->set_flags & SET_FLAG_STAMPED)
    sl.stamp = dio_pzgetts(set_rec_file(sd->set_owner));
  sl.count--;
  if ((status = r_pset(set, oslot, &sl)) != 0 ||
      (status = set_write(&held, owner)) != 0)
    goto done;

  {
    // Saved now because the memset below wipes ml.next.
    DBA following = ml.next;
    t->cur_record = mem;
    t->cur_member[set] = following;
    // An all-zero link marks the record as unconnected; a later call finds owner 0 and returns
    // S_NOTCON.
    memset(&ml, 0, sizeof ml);
    if ((status = r_pmem(set, mslot, &ml)) != 0 ||
        (status = set_write(&held, mem)) != 0)
      goto done;

    if (t->records_stamped) {
      status = set_refresh_ustamp(mem, &t->record_stamp);
      if (t->member_stamp != NULL) {
        int32_t st = 0;
        if (following != 0)
          st = set_refresh_ustamp(following, &t->member_stamp[set]);
        else
          t->member_stamp[set] = 0;
        // Both stamps are refreshed even if the first fails; the first failure is the one
        // reported.
        if (status == 0)
          status = st;
      }
      if (status != 0)
        goto done;
    }
    if ((sd->set_flags & SET_FLAG_STAMPED) && t->sets_stamped &&
        t->set_stamp != NULL)
      t->set_stamp[set] = sl.stamp;
    status = db_status = following == 0 ? S_EOS : 0;
  }

done:
  {
    int32_t rel = set_release_all(&held);
    // A release failure must not hide an earlier negative status.
    if (status >= 0 && rel != 0)
      status = rel;
  }
  return status;
}

HYDB_API int d_discon(int set, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_DISCON, set, dbn, &s);
  // On failure set_enter has already left the frame, so only success goes through db_exit_fast.
  return status != 0 ? status : db_exit_fast(set_discon(s));
}

}  /* extern "C" */
