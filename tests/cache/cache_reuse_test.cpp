/*
 * Page cache: hits kept pending and folded exactly, the change counter,
 * and the reuse of the slot read last. The statistics of a workload must
 * not depend on when they are read; a read of an address after anything
 * that changes the cache, the transaction, the open databases or the
 * locks must see the truth.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cache_fixture.h"

namespace {

/* ---- the fold against one-by-one counting ---- */

/* The eager rule for one counter pair: halve when lookups has its top
 * bit, then one lookup (and one hit for a hit). */
struct Counter {
  uint32_t lookups, hits;
  void hit() { dio_halve_then_count(&lookups, &hits); hits++; }
  void miss() { dio_halve_then_count(&lookups, &hits); }
};

TEST(CacheFold, FoldOfNHitsEqualsNEagerHitsAcrossTheHalvingBoundary)
{
  struct { uint32_t lookups, hits; uint64_t n; } cases[] = {
      {0, 0, 0},          {0, 0, 1},           {10, 3, 1000},
      {0x7FFFFFF0u, 0x10, 0x10},                /* ends on the boundary */
      {0x7FFFFFF0u, 0x10, 0x11},                /* one step past it */
      {0x7FFFFFFFu, 0x7FFFFFFFu, 5},            /* hits halve as well */
      {0x80000000u, 0x7FFFFFFEu, 3},            /* halves at once */
      {0xFFFFFFFFu, 10, 4},
      {0x7FFFFF00u, 0xFFFFFFF0u, 0x300},        /* hits wrap, then halve */
  };
  for (auto c : cases) {
    Counter eager = {c.lookups, c.hits};
    for (uint64_t i = 0; i < c.n; i++)
      eager.hit();
    uint32_t l = c.lookups, h = c.hits;
    dio_count_hits(&l, &h, c.n);
    EXPECT_EQ(l, eager.lookups) << std::hex << c.lookups << " + " << c.n;
    EXPECT_EQ(h, eager.hits) << std::hex << c.lookups << " + " << c.n;
  }
  if (getenv("HYDB_DEEP") != nullptr) {
    /* Two boundaries in one fold. */
    Counter eager = {0x7FFFFFF0u, 5};
    uint64_t n = 0x40000000ull + 0x40;
    for (uint64_t i = 0; i < n; i++)
      eager.hit();
    uint32_t l = 0x7FFFFFF0u, h = 5;
    dio_count_hits(&l, &h, n);
    EXPECT_EQ(l, eager.lookups);
    EXPECT_EQ(h, eager.hits);
  }
}

/* Repeated hits on two files under two tags, with misses between them and
 * every counter starting just below the halving boundary: what d_dbstat
 * and the statistics entries show equals the eager rule applied call by
 * call. */
TEST_F(CacheTest, PendingHitsOfSeveralTagsAndFilesFoldExactly)
{
  open_dbs({kKey, kData}, {2}, 2, 17);
  TASK *t = &db_global;
  char *buf, *slot;
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);       /* loads, then the counters */
  ASSERT_EQ(dio_read(dba(1, 1), &slot, 0), 0);
  PAGE_TAG *ktag = &db_cache.tags[t->key_tag], *dtag = &db_cache.tags[t->data_tag];
  FILE_STATS *kfs = dio_file_stats(0), *dfs = dio_file_stats(1);
  Counter model[4] = {{0x7FFFFFF8u, 0x7FFFFFF0u}, {0x7FFFFFFAu, 3},
                      {0x7FFFFFFDu, 0x40000000u}, {0x7FFFFFF0u, 0}};
  uint32_t *live[4][2] = {{&ktag->lookups, &ktag->hits},
                          {&dtag->lookups, &dtag->hits},
                          {&kfs->cache.lookups, &kfs->cache.hits},
                          {&dfs->cache.lookups, &dfs->cache.hits}};
  for (int i = 0; i < 4; i++) {
    *live[i][0] = model[i].lookups;
    *live[i][1] = model[i].hits;
  }
  uint32_t pool_lookups = db_cache.db_stats.lookups, pool_hits = db_cache.db_stats.hits;
  auto key_hit = [&](int32_t page) {
    ASSERT_EQ(dio_get(0, page, &buf, 0), 0);
    model[0].hit();
    model[2].hit();
    pool_lookups++;
    pool_hits++;
  };
  auto data_hit = [&](int32_t s) {
    ASSERT_EQ(dio_read(dba(1, s), &slot, 0), 0);
    model[1].hit();
    model[3].hit();
    pool_lookups++;
    pool_hits++;
  };
  for (int round = 0; round < 6; round++) {
    for (int i = 0; i < 5; i++) {
      key_hit(1);
      data_hit(1 + i);        /* slots 1..5: one page */
    }
    /* A miss on a key page counts a lookup without a hit: the pending key
     * hits must be counted before it. */
    ASSERT_EQ(dio_get(0, 2 + round, &buf, 0), 0);
    model[0].miss();
    model[2].miss();
    pool_lookups++;
  }
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    if (i >= 2)
      dio_file_stats(i - 2);    /* the statistics entry folds */
    else
      dio_hits_fold();          /* what d_dbstat and d_internals do first */
    EXPECT_EQ(*live[i][0], model[i].lookups);
    EXPECT_EQ(*live[i][1], model[i].hits);
  }
  EXPECT_EQ(db_cache.db_stats.lookups, pool_lookups);
  EXPECT_EQ(db_cache.db_stats.hits, pool_hits);
  /* The lookups crossed the boundary: every counter was halved once. */
  EXPECT_LT(model[0].lookups, 0x50000000u);
  EXPECT_LT(model[3].lookups, 0x50000000u);
}

