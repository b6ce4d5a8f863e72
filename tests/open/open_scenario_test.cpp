/*
 * Scenario tests of opening, closing, initialising, renaming, destroying,
 * selecting and the statistics calls, on real files in a private directory.
 * Most checks go through the public API only; the renumbering and
 * restore checks also look at the task's tables.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hydb.h"
#include "open_dbd.h"
#include "scratch_db.h"
#include "task.h"
#include "dict/dict.h"
#include "open/open.h"
#include "cache/dio.h"

namespace fs = std::filesystem;

namespace {

// Codes reported through the error handler, in the order they came. Tests compare the whole
// vector, so an expected refusal has to be listed and one unexpected report fails the test. Tests
// that loop over refused calls clear it between cases.
std::vector<int> g_errors;

void record_error(int code, const char *) { g_errors.push_back(code); }

/* alpha with a timestamped system record (header 14, set link 14..26). */
open_dbd::Dict gamma_dict()
{
  // Starting from alpha's dictionary keeps the page sizes and file count. The files get their own
  // names because alpha and gamma lie in one directory and are opened together.
  open_dbd::Dict d = open_dbd::alpha();
  d.files[0].name = "gamma.dat";
  d.files[1].name = "gamma.key";
  d.recs[0] = {0, 26, 26, 0, -1, 0x01};
  // The link must begin after the longer header: 2 bytes of type, 4 of address and two 4-byte
  // stamps make 14, and a 12-byte link then ends at 26, the record length set above.
  d.sets[0].link_offset = 14;
  return d;
}

// Gives a test a private directory holding the three dictionaries but no data or key files. That
// is why exists() can show which file a call created, and so which database or file number it
// worked on.
class OpenTest : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    // The vector is a global and outlives a test. It is cleared before enter_scratch gets the
    // handler, so codes of an earlier test do not count in this one.
    g_errors.clear();
    // A fatal assertion inside a helper returns from the helper alone; the wrapper makes SetUp
    // stop as well, before dictionaries are written to a directory that was not set up.
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_open_", record_error, IGNOREENV));
    ASSERT_TRUE(open_dbd::write(dir, "alpha", open_dbd::alpha()));
    ASSERT_TRUE(open_dbd::write(dir, "beta", open_dbd::beta()));
    ASSERT_TRUE(open_dbd::write(dir, "gamma", gamma_dict()));
  }

  void TearDown() override { leave_scratch(); }

  bool exists(const std::string &name) { return fs::exists(dir + "/" + name); }

  // A missing file gives an empty vector and no error, so callers assert the size before they read
  // at an offset.
  std::vector<unsigned char> contents(const std::string &name)
  {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
  }
};

// Reads in the machine's byte order. The copy is needed because offsets such as page start + 6 are
// not aligned for a 4-byte load. There is no bounds check: the caller must know that at + 4 lies
// within the buffer.
int32_t get32(const std::vector<unsigned char> &b, size_t at)
{
  int32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}

int16_t get16(const std::vector<unsigned char> &b, size_t at)
{
  int16_t v = 0;
  memcpy(&v, b.data() + at, 2);
  return v;
}

/* ---- initialisation ---- */

