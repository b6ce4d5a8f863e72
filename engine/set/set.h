/*
 * set.h: set membership, set navigation, currency and timestamps.
 *
 * Design notes
 *
 * What this subsystem owns
 *   - The chains of set occurrences: connecting a record into the chain of
 *     its owner at the place the set order prescribes (including the sorted
 *     insertion walk), disconnecting it, the membership and ownership
 *     tests, the member count, d_disdel, and the sorted-set move of a
 *     member whose sort field changed (r_sortmove, the records layer's
 *     hook). The links themselves live in the slots (SET_LINK in the owner,
 *     MEMBER_LINK in each member; layouts in record/record.h) and are read
 *     and written through r_gset/r_pset/r_gmem/r_pmem.
 *   - Navigation through the links (d_findfm, d_findlm, d_findnm,
 *     d_findpm, d_findco).
 *   - The meaning of the currency fields of the task: cur_record and
 *     record_stamp, and per set (global set index, all open databases)
 *     cur_owner, cur_member, owner_stamp, member_stamp (only when
 *     records_stamped) and set_stamp (only when sets_stamped). The tables
 *     are sized by open (initcurr); every call here reads
 *     or moves them, and the record and key layers move them too.
 *   - The currency calls (d_cr*, d_cs*, d_cm*, d_co*, d_set**), r_smem,
 *     and saving and restoring one database's currency (d_rdcurr,
 *     d_rerdcurr, d_wrcurr).
 *   - Timestamps: reading slot stamps (d_ct*, d_ut*), the remembered
 *     stamps (d_gt*, d_st*), the status tests (d_crstat, d_cmstat,
 *     d_costat, d_csstat, d_recstat).
 *   - The set checker (set_check), shared by the tests and the tools.
 *
 * Files
 *   set_util.cpp   slot helpers, stamp refreshes, held-page bookkeeping
 *   connect.cpp    sortcmp, set_connect, d_connect
 *   discon.cpp     set_discon, d_discon (d_disdel: record/rec_disdel.cpp)
 *   member.cpp     d_ismember, d_isowner, d_members
 *   navigate.cpp   set_findfm/lm/nm/pm/co and the d_find* calls
 *   sortmove.cpp   r_sortmove (the sorted-set move r_pfld calls)
 *   currency.cpp   d_crget .. d_csoset
 *   curcopy.cpp    r_smem, d_setmm .. d_setro
 *   cursave.cpp    d_rdcurr, d_rerdcurr, d_wrcurr
 *   stamps.cpp     d_ct*, d_ut*, d_gt*, d_st*, the status tests
 *   set_check.cpp  set_check
 *
 * Every exported call enters the frame with its API number and the
 * database number given last, converts the set number with nset_check
 * (-2) and works on the internal routines below, which take the global set
 * index and never enter the frame themselves. Slot addresses are those of
 * the current database.
 *
 * An occurrence (owner O of set s) is a doubly linked chain:
 *
 *   O.SET_LINK{count, first, last [, stamp]}
 *     first -> M1 <-> M2 <-> ... <-> Mn <- last
 *   Mi.MEMBER_LINK{owner = O, prev = M(i-1) or 0, next = M(i+1) or 0}
 *
 * Invariants (set_check verifies S1..S5 on the files):
 *   S1  count = the number of members reached from first through next;
 *       the walk ends (next 0) at last; first and last are both 0 exactly
 *       when count is 0.
 *   S2  prev and next mirror each other: M(i+1).prev = Mi, M1.prev = 0.
 *   S3  every member reached names O as its owner, and every record whose
 *       MEMBER_LINK names an owner is reached from that owner's first.
 *   S4  in a sorted set ('a', 'd'), consecutive members compare (sortcmp)
 *       non-decreasing ('a') or non-increasing ('d'); a new member goes
 *       before every member whose sort key equals its own.
 *   S5  an unconnected record's MEMBER_LINK is all zero.
 *   C1  cur_member of a set is 0 or, as far as this task knows, a member of
 *       the occurrence of cur_owner; a member of another occurrence (the
 *       owner changed since, or currency restored) is found out by the next
 *       step that reads its link (status 10, cur_member cleared).
 *   C2  owner_stamp, member_stamp and set_stamp exist and are kept only
 *       while records_stamped / sets_stamped; record_stamp always exists
 *       and is 0 when it was not refreshed.
 *   N1  a navigation step only yields a member that is live, names the
 *       current owner and whose back link names the member it came from
 *       (S2, S3 checked one link at a time); and one walk (consecutive
 *       d_findnm/d_findpm steps, each from the member the last one
 *       yielded, tracked in set_walk) yields at most the owner's count.
 *       A damaged chain (a cycle, a link into another occurrence) is
 *       reported with -9002 instead of being followed, so no walk loops.
 *       The count grows with every member this task connects under the
 *       walk's owner meanwhile (a walk resumed after a connection is no
 *       damage); a walk that reaches it re-reads the owner's count and
 *       begins again there if that count changed since the walk began
 *       (an aborted transaction, another user's changes), so a sound
 *       chain is never reported and a damaged one at most one count
 *       later.
 *   N2  the walk's memo (set_walk gen, db, pg, next, prev) describes the
 *       slot of its member `at` as the step or d_findfm/d_findlm that
 *       yielded it read and checked it (N1): live, of a member type,
 *       naming the walk's owner, in cache entry pg, with links next and
 *       prev; gen is the cache generation right after that read. With it
 *       goes a remembered type lookup (type, type_file, link_off): a live
 *       slot whose type word (lock bit cleared) is type and whose stored
 *       address names file type_file is of a member type of the set, with
 *       its member link at link_off (a fact of the dictionary, taken from
 *       a slot whose type lookup found that entry). It holds only while gen equals
 *       db_cache.gen and db is the current database: then no cached page
 *       changed, was dropped or replaced and no database was opened or
 *       closed (cache invariant 13), so the slot and the dictionary are
 *       still as seen. Whatever moves `at` (walk_begin) empties the memo
 *       or takes a new one; a memo is only taken after walk_begin, so
 *       while it holds the walk has an owner, a member and steps >= 1.
 *
 * Per-set state of the current member during navigation:
 *   none --findfm/findlm/findnm/findpm (first or last)--> member
 *   member --findnm/findpm--> member (the next or previous one)
 *   member --findnm/findpm past an end (1)--> none
 *   member --owner changed (d_setoo, d_setor, d_csoset: member 0)--> none
 *   member of another occurrence --findnm/findpm/connect 'n'/discon (10)
 *       --> none
 *
 * Slot reads of one navigation call (each counts one cache lookup):
 *   d_findnm/d_findpm from M   M; then, when M's link names a member N,
 *                              N (the check of N1), and the owner when the
 *                              walk does not go on from M or reaches its
 *                              count
 *   d_findfm/d_findlm          the owner; the first or last member
 *   with stamped records       the member found once more (its stamp)
 *   The step reads M's and N's links in place (set_slot_rec_in,
 *   set_member_in). When M is the walk's member and its memo holds (N2),
 *   M's read is the memo's: the shared-mode read rule and the lookup's
 *   hit as dio_read_pg counts them, without the read and the checks. Any
 *   change between two steps (this task's, an aborted transaction's,
 *   another user's after a lock drops pages) raises the cache
 *   generation, so the next step reads M again and sees it. The step
 *   that goes on with the walk in its direction below its limit is one
 *   inline body (walk_on in navigate.cpp: frame entry and exit, set
 *   number, memo, N's read and check); N's member entry is M's when N's
 *   type word and stored file are M's.
 *
 * Page holds. A routine that changes slots reads every slot it will write
 * with a hold and records it in a HELD list; each dio_write(.., 1) ends
 * one hold (also when it fails, as the cache drops the hold of a refused
 * change), and the cleanup path releases whatever is still held. Reads
 * that only look (navigation, tests, stamps) use no hold and take what
 * they need from the slot before the next cache call.
 *
 * Reads "without lock check" (membership tests, the currency calls, the
 * stamp reads) skip the cache's lock check for that read only
 * (set_peek, dio_unchecked_begin/end), so that a shared-mode task can read
 * a file it has not locked; navigation, connection and d_recstat read with the check.
 *
 * Currency buffer of d_rdcurr / d_wrcurr (n = the current database's set
 * count; 32-bit values in host byte order):
 *
 *   OFFSET        SIZE  PRESENT              DESCRIPTION
 *   0             4     always               cur_record
 *   4             4n    always               cur_owner, in set order
 *   4 + 4n        4n    always               cur_member, in set order
 *   4 + 8n        4     records_stamped      record_stamp
 *   8 + 8n        4n    records_stamped      owner_stamp, in set order
 *   8 + 12n       4n    records_stamped      member_stamp, in set order
 *   next          4n    sets_stamped         set_stamp, in set order
 *
 *   size = 4 + 8n, or 8 + 16n with records_stamped, plus 4n with
 *   sets_stamped.
 *
 * Decisions
 *   - d_cmtype and d_cotype report status 6 when the current member's or
 *     owner's slot has been deleted since it became current, as d_crtype
 *     does for the current record; they store no type then and leave the
 *     set's currency as it is (unlike d_crtype, which clears the current
 *     record), so that d_cmstat/d_costat can still tell what happened.
 *   - Output pointers that are null (d_crget, d_crtype, d_csmget, d_csoget,
 *     d_cmtype, d_cotype, d_members, d_csmread, d_csoread, d_ct*, d_ut*,
 *     d_gt*, d_rdcurr, d_rerdcurr) and a null value pointer of
 *     d_csmwrite/d_csowrite are refused with -49 "invalid pointer".
 *   - A slot whose type word names no record type of its database is
 *     refused with -6 "invalid database address" by the calls that need its
 *     type (currency, stamps); a chain link that leads to such a slot gives
 *     the -19 of r_gmem.
 *   - The sorted insertion walk stops after count members even if the
 *     chain goes on (a damaged chain cannot make it loop); it then inserts
 *     after the last member it reached, as after a walk past the end.
 *   - d_connect and d_discon check the owner's record type before reading
 *     its link, so that a current owner of the wrong type is reported once,
 *     as -9002 "illegal owner record" (returned as -901 with -9002 as the
 *     auxiliary code), d_findfm/d_findlm and d_members likewise.
 *   - When a refresh of a remembered stamp cannot read its slot, the
 *     remembered stamp becomes 0 and a negative status of the read is
 *     returned; status 6 of a refresh is not reported (the stamp stays 0,
 *     so the next status test reports the deletion).
 *   - d_discon clears member_stamp when it leaves no current member.
 *   - r_sortmove treats status 10 of the disconnection (the member's link
 *     names another owner than the one its sort-field change was found
 *     under) as a failure and returns it, instead of connecting a record
 *     that is still connected.
 *   - d_disdel stops with status 10 when disconnecting the first member of
 *     the record's occurrence reports 10 (a damaged chain), instead of
 *     trying the same member again for ever; the record is not deleted.
 *   - d_wrcurr of a buffer with a stored current record does not check the
 *     addresses it loads: as the caller promised, it was made for this
 *     database, and every later step checks what it reads.
 */
