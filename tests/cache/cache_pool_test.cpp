/*
 * Page cache: pool sizing, the clock, holds, hints, eviction and flush.
 */
#include "cache_fixture.h"

// A count that is itself prime is its own hash size, and any other count goes up to the next
// prime: 8 gives 11, because 8, 9 and 10 are composite, and 100 gives 101.
TEST(CachePrime, HashSizeIsSmallestPrimeNotBelowCountOr1)
{
  struct { int count, hash; } cases[] = {
      {17, 17}, {100, 101}, {5, 5}, {3, 3}, {8, 11}, {32749, 32749}};
  for (auto c : cases) {
    PAGE_POOL pool = {};
    // page_count is 16 bits wide and signed. 32749, the largest prime below 32768, is therefore
    // the last count whose hash size still fits the same range.
    pool.page_count = (int16_t)c.count;
    ASSERT_EQ(cache_init(&pool, 0, 0), 0);
    EXPECT_EQ(pool.hash_size, c.hash) << c.count;
    // A fresh pool must have file -1 in its entries, the mark of an entry that holds no page. An
    // entry left at 0 would look like a page of file 0.
    for (int i = 0; i < c.count; i++)
      ASSERT_EQ(pool.pages[i].file, -1);
    cache_free(&pool);
  }
  // The second list holds the edge cases: a negative number, 0 and 1 are not prime, 9 and 15 are
  // odd composites, and 32747 is 11 * 13 * 229, so a test of small divisors alone would not be
  // enough.
  int primes[] = {2, 3, 5, 7, 101, 32749}, others[] = {-7, 0, 1, 4, 9, 15, 32747};
  for (int p : primes)
    EXPECT_TRUE(isprime(p)) << p;
  for (int n : others)
    EXPECT_FALSE(isprime(n)) << n;
}

TEST_F(CacheTest, SetpagesRules)
{
  // The rows build on each other. Small counts are raised to the minimum, 5 and 3, so {-4, 0}
  // succeeds. The two refused rows expect 40 and 9 from the row before them: when one count is out
  // of range, neither is stored.
  struct { int db, ov, status, db_after, ov_after; } cases[] = {
      {3, 1, 0, 5, 3}, {-4, 0, 0, 5, 3}, {40, 9, 0, 40, 9},
      {32750, 10, S_INVNUM, 40, 9}, {10, 32750, S_INVNUM, 40, 9},
      {32749, 3, 0, 32749, 3}};
  for (auto c : cases) {
    EXPECT_EQ(d_setpages(c.db, c.ov), c.status) << c.db << "," << c.ov;
    EXPECT_EQ(db_cache.db_pool.page_count, c.db_after);
    EXPECT_EQ(db_cache.ov_pool.page_count, c.ov_after);
    take_err();
  }
  // Opening with 5 and 3 replaces the large counts left by the last row. From here the pool
  // exists, so a new size is refused with S_SETPAGES and the count stays at 5.
  open_dbs({kData}, {1}, 2, 5, 3);
  EXPECT_EQ(db_cache.db_pool.hash_size, 5);
  EXPECT_EQ(d_setpages(20, 5), S_SETPAGES);
  EXPECT_EQ(take_err(), S_SETPAGES);
  EXPECT_EQ(db_cache.db_pool.page_count, 5);
}

