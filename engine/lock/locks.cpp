/*
 * locks.cpp: the lock requests (d_lock, d_reclock, d_setlock, d_keylock),
 * their rules (process_lock, keep_locks) and grant (lock_files), the free
 * calls (d_recfree, d_setfree, d_keyfree, free_files) and the lock-status
 * queries. Rules and invariants: lock.h.
 */
#include <string.h>

#include "lock.h"
#include "locks.h"
#include "session.h"
#include "cache/dio.h"
#include "dict/dict.h"
#include "key/key.h"
#include "lockmgr/lmc.h"

// Zero at start as a global. lock_count adds to it even for a file without a statistics entry, so
// the task totals can exceed the sum of the per-file counts.
LOCK_STATS lock_stats;

namespace {

/* Communication types whose files are closed when their locks are lowered
 * (the files may be changed by others through another host's cache). */
enum { LMC_CLOSE_ON_FREE_10 = 10 };

// Packet fields lie at any byte offset, so they are copied with memcpy instead of being read
// through a uint16_t pointer.
uint16_t get16(const void *p, int32_t off)
{
  uint16_t v;
  memcpy(&v, (const char *)p + off, sizeof v);
  return v;
}

void put16(void *p, int32_t off, uint16_t v)
{
  memcpy((char *)p + off, &v, sizeof v);
}

// Gives -1 for every file while no id table exists. The request, free and transaction-end loops
// skip such a file, so it never gets a packet entry.
int16_t lm_id(int32_t file)
{
  const TASK *t = &db_global;
  return t->lm_file_id != nullptr ? t->lm_file_id[file] : (int16_t)-1;
}

int32_t in_trans(void) { return db_global.trans_id[0] != '\0'; }

/* Shared mode with its lock tables built. */
int32_t tables_live(void)
{
  // The release calls at the end of a transaction or database test this first: without the tables
  // there are no per-file counters to index, and they return 0.
  const TASK *t = &db_global;
  return t->open_mode == OPEN_MODE_SHARED && t->file_lock_count != nullptr &&
         t->lock_pkt != nullptr && t->free_pkt != nullptr;
}

/* Calls fn on every record, set and key descriptor. */
void each_desc(void (*fn)(LOCK_DESC *))
{
  // The null tests matter because a table may not exist, for example when the open databases have
  // no sets or no keys.
  TASK *t = &db_global;
  for (int32_t i = 0; t->rec_locks != nullptr && i < t->rec_lock_count; i++)
    fn(&t->rec_locks[i]);
  for (int32_t i = 0; t->set_locks != nullptr && i < t->set_lock_count; i++)
    fn(&t->set_locks[i]);
  for (int32_t i = 0; t->key_locks != nullptr && i < t->key_lock_count; i++)
    fn(&t->key_locks[i]);
}

/* reset_locks for one descriptor. */
void reset_one(LOCK_DESC *d)
{
  // A kept descriptor falls to "r" from "w" as well. This matches lock_trx_end, which sets
  // file_lock_count to the number of keeps on the file, so states and counters agree afterwards.
  if (d->keep) {
    d->state = 'r';
    d->keep = 0;
  } else if (d->state != 'x') {
    d->state = 'f';
  }
  d->pending = 0;
}

void forget_keep(LOCK_DESC *d) { d->keep = 0; }

// keep_locks and unkeep must skip the same files, or a keep that is undone would leave
// file_keep_count off by one.
int32_t private_file(int32_t file)
{
  return (db_global.file_table[file].file_flags & FILE_FLAG_PRIVATE) != 0;
}

/* Index of the lock_pkt entry of lm_file_id id, or -1. */
int32_t lock_pkt_find(int16_t id)
{
  const TASK *t = &db_global;
  // The count is 0 when there is no packet, so the loop never reads through a null lock_pkt. Entry
  // 1, for example, has its id at offset 6 and its letter at offset 8.
  int32_t n = lock_pkt_entries();
  for (int32_t i = 0; i < n; i++)
    if ((int16_t)get16(t->lock_pkt, 2 + 4 * i) == id)
      return i;
  return -1;
}

/* The descriptor of item without raising: 0, -2, -3, -17, -33 or -40. */
int32_t find_desc(int32_t item, LOCK_DESC **d, int32_t *is_set)
{
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  // Item -1 becomes 4294967295 here, passes the first test as a key item and is refused there with
  // S_NOTKEY. The lower ranges therefore see no negative number.
  const uint32_t u = (uint32_t)item;
  *is_set = 0;
  if (u >= (uint32_t)LOCK_ITEM_KEY) {
    /* Negative items land here too (taken as unsigned). */
    int64_t fi = (int64_t)item - LOCK_ITEM_KEY;
    // The field index is global, not relative to the current database as set numbers are. The sign
    // is tested before the table is indexed, and the index is computed in 64 bits so that a very
    // negative item cannot overflow.
    if (item < 0 || fi >= t->field_count || t->field_table[fi].fld_key == 'n')
      return S_NOTKEY;
    int32_t k = t->field_table[fi].fld_keyno;
    if (t->key_locks == nullptr || k < 0 || k >= t->key_lock_count)
      return S_NOTKEY;
    *d = &t->key_locks[k];
    return 0;
  }
  if (u >= (uint32_t)LOCK_ITEM_SET) {
    // With db_first_set 5, item 20003 is set 3 of the current database and descriptor 8 of
    // set_locks. No lower bound is needed, since the range test already makes s at least 0.
    int32_t s = item - LOCK_ITEM_SET;
    if (db == nullptr || s >= db->db_set_count)
      return S_INVSET;
    int32_t g = db->db_first_set + s;
    if (t->set_locks == nullptr || g >= t->set_lock_count)
      return S_INVSET;
    *d = &t->set_locks[g];
    *is_set = 1;
    return 0;
  }
  if (u >= (uint32_t)LOCK_ITEM_REC) {
    int32_t g = 0;
    RECORD_DEF *rd = nullptr;
    if (!rec_okay(item - LOCK_ITEM_REC, &g, &rd) || t->rec_locks == nullptr ||
        g >= t->rec_lock_count)
      return S_INVREC;
    if (rd->rec_flags & REC_FLAG_STATIC)
      return S_STATIC;
    *d = &t->rec_locks[g];
    return 0;
  }
  return S_INVNUM;
}

/* Undoes a keep that the refused packet made. */
void unkeep(LOCK_DESC *d)
{
  // Takes back exactly what keep_locks added. The caller makes sure the keep is new in this call,
  // since one from an earlier call must survive the refusal.
  TASK *t = &db_global;
  d->keep = 0;
  for (int32_t i = 0; i < d->file_count; i++)
    if (!private_file(d->files[i]))
      t->file_keep_count[d->files[i]]--;
}

/* Step 5 of d_lock: requests 0 .. n - 1 back to their state before the
 * call, last first. */
void restore_requests(int32_t n, const LOCK_REQ *requests)
{
  // A descriptor named several times is restored at its first visit; pending is then 0 and the
  // other visits skip it. For "r" then "w" on a free descriptor, prev_state is still "f", so it
  // returns to "f" and not to "r".
  for (int32_t i = n - 1; i >= 0; i--) {
    LOCK_DESC *d = nullptr;
    int32_t is_set = 0;
    if (find_desc(requests[i].item, &d, &is_set) != 0 || !d->pending)
      continue;
    // prev_keep tells a keep made by this call from an older one. Only the new one is taken out of
    // the file counts.
    if (d->keep && !d->prev_keep)
      unkeep(d);
    d->state = d->prev_state;
    d->pending = 0;
  }
}

// Needed after a grant as well: lock_files passes over "k" requests, so a descriptor named only by
// a keep still has pending set.
void clear_pending(int32_t n, const LOCK_REQ *requests)
{
  for (int32_t i = 0; i < n; i++) {
    LOCK_DESC *d = nullptr;
    int32_t is_set = 0;
    if (find_desc(requests[i].item, &d, &is_set) == 0)
      d->pending = 0;
  }
}

/* d_lock's body after the frame was entered. */
int32_t lock_requests(int32_t count, const LOCK_REQ *requests)
{
  TASK *t = &db_global;
  if (t->open_mode == OPEN_MODE_NONE)
    return dberr(S_DBOPEN);
  // In the other open modes locks are not used, so a request succeeds without its items or letters
  // being looked at.
  if (t->open_mode != OPEN_MODE_SHARED || count <= 0)
    return 0;
  if (requests == nullptr)
    return dberr(S_INVPTR);
  lock_pkt_clear();
  int32_t st = 0, done = 0;
  for (int32_t i = 0; i < count && st == 0; i++) {
    LOCK_DESC *d = nullptr;
    int32_t is_set = 0;
    st = lock_find(requests[i].item, &d, &is_set);
    if (st == 0)
      st = process_lock(d, requests[i].type);
    // The failing request is included, because process_lock marks the descriptor pending before it
    // can refuse, and that mark must be removed too.
    done = i + 1;
  }
  if (st == 0)
    st = lock_files(count, requests);
  if (st != 0)
    restore_requests(done, requests);
  else
    clear_pending(count, requests);
  lock_pkt_clear();
  return st;
}

}  // namespace