TEST_F(OpenTest, InitializeWritesEmptyFilesWithTheSystemRecord)
{
  // The expected layout of one file. The page count includes page zero, and dchain, next and stamp
  // are the 4-byte values at its offsets 0, 4 and 8.
  struct Case {
    const char *file;
    size_t page, pages;
    int32_t dchain, next, stamp;
    int sysrec;           /* 0 none, 1 system record, 2 timestamped one */
  };
  // A key file has a root node in page one, so its next page is 2. A data file has a page one just
  // when there is a system record to store: alpha.dat is 2 pages of 512, while beta.dat is page
  // zero alone with next page 1. The -1 in dchain also tells the checks below that the file is a
  // key file.
  const Case cases[] = {
      {"alpha.dat", 512, 2, 0, 2, 1, 1},  {"alpha.key", 512, 2, -1, 2, 0, 0},
      {"beta.dat", 256, 1, 0, 1, 1, 0},   {"beta.key", 256, 2, -1, 2, 0, 0},
      {"beta2.dat", 256, 1, 0, 1, 1, 0},  {"gamma.dat", 512, 2, 0, 2, 1, 2},
      {"gamma.key", 512, 2, -1, 2, 0, 0},
  };
  // The clock is read here and again after the close, so a stamp in the files need only lie
  // between the two. Both bounds are inclusive because the stamps count whole seconds.
  int32_t before = (int32_t)time(nullptr);
  ASSERT_EQ(d_open("alpha;beta;gamma", "o"), 0);
  /* the slot the initialisation creates is alpha's current owner already */
  EXPECT_EQ(db_global.cur_owner[0], (DBA)1);
  for (int dbn = 0; dbn < 3; dbn++)
    ASSERT_EQ(d_initialize(dbn), 0) << dbn;
  ASSERT_EQ(d_close(), 0);
  int32_t after = (int32_t)time(nullptr);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<unsigned char> b = contents(c.file);
    // This has to be a fatal check, since the reads below index the buffer without testing its
    // length.
    ASSERT_EQ(b.size(), c.page * c.pages);
    EXPECT_EQ(get32(b, 0), c.dchain);
    EXPECT_EQ(get32(b, 4), c.next);
    EXPECT_EQ(get32(b, 8), c.stamp);
    EXPECT_GE(get32(b, 12), before);
    EXPECT_LE(get32(b, 12), after);
    EXPECT_EQ(get32(b, 16), 0);
    /* version text: present and terminated inside its 48 bytes */
    EXPECT_NE(b[20], 0);
    EXPECT_NE(memchr(b.data() + 20, 0, 48), nullptr);
    // Five 4-byte fields fill bytes 0 to 19 and the version text 20 to 67, so the unused rest of
    // page zero starts at 68.
    for (size_t i = 68; i < c.page; i++)
      ASSERT_EQ(b[i], 0) << "page zero byte " << i;
    if (c.pages == 1)
      continue;
    const size_t p1 = c.page;
    EXPECT_GE(get32(b, p1), before);
    // Number of bytes of page one accounted for so far, starting with its 4-byte time. The 2-byte
    // and 4-byte fields checked next bring it to 10, and the two stamps of gamma's system record
    // to 18. Everything from there to the end of the file must be zero.
    size_t used = 4;
    if (c.dchain == -1) {            /* empty root node */
      EXPECT_EQ(get16(b, p1 + 4), 0);
      EXPECT_EQ(get32(b, p1 + 6), -1);
      used = 10;
    } else {                          /* slot 1: system record type 0 */
      EXPECT_EQ(get16(b, p1 + 4), 0);
      EXPECT_EQ((uint32_t)get32(b, p1 + 6), 1u);  /* file 0, slot 1 */
      used = 10;
      if (c.sysrec == 2) {
        EXPECT_EQ(get32(b, p1 + 10), 1);
        EXPECT_EQ(get32(b, p1 + 14), 1);
        used = 18;
      }
    }
    for (size_t i = p1 + used; i < b.size(); i++)
      ASSERT_EQ(b[i], 0) << "page one byte " << i - p1;
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(OpenTest, InitfileTruncatesAnExistingFileAndReloadsItsPageZero)
{
  // The junk is longer than the new file and has no zero byte. If the file were overwritten
  // without being truncated, its size would stay 4096 instead of 2 * 512 = 1024.
  std::vector<unsigned char> junk(4096, 0xAB);
  std::ofstream(dir + "/alpha.key", std::ios::binary)
      .write((const char *)junk.data(), (std::streamsize)junk.size());
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initfile(1, 0), 0);
  std::vector<unsigned char> b = contents("alpha.key");
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(get32(b, 0), -1);
  EXPECT_EQ(get32(b, 4), 2);
  /* the cache's copy of page zero is the new one */
  int32_t next = 0;
  // Here 1 is the file's number in the whole task. It equals the number within the database
  // because alpha is the sole database open.
  EXPECT_EQ(dio_pznext(1, &next), 0);
  EXPECT_EQ(next, 2);
  EXPECT_FALSE(exists("alpha.dat"));
}

