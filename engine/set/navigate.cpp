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
 * links, the cache generation right after the read, and what names its
 * member entry (N2). */
typedef struct SEEN {
  PAGE_ENTRY *pg;
  MEMBER_LINK ml;
  uint64_t gen;
  int32_t link_off;
  int16_t type, type_file;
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
  const MEMBER_DEF *md = set_member_in(sd, set_slot_rec_in(slot));
  if (md == NULL)
    return dberr(S_BADOWNER);
  seen->link_off = md->mem_link_offset;
  seen->type = rs_rtype(slot);
  seen->type_file = (int16_t)dba_file(rs_dba(slot));
  memcpy(&seen->ml, slot + md->mem_link_offset, sizeof seen->ml);
  if (seen->ml.owner != owner ||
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
  w->link_off = seen->link_off;
  w->type = seen->type;
  w->type_file = seen->type_file;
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

/* What walk_on returns when the call must run as ever; no call returns
 * it. */
enum { WALK_SLOW = INT32_MAX };

/* The whole d_findnm (prev 0) / d_findpm (prev 1) call for the step a
 * walk takes most: on from the member the last step of the walk yielded,
 * in its direction, below its limit, with the memo valid (N2) and a
 * neighbour to go to. It tests what the frame entry (db_enter_fast), the
 * set number conversion (set_index), memo_step and walk_step test, before
 * anything is changed, and returns WALK_SLOW when one of them fails: the
 * caller then runs the call as ever. What it skips, and why that is safe:
 *   - the frame's and the set conversion's refusals: their conditions
 *     are tested here, so both would pass. Those that only an open or a
 *     close changes (open_mode, db_count, db_table, record_table,
 *     set_table, and with them 0 <= cur_db < db_count) are implied by a
 *     valid memo: it was taken inside a call that passed them, with
 *     cur_db_entry = &db_table[cur_db] as now, and every open or close
 *     since would have raised the cache generation (cache invariant 13).
 *     db_glob_init is tested, as a program may clear it;
 *   - owner 0 and member 0 (S_NOCO, find_end): the walk's owner and
 *     member are never 0 while its memo is valid;
 *   - the read and checks of the member's slot: the memo (N2), as
 *     memo_step;
 *   - walk_step's re-reading of the owner: the walk goes on from this
 *     member in this direction below its limit, so it reads nothing;
 *   - the type lookup of the neighbour (set_slot_rec_in, set_member_in)
 *     when its type word and the file of its stored address are those
 *     of the remembered lookup (N2; in a walk of one member type, the
 *     member's): then its member entry is that lookup's, the dictionary
 *     being the one the memo was taken with;
 *   - the stores of db_status between entry and exit: nothing in between
 *     reads it, and the exit stores the call's status.
 * Everything else is the slow path's, in its order: entry, the read rule
 * and hit of the member, the neighbour's read and N1 check, the walk, the
 * currency, the stamps, the exit. Returns the call's status, or WALK_SLOW
 * with nothing done. */
static inline int32_t walk_on(int set, int dbn, int32_t prev)
{
  TASK *t = &db_global;
  const int32_t d = dbn == DBN_SELECTED ? t->selected_db : dbn;
  const DB_ENTRY *db = t->cur_db_entry;
  if (t->api_depth != 0 || d != t->cur_db || db_glob_init == 0 || db == NULL)
    return WALK_SLOW;
  const uint32_t rel = (uint32_t)set - (uint32_t)SET_TYPE_BASE;
  if (rel >= (uint32_t)db->db_set_count)
    return WALK_SLOW;
  const int32_t s = db->db_first_set + (int32_t)rel;
  if (s < 0 || s >= t->set_count)
    return WALK_SLOW;
  SET_WALK *w = &t->set_walk[s];
  const DBA member = t->cur_member[s];
  const DBA to = prev ? w->prev : w->next;
  if (w->gen != db_cache.gen || w->db != db || w->at != member ||
      w->owner != t->cur_owner[s] || w->back != prev ||
      w->steps >= w->limit || to == 0)
    return WALK_SLOW;

  db_status = 0;  /* the frame entry */
  t->api_depth = 1;
  t->api_calls++;
  PAGE_ENTRY *pg = w->pg;
  const int32_t file = pg->file;
  const int32_t refused = t->open_mode == OPEN_MODE_SHARED && !t->read_unchecked
                              ? dio_may_read(file) : 0;
  if (refused != 0)
    return db_exit_fast(dberr(refused));
  dio_count_hit(pg, file, t->data_tag, &db_cache.db_stats);

  char *slot = NULL;
  int32_t status = dio_read_pg(to, &slot, 0, &pg);
  if (status != 0)
    return db_exit_fast(status);
  const uint64_t gen = db_cache.gen;
  const int16_t type = rs_rtype(slot);
  const int16_t type_file = (int16_t)dba_file(rs_dba(slot));
  int32_t off = w->link_off;
  if (type != w->type || type_file != w->type_file) {
    const MEMBER_DEF *md = set_member_in(&t->set_table[s], set_slot_rec_in(slot));
    if (md == NULL)
      return db_exit_fast(dberr(S_BADOWNER));
    off = md->mem_link_offset;
    w->link_off = off;  /* memo_take; the same as before on a match */
    w->type = type;
    w->type_file = type_file;
  }
  MEMBER_LINK ml;
  memcpy(&ml, slot + off, sizeof ml);
  if (ml.owner != w->owner || (prev ? ml.next : ml.prev) != member)
    return db_exit_fast(dberr(S_BADOWNER));
  w->steps++;  /* walk_step, going on */
  w->at = to;
  w->gen = gen;  /* memo_take; w->db is the current database already */
  w->pg = pg;
  w->next = ml.next;
  w->prev = ml.prev;
  t->cur_member[s] = to;
  t->cur_record = to;  /* found */
  if (t->records_stamped)
    return db_exit_fast(found(s, to));
  return db_exit_fast(0);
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

/* Entry of the five d_find* calls (d_findnm/d_findpm: when walk_on does
 * not take the call). Kept out of line, so that the two steps' fast path
 * keeps its own short entry. */
static __attribute__((noinline)) int find_api(int32_t api, int32_t (*step)(int32_t), int set,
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

/* flatten: walk_on, with what it calls inline (the frame exit, the hit
 * count), in one body; find_api stays a call. */
HYDB_API __attribute__((flatten)) int d_findnm(int set, int dbn)
{
  const int32_t status = walk_on(set, dbn, 0);
  return status != WALK_SLOW ? status : find_api(API_D_FINDNM, set_findnm, set, dbn);
}

HYDB_API __attribute__((flatten)) int d_findpm(int set, int dbn)
{
  const int32_t status = walk_on(set, dbn, 1);
  return status != WALK_SLOW ? status : find_api(API_D_FINDPM, set_findpm, set, dbn);
}

HYDB_API int d_findco(int set, int dbn)
{
  return find_api(API_D_FINDCO, set_findco, set, dbn);
}

}  /* extern "C" */