#ifndef HYDB_SET_H
#define HYDB_SET_H

#include <stdint.h>
#include <stddef.h>
#include "hydb.h"
#include "task.h"
#include "frame.h"
#include "dict/dict.h"
#include "slots/slots.h"

/* Which stamp of a slot (set_slot_stamp). */
enum { STAMP_CREATE = 0, STAMP_UPDATE = 1 };

/* Slots one set operation may hold at once: the new or old member, the
 * owner, and the two neighbours. */
enum { SET_MAX_HELD = 4 };

/* Pages held by one operation (set_util.cpp). */
typedef struct HELD {
  DBA dba[SET_MAX_HELD];
  int32_t count;
} HELD;

/* Result of set_check (set_check.cpp). */
typedef struct SET_CHECK_REPORT {
  int32_t occurrences;      /* owner records visited */
  int32_t members;          /* members reached through the chains */
  int32_t connected;        /* records whose MEMBER_LINK names an owner */
  DBA bad_owner;            /* occurrence of the first problem, or 0 */
  DBA bad_member;           /* member of the first problem, or 0 */
  char problem[160];        /* description of the first problem, or "" */
} SET_CHECK_REPORT;

extern "C" {

/* ---- slot helpers (set_util.cpp) ---- */

/* Reads the slot at dba (current database) without hold and without the
 * shared-mode lock check. The pointer is valid until the next cache call.
 * Returns 0 or the cache status (-6, I/O). */
int32_t set_peek(DBA dba, char **slot);

/* Global record type of a live slot; -1 for a deleted slot; -2 when the
 * type word names no record type of the current database. */
int32_t set_slot_rec(const char *slot);

}  /* extern "C" */