/* ---- counters and packets ---- */

void lock_count(int32_t file, int32_t c)
{
  lock_stats.counts[c]++;
  FILE_STATS *fs = dio_file_stats(file);
  if (fs != nullptr)
    fs->locks[c]++;
}

void lock_pkt_clear(void)
{
  if (db_global.lock_pkt != nullptr)
    put16(db_global.lock_pkt, 0, 0);
}

void free_pkt_clear(void)
{
  if (db_global.free_pkt != nullptr)
    put16(db_global.free_pkt, 0, 0);
}

int32_t lock_pkt_entries(void)
{
  return db_global.lock_pkt != nullptr ? get16(db_global.lock_pkt, 0) : 0;
}

int32_t free_pkt_entries(void)
{
  return db_global.free_pkt != nullptr ? get16(db_global.free_pkt, 0) : 0;
}

int32_t lock_pkt_put(int32_t file, char letter)
{
  TASK *t = &db_global;
  // An existing entry has its letter replaced without comparing strengths. process_lock therefore
  // does its own comparison before it comes here.
  const int16_t id = lm_id(file);
  const int32_t i = lock_pkt_find(id);
  if (i >= 0) {
    put16(t->lock_pkt, 4 + 4 * i, (uint8_t)letter);
    return 0;
  }
  const int32_t n = lock_pkt_entries();
  // Room for the new entry is checked before anything is written. With 3 files the packet has 14
  // bytes: the third entry needs 4 * 3 + 2 = 14 and fits, a fourth would need 18 and is refused.
  if (t->lock_pkt == nullptr || 4 * (n + 1) + 2 > t->lock_pkt_size)
    return dberr(S_LOCKPKT);
  put16(t->lock_pkt, 2 + 4 * n, (uint16_t)id);
  put16(t->lock_pkt, 4 + 4 * n, (uint8_t)letter);
  // The count is raised last, after the entry it covers is complete.
  put16(t->lock_pkt, 0, (uint16_t)(n + 1));
  return 0;
}