TEST_F(CacheTest, SlotToPageArithmetic)
{
  open_dbs({kKey, kData}, {2});
  // Slots count from 1, ten to a page, 60 bytes each after a 4-byte page head. Slot s lies on page
  // (s - 1) / 10 + 1 at offset 4 + (s - 1) % 10 * 60. Slot 25 gives 24 / 10 + 1 = page 3 and 4 + 4
  // * 60 = 244; slot 10 is still on page 1, at 544.
  struct { DBA dba; int32_t status, file, page, offset; } cases[] = {
      {dba(1, 1), 0, 1, 1, 4},    {dba(1, 11), 0, 1, 2, 4},
      {dba(1, 10), 0, 1, 1, 544}, {dba(1, 25), 0, 1, 3, 4 + 4 * 60},
      {dba(1, 0), S_INVADDR},     {dba(0, 1), S_INVADDR},   /* key file */
      {dba(2, 1), S_INVADDR},     {dba(255, 3), S_INVADDR}};
  for (auto c : cases) {
    int32_t file = -1, page = -1, off = -1;
    EXPECT_EQ(dio_dba_page(c.dba, &file, &page, &off), c.status) << std::hex << c.dba;
    take_err();
    if (c.status == 0) {
      EXPECT_EQ(file, c.file);
      EXPECT_EQ(page, c.page);
      EXPECT_EQ(off, c.offset);
    }
  }
  char *slot;
  // The read goes through the same address check as dio_dba_page, so slot 0 is refused. Slot 11 is
  // the first of page 2 and must come back as a pointer right behind that page's head.
  EXPECT_EQ(dio_read(dba(1, 0), &slot, 1), S_INVADDR);
  EXPECT_EQ(take_err(), S_INVADDR);
  EXPECT_EQ(dio_read(dba(1, 11), &slot, 0), 0);
  EXPECT_EQ(slot, db_global.last_data_page->buf + 4);
  EXPECT_EQ(db_global.last_data_page->page, 2);
}

/* Loads key pages 1..n of file 0 (each referenced by its load). */
static void load_pages(int from, int to)
{
  // A failed ASSERT in here leaves only this helper, not the test that called it, which then runs
  // on with fewer pages loaded.
  for (int p = from; p <= to; p++) {
    char *buf;
    ASSERT_EQ(dio_get(0, p, &buf, 0), 0) << p;
  }
}

static int cached(int file, int page)
{
  // Both output pointers may be NULL when just the answer is wanted. Any status other than 0
  // counts as not cached.
  return dio_findpg(file, page, NULL, NULL) == 0;
}

TEST_F(CacheTest, ClockGivesReferencedPagesASecondChance)
{
  open_dbs({kKey}, {1}, 2, 5, 3);
  load_pages(1, 5);
  /* All five are referenced: the first pass clears the marks and the
   * second takes the entry under the hand, page 1. */
  load_pages(6, 6);
  EXPECT_FALSE(cached(0, 1));
  /* Page 2 is referenced again and survives the next sweep; page 3, not
   * referenced since the last pass, is the victim. */
  load_pages(2, 2);
  // The hand now stands at page 2, behind the entry page 6 took. The sweep for page 7 clears the
  // fresh mark of page 2, moves on and takes page 3, whose mark the first sweep had already
  // cleared.
  load_pages(7, 7);
  EXPECT_TRUE(cached(0, 2));
  EXPECT_FALSE(cached(0, 3));
  // With page 2 these four fill the five entries, so 1 and 3 are the two pages that went.
  for (int p : {4, 5, 6, 7})
    EXPECT_TRUE(cached(0, p)) << p;
  /* Key and data traffic have hands of their own. */
  EXPECT_NE(db_global.key_tag, db_global.data_tag);
  EXPECT_EQ(db_cache.tags[db_global.key_tag].pages, 5);
}

TEST_F(CacheTest, AllPagesHeldFailsWithPageFaultAndChangesNothing)
{
  open_dbs({kKey}, {1}, 2, 5, 3);
  char *buf;
  for (int p = 1; p <= 5; p++)
    ASSERT_EQ(dio_get(0, p, &buf, 1), 0);
  // The entries and the tag are copied by value, because a pointer would follow the change it is
  // meant to reveal. The byte comparison below covers whole entries, so a failed sweep may not
  // even leave a referenced mark cleared.
  std::vector<PAGE_ENTRY> before(db_cache.db_pool.pages, db_cache.db_pool.pages + 5);
  PAGE_TAG tag_before = db_cache.tags[db_global.key_tag];
  EXPECT_EQ(dio_get(0, 6, &buf, 0), S_FAULT);
  EXPECT_EQ(take_err(), S_FAULT);
  EXPECT_EQ(memcmp(before.data(), db_cache.db_pool.pages, 5 * sizeof(PAGE_ENTRY)), 0);
  EXPECT_EQ(db_cache.tags[db_global.key_tag].hand, tag_before.hand);
  EXPECT_EQ(dio_check(), 0);
  for (int p = 1; p <= 5; p++)
    ASSERT_EQ(dio_unget(0, p, 1), 0);
  // The same load succeeds once the holds are returned: the fault came from the holds and left no
  // lasting state behind.
  EXPECT_EQ(dio_get(0, 6, &buf, 0), 0);
}

