/*
 * navigate.cpp: walking a set occurrence: first, last, next and previous
 * member, and up from a member to its owner. Slots are read without hold
 * and with the normal lock check; nothing is written. Every link followed
 * is checked first (invariant N1 of set.h), so a damaged chain is reported
 * and never looped over.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

/* The member found becomes the current record and current member; the
 * remembered stamps follow it. */
static inline int32_t found(int32_t set, DBA member)
{
  TASK *t = &db_global;
  t->cur_record = member;
  if (!t->records_stamped)
    return db_status = 0;
  int32_t status = set_refresh_ustamp(member, &t->record_stamp);
  if (t->member_stamp != NULL)
    t->member_stamp[set] = t->record_stamp;
  return status != 0 ? status : (db_status = 0);
}

/* dio_read without its call: the step's two reads go straight to
 * dio_read_pg, which does the work (and counts the lookup) for both. */
static inline int32_t read_slot(DBA dba, char **slot)
{
  PAGE_ENTRY *pg = NULL;
  return dio_read_pg(dba, slot, 0, &pg);
}

/* The member link of set sd in a live slot of one of its member types:
 * 1 with *ml filled; 0 when the slot is deleted or of no member type of
 * the set (r_gmem's -19). Read in place, without the calls: every
 * navigation step reads two member slots. */
static inline int32_t link_in(const SET_DEF *sd, const char *slot,
                              MEMBER_LINK *ml)
{
  const MEMBER_DEF *md = set_member_in(sd, set_slot_rec_in(slot));
  if (md == NULL)
    return 0;
  memcpy(ml, slot + md->mem_link_offset, sizeof *ml);
  return 1;
}

/* A member slot as a step read and checked it: its cache entry, its
 * links and the cache generation right after the read (N2). */
typedef struct SEEN {
  PAGE_ENTRY *pg;
  MEMBER_LINK ml;
  uint64_t gen;
} SEEN;

/* Invariant N1 for one link: member (reached from `from`, 0 at an end,
 * walking backwards when back) is live, of a member type of the set sd,
 * names owner and links back to from; *seen is filled on success.
 * Returns 0, -9002 for a damaged chain, or the cache status. */
static inline int32_t check_member(const SET_DEF *sd, DBA owner, DBA member,
                                   DBA from, int32_t back, SEEN *seen)
{
  char *slot = NULL;
  int32_t status = dio_read_pg(member, &slot, 0, &seen->pg);
  if (status != 0)
    return status;
  seen->gen = db_cache.gen;
  if (!link_in(sd, slot, &seen->ml) || seen->ml.owner != owner ||
      (back ? seen->ml.next : seen->ml.prev) != from)
    return dberr(S_BADOWNER);
  return 0;
}

/* Keeps what the check of w->at saw for the next step from it (N2). */
static inline void memo_take(SET_WALK *w, const SEEN *seen)
{
  w->gen = seen->gen;
  w->db = db_global.cur_db_entry;
  w->pg = seen->pg;
  w->next = seen->ml.next;
  w->prev = seen->ml.prev;
}

/* Step fast path (N2): the walk's memo of member is valid, so its slot is
 * what the last step checked (live, of a member type, naming owner) and
 * stays in the entry the memo names. What the read of the slot would do
 * besides is done here: the shared-mode read rule (locks change without a
 * cache change) and the lookup's hit, counted as dio_read_pg counts it.
 * *to is the link in the step's direction. Returns 1 with *status set
 * (0, or -24 raised), or 0 when the memo does not hold. */