/* A repeated hit (one that only adds to its pending slot) still marks its
 * page referenced, so the clock gives it its second chance. */
TEST_F(CacheTest, RepeatedHitsMarkTheirPageForTheClock)
{
  open_dbs({kKey}, {1}, 2, 5);
  char *buf;
  for (int32_t p = 1; p <= 5; p++)
    ASSERT_EQ(dio_get(0, p, &buf, 0), 0);
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);   /* first hit: the slot is filled */
  ASSERT_EQ(dio_get(0, 6, &buf, 0), 0);   /* the sweep clears every mark */
  ASSERT_EQ(dio_findpg(0, 1, nullptr, nullptr), S_NOTFOUND);
  ASSERT_EQ(dio_get(0, 2, &buf, 0), 0);   /* repeated hit of the slot */
  ASSERT_EQ(dio_get(0, 7, &buf, 0), 0);
  EXPECT_EQ(dio_findpg(0, 2, nullptr, nullptr), 0) << "page 2 had its second chance";
  EXPECT_EQ(dio_findpg(0, 3, nullptr, nullptr), S_NOTFOUND);
}

/* The slot read last is reused only while nothing changed: a read of the
 * same address still obeys the shared-mode read rule after the lock is
 * gone, counts no lookup when refused, and counts its hit when allowed. */
TEST_F(CacheTest, ReusedSlotStillObeysTheLockRuleAndCountsItsHit)
{
  open_dbs({kKey, kData}, {2}, 1);
  TASK *t = &db_global;
  char *slot = nullptr, *again = nullptr;
  t->file_lock_count[1] = 1;
  ASSERT_EQ(dio_read(dba(1, 3), &slot, 0), 0);
  uint64_t gen = db_cache.gen;
  FILE_STATS *fs = dio_file_stats(1);
  uint32_t lookups = fs->cache.lookups, hits = fs->cache.hits;
  ASSERT_EQ(dio_read(dba(1, 3), &again, 0), 0);
  EXPECT_EQ(again, slot);
  EXPECT_EQ(db_cache.gen, gen) << "a hit changes nothing";
  fs = dio_file_stats(1);
  EXPECT_EQ(fs->cache.lookups, lookups + 1);
  EXPECT_EQ(fs->cache.hits, hits + 1);
  /* The lock goes without any cache change. */
  t->file_lock_count[1] = 0;
  EXPECT_EQ(dio_read(dba(1, 3), &again, 0), S_NOTLOCKED);
  EXPECT_EQ(take_err(), S_NOTLOCKED);
  fs = dio_file_stats(1);
  EXPECT_EQ(fs->cache.lookups, lookups + 1) << "a refused read counts nothing";
  int16_t outer = dio_unchecked_begin();
  EXPECT_EQ(dio_read(dba(1, 3), &again, 0), 0);
  dio_unchecked_end(outer);
  EXPECT_EQ(again, slot);
  /* A held read through the reused slot is a real hold. */
  t->file_lock_count[1] = 1;
  PAGE_ENTRY *pg = nullptr;
  ASSERT_EQ(dio_read_pg(dba(1, 3), &again, 1, &pg), 0);
  EXPECT_EQ(pg->hold, 1);
  EXPECT_EQ(dio_drop(pg), 0);
}