TEST_F(CacheTest, HitThroughHintOrHashMakesNoSystemCall)
{
  open_dbs({kKey, kData}, {2});
  char *buf, *again;
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  PAGE_ENTRY *hint = db_global.last_key_page;
  ASSERT_NE(hint, nullptr);
  ASSERT_EQ(dio_get(0, 1, &again, 0), 0);   /* hint */
  ASSERT_EQ(dio_get(0, 2, &again, 0), 0);   /* miss */
  os_fault_reset();
  ASSERT_EQ(dio_get(0, 1, &again, 0), 0);   /* hash: hint is page 2 */
  EXPECT_EQ(again, buf);
  EXPECT_EQ(db_global.last_key_page, hint);
  char *slot;
  ASSERT_EQ(dio_read(dba(1, 3), &slot, 0), 0);   /* data: its own hint */
  EXPECT_EQ(db_global.last_key_page, hint);
  // The baseline is taken after the data page's own load, which has to read the file. Slot 4
  // shares page 1 with slot 3, so neither of the next two calls may add a read.
  int32_t reads = os_fault_calls(OS_FAULT_READ);
  ASSERT_EQ(dio_read(dba(1, 4), &slot, 0), 0);
  ASSERT_EQ(dio_get(0, 1, &again, 0), 0);
  EXPECT_EQ(os_fault_calls(OS_FAULT_READ), reads);
  FILE_STATS *fs = dio_file_stats(0);
  // File 0 was asked for page 1, 1, 2, 1 and 1: five lookups, of which the first and the third
  // were misses, leaving three hits. The data tag has one hit, slot 4 after slot 3.
  EXPECT_EQ(fs->cache.lookups, 5u);
  EXPECT_EQ(fs->cache.hits, 3u);
  EXPECT_EQ(fs->cache.pages, 2);
  EXPECT_EQ(db_cache.tags[db_global.data_tag].hits, 1u);
}

TEST_F(CacheTest, LookupCountersAreHalvedBeforeOverflow)
{
  open_dbs({kKey}, {1});
  char *buf;
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  PAGE_TAG *tag = &db_cache.tags[db_global.key_tag];
  // A counter pair is halved when lookups has its top bit set, and then the new hit is added. The
  // tag goes from 0x80000000 to 0x40000000 + 1, and the file from 0xFFFFFFFF to 0x7FFFFFFF + 1,
  // with hits 10 / 2 + 1 = 6. Halving both keeps their ratio.
  tag->lookups = 0x80000000u;
  tag->hits = 0x7FFFFFFEu;
  dio_file_stats(0)->cache.lookups = 0xFFFFFFFFu;
  dio_file_stats(0)->cache.hits = 10;
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  EXPECT_EQ(tag->lookups, 0x40000001u);
  EXPECT_EQ(tag->hits, 0x3FFFFFFFu + 1);
  EXPECT_EQ(dio_file_stats(0)->cache.lookups, 0x80000000u);
  EXPECT_EQ(dio_file_stats(0)->cache.hits, 6u);
}

TEST_F(CacheTest, HoldProtocolErrors)
{
  open_dbs({kKey, kData}, {2});
  char *buf;
  // The rows separate the errors: a page that is not cached is S_FAULT, a cached page without a
  // hold is S_HOLDCOUNT, page 0 may not be fetched through dio_get, and file 7 is not open. Slot
  // 50 lies on page 5, which is never loaded here.
  struct { int32_t (*call)(); int32_t code; } cases[] = {
      {[] { return dio_touch(0, 9, 1); }, S_FAULT},
      {[] { return dio_unget(0, 9, 1); }, S_FAULT},
      {[] { return dio_write(dba(1, 50), 1); }, S_FAULT},
      {[] { return dio_unget(0, 1, 1); }, S_HOLDCOUNT},
      {[] { return dio_release(dba(1, 1), 1); }, S_HOLDCOUNT},
      {[] { return dio_get(0, 0, NULL, 0); }, S_PZACCESS},
      {[] { return dio_get(7, 1, NULL, 0); }, S_CACHEPAGE}};
  // Both pages are loaded without a hold, so the release calls in the table find them cached with
  // a count of zero.
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  char *slot;
  ASSERT_EQ(dio_read(dba(1, 1), &slot, 0), 0);
  for (auto &c : cases) {
    EXPECT_NE(c.call(), 0);
    EXPECT_EQ(take_err(), c.code);
  }
  /* A hold taken is released by the matching call. */
  ASSERT_EQ(dio_get(0, 1, &buf, 1), 0);
  ASSERT_EQ(dio_get(0, 1, &buf, 1), 0);
  EXPECT_EQ(dio_holds(), 2);
  // Holds are counted per call, so two gets need two releases. dio_touch gives one back and marks
  // the page dirty; dio_unget gives back the other, and the dirty mark outlives both.
  ASSERT_EQ(dio_touch(0, 1, 1), 0);
  ASSERT_EQ(dio_unget(0, 1, 1), 0);
  EXPECT_EQ(dio_holds(), 0);
  EXPECT_TRUE(db_global.last_key_page->dirty);
}