/* ---- several databases ---- */

TEST_F(OpenTest, DatabasesAreNumberedInOrderAndIopenKeepsTheMode)
{
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  EXPECT_EQ(d_dbnum("alpha"), 0);
  EXPECT_EQ(d_dbnum("beta"), 1);
  ASSERT_EQ(d_iopen("gamma"), 0);
  EXPECT_EQ(d_dbnum("gamma"), 2);
  EXPECT_EQ(db_global.open_mode, 2);
  EXPECT_EQ(db_global.db_count, 2 + 1);
  /* the open selects the first database it added */
  ASSERT_EQ(d_initfile(1, -1), 0);
  EXPECT_TRUE(exists("gamma.key"));
  EXPECT_FALSE(exists("alpha.key"));
  EXPECT_FALSE(exists("beta.key"));
  ASSERT_EQ(d_initialize(2), 0);
  EXPECT_EQ(fs::file_size(dir + "/gamma.dat"), 1024u);
  EXPECT_TRUE(g_errors.empty());
}

/* A snapshot of one database's tables, relative to its first entries, so
 * that a database loaded alone and the same database renumbered after a
 * close compare equal. */
struct Snapshot {
  std::vector<std::string> files;
  // A flat list of table values in a fixed order. Equality is by position, so a mismatch shows
  // that something differs but not which table it came from.
  std::vector<int> numbers;
  bool operator==(const Snapshot &o) const { return files == o.files && numbers == o.numbers; }
};

// The totals and the loops further down cover the whole task, not just dbn. Two snapshots can
// therefore be compared only if the database was the sole one open both times.
Snapshot snapshot(int dbn)
{
  Snapshot s;
  const TASK *t = &db_global;
  const DB_ENTRY &e = t->db_table[dbn];
  for (int i = 0; i < e.db_file_count; i++)
    s.files.push_back(t->file_table[e.db_first_file + i].file_name);
  std::vector<int> &n = s.numbers;
  // The casts give the list a single element type, without which the loop over a braced list does
  // not compile. A new entry that is not an int needs one too.
  for (int v : {(int)e.db_first_file, (int)e.db_first_record, (int)e.db_first_field,
                (int)e.db_first_set, (int)e.db_first_member, (int)e.db_first_sort,
                (int)e.db_first_key, (int)e.db_first_keyno, (int)e.db_file_count,
                (int)e.db_record_count, (int)e.db_field_count, (int)e.db_set_count,
                (int)t->file_count, t->record_count, t->field_count, t->set_count,
                t->member_count, t->sort_count, t->key_count, (int)e.db_system_dba})
    n.push_back(v);
  for (int i = 0; i < t->record_count; i++)
    n.insert(n.end(), {t->record_table[i].rec_file, t->record_table[i].rec_first_field});
  for (int i = 0; i < t->field_count; i++) {
    // For a field that is not a key, -99 replaces the key file and key number, so whatever those
    // two members hold cannot make equal databases look different.
    const FIELD_DEF &f = t->field_table[i];
    n.insert(n.end(), {f.fld_rec, f.fld_offset, f.fld_key != 'n' ? f.fld_keyfile : -99,
                       f.fld_key != 'n' ? f.fld_keyno : -99});
  }
  for (int i = 0; i < t->set_count; i++)
    n.insert(n.end(), {t->set_table[i].set_owner, t->set_table[i].set_first_member,
                       (int)t->cur_owner[i], (int)t->cur_member[i]});
  for (int i = 0; i < t->member_count; i++)
    n.insert(n.end(), {t->member_table[i].mem_rec, t->member_table[i].mem_first_sort});
  for (int i = 0; i < t->sort_count; i++)
    n.insert(n.end(), {t->sort_table[i].sort_field, t->sort_table[i].sort_set});
  for (int i = 0; i < t->key_count; i++)
    n.insert(n.end(), {t->key_table[i].kd_field, t->key_table[i].kd_component});
  return s;
}

