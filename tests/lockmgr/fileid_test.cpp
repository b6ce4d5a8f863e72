/*
 * fileid_test.cpp: the file-identity name table: adding, finding and
 * deleting paths, use counts of names and directories, case, limits,
 * exhaustion and compaction. The table's checker runs after every change.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dict/fileid.h"
#include "scratch_dir.h"
#include "task.h"

namespace {

// The table starts each test with 32 entries and a 2048-byte string pool, numbers that the size
// checks below rely on. Changes made through add and del run fileid_check at once, so a broken
// table is reported at the step that broke it; loops that call fileid_add directly check the table
// afterwards.
class FileidTest : public ::testing::Test {
protected:
  FILEID_TABLE t;
  // These counters belong to the whole process and keep rising, so a test compares how far they
  // moved since SetUp, not their values.
  uint32_t allocs_before = 0, frees_before = 0;

  void SetUp() override
  {
    // fileid_init keeps what a table already holds, so it has to be given a zeroed one here, not
    // whatever bytes the fixture's memory contained.
    memset(&t, 0, sizeof t);
    allocs_before = db_global.stat_mem_allocs;
    frees_before = db_global.stat_mem_frees;
    ASSERT_EQ(fileid_init(&t, 32, 2048), 0);
  }
  void TearDown() override
  {
    EXPECT_EQ(fileid_check(&t), 0);
    fileid_deinit(&t);
    // Allocations and frees must have risen by the same amount. This includes any second table a
    // test sets up, which is why such tests call fileid_deinit on it themselves.
    EXPECT_EQ(db_global.stat_mem_allocs - allocs_before, db_global.stat_mem_frees - frees_before)
        << "memory left allocated";
  }
  uint16_t add(const std::string &p)
  {
    uint16_t n = fileid_add(&t, p.c_str());
    EXPECT_EQ(fileid_check(&t), 0) << "after adding " << p;
    return n;
  }
  void del(uint16_t n)
  {
    fileid_del(&t, n);
    EXPECT_EQ(fileid_check(&t), 0) << "after deleting " << n;
  }
  // Indexes the entries directly, so n must be the number of an entry, not a refused add's
  // FILEID_NONE. The result is the directory's entry number, or FILEID_NONE for a path stored in
  // one piece.
  uint16_t parent(uint16_t n) { return t.fi_entries[n].fe_parent; }
  // Counts entries with at least one use, directories included: "/db/a.d01" alone makes two.
  int live()
  {
    int count = 0;
    for (uint16_t i = 0; i < t.fi_count; i++)
      count += t.fi_entries[i].fe_refs > 0;
    return count;
  }
};

TEST_F(FileidTest, SamePathTwiceCountsTwoUsesOnNameAndDirectory)
{
  uint16_t a = add("/db/a.d01");
  ASSERT_NE(a, FILEID_NONE);
  EXPECT_EQ(add("/db/a.d01"), a);
  uint16_t dir = parent(a);
  ASSERT_NE(dir, FILEID_NONE);
  EXPECT_EQ(fileid_refs(&t, a), 2);
  EXPECT_EQ(fileid_refs(&t, dir), 2);
  EXPECT_STREQ(fileid_get(&t, a), "/db/a.d01");
  EXPECT_STREQ(fileid_get(&t, dir), "/db/");
  // Two adds need two deletes. The first lowers both counts from 2 to 1 and the path is still
  // found; the second frees the name and, with its last user gone, the directory as well.
  del(a);
  EXPECT_EQ(fileid_fnd(&t, "/db/a.d01"), a);
  del(a);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(fileid_fnd(&t, "/db/a.d01"), FILEID_NONE);
  // With nothing in use, the whole pool is counted as free again.
  EXPECT_EQ(t.fi_free, t.fi_size);
}

TEST_F(FileidTest, TwoFilesOfOneDirectoryShareItsEntry)
{
  uint16_t a = add("/db/a.d01"), b = add("/db/b.k01");
  EXPECT_NE(a, b);
  EXPECT_EQ(parent(a), parent(b));
  // One entry for "/db/" and one for each of the two names; the directory's use count is the
  // number of uses made of it by names.
  EXPECT_EQ(live(), 3);
  EXPECT_EQ(fileid_refs(&t, parent(a)), 2);
  char buf[FILEID_PATH_MAX + 1];
  // The returned length leaves out the NUL: "/db/b.k01" has 9 characters.
  EXPECT_EQ(fileid_string(&t, b, buf), 9);
  EXPECT_STREQ(buf, "/db/b.k01");
}

TEST_F(FileidTest, ShapesOfPaths)
{
  // A path is cut once, after its last "/", and the directory part keeps that slash.
  // "rel/dir/a.d01" therefore gives "rel/dir/" and "a.d01", two entries and not three.
  struct Case {
    const char *path;
    bool has_parent;
    int entries;
  } cases[] = {
      {"plain.d01", false, 1},  // no "/": one entry, no parent
      {"/srv/db/", false, 1},   // ends with "/": one directory entry
      {"/x", true, 2},          // root directory plus name
      {"rel/dir/a.d01", true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    uint16_t n = add(c.path);
    ASSERT_NE(n, FILEID_NONE);
    EXPECT_EQ(parent(n) != FILEID_NONE, c.has_parent);
    EXPECT_EQ(live(), c.entries);
    EXPECT_STREQ(fileid_get(&t, n), c.path);
    EXPECT_EQ(fileid_fnd(&t, c.path), n);
    del(n);
    EXPECT_EQ(live(), 0);
  }
}

TEST_F(FileidTest, PathsDifferingOnlyInCaseAreOneIdentity)
{
  uint16_t a = add("/Db/A.d01");
  EXPECT_EQ(fileid_fnd(&t, "/dB/a.D01"), a);
  EXPECT_EQ(add("/DB/A.D01"), a);
  EXPECT_EQ(fileid_refs(&t, a), 2);
  uint32_t lower, upper;
  fileid_hash("ab", 2, &lower);
  fileid_hash("AB", 2, &upper);
  EXPECT_EQ(lower, upper);
  // The signature adds up each upper-cased character times the weight of its position, so "ab" and
  // "AB" both give 65 * 22037 + 66 * 21031 = 2820451. Lookups in another case depend on this
  // folding.
  EXPECT_EQ(upper, 65u * 22037u + 66u * 21031u);
  uint32_t long_sig;  // the weights repeat after 13 characters
  fileid_hash("AAAAAAAAAAAAAA", 14, &long_sig);
  EXPECT_EQ(long_sig, 65u * (22037u + 21031u + 19013u + 16943u + 14939u + 12959u + 11027u +
                             9127u + 7237u + 5441u + 3673u + 2027u + 2u + 22037u));
}

TEST_F(FileidTest, LengthLimitsOfPathsAndComponents)
{
  std::string dir253 = "/" + std::string(252, 'd') + "/";  // 254 with both slashes
  // Two limits apply. A component's length is stored in 8 bits with its NUL, so 254 characters
  // (255 stored) fit and 255 do not. The path as a whole may have 255 characters, so the
  // 254-character directory takes "a" but not "ab", though both parts would fit by themselves.
  struct Case {
    std::string path;
    bool stored;
  } cases[] = {
      {std::string(254, 'n'), true},               // a name of 254 characters fits
      {std::string(255, 'n'), false},              // 255 + NUL exceeds the 8-bit length
      {std::string(256, 'n'), false},
      {dir253 + "a", true},                        // 254-character directory, 255 in all
      {"/" + std::string(253, 'd') + "/", false},  // a 255-character directory
      {dir253 + "ab", false},                      // 256 in all
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.size());
    uint16_t n = add(c.path);
    EXPECT_EQ(n != FILEID_NONE, c.stored);
    if (n != FILEID_NONE) {
      EXPECT_EQ(std::string(fileid_get(&t, n)), c.path);
      del(n);
    }
    EXPECT_EQ(live(), 0) << "a refused path left an entry in use";
  }
}

TEST_F(FileidTest, DeletingAFreeEntryChangesNothing)
{
  uint16_t a = add("/db/a.d01");
  uint16_t b = add("/db/b.d01");
  uint16_t dir = parent(a);
  del(a);
  // Taken after the first delete, so it already includes the space of a's name; the three deletes
  // that follow must not add to it.
  uint32_t free_before = t.fi_free;
  // The directory is down to one use, b's. Were this delete to lower it again, the directory would
  // be freed and b would lose the front of its path.
  del(a);  // already free: its directory is still used by b
  del(FILEID_NONE);
  // Far past the 32 entries of this table: a number out of range is ignored like FILEID_NONE.
  del(4000);
  EXPECT_EQ(fileid_refs(&t, dir), 1);
  EXPECT_EQ(fileid_refs(&t, b), 1);
  EXPECT_EQ(t.fi_free, free_before);
  EXPECT_STREQ(fileid_get(&t, b), "/db/b.d01");
}

TEST_F(FileidTest, GetOfNoneOrFreedNumberIsEmpty)
{
  uint16_t a = add("/db/a.d01");
  EXPECT_STREQ(fileid_get(&t, FILEID_NONE), "");
  del(a);
  EXPECT_STREQ(fileid_get(&t, a), "");
  // Filled beforehand so that the empty result below shows that fileid_string wrote the terminator
  // itself.
  char buf[FILEID_PATH_MAX + 1] = "junk";
  EXPECT_EQ(fileid_string(&t, a, buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(FileidTest, UseCountsAreCappedAndARefusedAddChangesNoCount)
{
  uint16_t a = FILEID_NONE;
  // Every pass adds one use to the name and one to "/db/", so both reach the cap together.
  for (int i = 0; i < FILEID_REFS_MAX; i++)
    a = fileid_add(&t, "/db/a.d01");
  ASSERT_NE(a, FILEID_NONE);
  EXPECT_EQ(fileid_refs(&t, a), FILEID_REFS_MAX);
  EXPECT_EQ(add("/db/a.d01"), FILEID_NONE);  // the name is at the cap
  EXPECT_EQ(add("/db/b.d01"), FILEID_NONE);  // its directory is at the cap
  EXPECT_EQ(fileid_refs(&t, a), FILEID_REFS_MAX);
  EXPECT_EQ(fileid_refs(&t, parent(a)), FILEID_REFS_MAX);
  EXPECT_EQ(fileid_fnd(&t, "/db/b.d01"), FILEID_NONE);
  // The cap belongs to a single entry: the same file name under another directory is still
  // accepted.
  EXPECT_NE(add("/other/b.d01"), FILEID_NONE);
}

TEST_F(FileidTest, EntryExhaustionRefusesWithoutLeavingADirectoryUse)
{
  // Names without a "/" take one entry each, so this leaves exactly one free while the table grows
  // from 32 entries to its limit.
  for (int i = 0; i < FILEID_ENTRY_MAX - 1; i++)
    ASSERT_NE(fileid_add(&t, ("f" + std::to_string(i)).c_str()), FILEID_NONE) << i;
  EXPECT_EQ(t.fi_count, FILEID_ENTRY_MAX);
  // one entry left: the directory takes it, the name finds none
  EXPECT_EQ(add("/new/name"), FILEID_NONE);
  EXPECT_EQ(fileid_fnd(&t, "/new/"), FILEID_NONE);
  EXPECT_EQ(live(), FILEID_ENTRY_MAX - 1);
  // Succeeds only if the refused add gave back the entry its directory had taken; after it the
  // table is full.
  EXPECT_NE(add("last"), FILEID_NONE);
  EXPECT_EQ(add("more"), FILEID_NONE);
  // A size above the limit is refused and the table stays as it was.
  EXPECT_EQ(fileid_init(&t, FILEID_ENTRY_MAX + 1, 0), S_NOMEMORY);
  EXPECT_EQ(t.fi_count, FILEID_ENTRY_MAX);
}

TEST_F(FileidTest, PoolExhaustionRefusesAndKeepsTheTable)
{
  std::string name(254, 'p');
  int stored = 0;
  // A pool of 65536 bytes counts as beyond the limit in the damage cases below, so at most 65535 /
  // 255 = 257 of these names fit and 300 tries are sure to meet the refusal.
  for (int i = 0; i < 300; i++) {
    // The two letters spell i in base 26, which keeps the names distinct. Both are upper case,
    // since names that differ only in case would be one identity and take no new space.
    name[0] = (char)('A' + i % 26);
    name[1] = (char)('A' + i / 26);
    if (fileid_add(&t, name.c_str()) == FILEID_NONE)
      break;
    stored++;
  }
  // Each name takes 254 characters and a NUL, 255 bytes, and has no directory entry beside it.
  EXPECT_EQ(stored, FILEID_POOL_MAX / 255);
  EXPECT_EQ(t.fi_size, (uint32_t)FILEID_POOL_MAX);
  EXPECT_EQ(fileid_check(&t), 0);
  EXPECT_EQ(live(), stored);
  EXPECT_EQ(fileid_init(&t, 0, FILEID_POOL_MAX + 1), S_NOMEMORY);
}

TEST_F(FileidTest, FreedSpaceIsCompactedBeforeThePoolGrowsAndNumbersStay)
{
  std::string name(200, 'c');
  uint16_t nums[10];
  for (int i = 0; i < 10; i++) {
    name[0] = (char)('a' + i);
    nums[i] = add(name);  // 10 x 201 bytes: fills the 2048-byte pool
    ASSERT_NE(nums[i], FILEID_NONE);
  }
  for (int i = 0; i < 10; i += 2)
    del(nums[i]);
  // The ten names used 2010 of 2048 bytes, leaving 38 at the end. Deleting five frees 1005 more in
  // separate pieces, so the four new names, 804 bytes, fit in the 1043 free bytes without a larger
  // pool.
  uint32_t size = t.fi_size;
  for (int i = 0; i < 4; i++) {
    name[0] = (char)('A' + i);
    // Without this change "B" followed by c's would match the stored "b" name, as case is ignored,
    // and the add would merely count another use.
    name[1] = 'X';
    ASSERT_NE(add(name), FILEID_NONE);
  }
  EXPECT_EQ(t.fi_size, size) << "grew instead of compacting";
  // The surviving strings may have moved within the pool, but callers hold entry numbers, so
  // number and text must both still match.
  for (int i = 1; i < 10; i += 2) {
    name = std::string(200, 'c');
    name[0] = (char)('a' + i);
    EXPECT_EQ(fileid_fnd(&t, name.c_str()), nums[i]);
    EXPECT_EQ(std::string(fileid_get(&t, nums[i])), name);
  }
}

TEST_F(FileidTest, InitKeepsContentsAndIgnoresSmallerSizes)
{
  uint16_t a = add("/db/a.d01");
  ASSERT_EQ(fileid_init(&t, 16, 100), 0);
  EXPECT_EQ(t.fi_count, 32);
  EXPECT_EQ(t.fi_size, 2048u);
  ASSERT_EQ(fileid_init(&t, 64, 4096), 0);
  EXPECT_EQ(t.fi_count, 64);
  EXPECT_EQ(t.fi_size, 4096u);
  EXPECT_STREQ(fileid_get(&t, a), "/db/a.d01");
  // Entry 40 is among those added by growing from 32 to 64; new entries must start with no uses.
  EXPECT_EQ(t.fi_entries[40].fe_refs, 0);
}

}  // namespace

namespace {

// Copies the bytes out because the position need not be aligned for a 32-bit read. The caller
// keeps at + 4 within the image.
uint32_t word32(const std::vector<uint8_t> &b, size_t at)
{
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

uint16_t word16(const std::vector<uint8_t> &b, size_t at)
{
  uint16_t v;
  memcpy(&v, b.data() + at, 2);
  return v;
}

TEST_F(FileidTest, StoredFormHasCountersEntriesAndPool)
{
  uint16_t a = add("/db/a.d01");
  uint16_t b = add("/db/b.k01");
  del(b);  // leaves a hole in the pool
  t.fi_reserved = 0;
  // The filler is not zero, so the bytes expected to be 0 below prove that fileid_store wrote
  // them.
  std::vector<uint8_t> img(fileid_stored_size(&t), 0xEE);
  // A 20-byte header, 32 entries of 16 bytes and the whole pool, holes included: 20 + 512 + 2048 =
  // 2580.
  ASSERT_EQ(img.size(), 20u + 16u * 32 + 2048);
  ASSERT_EQ(fileid_store(&t, img.data(), (uint32_t)img.size()), img.size());
  // A buffer one byte too small is refused with 0 instead of receiving a partial image.
  EXPECT_EQ(fileid_store(&t, img.data(), (uint32_t)img.size() - 1), 0u);
  EXPECT_EQ(word32(img, 0), t.fi_used);
  EXPECT_EQ(word16(img, 4), 32);
  EXPECT_EQ(word16(img, 6), 0);
  EXPECT_EQ(word32(img, 8), 2048u);
  EXPECT_EQ(word32(img, 12), t.fi_free);
  EXPECT_EQ(word32(img, 16), 0u);
  size_t e = 20 + 16u * a;
  EXPECT_EQ(word32(img, e), t.fi_entries[a].fe_offset);
  EXPECT_EQ(word32(img, e + 4), t.fi_entries[a].fe_hash);
  EXPECT_EQ(word16(img, e + 8), parent(a));
  EXPECT_EQ(word16(img, e + 10), 1);
  EXPECT_EQ(img[e + 12], 6);  // "a.d01" and its NUL
  EXPECT_EQ(img[e + 13] | img[e + 14] | img[e + 15], 0);
  // The pool follows the last entry, at 20 + 512 = 532, and fe_offset counts from there.
  size_t pool = 20 + 16u * 32;
  EXPECT_STREQ((const char *)img.data() + pool + t.fi_entries[a].fe_offset, "a.d01");

  FILEID_TABLE back;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(fileid_load(&back, img.data(), (uint32_t)img.size()), 0);
  EXPECT_EQ(fileid_fnd(&back, "/db/a.d01"), a);
  // A deleted name must stay deleted after loading, whatever bytes the stored pool has in its
  // place.
  EXPECT_EQ(fileid_fnd(&back, "/db/b.k01"), FILEID_NONE);
  EXPECT_EQ(back.fi_free, t.fi_free);
  EXPECT_EQ(fileid_add(&back, "/db/c.k01"), b);  // the freed number is reused
  fileid_deinit(&back);
}

TEST_F(FileidTest, DamagedStoredFormsAreRefusedAndChangeNothing)
{
  uint16_t a = add("/db/a.d01");
  std::vector<uint8_t> good(fileid_stored_size(&t));
  ASSERT_EQ(fileid_store(&t, good.data(), (uint32_t)good.size()), good.size());
  size_t e = 20 + 16u * a;
  auto set16 = [](std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(b.data() + at, &v, 2); };
  auto set32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); };
  // Each case breaks one rule. The wrapping offset matters because 0xFFFFFFFE plus the length 6 is
  // 4 in 32 bits, which a plain test of the sum against the pool size would accept. The length 3
  // ends inside "a.d01", where 6 is right.
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
  } cases[] = {
      {"short image", [](std::vector<uint8_t> &b) { b.resize(b.size() - 1); }},
      {"too many entries", [&](std::vector<uint8_t> &b) { set16(b, 4, 4096); }},
      {"pool beyond the limit", [&](std::vector<uint8_t> &b) { set32(b, 8, 65536); }},
      {"string offset wrapping", [&](std::vector<uint8_t> &b) { set32(b, e, 0xFFFFFFFEu); }},
      {"entry its own parent", [&](std::vector<uint8_t> &b) { set16(b, e + 8, a); }},
      {"wrong signature", [&](std::vector<uint8_t> &b) { b[e + 4] ^= 1; }},
      {"length past the NUL", [&](std::vector<uint8_t> &b) { b[e + 12] = 3; }},
      {"free count off", [](std::vector<uint8_t> &b) { b[12] ^= 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that the refusal comes from this damage alone.
    std::vector<uint8_t> img = good;
    c.damage(img);
    FILEID_TABLE other;
    memset(&other, 0, sizeof other);
    // The target already holds a path, which shows that a refused load leaves the old contents in
    // place and does not clear them first.
    ASSERT_EQ(fileid_init(&other, 32, 64), 0);
    uint16_t kept = fileid_add(&other, "/keep/me");
    EXPECT_EQ(fileid_load(&other, img.data(), (uint32_t)img.size()), S_SHAREDTAB);
    EXPECT_STREQ(fileid_get(&other, kept), "/keep/me");
    fileid_deinit(&other);
  }
}

}  // namespace

namespace {

/* One file reached by different paths has one canonical identity. */
class FileidCanonical : public ::testing::Test {
protected:
  std::string dir, old_cwd;
  void SetUp() override
  {
    std::string made = make_scratch_dir("hydb_fileid_");
    ASSERT_FALSE(made.empty());
    char real[PATH_MAX];
    // Canonical paths have their symbolic links resolved, so the expected strings must start from
    // a resolved directory too; the scratch directory may itself lie behind a link.
    ASSERT_NE(realpath(made.c_str(), real), nullptr);
    dir = real;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    ASSERT_EQ(mkdir((dir + "/db").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir + "/db").c_str(), (dir + "/link").c_str()), 0);
    // The relative paths in the tests are resolved from here.
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override
  {
    // The working directory is shared by the whole process: it is put back for later tests, and
    // before the directory it points to is removed.
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    remove_scratch_dir(dir);
  }
  // Turns a negative status into a text beginning with "error", which cannot equal an absolute
  // path, so a failure shows its code in the comparison.
  std::string canonical(const std::string &p)
  {
    char out[FILEID_PATH_MAX + 1];
    int32_t n = fileid_canonical(p.c_str(), out, sizeof out);
    return n < 0 ? "error " + std::to_string(n) : std::string(out, (size_t)n);
  }
};