TEST_F(CacheTest, DirtyVictimIsWrittenToItsOwnFileWithPageTime)
{
  open_dbs({kData}, {1}, 2, 5, 3);
  char *slot;
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 1), 0);
  memcpy(slot, "hello", 5);
  ASSERT_EQ(dio_write(dba(0, 1), 1), 0);
  // Ten slots to a page make slots 11, 21 to 61 the pages 2 to 7. Pages 1 to 5 fill the pool, so
  // the load of page 6 already needs a victim.
  for (int s = 11; s <= 61; s += 10)   /* pages 2..7 evict page 1 */
    ASSERT_EQ(dio_read(dba(0, s), &slot, 0), 0);
  EXPECT_FALSE(cached(0, 1));
  std::vector<char> page = read_bytes(0, 1024, 1024);
  EXPECT_EQ(memcmp(page.data() + 4, "hello", 5), 0);
  uint32_t stamp;
  // The first four bytes of a page hold its time, set when the page is written, which is why slots
  // begin at offset 4.
  memcpy(&stamp, page.data(), 4);
  EXPECT_GT(stamp, 0u);
  /* Pages read past the end of the file extended it page by page. */
  EXPECT_EQ(file_size(0), 8 * 1024);
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 0), 0);
  EXPECT_EQ(memcmp(slot, "hello", 5), 0);
  EXPECT_EQ(dio_stats.page_writes, dio_file_stats(0)->page_writes);
  EXPECT_EQ(dio_file_stats(0)->extended, 7u);
}

TEST_F(CacheTest, FlushWritesDirtyPagesAndPageZeroThenClearDropsWithoutWriting)
{
  open_dbs({kKey, kData}, {2});
  db_global.options |= SYNCFILES;
  char *buf;
  ASSERT_EQ(dio_get(0, 1, &buf, 1), 0);
  // The buffer is the cached page itself, so this changes the cache at once. It is dio_touch that
  // marks the page dirty and makes the flush write it.
  memcpy(buf + 20, "root", 4);
  ASSERT_EQ(dio_touch(0, 1, 1), 0);
  int32_t n;
  ASSERT_EQ(dio_pzalloc(1, &n), 0);
  ASSERT_EQ(dio_flush(), 0);
  EXPECT_EQ(memcmp(read_bytes(0, 1024 + 20, 4).data(), "root", 4), 0);
  int32_t next;
  // The next free slot is stored at byte 4 of page zero. Slot 1 was handed out, so the file must
  // now say 2.
  memcpy(&next, read_bytes(1, 4, 4).data(), 4);
  EXPECT_EQ(next, 2);
  EXPECT_FALSE(db_global.last_key_page->dirty);
  EXPECT_EQ(db_global.file_table[0].file_flags & FILE_FLAG_NEEDS_SYNC, 0);
  /* A change dropped by dio_clear never reaches the file. */
  ASSERT_EQ(dio_get(0, 1, &buf, 1), 0);
  memcpy(buf + 20, "lost", 4);
  ASSERT_EQ(dio_touch(0, 1, 1), 0);
  ASSERT_EQ(dio_pzalloc(1, &n), 0);
  ASSERT_EQ(dio_clear(-2), 0);
  EXPECT_FALSE(cached(0, 1));
  // A next of 0 means that page zero is not loaded. dio_pznext then reads it from the file again
  // and gets 2; the second allocation, which would have made it 3, went with the clear.
  EXPECT_EQ(db_global.pz_table[1].next, 0);
  ASSERT_EQ(dio_flush(), 0);
  EXPECT_EQ(memcmp(read_bytes(0, 1024 + 20, 4).data(), "root", 4), 0);
  ASSERT_EQ(dio_pznext(1, &next), 0);
  EXPECT_EQ(next, 2);
}