TEST_F(OpenTest, ClosingTheFirstDatabaseRenumbersTheRest)
{
  ASSERT_EQ(d_open("beta", "o"), 0);
  // The reference: beta's tables as loaded alone, with its first entries at the start of each
  // table.
  Snapshot alone = snapshot(0);
  ASSERT_EQ(d_close(), 0);

  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  ASSERT_EQ(d_initialize(1), 0);
  /* a file of beta held open across the close: its descriptor entry must
   * follow the file to its new number */
  const int key_before = db_global.db_table[1].db_first_file + 1;
  ASSERT_EQ(dio_open(key_before), 0);
  const int16_t desc = db_global.file_table[key_before].file_desc;
  // The value is used as an index into fd_map after the close, so a negative one has to stop the
  // test here.
  ASSERT_GE(desc, 0);
  // With beta selected, closing alpha must also move the current and selected numbers from 1 to 0;
  // with alpha selected they would have been 0 from the start.
  ASSERT_EQ(d_setdb(1), 0);

  ASSERT_EQ(d_iclose(0), 0);
  EXPECT_EQ(db_global.db_count, 1);
  EXPECT_EQ(db_global.cur_db, 0);
  EXPECT_EQ(db_global.selected_db, 0);
  // The entry pointer refers into db_table, so it has to be set again when the entries move.
  EXPECT_EQ(db_global.cur_db_entry, &db_global.db_table[0]);
  EXPECT_TRUE(snapshot(0) == alone);
  EXPECT_EQ(db_global.fd_map[desc].file, 1);
  EXPECT_EQ(db_global.file_table[1].file_desc, desc);
  EXPECT_EQ(d_dbnum("beta"), 0);
  EXPECT_EQ(d_dbnum("alpha"), S_INVDB);
  // Works through the renumbered tables: beta is now database 0, and its key file must come out as
  // 2 pages of 256 bytes.
  ASSERT_EQ(d_initialize(0), 0);
  EXPECT_EQ(fs::file_size(dir + "/beta.key"), 512u);

  /* closing the only database is a close of all */
  ASSERT_EQ(d_iclose(0), 0);
  EXPECT_EQ(db_global.open_mode, 0);
  EXPECT_EQ(db_global.db_count, 0);
  EXPECT_EQ(db_global.file_count, 0);
  EXPECT_EQ(db_global.file_table, nullptr);
  EXPECT_EQ(db_global.db_table, nullptr);
  EXPECT_EQ(db_global.cur_db, -3);
  EXPECT_EQ(db_global.open_files, 0);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(OpenTest, IcloseOfTheSelectedDatabaseMovesTheSelectionToTheFirst)
{
  ASSERT_EQ(d_open("alpha;beta;gamma", "o"), 0);
  ASSERT_EQ(d_setdb(1), 0);
  // -1 closes the selected database, beta. gamma then moves from number 2 to 1, which the
  // d_initfile calls below confirm by creating alpha.dat for the selection and gamma.dat for
  // number 1.
  ASSERT_EQ(d_iclose(-1), 0);
  EXPECT_EQ(d_dbnum("beta"), S_INVDB);
  EXPECT_EQ(d_dbnum("gamma"), 1);
  ASSERT_EQ(d_initfile(0, -1), 0);
  EXPECT_TRUE(exists("alpha.dat"));
  ASSERT_EQ(d_initfile(0, 1), 0);
  EXPECT_TRUE(exists("gamma.dat"));
  EXPECT_FALSE(exists("beta.dat"));
}

TEST_F(OpenTest, DeletelogRemovesTheLogAtTheLastClose)
{
  const std::string log = dir + "/task.log";
  // The test makes the log itself, so its absence after the last close can only mean that it was
  // removed. The temporary stream closes the file at the end of this statement.
  std::ofstream(log) << "log";
  ASSERT_EQ(d_dblog(log.c_str()), 0);
  ASSERT_EQ(d_on_opt(DELETELOG), 0);
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  ASSERT_EQ(d_iclose(0), 0);
  EXPECT_TRUE(fs::exists(log));          /* not the last database */
  ASSERT_EQ(d_close(), 0);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(OpenTest, FailedIopenLeavesTheOpenDatabasesAsTheyWere)
{
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  ASSERT_EQ(d_setdb(0), 0);
  // A memberwise copy: its counts and numbers are a true record of the state, but its table
  // pointers may be out of date after the next call. The pointer check below therefore uses the
  // live db_table.
  const TASK before = db_global;
  // gamma can be loaded and nosuch cannot, so the call has to take back the tables it added for
  // gamma.
  EXPECT_EQ(d_iopen("gamma;nosuch"), S_INVDB);
  EXPECT_EQ(g_errors, std::vector<int>{S_INVDB});
  EXPECT_EQ(db_global.db_count, 2);
  EXPECT_EQ(db_global.file_count, before.file_count);
  EXPECT_EQ(db_global.field_count, before.field_count);
  EXPECT_EQ(db_global.cur_db, before.cur_db);
  EXPECT_EQ(db_global.selected_db, before.selected_db);
  EXPECT_EQ(db_global.cur_db_entry, &db_global.db_table[db_global.cur_db]);
  EXPECT_EQ(d_dbnum("gamma"), S_INVDB);

  ASSERT_EQ(d_iopen("gamma"), 0);
  // gamma gets number 2, the next free one, which shows that the failed attempt used up no slot.
  EXPECT_EQ(d_dbnum("gamma"), 2);
  ASSERT_EQ(d_initialize(2), 0);
  EXPECT_TRUE(exists("gamma.key"));
}

TEST_F(OpenTest, FailedFirstOpenLeavesNoTables)
{
  // alpha comes first and exists, so the failure arrives when there are already tables to give up;
  // the null pointers below show that none is left behind.
  EXPECT_EQ(d_open("alpha;nosuch", "o"), S_INVDB);
  EXPECT_EQ(db_global.open_mode, 0);
  EXPECT_EQ(db_global.db_count, 0);
  EXPECT_EQ(db_global.file_count, 0);
  EXPECT_EQ(db_global.db_table, nullptr);
  EXPECT_EQ(db_global.file_table, nullptr);
  EXPECT_EQ(db_global.record_table, nullptr);
  EXPECT_EQ(db_global.cur_owner, nullptr);
  /* and the task can open again */
  ASSERT_EQ(d_open("alpha", "o"), 0);
  EXPECT_EQ(d_dbnum("alpha"), 0);
}

/* ---- renames and destroy ---- */

TEST_F(OpenTest, RenfileRedirectsAFileAtTheNextOpen)
{
  const std::string moved = dir + "/moved.dat";
  // A rename is noted by database name and file number before the open, which then uses the new
  // path for file 0. File 1 keeps its dictionary name.
  ASSERT_EQ(d_renfile("alpha", 0, moved.c_str()), 0);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  EXPECT_EQ(fs::file_size(moved), 1024u);
  EXPECT_FALSE(exists("alpha.dat"));
  EXPECT_TRUE(exists("alpha.key"));

  /* refused while the database is open, without an error report */
  EXPECT_EQ(d_renfile("alpha", 1, "other.key"), S_DBOPEN);
  EXPECT_TRUE(g_errors.empty());
  ASSERT_EQ(d_close(), 0);

  /* a file number the dictionary lacks makes the open fail */
  ASSERT_EQ(d_renfile("alpha", 2, "x.dat"), 0);
  EXPECT_EQ(d_open("alpha", "o"), S_RENAME);
  EXPECT_EQ(d_dbnum("alpha"), S_INVDB);

  // Drops the earlier rename of file 0 along with the bad one, so alpha.dat is created under its
  // own name again.
  ASSERT_EQ(d_renclean(), 0);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initfile(0, 0), 0);
  EXPECT_TRUE(exists("alpha.dat"));
}

TEST_F(OpenTest, DestroyRemovesTheFilesAndClosesTheDatabase)
{
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_initialize(1), 0);
  // Takes a name, not a number, and closes the database too, so beta moves down to number 0.
  ASSERT_EQ(d_destroy("alpha"), 0);
  EXPECT_FALSE(exists("alpha.dat"));
  EXPECT_FALSE(exists("alpha.key"));
  EXPECT_TRUE(exists("beta.dat"));
  EXPECT_EQ(d_dbnum("alpha"), S_INVDB);
  EXPECT_EQ(d_dbnum("beta"), 0);
  EXPECT_EQ(d_destroy("nosuch"), S_INVDB);
}