int32_t free_pkt_put(int32_t file)
{
  TASK *t = &db_global;
  // Does not look for an entry the file may already have. The callers keep entries unique by
  // visiting each file once, through a descriptor's list or by ascending file number.
  const int32_t n = free_pkt_entries();
  if (t->free_pkt == nullptr || 2 * (n + 1) + 2 > t->free_pkt_size)
    return dberr(S_LOCKPKT);
  put16(t->free_pkt, 2 + 2 * n, (uint16_t)lm_id(file));
  put16(t->free_pkt, 0, (uint16_t)(n + 1));
  return 0;
}

/* ---- rules and grant ---- */

int32_t lock_find(int32_t item, LOCK_DESC **d, int32_t *is_set)
{
  int32_t st = find_desc(item, d, is_set);
  return st != 0 ? dberr(st) : 0;
}

int32_t keep_locks(LOCK_DESC *d)
{
  TASK *t = &db_global;
  // The flag makes a repeated keep harmless: the file counts rise once per descriptor, and
  // lock_trx_end later uses them as the number of remaining readers.
  if (!d->keep) {
    d->keep = 1;
    for (int32_t i = 0; i < d->file_count; i++)
      if (!private_file(d->files[i]))
        t->file_keep_count[d->files[i]]++;
  }
  db_status = 0;
  return 0;
}