TEST_F(CacheTest, SharedModeAccessRules)
{
  open_dbs({kKey, {'k', 20, 40, 1024, FILE_FLAG_STATIC}}, {2}, 1);
  TASK *t = &db_global;
  char *buf;
  EXPECT_EQ(dio_get(0, 1, &buf, 0), S_NOTLOCKED);
  EXPECT_EQ(take_err(), S_NOTLOCKED);
  EXPECT_EQ(dio_get(1, 1, &buf, 0), 0);   /* static file */
  // A change needs a transaction and a write lock (-1), or exclusive access, which does without a
  // transaction. The missing transaction is reported before the weak lock: a read lock gives
  // S_NOTRANS without one and S_NOTLOCKED with one. In the last row the transaction does not
  // replace a lock, even for reading.
  struct { int16_t lock, excl; const char *trans; int32_t read, change; } cases[] = {
      {1, 0, "", 0, S_NOTRANS},   {1, 0, "t", 0, S_NOTLOCKED},
      {-1, 0, "", 0, S_NOTRANS},  {-1, 0, "t", 0, 0},
      {0, 1, "", 0, 0},           {0, 0, "t", S_NOTLOCKED, S_NOTLOCKED}};
  for (auto c : cases) {
    t->file_lock_count[0] = c.lock;
    t->file_excl_count[0] = c.excl;
    strcpy(t->trans_id, c.trans);
    EXPECT_EQ(dio_may_read(0), c.read);
    EXPECT_EQ(dio_may_write(0), c.change);
  }
  /* A refused change drops the hold and the page it may have altered. */
  t->file_lock_count[0] = 1;
  // The last row left a transaction name behind. It has to go, or the touch below would fail with
  // S_NOTLOCKED instead of S_NOTRANS.
  t->file_excl_count[0] = 0;
  t->trans_id[0] = '\0';
  ASSERT_EQ(dio_get(0, 1, &buf, 1), 0);
  buf[30] = 'x';
  EXPECT_EQ(dio_touch(0, 1, 1), S_NOTRANS);
  EXPECT_EQ(take_err(), S_NOTRANS);
  EXPECT_FALSE(cached(0, 1));
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  EXPECT_EQ(buf[30], 0);
}

TEST_F(CacheTest, HintedPageStillObeysTheLockRuleAndCountsOnlyAllowedReads)
{
  open_dbs({kKey, kData}, {2}, 1);
  TASK *t = &db_global;
  char *buf, *slot;
  PAGE_ENTRY *pg = nullptr;
  t->file_lock_count[0] = t->file_lock_count[1] = 1;
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  ASSERT_EQ(dio_read_pg(dba(1, 2), &slot, 1, &pg), 0);
  ASSERT_EQ(pg, t->last_data_page);
  EXPECT_EQ(slot, pg->buf + 4 + 60);
  EXPECT_EQ(pg->hold, 1);
  EXPECT_EQ(dio_drop(pg), 0);
  // dio_drop works on the entry itself and checks its count, so a second drop of the same hold is
  // an error and does not take the count below zero.
  EXPECT_NE(dio_drop(pg), 0);
  EXPECT_EQ(take_err(), S_HOLDCOUNT);
  /* Unlocked again: the hints still name both pages, yet both reads are
   * refused before any lookup is counted. */
  t->file_lock_count[0] = t->file_lock_count[1] = 0;
  uint32_t key_lookups = dio_file_stats(0)->cache.lookups;
  uint32_t data_lookups = dio_file_stats(1)->cache.lookups;
  uint32_t pool_lookups = db_cache.db_stats.lookups;
  EXPECT_EQ(dio_get(0, 1, &buf, 0), S_NOTLOCKED);
  EXPECT_EQ(dio_read(dba(1, 3), &slot, 0), S_NOTLOCKED);
  EXPECT_EQ(take_err(), S_NOTLOCKED);
  EXPECT_EQ(dio_file_stats(0)->cache.lookups, key_lookups);
  EXPECT_EQ(dio_file_stats(1)->cache.lookups, data_lookups);
  EXPECT_EQ(db_cache.db_stats.lookups, pool_lookups);
  /* A bad address is refused before the hint is looked at. */
  EXPECT_EQ(dio_read(dba(1, 0), &slot, 0), S_INVADDR);
  EXPECT_EQ(dio_read(dba(2, 1), &slot, 0), S_INVADDR);
  EXPECT_EQ(dio_holds(), 0);
}

