/*
 * lm_check.cpp: the checker of the lock manager's invariants L1-L8 (listed
 * in lm.h), for tests and tools.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "hydb.h"
#include "lockmgr/lm.h"

// Checks the tables without changing them and stops at the first broken rule, whose number goes
// back to the caller through fail together with a short text. Counts and bitmap sizes are tested
// first because the later loops index slots and bits by them. User slots, file slots, queue
// chains, name counts and saved levels follow, and the later steps lean on what the earlier ones
// established. The tables must stay still during a call, since each relation is read from both of
// its ends at different moments.
static int32_t fail(char *text, uint32_t size, int32_t invariant, const char *format, ...)
{
  if (text != nullptr && size > 0) {
    // The prefix length tells where the description starts. If the prefix alone fills the buffer,
    // the description is skipped, so the size passed on never wraps below zero.
    int head = snprintf(text, size, "L%d: ", (int)invariant);
    if (head >= 0 && (uint32_t)head < size) {
      va_list args;
      va_start(args, format);
      vsnprintf(text + head, size - (uint32_t)head, format, args);
      va_end(args);
    }
  }
  return invariant;
}

// Callers pass 8 times the map's byte size rather than the slot count, so stray bits in the
// padding of the last byte count too.
static uint32_t count_bits(const uint8_t *map, uint32_t bits)
{
  uint32_t n = 0;
  for (uint32_t i = 0; i < bits; i++)
    if (lm_bit(map, i))
      n++;
  return n;
}

// Letters a queue entry may carry. "X" is accepted here as the raise to exclusive, although the
// same value as a file state means opened in exclusive mode. "f" is never a request.
static bool is_letter(uint16_t c)
{
  return c == LM_READ || c == LM_WRITE || c == LM_EXCL || c == LM_RLB || c == LM_RAISE_W ||
         c == LM_RAISE_X;
}

// The rules are not tested in numeric order, so with several broken the result is the first one
// met, not the lowest number. On success text is left empty.
int32_t lm_check(const LM_TABLES *t, char *text, uint32_t size)
{
  if (text != nullptr && size > 0)
    text[0] = '\0';
  /* L1 */
  if (t->user_count > t->user_max || t->file_count > t->file_max ||
      t->queue_high > t->queue_max)
    return fail(text, size, 1, "a count beyond its table");
  if (t->user_count > 0 && t->users[t->user_count - 1].name[0] == '\0')
    return fail(text, size, 1, "user_count %u ends on a free slot", t->user_count);
  if (t->file_count > 0 && t->files[t->file_count - 1].name == LM_NONE)
    return fail(text, size, 1, "file_count %u ends on a free slot", t->file_count);
  for (uint32_t q = t->queue_high; q < t->queue_max; q++)
    if (t->queue[q].user != LM_NONE)
      return fail(text, size, 1, "queue entry %u in use beyond queue_high", q);
  // Rounds up to whole bytes with a minimum of one: 606 users need (606 + 7) / 8 = 76 bytes, and a
  // table of 0 slots still has 1.
  if (t->user_map_bytes != ((t->user_max + 7) / 8 ? (t->user_max + 7) / 8 : 1) ||
      t->file_map_bytes != ((t->file_max + 7) / 8 ? (t->file_max + 7) / 8 : 1))
    return fail(text, size, 1, "bitmap sizes");

  /* L7 and L2 (users' side) */
  for (uint16_t u = 0; u < t->user_max; u++) {
    const LM_USER *us = &t->users[u];
    bool used = u < t->user_count && us->name[0] != '\0';
    // Slots up to user_max are examined, not just those below user_count, so that a slot taken
    // into use later starts without leftovers.
    if (!used) {
      if (us->pending != 0 || us->log_name != LM_NONE || us->rlb_file != -1 ||
          count_bits(us->open_files, 8u * t->file_map_bytes) != 0 ||
          count_bits(us->locked_files, 8u * t->file_map_bytes) != 0 ||
          count_bits(us->requested_files, 8u * t->file_map_bytes) != 0)
        return fail(text, size, 7, "free user slot %u carries state", u);
      continue;
    }
    if (us->state != LM_USER_ACTIVE && us->state != LM_USER_CLOSED)
      return fail(text, size, 7, "user %u in state %d", u, us->state);
    // Starts at file_count and runs through the padding bits, which the comparison from the files'
    // side does not reach.
    for (uint32_t f = t->file_count; f < 8u * t->file_map_bytes; f++)
      if (lm_bit(us->open_files, f) || lm_bit(us->locked_files, f) ||
          lm_bit(us->requested_files, f))
        return fail(text, size, 2, "user %u has a bit for file slot %u beyond file_count", u, f);
  }
  /* L2, L3, L6 (files' side) */
  for (uint16_t f = 0; f < t->file_max; f++) {
    const LM_FILE *fs = &t->files[f];
    bool used = f < t->file_count && fs->name != LM_NONE;
    if (!used) {
      if (fs->name != LM_NONE || fs->state != LM_FREE || fs->head != LM_NONE ||
          count_bits(fs->openers, 8u * t->user_map_bytes) != 0 ||
          count_bits(fs->holders, 8u * t->user_map_bytes) != 0)
        return fail(text, size, 6, "free file slot %u carries state", f);
      continue;
    }
    if (fileid_refs(&t->names, fs->name) == 0)
      return fail(text, size, 6, "file %u names a free name entry", f);
    // Comparing with lower slots only tests each pair once. Free slots cannot match, because this
    // file's name is already known not to be LM_NONE.
    for (uint16_t g = 0; g < f; g++)
      if (t->files[g].name == fs->name)
        return fail(text, size, 6, "files %u and %u share a name", g, f);
    uint32_t holders = 0, rlb_holders = 0;
    // Goes from the file's bits to the users, padding included, so a bit for a slot past
    // user_count is caught before that slot is used as an index.
    for (uint32_t u = 0; u < 8u * t->user_map_bytes; u++) {
      bool opens = lm_bit(fs->openers, u), holds = lm_bit(fs->holders, u);
      if (!opens && !holds)
        continue;
      if (u >= t->user_count || t->users[u].name[0] == '\0')
        return fail(text, size, 2, "file %u names free user slot %u", f, u);
      const LM_USER *us = &t->users[u];
      if (opens != lm_bit(us->open_files, f) || holds != lm_bit(us->locked_files, f))
        return fail(text, size, 2, "file %u and user %u disagree", f, u);
      if (holds && !opens)
        return fail(text, size, 2, "user %u holds file %u without opening it", u, f);
      if (holds) {
        holders++;
        if (us->rlb_file == (int16_t)f)
          rlb_holders++;
      }
    }
    // The opposite direction: a user's bit that the file lacks would have been skipped above,
    // where slots with neither file bit are passed over.
    for (uint16_t u = 0; u < t->user_count; u++) {
      const LM_USER *us = &t->users[u];
      if (us->name[0] != '\0' &&
          (lm_bit(us->open_files, f) != lm_bit(fs->openers, u) ||
           lm_bit(us->locked_files, f) != lm_bit(fs->holders, u)))
        return fail(text, size, 2, "user %u and file %u disagree", u, f);
    }
    bool ok;
    // Example: three holders, one with rlb_file naming this file, fit state "R". The same three in
    // state "r" break L3, as do two holders in "w".
    switch (fs->state) {
    case LM_FREE:
    case LM_XOPEN:
      ok = holders == 0;
      break;
    case LM_WRITE:
    case LM_EXCL:
      ok = holders == 1;
      break;
    case LM_READ:
      ok = holders >= 1 && rlb_holders == 0;
      break;
    case LM_RLB:
      ok = holders >= 1 && rlb_holders == 1;
      break;
    default:
      ok = false;
    }
    if (!ok)
      return fail(text, size, 3, "file %u state '%c' with %u holders (%u of \"R\")", f,
                  (char)fs->state, holders, rlb_holders);
  }
  // The file loop counted rlb_file among holders only. Starting from the user also finds one that
  // names a file it does not hold, or one not in state "R".
  for (uint16_t u = 0; u < t->user_count; u++) {
    const LM_USER *us = &t->users[u];
    if (us->name[0] == '\0' || us->rlb_file < 0)
      continue;
    uint16_t f = (uint16_t)us->rlb_file;
    if (f >= t->file_count || t->files[f].state != LM_RLB || !lm_bit(t->files[f].holders, u))
      return fail(text, size, 3, "user %u names file %d for \"R\" without holding it", u,
                  us->rlb_file);
  }

  /* L4, L5 */
  uint32_t chained = 0;
  for (uint16_t f = 0; f < t->file_count; f++) {
    const LM_FILE *fs = &t->files[f];
    uint32_t steps = 0;
    for (uint16_t q = fs->head; q != LM_NONE; q = t->queue[q].next) {
      // The index is tested before the entry is read. A chain without a cycle has at most
      // queue_max entries, so more steps than that mean a loop.
      if (q >= t->queue_high || ++steps > t->queue_max)
        return fail(text, size, 4, "queue of file %u leaves the table or loops", f);
      const LM_QUEUE *e = &t->queue[q];
      if (e->user == LM_NONE || e->user >= t->user_count || t->users[e->user].name[0] == '\0')
        return fail(text, size, 4, "queue entry %u of file %u has no user", q, f);
      const LM_USER *us = &t->users[e->user];
      if (!lm_bit(fs->openers, e->user) || !lm_bit(us->requested_files, f))
        return fail(text, size, 4, "entry %u: user %u waits on file %u it did not open or ask",
                    q, e->user, f);
      if (!is_letter(e->letter))
        return fail(text, size, 4, "entry %u has letter %u", q, e->letter);
      // A raise makes sense only while its user still holds its read lock. "R" is allowed as well,
      // since such a request may be granted ahead of the waiting raise.
      if ((e->letter == LM_RAISE_W || e->letter == LM_RAISE_X) &&
          (!lm_bit(fs->holders, e->user) || (fs->state != LM_READ && fs->state != LM_RLB)))
        return fail(text, size, 4, "raise entry %u of a user not reading file %u", q, f);
      // Looks only at entries ahead of q, so a duplicate is reported when its second entry is
      // reached.
      for (uint16_t o = fs->head; o != q; o = t->queue[o].next)
        if (t->queue[o].user == e->user)
          return fail(text, size, 4, "user %u waits twice on file %u", e->user, f);
      chained++;
    }
  }
  uint32_t in_use = 0;
  for (uint32_t q = 0; q < t->queue_max; q++)
    if (t->queue[q].user != LM_NONE)
      in_use++;
  // An entry in use but on no chain makes in_use the larger number; one lying on two chains is
  // counted twice in chained.
  if (in_use != chained)
    return fail(text, size, 4, "%u queue entries in use, %u on chains", in_use, chained);
  for (uint16_t u = 0; u < t->user_count; u++) {
    const LM_USER *us = &t->users[u];
    if (us->name[0] == '\0')
      continue;
    uint32_t entries = 0;
    for (uint32_t q = 0; q < t->queue_max; q++)
      if (t->queue[q].user == u)
        entries++;
    if (entries != us->pending)
      return fail(text, size, 5, "user %u: pending %u, %u entries", u, us->pending, entries);
  }

  /* L6: name counts */
  if (fileid_check(&t->names) != 0)
    return fail(text, size, 6, "name table invariant N%d", (int)fileid_check(&t->names));
  // Recomputes each name's count from its users. Example: two users open one file, so its name
  // expects 2 and passes 2 up to its parent entry; a third user opening another file under that
  // parent brings the parent to 3. A child adds its whole count, not one.
  for (uint16_t e = 0; e < t->names.fi_count; e++) {
    int32_t own = 0;
    for (uint16_t f = 0; f < t->file_count; f++)
      if (t->files[f].name == e)
        own += (int32_t)count_bits(t->files[f].openers, 8u * t->user_map_bytes);
    for (uint16_t u = 0; u < t->user_count; u++)
      if (t->users[u].name[0] != '\0' && t->users[u].log_name == e)
        own++;
    for (uint16_t c = 0; c < t->names.fi_count; c++)
      if (c != e && t->names.fi_entries[c].fe_refs > 0 && t->names.fi_entries[c].fe_parent == e)
        own += t->names.fi_entries[c].fe_refs;
    if (own != fileid_refs(&t->names, e))
      return fail(text, size, 6, "name %u counts %d uses, %d expected", e,
                  fileid_refs(&t->names, e), own);
  }

  /* L8 */
  for (uint16_t f = 0; f < t->file_count; f++) {
    const LM_FILE *fs = &t->files[f];
    if ((fs->prior == 0) != (fs->prior_user == LM_NONE))
      return fail(text, size, 8, "file %u: prior and its user disagree", f);
    if (fs->prior == 0)
      continue;
    uint16_t u = fs->prior_user;
    // The requested bit outlives the grant until the request is answered, so it shows that the
    // saved level may still be needed to undo a time-out.
    if (u >= t->user_count || t->users[u].name[0] == '\0' || !lm_bit(fs->holders, u) ||
        !lm_bit(t->users[u].requested_files, f))
      return fail(text, size, 8, "file %u keeps a level for user %u that is not waiting on it",
                  f, u);
    // L3 has already shown that "w" and "x" have one holder, so with the holder bit tested above
    // this user is the only one. Under "R" other readers may remain, hence the rlb_file test.
    bool sole = fs->state == LM_WRITE || fs->state == LM_EXCL;
    bool rlb = fs->state == LM_RLB && t->users[u].rlb_file == (int16_t)f;
    if (!sole && !rlb)
      return fail(text, size, 8, "file %u keeps a level in state '%c'", f, (char)fs->state);
  }
  return 0;
}