int32_t process_lock(LOCK_DESC *d, char letter)
{
  TASK *t = &db_global;
  // The mark is set before the letter is checked, so every refusal below can be undone by
  // restore_requests. A second request on d in the same call must not overwrite the saved state
  // with an intermediate one.
  if (!d->pending) {
    /* The first request of the packet on d: what a refusal restores. */
    d->pending = 1;
    d->prev_state = d->state;
    d->prev_keep = d->keep;
  }
  char next;
  switch (letter) {
  case 'k':
    if (!in_trans())
      return dberr(S_NOTRANS);
    if (d->state == 'f')
      return dberr(S_NOTLOCKED);
    // On a read or write lock a keep only raises the keep counts; nothing is asked of the lock
    // manager. On an exclusive descriptor it records no keep and goes on as a repeated "x", which
    // leaves the state as it is.
    if (d->state != 'x')
      return keep_locks(d);
    next = 'x';
    break;
  case 'r':
    if (d->state != 'f')
      return dberr(S_NOTFREE);
    next = 'r';
    break;
  case 'w':
    if (!in_trans())
      return dberr(S_NOTRANS);
    // A read lock may be raised to write, but a second "w" or a "w" on an exclusive descriptor is
    // refused. Unlike "x", a write lock also needs a transaction, whose end lowers or frees it.
    if (d->state != 'f' && d->state != 'r')
      return dberr(S_NOTFREE);
    next = 'w';
    break;
  case 'x':
    if (d->state != 'f' && d->state != 'r')
      return dberr(S_NOTFREE);
    next = 'x';
    break;
  default:
    return dberr(S_BADTYPE);
  }
  // The new state is set before the lock manager has agreed, so a later request in the same call
  // is judged against it. A refusal puts prev_state back.
  d->state = next;
  for (int32_t i = 0; i < d->file_count; i++) {
    const int32_t f = d->files[i];
    const int16_t id = lm_id(f);
    if (id == -1)
      continue;
    // The packet is searched before the counters are read, because another descriptor of this call
    // may already have asked for the file and the counters change only after the grant. A "w"
    // after an "r" gives "w"; an "r" after a "w" leaves "w".
    const int32_t e = lock_pkt_find(id);
    int32_t st = 0;
    if (e >= 0) {
      /* The packet keeps the strongest letter: "r" < "w" < "x". */
      if (get16(t->lock_pkt, 4 + 4 * e) == (uint8_t)'r' || next == 'x')
        put16(t->lock_pkt, 4 + 4 * e, (uint8_t)next);
    } else if (t->file_excl_count[f] != 0) {
      /* already exclusively held */
    } else if (t->file_lock_count[f] != 0) {
      // The count is nonzero, so at least a read lock is held. At 2 readers "r" needs nothing
      // while "w" and "x" must be asked for; at -1 the write lock covers "r" and "w", and only "x"
      // is asked for.
      if (next == 'x' || (next == 'w' && t->file_lock_count[f] > 0))
        st = lock_pkt_put(f, next);
    } else {
      st = lock_pkt_put(f, next);
    }
    if (st != 0)
      return st;
  }
  db_status = 0;
  return 0;
}