TEST_F(CacheTest, PrivateFileVictimInTransactionGoesToItsOwnFile)
{
  open_dbs({{'d', 10, 60, 1024, FILE_FLAG_PRIVATE}}, {1}, 2, 5, 3);
  // A non-empty trans_id is what marks a transaction as open, so setting it is enough here.
  strcpy(db_global.trans_id, "t1");
  char *slot;
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 1), 0);
  memcpy(slot, "priv", 4);
  ASSERT_EQ(dio_write(dba(0, 1), 1), 0);
  for (int s = 11; s <= 61; s += 10)
    ASSERT_EQ(dio_read(dba(0, s), &slot, 0), 0);
  EXPECT_EQ(memcmp(read_bytes(0, 1024 + 4, 4).data(), "priv", 4), 0);
  // The victim of a private file is written in place even though a transaction is open, so
  // ov_pages_written does not move.
  EXPECT_EQ(db_global.ov_pages_written, 0);
  db_global.trans_id[0] = '\0';
}

TEST_F(CacheTest, FlushWritesPrivateFilesSoCloseKeepsTheirChanges)
{
  open_dbs({{'d', 10, 60, 1024, FILE_FLAG_PRIVATE}}, {1});
  char *slot;
  int32_t n;
  ASSERT_EQ(dio_pzalloc(0, &n), 0);
  ASSERT_EQ(dio_read(dba(0, n), &slot, 1), 0);
  memcpy(slot, "keep", 4);
  ASSERT_EQ(dio_write(dba(0, n), 1), 0);
  ASSERT_EQ(dio_flush(), 0);
  // Clearing drops pages without writing them, so whatever the file shows afterwards was put there
  // by the flush.
  ASSERT_EQ(dio_clear(-2), 0);
  EXPECT_EQ(memcmp(read_bytes(0, 1024 + 4, 4).data(), "keep", 4), 0);
  int32_t next;
  memcpy(&next, read_bytes(0, 4, 4).data(), 4);
  EXPECT_EQ(next, n + 1);
}

TEST_F(CacheTest, ClosingFirstDatabaseRenumbersPagesOfTheSecond)
{
  open_dbs({kKey, kData, kKey, kData}, {2, 2});
  TASK *t = &db_global;
  char *buf, *slot;
  ASSERT_EQ(dio_get(2, 1, &buf, 0), 0);
  // Neither this text nor the one in slot 12 is marked dirty, so both exist in the cache alone.
  // Finding them at the end proves that the entries were kept and not read again from the files.
  memcpy(buf + 40, "second", 6);
  // dio_get takes a file number that runs over both databases, while the file in a database
  // address counts from the current database's first file. With database 1 current, dba(1, 12) is
  // therefore file 3, page 2.
  t->cur_db_entry = &t->db_table[1];
  ASSERT_EQ(dio_read(dba(1, 12), &slot, 0), 0);
  memcpy(slot, "slot12", 6);
  ASSERT_EQ(dio_get(0, 1, &buf, 0), 0);
  /* Close database 0: the cache forgets it, then the tables shrink. */
  ASSERT_EQ(dio_clear(0), 0);
  ASSERT_EQ(dio_close(0), 0);
  ASSERT_EQ(dio_close(1), 0);
  ASSERT_EQ(dio_close(2), 0);
  ASSERT_EQ(dio_close(3), 0);
  ASSERT_EQ(dio_free(0), 0);
  // Three file entries move, because the entry of ov_file follows the four database files, but
  // just two statistics entries. Old files 2 and 3 become 0 and 1, and ov_file goes from 4 to 2.
  memmove(&t->file_table[0], &t->file_table[2], 3 * sizeof(FILE_DEF));
  memmove(t->file_stats, (FILE_STATS *)t->file_stats + 2, 2 * sizeof(FILE_STATS));
  t->file_count = 2;
  t->ov_file = 2;
  t->db_table[0] = t->db_table[1];
  t->db_table[0].db_first_file = 0;
  t->db_count = 1;
  t->cur_db_entry = &t->db_table[0];
  EXPECT_EQ(dio_check(), 0);
  PAGE_ENTRY *pg;
  ASSERT_EQ(dio_findpg(0, 1, NULL, &pg), 0);
  EXPECT_EQ(memcmp(pg->buf + 40, "second", 6), 0);
  ASSERT_EQ(dio_findpg(1, 2, NULL, &pg), 0);
  EXPECT_EQ(memcmp(pg->buf + 4 + 60, "slot12", 6), 0);
  EXPECT_EQ(dio_findpg(2, 1, NULL, NULL), S_NOTFOUND);
}

