/*
 * The cache's remembered places of data slots against the full read:
 *   - the prefetch memo (places found by the key scan's look-ahead) and
 *     d_recread's inline read of the last-read slot: an ordered key scan
 *     with each record read, run with the memo and without it, on a cache
 *     small enough to evict during the scan, with page loads between the
 *     look-ahead and the read, transactions aborted in between, a second
 *     open database scanned alongside with the same addresses, and a close
 *     and reopen in the middle: every step leaves the same statuses,
 *     currency, record contents, statistics, data hint and referenced
 *     marks;
 *   - shared mode: a read lock freed between the look-ahead and the read
 *     still refuses the checked read with -24 and counts nothing.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../key/key_fixture.h"

namespace {

enum { ITEM = 10000, F_CODE = 1, N_MAIN = 300, N_AUX = 60 };

struct Counts {
  uint32_t data_lookups, data_hits, key_lookups, key_hits, pool_lookups, pool_hits;
  uint32_t tag_lookups, tag_hits;
};

Counts counts()
{
  dio_hits_fold();  /* repeated hits may still be pending */
  const FILE_STATS *fs = (const FILE_STATS *)db_global.file_stats;
  int32_t data = db_global.db_table[0].db_first_file;
  const PAGE_TAG *tag = &db_cache.tags[db_global.data_tag];
  return {fs[data].cache.lookups, fs[data].cache.hits,
          fs[data + 1].cache.lookups, fs[data + 1].cache.hits,
          db_cache.db_stats.lookups, db_cache.db_stats.hits,
          tag->lookups, tag->hits};
}

/* What one step left behind. */
struct Seen {
  int step_st, read_st, status;
  DBA record;
  int32_t rec[4];
  Counts counted;
  int32_t hint;                 /* index of the data hint's entry, -1 none */
  std::vector<int16_t> referenced;
  bool operator==(const Seen &o) const
  {
    return step_st == o.step_st && read_st == o.read_st && status == o.status &&
           record == o.record && memcmp(rec, o.rec, sizeof rec) == 0 &&
           memcmp(&counted, &o.counted, sizeof counted) == 0 && hint == o.hint &&
           referenced == o.referenced;
  }
};

Seen take(int step_st, int read_st, const int32_t *rec)
{
  Seen s = {};
  s.step_st = step_st;
  s.read_st = read_st;
  s.status = db_status;
  s.record = db_global.cur_record;
  memcpy(s.rec, rec, sizeof s.rec);
  s.counted = counts();
  const PAGE_POOL *pool = &db_cache.db_pool;
  const PAGE_ENTRY *h = db_global.last_data_page;
  s.hint = h != nullptr && h >= pool->pages && h < pool->pages + pool->page_count
               ? (int32_t)(h - pool->pages) : -1;
  for (int32_t i = 0; i < pool->page_count; i++)
    s.referenced.push_back(pool->pages[i].referenced);
  return s;
}

class CacheMemo : public keytest::KeyDb {
 protected:
  std::vector<DBA> addrs;

  bool slow = false;  /* every record read takes the full path */

  /* d_recread, through the full path when slow: the prefetch memo and
   * the last-read record are forgotten first, so that the read checks the
   * address and looks its page up. */
  int recread(int32_t *rec, int dbn)
  {
    if (slow) {
      for (DIO_MEMO_ENTRY &e : dio_memo.e)
        e.layout = 0;
      db_global.last_read_gen = 0;
    }
    return d_recread(rec, dbn);
  }