int32_t lock_files(int32_t count, const LOCK_REQ *requests)
{
  TASK *t = &db_global;
  // Sent before any counter changes, so a refusal leaves the per-file counters as they were and
  // the caller has only descriptors to restore.
  int32_t st = send_lock_pkt();
  if (st != 0)
    return st;
  for (int32_t i = 0; i < count; i++) {
    LOCK_DESC *d = nullptr;
    int32_t is_set = 0;
    // Keeps were already counted by keep_locks. If a call names d with both "r" and "k", the "r"
    // request does the counting here.
    if (requests[i].type == 'k' || find_desc(requests[i].item, &d, &is_set) != 0 ||
        !d->pending)
      continue;
    /* Each descriptor counts once, however often the packet names it. */
    d->pending = 0;
    if (d->state == d->prev_state)
      continue;
    for (int32_t j = 0; j < d->file_count; j++) {
      const int32_t f = d->files[j];
      if (private_file(f))
        continue;
      // The test for a file without locks must come before the switch changes these counters. If
      // two descriptors of the call share a file, the first sees 0 and 0 and drops its pages; the
      // second already finds a lock and leaves the cache alone.
      int32_t *lc = &t->file_lock_count[f];
      int32_t *xc = &t->file_excl_count[f];
      /* Another user may have changed a file this task held no lock on;
       * static files of records and keys keep their pages. */
      if (*lc == 0 && *xc == 0 &&
          (is_set || !(t->file_table[f].file_flags & FILE_FLAG_STATIC)))
        dio_clrfile(f);
      switch (d->state) {
      case 'r':
        // A write-locked file keeps its -1. Adding 1 would give 0, which means no lock at all.
        if (*lc >= 0) {
          if (*lc == 0)
            lock_count(f, LC_READ_NEW);
          (*lc)++;
        }
        break;
      case 'w':
        *lc = -1;
        // The -1 replaces the number of readers, whatever it was. lock_trx_end sets it anew from
        // the keep counts, so the old number need not be saved.
        lock_count(f, d->prev_state == 'r' ? LC_READ_TO_WRITE : LC_WRITE_NEW);
        break;
      case 'x':
        (*xc)++;
        // The descriptor moves from the readers to the exclusive holders: with 2 readers the
        // counts go from 2 and 0 to 1 and 1. The test above 0 leaves a write lock's -1 untouched.
        if (d->prev_state == 'r') {
          if (*lc > 0)
            (*lc)--;
          lock_count(f, LC_READ_TO_EXCL);
        } else {
          lock_count(f, LC_EXCL_NEW);
        }
        break;
      default:
        break;
      }
    }
  }
  db_status = 0;
  return 0;
}

int32_t free_files(LOCK_DESC *d)
{
  TASK *t = &db_global;
  int32_t st = 0, flushed = 0;
  lock_pkt_clear();
  free_pkt_clear();
  for (int32_t i = 0; i < d->file_count; i++) {
    const int32_t f = d->files[i];
    if (lm_id(f) == -1)
      continue;
    int32_t *lc = &t->file_lock_count[f];
    int32_t *xc = &t->file_excl_count[f];
    const int32_t key_file = t->file_table[f].file_type == 'k';
    int32_t put = 0;
    if (d->state == 'r') {
      // Only the last reader frees the file: from 2 the count falls to 1 and nothing is sent, from
      // 1 it falls to 0 and an entry is added. If an exclusive lock still covers the file, it
      // stays locked and no entry is made.
      if (*lc > 0 && --(*lc) == 0 && *xc == 0) {
        put = free_pkt_put(f);
        lock_count(f, LC_READ_FREED);
        if (key_file)
          key_reset(f);
      }
    } else if (d->state == 'x' && *xc > 0 && --(*xc) == 0) {
      /* What this task changed under the exclusive lock reaches the file
       * before others may read it. */
      if (!flushed) {
        // One flush serves all files of the descriptor. A failure is remembered and returned at
        // the end, but the locks are still released.
        int32_t fst = dio_flush();
        if (st == 0)
          st = fst;
        flushed = 1;
      }
      // Other descriptors still read the file, so the lock is lowered to "r" instead of being
      // freed.
      if (*lc > 0) {
        put = lock_pkt_put(f, 'r');
        lock_count(f, LC_EXCL_TO_READ);
      } else {
        put = free_pkt_put(f);
        lock_count(f, LC_EXCL_FREED);
        if (key_file)
          key_reset(f);
      }
    }
    if (put != 0) {
      lock_pkt_clear();
      free_pkt_clear();
      return put;
    }
    // A count below zero means the file counts no longer agree with the keep flags, so the release
    // stops with an error before anything is sent.
    if (d->keep && --t->file_keep_count[f] < 0) {
      lock_pkt_clear();
      free_pkt_clear();
      return dberr(S_BADLOCKS);
    }
  }
  d->keep = 0;
  if (t->lmc_type == LMC_GENERAL || t->lmc_type == LMC_TCP ||
      t->lmc_type == LMC_CLOSE_ON_FREE_10) {
    for (int32_t i = 0; i < d->file_count; i++) {
      const int32_t f = d->files[i];
      // lock_pkt holds just the files lowered from exclusive to read; those given up entirely are
      // in free_pkt and are not closed here. The search must run before the packet is cleared
      // below.
      if (lm_id(f) != -1 && lock_pkt_find(lm_id(f)) >= 0)
        dio_close(f);
    }
  }
  // The free packet is sent only if the lowering succeeded. A flush error found earlier takes
  // precedence over either exchange's status.
  int32_t sst = send_lock_pkt();
  if (sst == 0)
    sst = send_free_pkt();
  if (st == 0)
    st = sst;
  lock_pkt_clear();
  free_pkt_clear();
  return st;
}