static inline int32_t memo_step(const SET_WALK *w, DBA owner, DBA member,
                                int32_t prev, DBA *to, int32_t *status)
{
  TASK *t = &db_global;
  if (w->gen != db_cache.gen || w->at != member || w->owner != owner ||
      w->db != t->cur_db_entry)
    return 0;
  PAGE_ENTRY *pg = w->pg;
  int32_t file = pg->file;
  int32_t refused = t->open_mode == OPEN_MODE_SHARED && !t->read_unchecked
                        ? dio_may_read(file) : 0;
  if (refused != 0) {
    *status = dberr(refused);
    return 1;
  }
  dio_count_hit(pg, file, t->data_tag, &db_cache.db_stats);
  db_status = 0;
  *to = prev ? w->prev : w->next;
  *status = 0;
  return 1;
}

/* Starts the set's walk at member in one direction (N1): at most count
 * members. */
static void walk_begin(int32_t set, DBA owner, DBA member, int32_t count,
                       int32_t back)
{
  SET_WALK *w = &db_global.set_walk[set];
  w->owner = owner;
  w->at = member;
  w->gen = 0;  /* no memo of member yet */
  w->steps = 1;
  w->limit = count;
  w->back = back;
}

/* One more member of the set's walk, from member to `to` (back: towards
 * the first member; N1). A walk that did not end with the last step in
 * this direction starts here, with the owner's count read now. So does a
 * walk that reached its limit while the owner's count changed since it
 * began (a transaction aborted, another user's changes): only a count
 * that still holds makes a longer chain damage. Returns 0, -9002 past the
 * count, or the cache status. */
static int32_t walk_step(int32_t set, DBA owner, DBA member, DBA to,
                         int32_t back)
{
  SET_WALK *w = &db_global.set_walk[set];
  int32_t goes_on = w->owner == owner && w->at == member && w->back == back &&
                    w->steps >= 1;
  if (!goes_on || w->steps >= w->limit) {
    char *slot = NULL;
    int32_t status = dio_read(owner, &slot, 0);
    if (status != 0)
      return status;
    SET_LINK sl;
    memset(&sl, 0, sizeof sl);
    if ((status = r_gset(set, slot, &sl)) != 0)
      return status;
    if (!goes_on || sl.count != w->limit)
      walk_begin(set, owner, member, sl.count, back);
  }
  if (w->steps >= w->limit)
    return dberr(S_BADOWNER);
  w->steps++;
  w->at = to;
  return 0;
}

/* d_findfm (last 0) and d_findlm (last 1). */
static int32_t find_end(int32_t set, int32_t last)
{
  TASK *t = &db_global;
  const SET_DEF *sd = &t->set_table[set];
  DBA owner = t->cur_owner[set];
  if (owner == 0)
    return dberr(S_NOCO);
  char *slot = NULL;
  int32_t status = read_slot(owner, &slot);
  if (status != 0)
    return status;
  if (rs_rtype(slot) < 0)
    return db_status = S_DELETED;
  if (set_slot_rec_in(slot) != sd->set_owner)
    return dberr(S_BADOWNER);
  /* r_gset in place: the slot is of the owner type, checked just above,
   * so its -11 cannot come. */
  SET_LINK sl;
  memset(&sl, 0, sizeof sl);
  memcpy(&sl, slot + sd->set_link_offset,
         (sd->set_flags & SET_FLAG_STAMPED) ? SET_LINK_STAMPED_LEN : SET_LINK_LEN);
  DBA member = last ? sl.last : sl.first;
  if (member != 0 && sl.count < 1)
    return dberr(S_BADOWNER);  /* a chain the count says is empty */
  SEEN seen;
  if (member != 0 &&
      (status = check_member(sd, owner, member, 0, last, &seen)) != 0)
    return status;
  t->cur_member[set] = member;
  if (member == 0)
    return db_status = S_EOS;
  walk_begin(set, owner, member, sl.count, last);
  memo_take(&t->set_walk[set], &seen);
  status = found(set, member);
  if (t->sets_stamped && t->set_stamp != NULL)
    t->set_stamp[set] = (sd->set_flags & SET_FLAG_STAMPED) ? sl.stamp : 0;
  return status;
}