/* ---- selection and statistics ---- */

TEST_F(OpenTest, SetdbSelectsTheDatabaseOfNumberMinusOne)
{
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  // Numbers count from 0: 1 is beta, and 2 is already past the end. The two refused calls below
  // leave beta selected.
  ASSERT_EQ(d_setdb(1), 0);
  ASSERT_EQ(d_initfile(0, -1), 0);
  EXPECT_TRUE(exists("beta.dat"));
  EXPECT_FALSE(exists("alpha.dat"));
  EXPECT_EQ(d_setdb(2), S_INVDB);
  EXPECT_EQ(d_setdb(-1), S_INVDB);
  ASSERT_EQ(d_initfile(2, -1), 0);   /* still beta: it has a third file */
  EXPECT_TRUE(exists("beta2.dat"));
  EXPECT_EQ(g_errors, (std::vector<int>{S_INVDB, S_INVDB}));
}

// The unsigned type suits counters: the difference of two readings stays right even if the counter
// wrapped in between.
uint32_t at32(const unsigned char *b, size_t off)
{
  uint32_t v;
  memcpy(&v, b + off, 4);
  return v;
}

TEST_F(OpenTest, DbstatCountsCallsOpensAndPageZeroReads)
{
  unsigned char rec[268];
  ASSERT_EQ(d_dbstat(0, 0, rec, sizeof rec), 0);
  const uint32_t calls = at32(rec, 0);
  ASSERT_EQ(d_dbstat(0, 0, rec, sizeof rec), 0);
  EXPECT_EQ(at32(rec, 0), calls + 1);   /* outermost calls only */
  // Starting values, because these counters may already be above zero when the test begins. What
  // follows is checked as a difference.
  const uint32_t opens = at32(rec, 52), pz_reads = at32(rec, 56),
                 pz_bytes = at32(rec, 60);

  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_dbstat(0, 0, rec, sizeof rec), 0);
  // The count includes the reading call itself: the second d_dbstat made it calls + 1, d_open + 2,
  // d_initialize + 3 and this d_dbstat + 4. Calls made inside those are not counted.
  EXPECT_EQ(at32(rec, 0), calls + 4);
  EXPECT_EQ(at32(rec, 52) - opens, 2u);          /* each file opened once */
  EXPECT_EQ(at32(rec, 56) - pz_reads, 2u);       /* page zero loaded once */
  // Two page-zero reads of 12 bytes, one for each of alpha's files.
  EXPECT_EQ(at32(rec, 60) - pz_bytes, 24u);
  EXPECT_EQ(at32(rec, 168), 0u);         /* nothing open now */
  EXPECT_GE(at32(rec, 172), 1u);

  unsigned char file[124];
  // Kind 3 takes a file number as its index. For file 1 the values are half the totals above: 1, 1
  // and 12 against 2, 2 and 24.
  ASSERT_EQ(d_dbstat(3, 1, file, sizeof file), 0);
  EXPECT_EQ(at32(file, 12), 1u);
  EXPECT_EQ(at32(file, 16), 1u);
  EXPECT_EQ(at32(file, 20), 12u);

  /* a short buffer receives only its size */
  unsigned char part[24];
  // The fill byte marks what was not written. The buffer has 24 bytes but the call is told 16, so
  // byte 16 is the first that must keep it.
  memset(part, 0xEE, sizeof part);
  ASSERT_EQ(d_dbstat(3, 1, part, 16), 0);
  EXPECT_EQ(memcmp(part, file, 16), 0);
  EXPECT_EQ(part[16], 0xEE);

  struct Case { int kind, index, status; };
  // Index limits depend on the kind: alpha has two files, so index 2 of kind 3 is refused, while
  // kind 4 takes 0 to 15.
  const Case cases[] = {{1, 0, S_INVID},  {5, 0, S_INVID},  {-1, 0, S_INVID},
                        {3, 2, S_INVID},  {3, -1, S_INVID}, {4, 15, 0},
                        {4, 16, S_INVID}, {2, 0, 0},        {2, 99, S_INVID}};
  for (const Case &c : cases)
    EXPECT_EQ(d_dbstat(c.kind, c.index, part, sizeof part), c.status)
        << c.kind << "/" << c.index;
}