void reset_locks(void)
{
  // Changes descriptors only. The callers set the per-file counters themselves, so that both
  // describe the same locks afterwards.
  each_desc(reset_one);
}

/* ---- release of a database's locks and at the end of a transaction ---- */

int32_t free_dblocks(int32_t dbn)
{
  TASK *t = &db_global;
  if (!tables_live())
    return 0;
  // With db_first_file 4 and db_file_count 3, the loop covers files 4 to 6.
  int32_t from = 0, to = t->file_count;
  if (dbn != DBN_ALL) {
    if (dbn < 0 || dbn >= t->db_count)
      return 0;
    from = t->db_table[dbn].db_first_file;
    to = from + t->db_table[dbn].db_file_count;
  }
  free_pkt_clear();
  int32_t st = 0;
  for (int32_t f = from; f < to && st == 0; f++) {
    if (lm_id(f) == -1)
      continue;
    int32_t *lc = &t->file_lock_count[f];
    // A file under an exclusive lock gets no free entry, though its read or write count is still
    // set to 0. This matches reset_one, which leaves "x" descriptors as they are.
    if (*lc != 0 && t->file_excl_count[f] == 0) {
      st = free_pkt_put(f);
      lock_count(f, *lc == -1 ? LC_WRITE_FREED : LC_READ_FREED);
    }
    *lc = 0;
  }
  if (st == 0)
    st = send_free_pkt();
  free_pkt_clear();
  if (dbn == DBN_ALL)
    reset_locks();
  key_reset(t->file_count);
  return st;
}

int32_t lock_trx_end(void)
{
  TASK *t = &db_global;
  if (!tables_live())
    return 0;
  lock_pkt_clear();
  free_pkt_clear();
  int32_t st = 0;
  for (int32_t f = 0; f < t->file_count; f++) {
    int32_t *lc = &t->file_lock_count[f];
    // The keep count becomes the new number of readers. A write-locked file with 2 keeps goes from
    // -1 to 2 and is lowered to "r"; one with 3 readers and 1 keep goes to 1 and sends nothing;
    // without keeps the file is freed.
    const int32_t kept = t->file_keep_count[f];
    t->file_keep_count[f] = 0;
    if (lm_id(f) == -1)
      continue;
    int32_t put = 0;
    if (t->file_excl_count[f] != 0) {
      /* The exclusive lock stays; the read locks under it follow keep. */
      *lc = kept;
    } else if (*lc == -1) {
      *lc = kept;
      if (kept == 0) {
        put = free_pkt_put(f);
        lock_count(f, LC_WRITE_FREED);
      } else {
        put = lock_pkt_put(f, 'r');
        lock_count(f, LC_WRITE_KEPT);
      }
    } else if (*lc > 0) {
      *lc = kept;
      if (kept == 0) {
        put = free_pkt_put(f);
        lock_count(f, LC_READ_FREED);
      }
    }
    // The loop goes on after a packet error, so every file's counters still reach their state
    // after the transaction. Only the first error is kept, and then neither packet is sent.
    if (st == 0)
      st = put;
  }
  if (st == 0) {
    st = send_lock_pkt();
    // Sent even when the lock packet failed, unlike in free_files; the first failure is the one
    // returned.
    int32_t fst = send_free_pkt();
    if (st == 0)
      st = fst;
  }
  lock_pkt_clear();
  free_pkt_clear();
  reset_locks();
  key_reset(t->file_count);
  return st;
}