TEST_F(CacheTest, PreallocatedCacheServesSmallerAndLargerPages)
{
  db_global.options |= PREALLOC_CACHE;
  open_dbs({{'d', 4, 60, 512, 0}}, {1}, 2, 5, 3);
  // With PREALLOC_CACHE the buffers exist right after the open, before any page is read: five of
  // 512 bytes, 2560 in total.
  EXPECT_EQ(db_cache.db_pool.mem.allocs, 5u);
  EXPECT_EQ(db_cache.db_pool.mem.bytes, 5u * 512);
  char *slot;
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 1), 0);
  memcpy(slot, "keep", 4);
  ASSERT_EQ(dio_write(dba(0, 1), 1), 0);
  /* A later database with larger pages: dirty pages reach the file before
   * the pool is rebuilt. */
  db_global.largest_page = 2048;
  ASSERT_EQ(dio_init(), 0);
  EXPECT_EQ(db_cache.buf_size, 2048);
  EXPECT_EQ(memcmp(read_bytes(0, 512 + 4, 4).data(), "keep", 4), 0);
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 0), 0);
  EXPECT_EQ(memcmp(slot, "keep", 4), 0);
  // The buffers now have room for 2048 bytes, but the entry records the page size of its own file,
  // still 512.
  EXPECT_EQ(db_global.last_data_page->buf_size, 512);
}

/* Adding a database must not take the cache away from the databases that
 * stay open when the extension fails: their dirty pages survive and reach
 * the file later. */
TEST_F(CacheTest, FailedExtensionForALaterDatabaseKeepsTheCache)
{
  db_global.options |= PREALLOC_CACHE;
  open_dbs({{'d', 4, 60, 512, 0}}, {1}, 2, 5, 3);
  char *slot;
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 1), 0);
  memcpy(slot, "keep", 4);
  ASSERT_EQ(dio_write(dba(0, 1), 1), 0);
  db_global.largest_page = 2048;
  // The write that fails is the one dio_init makes to save the dirty page before it rebuilds the
  // pool, so the error has to arrive before anything is torn down.
  os_fault_set(OS_FAULT_WRITE, 1, 1, ENOSPC, -1);
  EXPECT_EQ(dio_init(), S_NOSPACE);
  EXPECT_EQ(take_err(), S_NOSPACE);
  os_fault_reset();
  db_global.largest_page = 512;   /* the open that failed is undone */
  ASSERT_NE(db_cache.db_pool.pages, nullptr);
  ASSERT_NE(db_global.pz_table, nullptr);
  PAGE_ENTRY *pg;
  ASSERT_EQ(dio_findpg(0, 1, NULL, &pg), 0);
  // A failed write must leave the dirty mark set. Otherwise the flush below would skip the page
  // and the change would be lost without an error.
  EXPECT_TRUE(pg->dirty);
  ASSERT_EQ(dio_flush(), 0);
  EXPECT_EQ(memcmp(read_bytes(0, 512 + 4, 4).data(), "keep", 4), 0);
  // At four slots to a page, slot 5 is on page 2, not loaded so far: the kept cache can still take
  // in new pages.
  ASSERT_EQ(dio_read(dba(0, 5), &slot, 0), 0);
}