  /* "tree" (database 0): N_MAIN records created in random code order, so
   * that the scan by code meets their slots scattered; "aux" (database
   * 1): N_AUX records, whose addresses repeat those of database 0. */
  void build()
  {
    ASSERT_TRUE(dbd::write(dir + "/tree.dbd", keytest::tree_dict(24)));
    dbd::Dbd aux = keytest::tree_dict(24);
    aux.files[0].name = "aux.dat";
    aux.files[1].name = "aux.k1";
    aux.files[2].name = "aux.k2";
    ASSERT_TRUE(dbd::write(dir + "/aux.dbd", aux));
    open_all(40);
    ASSERT_EQ(d_initialize(0), 0);
    ASSERT_EQ(d_initialize(1), 0);
    std::vector<int32_t> codes;
    for (int32_t i = 0; i < N_MAIN; i++)
      codes.push_back(i * 3);
    std::shuffle(codes.begin(), codes.end(), std::mt19937(41));
    for (int32_t c : codes) {
      int32_t rec[4] = {c % 17, c, c * 7, 0};
      ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0);
      addrs.push_back(db_global.cur_record);
    }
    for (int32_t i = 0; i < N_AUX; i++) {
      int32_t rec[4] = {i, N_AUX - i, -i, 0};
      ASSERT_EQ(d_fillnew(ITEM, rec, 1), 0);
    }
    ASSERT_EQ(d_close(), 0);
  }

  /* Opens both databases with a cache of pages pages; warm: every record
   * of database 0 read once by a scan of its type first, so that the
   * look-ahead meets cached data pages. */
  void open_all(int pages, bool warm = false)
  {
    ASSERT_EQ(d_setpages(pages, 5), 0);
    ASSERT_EQ(d_open((dir + "/tree").c_str(), "o"), 0);
    ASSERT_EQ(d_iopen((dir + "/aux").c_str()), 0);
    int32_t rec[4];
    for (int st = d_recfrst(ITEM, 0); warm && st == 0; st = d_recnext(0))
      ASSERT_EQ(d_recread(rec, 0), 0);
  }

  /* The scan of database 0 by code, each record read, with the events
   * between the step (whose look-ahead fills the memo) and the read.
   * *memo_reads: reads the memo or the last-read slot could answer. */
  void scan(std::vector<Seen> &out, int *memo_reads)
  {
    open_all(24, true);
    int32_t rec[4] = {};
    int aux_st = d_keyfrst(F_CODE, 1);
    int st = d_keyfrst(F_CODE, 0);
    for (int i = 0; st == 0; i++) {
      TASK *t = &db_global;
      if (i % 29 == 3) {
        /* a page load (and eviction) between the look-ahead and the read */
        char *p;
        int16_t was = dio_unchecked_begin();
        EXPECT_EQ(dio_read(addrs[(size_t)(i * 7) % addrs.size()], &p, 0), 0);
        dio_unchecked_end(was);
      }
      if (i % 37 == 11) {
        /* a change aborted: its pages are dropped */
        int32_t other[4];
        ASSERT_EQ(d_trbegin("memo"), 0);
        ASSERT_EQ(recread(other, 0), 0);
        other[2] ^= 0x5A5A;
        ASSERT_EQ(d_recwrite(other, 0), 0);
        ASSERT_EQ(d_trabort(), 0);
        out.push_back(take(0, 0, other));
      }
      if (i % 5 == 1 && aux_st == 0) {
        /* the other database, with the same addresses: its own step and
         * read between this one's */
        int32_t a[4] = {};
        int rs = recread(a, 1);
        out.push_back(take(aux_st, rs, a));
        aux_st = d_keynext(F_CODE, 1);
      }
      if (i == 150) {
        /* close and reopen, then back to the same entry */
        int32_t code = rec[1];
        ASSERT_EQ(d_close(), 0);
        open_all(24, true);
        ASSERT_EQ(d_keyfind(F_CODE, &code, 0), 0);
        ASSERT_EQ(d_keynext(F_CODE, 0), 0);
        aux_st = d_keyfrst(F_CODE, 1);
      }
      t = &db_global;
      if (t->cur_db_entry == &t->db_table[0] &&
          (dio_memo_find(t->cur_record) != nullptr ||
           (t->last_read_dba == t->cur_record && t->last_read_gen == db_cache.gen &&
            t->last_read_db == t->cur_db_entry)))
        ++*memo_reads;
      memset(rec, 0, sizeof rec);
      int rs = recread(rec, 0);
      out.push_back(take(0, rs, rec));
      if (i % 11 == 4) {
        /* the same record read again: the last-read slot */
        rs = recread(rec, 0);
        out.push_back(take(0, rs, rec));
      }
      st = d_keynext(F_CODE, 0);
      out.push_back(take(st, 0, rec));
    }
    EXPECT_EQ(st, S_NOTFOUND);
    ASSERT_EQ(d_close(), 0);
  }
};

TEST_F(CacheMemo, KeyScanReadsMatchTheFullReadAcrossLoadsAbortsDatabasesAndReopen)
{
  ASSERT_NO_FATAL_FAILURE(build());
  std::vector<Seen> seen[2];
  int memo_reads[2] = {0, 0};
  for (int off = 0; off < 2; off++) {
    SCOPED_TRACE(off ? "full reads" : "memo and last-read reads");
    slow = off != 0;
    ASSERT_NO_FATAL_FAILURE(scan(seen[off], &memo_reads[off]));
  }
  EXPECT_GT(memo_reads[0], N_MAIN / 5) << "the memo was used where it applies";
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); i++)
    ASSERT_TRUE(seen[0][i] == seen[1][i])
        << "entry " << i << ": statuses " << seen[0][i].step_st << "/" << seen[0][i].read_st
        << " vs " << seen[1][i].step_st << "/" << seen[1][i].read_st << ", code "
        << seen[0][i].rec[1] << " vs " << seen[1][i].rec[1];
}

/* Shared mode: the look-ahead remembered the next records' places while
 * the data file was read-locked; the lock goes before the read. A checked
 * read of that address is refused with -24, counting nothing, with and
 * without the memo; the record read of the scan (whose locks the caller
 * holds: no check) reads it alike. */
TEST_F(CacheMemo, ReadRuleStillRefusesAPlaceRememberedUnderALockSinceFreed)
{
  ASSERT_NO_FATAL_FAILURE(build());
  std::vector<Seen> seen[2];
  bool remembered[2] = {false, false};
  for (int off = 0; off < 2; off++) {
    SCOPED_TRACE(off ? "full reads" : "memo and last-read reads");
    slow = off != 0;
    open_all(40, true);
    TASK *t = &db_global;
    ASSERT_TRUE(zero_lock_tables());
    int32_t mode = t->open_mode;
    t->open_mode = OPEN_MODE_SHARED;
    int32_t data = kfile(0);
    for (int32_t f = data; f < data + 3; f++)
      t->file_lock_count[f] = 1;
    int32_t rec[4] = {};
    ASSERT_EQ(d_keyfrst(F_CODE, 0), 0);
    for (int i = 0; i < 6; i++) {
      int st = d_keynext(F_CODE, 0);
      t->file_lock_count[data] = 0;
      remembered[off] |= dio_memo_find(t->cur_record) != nullptr;
      char *p = nullptr;
      db_status = 0;
      int checked = dio_read(t->cur_record, &p, 0);
      seen[off].push_back(take(st, checked, rec));
      EXPECT_EQ(checked, S_NOTLOCKED) << "step " << i;
      int rs = recread(rec, 0);
      seen[off].push_back(take(st, rs, rec));
      t->file_lock_count[data] = 1;
    }
    t->open_mode = mode;
    for (int32_t f = data; f < data + 3; f++)
      t->file_lock_count[f] = 0;
    ASSERT_EQ(d_close(), 0);
  }
  EXPECT_TRUE(remembered[0]);
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); i++)
    EXPECT_TRUE(seen[0][i] == seen[1][i]) << "entry " << i;
}

}  // namespace