/* The slot read last, then its page's entry given to another page (by
 * eviction, a clear, a flush and clear, a rebuilt cache): the next read of
 * the same address finds the data slot itself, never the entry's new
 * content. (A destroyed and rebuilt cache: CacheReuse below.) */
TEST_F(CacheTest, ReadAfterTheEntryWasReusedFindsTheSlotItself)
{
  struct Case {
    const char *what;
    std::function<void()> reuse;
  } cases[] = {
      {"evicted by key pages", [] {
         char *buf;
         for (int32_t p = 1; p <= 6; p++)
           ASSERT_EQ(dio_get(0, p, &buf, 0), 0);
       }},
      {"file cleared, key pages loaded", [] {
         char *buf;
         ASSERT_EQ(dio_clrfile(1), 0);
         for (int32_t p = 1; p <= 5; p++)
           ASSERT_EQ(dio_get(0, p, &buf, 0), 0);
       }},
      {"database cleared, key pages loaded", [] {
         char *buf;
         ASSERT_EQ(dio_clear(-2), 0);
         for (int32_t p = 5; p >= 1; p--)
           ASSERT_EQ(dio_get(0, p, &buf, 0), 0);
       }},
  };
  open_dbs({kKey, kData}, {2}, 2, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char *slot = nullptr, *again = nullptr;
    ASSERT_EQ(dio_read(dba(1, 3), &slot, 1), 0);
    memcpy(slot, "MARK", 4);
    ASSERT_EQ(dio_write(dba(1, 3), 1), 0);
    ASSERT_EQ(dio_flush(), 0);
    ASSERT_EQ(dio_read(dba(1, 3), &slot, 0), 0);   /* the slot read last */
    ASSERT_NO_FATAL_FAILURE(c.reuse());
    ASSERT_EQ(dio_read(dba(1, 3), &again, 0), 0);
    EXPECT_EQ(memcmp(again, "MARK", 4), 0);
    PAGE_ENTRY *pg = db_global.last_data_page;
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(pg->file, 1);
    EXPECT_EQ(pg->page, 1);
    EXPECT_EQ(again, pg->buf + 4 + 2 * 60);
    memcpy(again, "mark", 4);  /* the next case writes its own mark */
  }
}

/* Every change that can move what an address maps to raises the
 * generation; a read after it takes the full path. */
TEST_F(CacheTest, ChangesRaiseTheGenerationAndHitsDoNot)
{
  open_dbs({kKey, kData}, {2}, 2, 5);
  char *slot, *buf;
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  ASSERT_EQ(dio_read(dba(1, 1), &slot, 1), 0);
  struct Step {
    const char *what;
    std::function<int32_t()> run;
    bool raises;
  } steps[] = {
      {"hit", [&] { return dio_read(dba(1, 2), &slot, 0); }, false},
      {"key hit", [&] { return dio_get(0, 1, &buf, 0); }, false},
      {"marked dirty", [&] { return dio_write(dba(1, 1), 1); }, true},
      {"flushed (the pages stay where they are)", [&] { return dio_flush(); }, false},
      {"page zero changed", [&] { int32_t n; return dio_pzalloc(1, &n); }, true},
      {"page zero forgotten", [&] { dio_pzclr(); return 0; }, true},
      {"file dropped", [&] { return dio_clrfile(1); }, true},
      {"loaded", [&] { return dio_read(dba(1, 25), &slot, 0); }, true},
  };
  for (auto &s : steps) {
    uint64_t before = db_cache.gen;
    EXPECT_EQ(s.run(), 0) << s.what;
    if (s.raises)
      EXPECT_GT(db_cache.gen, before) << s.what;
    else
      EXPECT_EQ(db_cache.gen, before) << s.what;
  }
  /* Creation and destruction raise it too, and it never goes back. */
  uint64_t before = db_cache.gen;
  dio_free(-2);
  EXPECT_GT(db_cache.gen, before);
  before = db_cache.gen;
  cacheinit(&db_cache);
  EXPECT_GT(db_cache.gen, before);
}