TEST_F(FileidCanonical, PathsOfOneFileBecomeOneIdentity)
{
  std::string want = dir + "/db/a.d01";
  // No a.d01 is ever created: only the directory has to exist for a path to be resolved.
  for (const std::string &p : {std::string("db/a.d01"), dir + "/db/a.d01", std::string("link/a.d01"),
                               std::string("./db/../db/a.d01"), dir + "//db/a.d01"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(canonical(p), want);
  }
  ASSERT_EQ(chdir("db"), 0);
  EXPECT_EQ(canonical("a.d01"), want);
  EXPECT_EQ(canonical("/"), "/");
  EXPECT_EQ(canonical("/a.d01"), "/a.d01");
  // The working directory is now db, so ".." is the scratch directory. A result that names a
  // directory ends with "/", the form in which the table stores directories.
  EXPECT_EQ(canonical(".."), dir + "/");

  FILEID_TABLE t;
  memset(&t, 0, sizeof t);
  ASSERT_EQ(fileid_init(&t, 32, 2048), 0);
  uint16_t a = fileid_add(&t, canonical("a.d01").c_str());
  // From db this goes up and back through the link to the same directory, so the second add finds
  // the first entry and raises its count to 2.
  EXPECT_EQ(fileid_add(&t, canonical("../link/a.d01").c_str()), a);
  EXPECT_EQ(fileid_refs(&t, a), 2);
  fileid_deinit(&t);
}

TEST_F(FileidCanonical, UnresolvableOrTooLongPathsAreErrors)
{
  char out[FILEID_PATH_MAX + 1];
  // Here the directory itself is absent, unlike the a.d01 of the test above, where just the file
  // was.
  EXPECT_EQ(fileid_canonical("missing/a.d01", out, sizeof out), S_NOFILE);
  EXPECT_EQ(fileid_canonical("", out, sizeof out), S_NOFILE);
  EXPECT_EQ(fileid_canonical(("db/" + std::string(FILEID_PATH_MAX, 'n')).c_str(), out, sizeof out),
            S_NAMELEN);
  char small[8];
  // The absolute result ends in "/db/a.d01", 9 characters already, so 8 bytes cannot hold it; the
  // call reports this instead of cutting the path short.
  EXPECT_EQ(fileid_canonical("db/a.d01", small, sizeof small), S_NAMELEN);
}

}  // namespace