TEST_F(OpenTest, CloseallClosesFilesButKeepsTheDatabases)
{
  EXPECT_EQ(d_closeall(), 0);            /* nothing open: nothing to do */
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(dio_open(0), 0);
  ASSERT_EQ(dio_open(1), 0);
  // Exactly two, so d_initialize left neither file open behind it.
  EXPECT_EQ(db_global.open_files, 2);
  ASSERT_EQ(d_closeall(), 0);
  EXPECT_EQ(db_global.open_files, 0);
  EXPECT_EQ(db_global.file_table[0].file_state, 'c');
  EXPECT_EQ(d_dbnum("alpha"), 0);
  EXPECT_EQ(dio_open(0), 0);             /* files reopen on demand */
  EXPECT_EQ(db_global.open_files, 1);
}

/* ---- errors ---- */

TEST_F(OpenTest, CallsWithoutAnOpenDatabase)
{
  int16_t state = 7;
  // The call is a std::function because the d_lmstat case captures state, and a capturing lambda
  // does not convert to a plain function pointer. reported tells whether the handler must be
  // called exactly once or not at all.
  struct Case { const char *what; std::function<int()> call; int status; bool reported; };
  // With nothing open the close calls succeed quietly, and d_dbnum answers S_INVDB without a
  // report; the others both return and report their error.
  const Case cases[] = {
      {"d_initialize", [] { return d_initialize(0); }, S_DBOPEN, true},
      {"d_initfile", [] { return d_initfile(0, 0); }, S_DBOPEN, true},
      {"d_iopen", [] { return d_iopen("alpha"); }, S_DBOPEN, true},
      {"d_setdb", [] { return d_setdb(0); }, S_INVDB, true},
      {"d_freeall", [] { return d_freeall(); }, S_DBOPEN, true},
      {"d_lmstat", [&] { return d_lmstat("user", &state); }, S_DBOPEN, true},
      {"d_destroy", [] { return d_destroy("alpha"); }, S_DBOPEN, true},
      {"d_dbnum", [] { return d_dbnum("alpha"); }, S_INVDB, false},
      {"d_iclose", [] { return d_iclose(0); }, 0, false},
      {"d_close", [] { return d_close(); }, 0, false},
      {"d_closeall", [] { return d_closeall(); }, 0, false},
  };
  for (const Case &c : cases) {
    g_errors.clear();
    EXPECT_EQ(c.call(), c.status) << c.what;
    EXPECT_EQ(g_errors.size(), c.reported ? 1u : 0u) << c.what;
  }
}