/* d_findnm (prev 0) and d_findpm (prev 1). Reads the current member's
 * slot, then the one its link names (check_member), then, only when the
 * walk does not go on from this member (walk_step), the owner's. */
static int32_t find_step(int32_t set, int32_t prev)
{
  TASK *t = &db_global;
  DBA owner = t->cur_owner[set];
  if (owner == 0)
    return dberr(S_NOCO);
  DBA member = t->cur_member[set];
  if (member == 0)
    return find_end(set, prev);
  const SET_DEF *sd = &t->set_table[set];
  SET_WALK *w = &t->set_walk[set];
  DBA to = 0;
  int32_t status = 0;
  if (memo_step(w, owner, member, prev, &to, &status)) {
    if (status != 0)
      return status;
  } else {
    char *slot = NULL;
    if ((status = read_slot(member, &slot)) != 0)
      return status;
    if (rs_rtype(slot) < 0)
      return db_status = S_DELETED;
    MEMBER_LINK ml;
    if (!link_in(sd, slot, &ml))
      return dberr(S_INVMEM);
    if (ml.owner != owner) {
      t->cur_member[set] = 0;
      return db_status = S_SETCLASH;
    }
    to = prev ? ml.prev : ml.next;
  }
  SEEN seen;
  if (to != 0 &&
      ((status = check_member(sd, owner, to, member, prev, &seen)) != 0 ||
       (status = walk_step(set, owner, member, to, prev)) != 0))
    return status;
  if (to != 0)
    memo_take(w, &seen);  /* walk_step made to the walk's member */
  t->cur_member[set] = to;
  if (to == 0)
    return db_status = S_EOS;
  return found(set, to);
}

extern "C" {

void set_walk_grown(int32_t set, DBA owner)
{
  SET_WALK *w = &db_global.set_walk[set];
  if (w->owner == owner && w->steps >= 1)
    w->limit++;
}

int32_t set_findfm(int32_t set) { return find_end(set, 0); }
int32_t set_findlm(int32_t set) { return find_end(set, 1); }
int32_t set_findnm(int32_t set) { return find_step(set, 0); }
int32_t set_findpm(int32_t set) { return find_step(set, 1); }

int32_t set_findco(int32_t set)
{
  TASK *t = &db_global;
  DBA member = t->cur_record, owner = 0;
  if (member == 0)
    return dberr(S_NOCR);
  int32_t status = set_owner_of(member, set, &owner);
  if (status != 0)
    return status;
  t->cur_owner[set] = owner;
  t->cur_member[set] = member;
  t->cur_record = owner;
  status = set_refresh_currency(set, owner, member, &t->record_stamp);
  if (t->records_stamped && t->owner_stamp != NULL)
    t->owner_stamp[set] = t->record_stamp;
  return status;
}

/* Entry of the five d_find* calls (inlined into each, with its step). */
static inline int find_api(int32_t api, int32_t (*step)(int32_t), int set,
                           int dbn)
{
  int32_t status = db_enter_fast(api, dbn);
  if (status != 0)
    return status;
  int32_t s = 0;
  if ((status = set_index(set, &s)) == 0)
    status = step(s);
  return db_exit_fast(status);
}

HYDB_API int d_findfm(int set, int dbn)
{
  return find_api(API_D_FINDFM, set_findfm, set, dbn);
}

HYDB_API int d_findlm(int set, int dbn)
{
  return find_api(API_D_FINDLM, set_findlm, set, dbn);
}

HYDB_API int d_findnm(int set, int dbn)
{
  return find_api(API_D_FINDNM, set_findnm, set, dbn);
}

HYDB_API int d_findpm(int set, int dbn)
{
  return find_api(API_D_FINDPM, set_findpm, set, dbn);
}

HYDB_API int d_findco(int set, int dbn)
{
  return find_api(API_D_FINDCO, set_findco, set, dbn);
}

}  /* extern "C" */