int32_t lock_trx_abort(void)
{
  TASK *t = &db_global;
  if (!tables_live())
    return 0;
  // Both the file counts and the descriptors' flags must be cleared before free_dblocks. With a
  // flag left set, reset_one would turn the descriptor to "r" although its files' read counts are
  // 0.
  for (int32_t f = 0; f < t->file_count; f++)
    t->file_keep_count[f] = 0;
  each_desc(forget_keep);
  return free_dblocks(DBN_ALL);
}

/* ---- exported calls ---- */

HYDB_API int d_lock(int count, LOCK_REQ *requests, int dbn)
{
  // When db_enter fails its status is returned directly; once it has succeeded, every return goes
  // through db_exit.
  int32_t st = db_enter(API_D_LOCK, dbn);
  if (st != 0)
    return st;
  return db_exit(lock_requests(count, requests));
}

namespace {

/* The one-request lock of d_reclock, d_setlock and d_keylock once the item
 * was checked. */
int32_t lock_one(int32_t item, const char *letter)
{
  // The mode is tested before the pointer, so a null letter is accepted outside shared mode.
  if (db_global.open_mode != OPEN_MODE_SHARED)
    return 0;
  if (letter == nullptr)
    return dberr(S_INVPTR);
  LOCK_REQ r;
  r.item = item;
  // Only the first character counts, so "write" asks for the same lock as "w".
  r.type = letter[0];
  return lock_requests(1, &r);
}

/* The free calls once the item was checked. */
int32_t free_one(LOCK_DESC *d)
{
  if (db_global.open_mode != OPEN_MODE_SHARED)
    return 0;
  // Inside a transaction nothing can be freed singly; locks then go at its end or abort.
  // free_files therefore meets no "w" descriptor here and handles just "r" and "x".
  if (in_trans())
    return dberr(S_TRFREE);
  if (d->state == 'f')
    return dberr(S_NOTLOCKED);
  int32_t st = free_files(d);
  // Set after the call because free_files chooses its work by the old state. The descriptor
  // becomes free even when free_files returns an error.
  d->state = 'f';
  return st;
}

/* A key field's global field index (fi) and key number, -5 / -17. */
int32_t key_item(int32_t fld, int32_t *fi, const FIELD_DEF **fd)
{
  int32_t ri = 0;
  RECORD_DEF *rd = nullptr;
  FIELD_DEF *f = nullptr;
  // Leaves the global field index in fi, which item_check adds to LOCK_ITEM_KEY.
  int32_t st = nfld_check(fld, &ri, fi, &rd, &f);
  if (st != 0)
    return st;
  if (f->fld_key == 'n')
    return dberr(S_NOTKEY);
  *fd = f;
  return 0;
}


}  // namespace