TEST_F(OpenTest, RefusedOpensLeaveNothingOpen)
{
  // The cases keep bare pointers into these two strings, so both must live until the loop ends.
  const std::string long_name(300, 'a');
  const std::string long_db = std::string(40, 'b');
  ASSERT_EQ(d_dbuserid("tester"), 0);
  struct Case { const char *names, *mode; int status; };
  // A name given twice is refused even with another between the two. "S" and "shared" fare like
  // "s", so neither capitals nor further letters change the result.
  const Case cases[] = {
      {"nosuch", "o", S_INVDB},          {"alpha;alpha", "o", S_DBNOTCLOSED},
      {"alpha;beta;alpha", "o", S_DBNOTCLOSED},
      {"alpha", "q", S_BADTYPE},         {"alpha", "s", S_NOLMC},
      {"alpha", "x", S_NOLMC},           {"alpha", "S", S_NOLMC},
      {"alpha", "shared", S_NOLMC},      {long_name.c_str(), "o", S_NAMELEN},
      {long_db.c_str(), "o", S_NAMELEN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.names).substr(0, 20) + " " + c.mode);
    /* a new d_open first closes what is open, even when it then fails */
    ASSERT_EQ(d_open("beta", "o"), 0);
    // Cleared after beta is opened, so the comparison below covers the refused open alone and
    // expects one report.
    g_errors.clear();
    EXPECT_EQ(d_open(c.names, c.mode), c.status);
    EXPECT_EQ(g_errors, std::vector<int>{c.status});
    EXPECT_EQ(db_global.open_mode, 0);
    EXPECT_EQ(db_global.file_count, 0);
    EXPECT_EQ(d_dbnum("beta"), S_INVDB);
  }
  EXPECT_FALSE(exists("alpha.dat"));
}