/* set_slot_rec without the call (the navigation step reads two slots per
 * member). A type stored in another file than the slot's own address
 * names is damage: its link offsets need not fit this slot (-2). */
static inline int32_t set_slot_rec_in(const char *slot)
{
  int16_t t = rs_rtype(slot);
  if (t < 0)
    return -1;
  const DB_ENTRY *db = db_global.cur_db_entry;
  if (t >= db->db_record_count)
    return -2;
  if (db_global.record_table[db->db_first_record + t].rec_file !=
      db->db_first_file + dba_file(rs_dba(slot)))
    return -2;
  return db->db_first_record + t;
}

/* Member entry of global record type rec in the set sd, or null (also for
 * a negative rec). */
static inline const MEMBER_DEF *set_member_in(const SET_DEF *sd, int32_t rec)
{
  if (rec < 0)
    return NULL;
  const MEMBER_DEF *md = &db_global.member_table[sd->set_first_member];
  for (int32_t m = 0; m < sd->set_member_count; m++, md++)
    if (md->mem_rec == rec)
      return md;
  return NULL;
}

extern "C" {

/* Looks at the slot at dba without lock check and stores its global
 * record type. Returns 0, 6 (deleted; *rec = -1), -6 (no record type,
 * raised) or the cache status. */
int32_t set_slot_type(DBA dba, int32_t *rec);

/* 1 when global record type rec is a member type of global set set. */
int32_t set_is_member_type(int32_t set, int32_t rec);

/* Member entry of global record type rec in global set set, or null. */
const struct MEMBER_DEF *set_member_def(int32_t set, int32_t rec);

/* Creation or update stamp (which) of the record at dba, read without lock
 * check: 0 when its type is not timestamped. Returns 0, 6 (deleted; *stamp
 * 0), -6 (raised) or the cache status. */
int32_t set_slot_stamp(DBA dba, int32_t which, uint32_t *stamp);

/* The SET_LINK stamp of owner (of global set set), read without lock
 * check: 0 when the set is not timestamped. Returns 0, 6 (deleted owner),
 * -18 (owner of another type, raised) or the cache status. */
int32_t set_link_stamp(int32_t set, DBA owner, uint32_t *stamp);

/* Remembered-stamp refreshes: *stamp := the update stamp of dba (or the set
 * stamp of the set's current owner), 0 when it cannot be read. Return 0 or
 * a negative read status. */
int32_t set_refresh_ustamp(DBA dba, uint32_t *stamp);
int32_t set_refresh_setstamp(int32_t set);

/* Reads member's link in global set set (a checked read): *owner is its
 * owner. Returns 0, -16 (not connected, raised) or the read's or r_gmem's
 * status. */
int32_t set_owner_of(DBA member, int32_t set, DBA *owner);

/* After set's current owner and member became owner and member: with
 * stamped records, the owner's update stamp into *owner_stamp (when not
 * null) and the member's into member_stamp[set] (when that table exists);
 * then the set's stamp. Returns 0 (db_status 0) or the first failure. */
int32_t set_refresh_currency(int32_t set, DBA owner, DBA member,
                             uint32_t *owner_stamp);

/* Global file number of the data file holding global record type rec. */
int32_t set_rec_file(int32_t rec);

/* Reads the slot at dba with a hold (lock check applies) and records the
 * hold in held. Returns 0 or the cache status (nothing held then). */
int32_t set_hold(HELD *held, DBA dba, char **slot);

/* Writes the held slot at dba (dirty, hold released) and forgets the hold.
 * Returns 0 or the cache status (the hold is dropped either way). */
int32_t set_write(HELD *held, DBA dba);

/* Releases every hold still recorded in held (unchanged pages). Returns 0
 * or the first release failure. */
int32_t set_release_all(HELD *held);

/* ---- membership (connect.cpp, discon.cpp) ---- */

/* Compares two members of the set sd on its sort fields: the slot of a
 * new member against that of an existing one, each field with the first
 * slot's member entry's definition. Requires live slots of the current
 * database. Negative, 0 or positive (0 also when a slot's type is no
 * member type of the set). */
int32_t sortcmp(const struct SET_DEF *sd, const char *slot1,
                const char *slot2);

/* Connects cur_record into the occurrence of the set's current owner.
 * Returns 0, 10 (current member of another occurrence; it is cleared), -7,
 * -8, -14, -19, -901 (-9002), -9014 or a cache status; raises errors. */
int32_t set_connect(int32_t set);

/* Disconnects the set's current member. Returns 0, 1 (it had no
 * successor), 10 (member of another occurrence; cleared), -16 (not
 * connected; plain status, not reported), -8, -9, -901 (-9002) or a cache
 * status. */
int32_t set_discon(int32_t set);

/* ---- navigation (navigate.cpp) ---- */

/* The d_find* steps on global set set. Return 0, 1 (end of set), 6
 * (deleted owner or member), 10 (member of another occurrence), -7, -8,
 * -16, -19, -901 (-9002) or a cache status. */
int32_t set_findfm(int32_t set);
int32_t set_findlm(int32_t set);
int32_t set_findnm(int32_t set);
int32_t set_findpm(int32_t set);
int32_t set_findco(int32_t set);

/* A member was connected under owner in global set set: a walk of that
 * occurrence may yield one more member (N1). */
void set_walk_grown(int32_t set, DBA owner);

/* ---- currency (curcopy.cpp) ---- */

/* Makes the record at *dba the current member of global set set and its
 * owner the current owner, refreshing the set's stamps. The caller has
 * suspended the lock check or holds the locks. Returns 0, -16 (not
 * connected), -19 (no member type; both raised) or the cache status. */
int32_t r_smem(const DBA *dba, int32_t set);

/* r_smem of dba into set with the lock check suspended (the caller has
 * checked the record's type). Returns as r_smem. */
int32_t set_smem_nolock(DBA dba, int32_t set);

/* d_setor on global set set: the current record becomes the current owner.
 * Returns 0, -7, -18 or the cache status. */
int32_t set_setor(int32_t set);

/* ---- frame entry (every set call) ---- */

/* nset_check for a valid set number of the current database, without the
 * call: *s = its global index and 0. Any other number (or no database)
 * goes to nset_check, which raises -2 as ever. */
static inline int32_t set_index(int32_t set, int32_t *s)
{
  const TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  if (t->open_mode != OPEN_MODE_NONE && db != NULL && t->record_table != NULL &&
      t->set_table != NULL && set >= SET_TYPE_BASE &&
      set - SET_TYPE_BASE < db->db_set_count) {
    int32_t global = db->db_first_set + (set - SET_TYPE_BASE);
    if (global >= 0 && global < t->set_count) {
      *s = global;
      db_status = 0;
      return 0;
    }
  }
  return nset_check(set, s, NULL);
}

/* Enters the frame for call api on database dbn and converts the API set
 * number set into the global index *s. Returns 0 inside the frame, or the
 * status with the frame already left: db_enter's status or -2 (raised). */
static inline int32_t set_enter(int32_t api, int set, int dbn, int32_t *s)
{
  int32_t status = db_enter_fast(api, dbn);
  if (status != 0)
    return status;
  if ((status = set_index(set, s)) != 0)
    return db_exit_fast(status);
  return 0;
}

/* ---- checker (set_check.cpp) ---- */

/* Walks every occurrence of global set set of the current database
 * against S1..S5 above, reading without lock check, and fills rep (may be
 * null). Returns 0 when the set is sound, 1 when a problem was found (the
 * first is described in rep), or a negative cache status. Raises nothing
 * for a problem found. */
int32_t set_check(int32_t set, SET_CHECK_REPORT *rep);

/* set_check over every set of the current database; stops at the first
 * set with a problem. Returns as set_check. */
int32_t set_check_all(SET_CHECK_REPORT *rep);

/* ---- sorted-set moves (sortmove.cpp) ---- */

/* Moves member (current database address), connected under owner in
 * global set set, to its sorted place after one of its sort fields
 * changed; the set's current owner and member (and their stamps) are as
 * before afterwards, the current record is the member. Requires the
 * member's slot changed in the cache. Returns 0 or a negative status of
 * the disconnection, any non-zero status of the connection. */
int32_t r_sortmove(int32_t set, DBA owner, DBA member);

}  /* extern "C" */

#endif