/* dio_get's hit path (no read rule: one-user mode, or a read without lock
 * check) against its rule-checking path (shared mode, the file locked):
 * the same reads from an emptied cache of 5 pages, hits, misses after a
 * chain walk, evictions, held reads, a page 0 and an unknown file, give
 * the same statuses, page images, lookups and hits (tag, file, pool), key
 * hint and referenced pages. */
TEST_F(CacheTest, KeyReadHitPathMatchesTheRuleCheckedPath)
{
  struct Seen {
    int32_t st;
    char head[8];
    uint32_t counts[6];
    int32_t hint_file, hint_page;
    std::vector<std::pair<int32_t, int32_t>> referenced;
    bool operator==(const Seen &o) const
    {
      return st == o.st && memcmp(head, o.head, sizeof head) == 0 &&
             memcmp(counts, o.counts, sizeof counts) == 0 &&
             hint_file == o.hint_file && hint_page == o.hint_page &&
             referenced == o.referenced;
    }
  };
  const int32_t pages[] = {1, 2, 1, 3, 4, 5, 2, 6, 7, 1, 1, 8, 3, 0, 2, -1};
  open_dbs({kKey, kData}, {2}, 1, 5);
  TASK *t = &db_global;
  char *buf;
  t->file_excl_count[0] = 1;
  for (int32_t p = 1; p <= 8; p++) {  /* a mark in every page's image */
    ASSERT_EQ(dio_get(0, p, &buf, 1), 0);
    buf[4] = 'k';
    buf[5] = (char)('0' + p);
    ASSERT_EQ(dio_touch(0, p, 1), 0);
  }
  t->file_excl_count[0] = 0;
  std::vector<Seen> seen[2];
  for (int checked = 0; checked < 2; checked++) {
    SCOPED_TRACE(checked ? "rule checked" : "hit path");
    ASSERT_EQ(dio_flush(), 0);
    ASSERT_EQ(dio_clear(-2), 0);
    t->file_lock_count[0] = 1;
    int16_t was = checked ? t->read_unchecked : dio_unchecked_begin();
    for (size_t i = 0; i < sizeof pages / sizeof pages[0]; i++) {
      int32_t file = pages[i] < 0 ? 7 : 0, page = pages[i] < 0 ? 1 : pages[i];
      int32_t hold = i % 4 == 2;
      dio_hits_fold();
      const FILE_STATS *fs = dio_file_stats(0);
      uint32_t before[6] = {fs->cache.lookups, fs->cache.hits,
                            db_cache.tags[t->key_tag].lookups, db_cache.tags[t->key_tag].hits,
                            db_cache.db_stats.lookups, db_cache.db_stats.hits};
      Seen s = {};
      buf = nullptr;
      s.st = dio_get(file, page, &buf, hold);
      if (s.st == 0)
        memcpy(s.head, buf + 4, sizeof s.head);
      if (s.st == 0 && hold) {
        EXPECT_EQ(dio_unget(file, page, 1), 0);
      }
      dio_hits_fold();
      fs = dio_file_stats(0);
      uint32_t after[6] = {fs->cache.lookups, fs->cache.hits,
                           db_cache.tags[t->key_tag].lookups, db_cache.tags[t->key_tag].hits,
                           db_cache.db_stats.lookups, db_cache.db_stats.hits};
      for (int k = 0; k < 6; k++)
        s.counts[k] = after[k] - before[k];
      const PAGE_ENTRY *h = t->last_key_page;
      s.hint_file = h != nullptr ? h->file : -2;
      s.hint_page = h != nullptr ? h->page : -2;
      const PAGE_POOL *pool = &db_cache.db_pool;
      for (int32_t e = 0; e < pool->page_count; e++)
        if (pool->pages[e].file >= 0 && pool->pages[e].referenced)
          s.referenced.push_back({pool->pages[e].file, pool->pages[e].page});
      std::sort(s.referenced.begin(), s.referenced.end());
      seen[checked].push_back(s);
    }
    dio_unchecked_end(was);
    t->file_lock_count[0] = 0;
    take_err();
  }
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); i++)
    EXPECT_TRUE(seen[0][i] == seen[1][i]) << "read " << i << " (page " << pages[i]
                                          << "): status " << seen[0][i].st << " / "
                                          << seen[1][i].st;
  EXPECT_EQ(seen[0][1].counts[1], 0u) << "page 2 was a miss";
  EXPECT_EQ(seen[0][2].counts[1], 1u) << "page 1 again was a hit";
}

}  // namespace