namespace {

enum ITEM_KIND { ITEM_REC, ITEM_SET, ITEM_KEY };

/* Checks item number num of kind (record 10000-based, set 20000-based, key
 * field number) in the current database and gives its d_lock item, its
 * descriptor (null outside shared mode) and whether it lives in static
 * files. 0, -2, -3, -5, -17. */
int32_t item_check(int32_t kind, int32_t num, int32_t *item, LOCK_DESC **d,
                   int32_t *is_static)
{
  TASK *t = &db_global;
  // Descriptors are looked up in shared mode alone, so in the other modes the caller gets a null d
  // with status 0.
  const int32_t shared = t->open_mode == OPEN_MODE_SHARED;
  int32_t g = 0, st;
  *d = nullptr;
  *is_static = 0;
  *item = num;
  if (kind == ITEM_REC) {
    RECORD_DEF *rd = nullptr;
    // A static record type passes this check. lock_find refuses it later with S_STATIC when a lock
    // is requested, while the status call can still answer "s".
    if ((st = nrec_check(num, &g, &rd)) != 0)
      return st;
    *is_static = (rd->rec_flags & REC_FLAG_STATIC) != 0;
    if (shared)
      *d = &t->rec_locks[g];
  } else if (kind == ITEM_SET) {
    if ((st = nset_check(num, &g, nullptr)) != 0)
      return st;
    if (shared)
      *d = &t->set_locks[g];
  } else {
    const FIELD_DEF *fd = nullptr;
    // Record and set numbers already carry their base and serve as the item unchanged. A key is
    // named by field number, so its item is built from the global index: index 12 gives 30012.
    if ((st = key_item(num, &g, &fd)) != 0)
      return st;
    *item = LOCK_ITEM_KEY + g;
    *is_static = (t->file_table[fd->fld_keyfile].file_flags & FILE_FLAG_STATIC) != 0;
    if (shared)
      *d = &t->key_locks[fd->fld_keyno];
  }
  return 0;
}

/* d_reclock, d_setlock, d_keylock. */
int lock_call(int32_t api, int32_t kind, int32_t num, const char *lock, int32_t dbn)
{
  int32_t st = db_enter(api, dbn);
  if (st != 0)
    return st;
  int32_t item = 0, is_static = 0;
  LOCK_DESC *d = nullptr;
  // The item is checked in every open mode, so a bad number is reported even where locking does
  // nothing. The descriptor is not passed on; lock_requests finds it again from the item.
  if ((st = item_check(kind, num, &item, &d, &is_static)) != 0)
    return db_exit(st);
  return db_exit(lock_one(item, lock));
}

/* d_recfree, d_setfree, d_keyfree. */
int free_call(int32_t api, int32_t kind, int32_t num, int32_t dbn)
{
  int32_t st = db_enter(api, dbn);
  if (st != 0)
    return st;
  int32_t item = 0, is_static = 0;
  LOCK_DESC *d = nullptr;
  if ((st = item_check(kind, num, &item, &d, &is_static)) != 0)
    return db_exit(st);
  // No descriptor means the database is not in shared mode, and freeing then succeeds without
  // doing anything.
  return db_exit(d != nullptr ? free_one(d) : 0);
}

/* d_reclstat, d_setlstat, d_keylstat: "f" outside shared mode, "s" for
 * static record types and keys, else the descriptor's state. */
int lstat_call(int32_t api, int32_t kind, int32_t num, char *state, int32_t dbn)
{
  int32_t st = db_enter(api, dbn);
  if (st != 0)
    return st;
  int32_t item = 0, is_static = 0;
  LOCK_DESC *d = nullptr;
  if ((st = item_check(kind, num, &item, &d, &is_static)) != 0)
    return db_exit(st);
  // Checked after the item, so a bad item number is reported first even when state is null as
  // well.
  if (state == nullptr)
    return db_exit(dberr(S_INVPTR));
  *state = d == nullptr ? 'f' : is_static ? 's' : d->state;
  return db_exit(0);
}

}  // namespace

HYDB_API int d_reclock(int rec, const char *lock, int dbn)
{
  return lock_call(API_D_RECLOCK, ITEM_REC, rec, lock, dbn);
}

HYDB_API int d_setlock(int set, const char *lock, int dbn)
{
  return lock_call(API_D_SETLOCK, ITEM_SET, set, lock, dbn);
}

HYDB_API int d_keylock(int fld, const char *lock, int dbn)
{
  return lock_call(API_D_KEYLOCK, ITEM_KEY, fld, lock, dbn);
}

HYDB_API int d_recfree(int rec, int dbn)
{
  return free_call(API_D_RECFREE, ITEM_REC, rec, dbn);
}

HYDB_API int d_setfree(int set, int dbn)
{
  return free_call(API_D_SETFREE, ITEM_SET, set, dbn);
}

HYDB_API int d_keyfree(int fld, int dbn)
{
  return free_call(API_D_KEYFREE, ITEM_KEY, fld, dbn);
}

// Stores a single character in state and no terminating zero; a caller that wants a string must
// add it.
HYDB_API int d_reclstat(int rec, char *state, int dbn)
{
  return lstat_call(API_D_RECLSTAT, ITEM_REC, rec, state, dbn);
}

HYDB_API int d_setlstat(int set, char *state, int dbn)
{
  return lstat_call(API_D_SETLSTAT, ITEM_SET, set, state, dbn);
}

HYDB_API int d_keylstat(int fld, char *state, int dbn)
{
  return lstat_call(API_D_KEYLSTAT, ITEM_KEY, fld, state, dbn);
}