std::string g_last_text;
// Used in place of record_error where the message matters. The assignment copies the text, so the
// test can read it after the handler has returned.
void record_text(int code, const char *text)
{
  g_errors.push_back(code);
  g_last_text = text;
}

TEST_F(OpenTest, TypeZeroProvidesNoLockManager)
{
  struct Case { int type, status; };
  // Type 0 stands last so that it is the type in force for the opens that follow.
  const Case cases[] = {{1, S_INVLMCTYPE}, {13, S_INVLMCTYPE}, {-1, S_INVLMCTYPE},
                        {0, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(d_lockcomm(c.type), c.status) << c.type;
  ASSERT_EQ(d_dbuserid("tester"), 0);
  EXPECT_EQ(d_open("alpha", "s"), S_NOLMC);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  EXPECT_EQ(d_lockcomm(0), S_DBOPEN);
  ASSERT_EQ(d_close(), 0);

  /* a communication error is described by the type's own text */
  ASSERT_EQ(d_set_dberr(record_text), 0);
  // Set by hand, since no lock manager is contacted here. The message must show the value in
  // hexadecimal.
  db_global.lmc_error = 0x2A;
  EXPECT_EQ(d_dberr(S_LMCERROR), S_LMCERROR);
  EXPECT_NE(g_last_text.find("Network error (0x2A)"), std::string::npos) << g_last_text;
}

TEST_F(OpenTest, RefusalsWhileADatabaseIsOpen)
{
  ASSERT_EQ(d_open("alpha", "O"), 0);
  // Refused against the database already open, and in the next call within the list itself. The
  // count of 1 shows that not even the first beta was kept.
  EXPECT_EQ(d_iopen("alpha"), S_DBNOTCLOSED);
  EXPECT_EQ(d_iopen("beta;beta"), S_DBNOTCLOSED);
  EXPECT_EQ(db_global.db_count, 1);
  // alpha has files 0 and 1, so 2 and -1 lie just outside on either side.
  EXPECT_EQ(d_initfile(2, 0), S_NOFILE);
  EXPECT_EQ(d_initfile(-1, 0), S_NOFILE);
  EXPECT_EQ(d_initialize(1), S_INVDB);
  EXPECT_EQ(d_freeall(), 0);             /* one-user mode: nothing to free */
  // Preset to a value other than 0, so the check below proves that the call wrote the state.
  int16_t state = 7;
  EXPECT_EQ(d_lmstat("user", &state), 0);
  EXPECT_EQ(state, 0);
  // The five refusals in call order; d_freeall and d_lmstat succeed and add nothing.
  EXPECT_EQ(g_errors, (std::vector<int>{S_DBNOTCLOSED, S_DBNOTCLOSED, S_NOFILE,
                                        S_NOFILE, S_INVDB}));
  EXPECT_FALSE(exists("alpha.dat"));
  EXPECT_FALSE(exists("alpha.key"));
}

TEST_F(OpenTest, ReadonlyRefusesInitialisation)
{
  ASSERT_EQ(d_on_opt(READONLY), 0);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  // The missing files afterwards show that the refusal comes before a file is created.
  EXPECT_EQ(d_initialize(0), S_READONLY);
  EXPECT_EQ(d_initfile(0, 0), S_READONLY);
  EXPECT_FALSE(exists("alpha.dat"));
  EXPECT_FALSE(exists("alpha.key"));
}

}  // namespace
