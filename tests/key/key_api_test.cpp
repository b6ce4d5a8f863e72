/*
 * Key API scenarios through the public calls: compound keys with
 * descending components, d_keyread, optional keys, d_curkey, d_keybuild,
 * the argument checks, and the refusal at open of key files that cannot
 * hold their slots.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "key_fixture.h"

using keytest::KeyDb;

namespace {

/*
 * "parts": record part (fields 0-4) and record bin (field 1000), one data
 * file and one key file.
 *   part: name c[8] @8, rank i @16, tag c[4] @20 (components), ck 'k' over
 *         name (a) @0, rank (d) @8, tag (d) @12 (duplicates), opt i @24
 *         (unique optional key 1). Optional-key bits at 6.
 *   bin:  id i @8 (duplicates key).
 */
dbd::Dbd parts_dict()
{
  dbd::Dbd d;
  d.page_size = 512;
  // Slot sizes follow from the records and keys: a part takes 8 bytes ahead of its data plus 20 of
  // data, 28 in all. The longest key is 16 bytes and its slot adds 10, giving 26; eight such slots
  // plus 10 bytes per page need 218 of the 256.
  d.files = {{"parts.dat", 'd', 16, 28, 512, 0}, {"parts.key", 'k', 8, 26, 256, 0}};
  d.recs = {{0, 28, 8, 0, 5, 0x10}, {0, 12, 8, 5, 1, 0}};
  // The offsets count from the start of the stored record, so rank at 16 is byte 8 of the
  // application's buffer. The first five entries belong to part and the last one to bin, matching
  // the first-field and field-count values in recs.
  d.flds = {{'n', 'c', 8, 8, 0, 0, 0, 0, 8, 0, 0x10},
            {'n', 'i', 4, 0, 0, 0, 0, 0, 16, 0, 0x10},
            {'n', 'c', 4, 4, 0, 0, 0, 0, 20, 0, 0x10},
            {'d', 'k', 16, 0, 0, 0, 1, 0, 0, 0, 0},
            {'u', 'i', 4, 0, 0, 0, 1, 1, 24, 0, 1 << 10},
            {'d', 'i', 4, 0, 0, 0, 1, 2, 8, 1, 0}};
  // Each entry names the compound key (field 3), a component field, its offset inside the key and
  // its direction. The offsets must agree with struct Ck.
  d.keys = {{3, 0, 0, 'a'}, {3, 1, 8, 'd'}, {3, 2, 12, 'd'}};
  return d;
}

// Field constants are the record's number times 1000 plus the field's place in it, so BIN_ID is
// field 0 of record 1. Record constants start at 10000.
enum { PART = 10000, BIN = 10001, NAME = 0, RANK = 1, CK = 3, OPT = 4, BIN_ID = 1000 };

// Handed to d_fillnew as raw bytes, so the layout must match the field offsets of part less 8.
struct Part {
  char name[8];
  int32_t rank;
  char tag[4];
  int32_t opt;
};
static_assert(sizeof(Part) == 20, "record buffer of part");

struct Ck {
  char name[8];
  int32_t rank;
  char tag[4];
};

// Zeroes the whole buffer first, so the bytes after a short name or tag are the same in every
// record and in the keys built from them. A name of 8 characters would be left without a
// terminator.
Part part(const char *name, int32_t rank, const char *tag, int32_t opt)
{
  Part p;
  memset(&p, 0, sizeof(p));
  strncpy(p.name, name, sizeof(p.name));
  strncpy(p.tag, tag, sizeof(p.tag));
  p.rank = rank;
  p.opt = opt;
  return p;
}

class KeyApi : public KeyDb {
 protected:
  void SetUp() override
  {
    KeyDb::SetUp();
    open_db("parts", parts_dict());
  }
  // Returns the address of the new record, which d_fillnew leaves current; several tests call
  // d_keystore straight afterwards and rely on that.
  DBA add(const Part &p)
  {
    EXPECT_EQ(d_fillnew(PART, &p, 0), 0);
    return db_global.cur_record;
  }
  ::testing::AssertionResult agrees() { return sound(kfile(1), KEY_CHECK_RECORDS); }
};

TEST_F(KeyApi, KeyReadBeforeAnyKeyOperationIsStatus4)
{
  int32_t buf = 0;
  EXPECT_EQ(d_keyread(&buf, 0), S_KEYSEQ);
}

// The ranks go in as 2, 1, 3 to show that key order, not insertion order, decides. The axle record
// comes first despite its rank of 9, because name is compared before rank and ascends.
TEST_F(KeyApi, KeyCompoundDescendingComponentWalksDownward)
{
  for (int32_t r : {2, 1, 3})
    add(part("bolt", r, "x", 0));
  add(part("axle", 9, "x", 0));
  ASSERT_EQ(d_keyfrst(CK, 0), 0);
  Ck ck;
  ASSERT_EQ(d_keyread(&ck, 0), 0);
  EXPECT_STREQ(ck.name, "axle");
  std::vector<int32_t> ranks;
  while (d_keynext(CK, 0) == 0) {
    ASSERT_EQ(d_keyread(&ck, 0), 0);
    EXPECT_STREQ(ck.name, "bolt");
    EXPECT_STREQ(ck.tag, "x") << "read back in the application's form";
    ranks.push_back(ck.rank);
  }
  EXPECT_EQ(ranks, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_TRUE(agrees());
}

TEST_F(KeyApi, KeyDescendingStringStoredComplemented)
{
  DBA a = add(part("nut", 1, "AB", 0));
  Ck ck;
  memset(&ck, 0, sizeof(ck));
  strcpy(ck.name, "nut");
  ck.rank = 1;
  strcpy(ck.tag, "AB");
  // Cleared so that the check below can only pass if the find itself sets the current record.
  db_global.cur_record = 0;
  ASSERT_EQ(d_keyfind(CK, &ck, 0), 0);
  EXPECT_EQ(db_global.cur_record, a);
  const unsigned char *v = (const unsigned char *)db_global.key_slot + KEY_SLOT_VALUE;
  // Only the characters before the terminator are complemented; the terminator and the padding
  // stay zero.
  const unsigned char want[4] = {(unsigned char)~'A', (unsigned char)~'B', 0, 0};
  EXPECT_EQ(memcmp(v + 12, want, 4), 0);
  int32_t rank_stored;
  memcpy(&rank_stored, v + 8, 4);
  EXPECT_EQ(rank_stored, ~1);
  EXPECT_EQ(strcmp((const char *)v, "nut"), 0) << "ascending part as it is";
}

TEST_F(KeyApi, KeyFindNullThenNextGivesFirst)
{
  for (int32_t r : {5, 6, 7})
    add(part("pin", r, "", 0));
  // Starts from the far end, so that the step to the first key below must come from the reset by
  // the null find. First means rank 7 here, as rank descends.
  ASSERT_EQ(d_keylast(CK, 0), 0);
  ASSERT_EQ(d_keyfind(CK, nullptr, 0), 0);
  EXPECT_EQ(db_global.key_curr[0].status, KEY_ST_UNSET);
  ASSERT_EQ(d_keynext(CK, 0), 0);
  Ck ck;
  ASSERT_EQ(d_keyread(&ck, 0), 0);
  EXPECT_EQ(ck.rank, 7);
}

TEST_F(KeyApi, KeyOptionalStoreDeleteExist)
{
  DBA a = add(part("a", 1, "", 41));
  DBA b = add(part("b", 2, "", 41));
  db_global.cur_record = a;
  EXPECT_EQ(d_keyexist(OPT, 0), S_NOTFOUND);
  EXPECT_EQ(d_keydel(OPT, 0), S_NOTFOUND);
  ASSERT_EQ(d_keystore(OPT, 0), 0);
  EXPECT_EQ(d_keyexist(OPT, 0), 0);
  EXPECT_EQ(d_keystore(OPT, 0), 0) << "already stored: nothing changes";
  EXPECT_TRUE(agrees());

  db_global.cur_record = b;
  EXPECT_EQ(d_keystore(OPT, 0), S_DUPLICATE) << "41 belongs to a";
  EXPECT_EQ(db_global.cur_record, b);
  EXPECT_EQ(d_keyexist(OPT, 0), S_NOTFOUND);
  EXPECT_TRUE(agrees());

  int32_t v = 41;
  // The find also makes a the current record, and the d_keydel below acts on that one. Once a's
  // entry is gone, b can store 41.
  ASSERT_EQ(d_keyfind(OPT, &v, 0), 0);
  EXPECT_EQ(db_global.cur_record, a);
  ASSERT_EQ(d_keydel(OPT, 0), 0);
  EXPECT_EQ(d_keyexist(OPT, 0), S_NOTFOUND);
  EXPECT_EQ(d_keyfind(OPT, &v, 0), S_NOTFOUND);
  db_global.cur_record = b;
  EXPECT_EQ(d_keystore(OPT, 0), 0);
  EXPECT_TRUE(agrees());
}

/* Shared mode, in a transaction, with the key file write-locked but the
 * record's data file only read-locked: the bit cannot be written, so the
 * entry must not change either. */
TEST_F(KeyApi, KeyOptionalRefusedWhenTheRecordCannotBeWritten)
{
  DBA a = add(part("a", 1, "", 41));
  DBA b = add(part("b", 2, "", 42));
  db_global.cur_record = b;
  ASSERT_EQ(d_keystore(OPT, 0), 0);
  // b's stored key is flushed while the session is still in one-user mode, before the lock state
  // is faked.
  ASSERT_EQ(dio_flush(), 0);
  TASK *t = &db_global;
  ASSERT_TRUE(zero_lock_tables());
  t->file_lock_count[kfile(0)] = 1;
  t->file_lock_count[kfile(1)] = -1;
  int32_t mode = t->open_mode;
  t->open_mode = OPEN_MODE_SHARED;
  strcpy(t->trans_id, "t1");
  t->cur_record = a;
  // Both statuses are kept and checked only after the mode, transaction id and lock counts are put
  // back, so the later d_keyexist and agrees calls run in the normal mode.
  int st_store = d_keystore(OPT, 0);
  t->cur_record = b;
  int st_del = d_keydel(OPT, 0);
  t->open_mode = mode;
  t->trans_id[0] = '\0';
  t->file_lock_count[kfile(0)] = t->file_lock_count[kfile(1)] = 0;
  EXPECT_EQ(st_store, S_NOTLOCKED);
  EXPECT_EQ(st_del, S_NOTLOCKED);
  t->cur_record = a;
  EXPECT_EQ(d_keyexist(OPT, 0), S_NOTFOUND);
  t->cur_record = b;
  EXPECT_EQ(d_keyexist(OPT, 0), 0);
  EXPECT_TRUE(agrees());
}

TEST_F(KeyApi, KeyCurkeyPositionsEveryKeyOfTheRecord)
{
  std::vector<DBA> at;
  for (int32_t i = 0; i < 6; i++) {
    at.push_back(add(part("w", i, "", 100 + i)));
    ASSERT_EQ(d_keystore(OPT, 0), 0);
  }
  // at[2] has rank 2 and optional key 102. After d_curkey, the next optional key is 103, which is
  // at[3], although no search was made on either key.
  db_global.cur_record = at[2];
  ASSERT_EQ(d_curkey(0), 0);
  ASSERT_EQ(d_keynext(OPT, 0), 0);
  EXPECT_EQ(db_global.cur_record, at[3]);
  // d_keynext moved the current record to at[3], so it is set back before positioning again.
  db_global.cur_record = at[2];
  ASSERT_EQ(d_curkey(0), 0);
  ASSERT_EQ(d_keynext(CK, 0), 0);   /* rank descends: after 2 comes 1 */
  EXPECT_EQ(db_global.cur_record, at[1]);
  db_global.cur_record = 0;
  EXPECT_EQ(d_curkey(0), S_NOCR);
}

TEST_F(KeyApi, KeyBuildIndexesLiveRecordsOnly)
{
  std::vector<DBA> at;
  for (int32_t i = 0; i < 12; i++) {
    at.push_back(add(part("r", i, "t", 200 + i)));
    if (i % 3 == 0) {
      ASSERT_EQ(d_keystore(OPT, 0), 0);
    }
  }
  int32_t id = 7;
  ASSERT_EQ(d_fillnew(BIN, &id, 0), 0);
  // None of these is a multiple of 3, so the optional keys of records 0, 3, 6 and 9 all survive
  // the deletes, while the compound keys drop from 12 to 9.
  for (int i : {1, 4, 5}) {
    db_global.cur_record = at[(size_t)i];
    ASSERT_EQ(d_delete(0), 0);
  }
  ASSERT_EQ(d_keybuild(0), 0);
  EXPECT_TRUE(agrees());
  KEY_CHECK_REPORT rep;
  ASSERT_EQ(key_check(kfile(1), KEY_CHECK_RECORDS, &rep), 0) << rep.text;
  EXPECT_EQ(rep.entries, 9 + 4 + 1) << "9 compound keys, 4 stored optional keys, 1 bin";
  int n = 0;
  for (int st = d_keyfrst(CK, 0); st == 0; st = d_keynext(CK, 0))
    n++;
  EXPECT_EQ(n, 9);
}

TEST_F(KeyApi, KeyArgumentChecks)
{
  DBA a = add(part("c", 1, "", 5));
  int32_t v = 1;
  db_global.cur_record = a;
  // The calls run in order while this array is initialised, so the current record has to be set
  // before it; the loop only compares results. The last case finds nothing because no bin record
  // was added.
  struct { const char *what; int st, want; } cases[] = {
      {"find on a non-key field", d_keyfind(NAME, "c", 0), S_NOTKEY},
      {"next on an invalid field", d_keynext(77, 0), S_INVFLD},
      {"first on a non-key field", d_keyfrst(RANK, 0), S_NOTKEY},
      {"store of a key that is not optional", d_keystore(CK, 0), S_NOTOPTKEY},
      {"store of another type's key", d_keystore(BIN_ID, 0), S_BADFIELD},
      {"exist of a non-key field", d_keyexist(NAME, 0), S_NOTKEY},
      {"find with a value", d_keyfind(BIN_ID, &v, 0), S_NOTFOUND},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.st, c.want) << c.what;
  db_global.cur_record = 0;
  EXPECT_EQ(d_keystore(OPT, 0), S_NOCR);
  EXPECT_EQ(d_keyexist(OPT, 0), S_NOCR);
}

TEST_F(KeyDb, KeyFileThatCannotHoldItsSlotsIsRefusedAtOpen)
{
  // Each case breaks one limit. Five slots of 14 bytes plus 10 need 80, so a page of 79 is one
  // byte short; a 4-byte key needs a slot of 14, so 13 is one short as well.
  struct { const char *what; int16_t slots, slot_size, page; } cases[] = {
      {"page too small for slots, header and final pointer", 5, 14, 79},
      {"slot too small for the key and its address", 5, 13, 512},
      {"fewer than three slots", 2, 14, 512},
  };
  for (auto &c : cases) {
    dbd::Dbd d = keytest::tree_dict(5);
    d.files[1].slots = c.slots;
    d.files[1].slot_size = c.slot_size;
    d.files[1].page_size = c.page;
    ASSERT_TRUE(dbd::write(dir + "/bad.dbd", d));
    EXPECT_EQ(d_open((dir + "/bad").c_str(), "o"), S_INCOMPAT) << c.what;
    EXPECT_EQ(db_global.open_mode, 0) << c.what;
  }
  dbd::Dbd ok = keytest::tree_dict(9);
  // Nine slots of 14 bytes plus 10 make 136, the smallest page that passes.
  ok.files[1].page_size = 10 + 9 * 14;
  ASSERT_TRUE(dbd::write(dir + "/good.dbd", ok));
  EXPECT_EQ(d_open((dir + "/good").c_str(), "o"), 0) << "exactly large enough";
}

}  // namespace

namespace {

TEST_F(KeyDb, KeyCurrenciesFollowTheCloseOfAnotherDatabase)
{
  ASSERT_TRUE(dbd::write(dir + "/parts.dbd", parts_dict()));
  ASSERT_TRUE(dbd::write(dir + "/tree.dbd", keytest::tree_dict(5)));
  ASSERT_EQ(d_open((dir + "/parts;" + dir + "/tree").c_str(), "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_initialize(1), 0);
  ASSERT_EQ(db_global.key_curr_count, 3 + 3);
  int32_t tree_num = db_global.db_table[1].db_first_field;
  // key_insert takes the field number across all open databases, hence tree_num. The addresses are
  // made up and no records exist behind them, so the final check does not ask for
  // KEY_CHECK_RECORDS.
  for (int32_t v = 0; v < 20; v++)
    ASSERT_EQ(key_insert(tree_num, &v, (DBA)(v + 1)), 0);
  ASSERT_EQ(d_keyfrst(0, 1), 0);
  // Closing parts takes away its three keys and two files, so tree's entries move down: its key
  // file goes from 3 to 1 and its first field becomes 0. The position set by d_keyfrst must
  // survive the move, which the reads of 0 and then 1 show.
  ASSERT_EQ(d_iclose(0), 0);
  ASSERT_EQ(db_global.key_curr_count, 3);
  EXPECT_EQ(db_global.key_curr[0].field, 0);
  EXPECT_EQ(db_global.key_curr[0].file, 1);
  int32_t v = -1;
  ASSERT_EQ(d_keyread(&v, 0), 0) << "the last key operation's field, renumbered";
  EXPECT_EQ(v, 0);
  ASSERT_EQ(d_keynext(0, 0), 0);
  ASSERT_EQ(d_keyread(&v, 0), 0);
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(sound(1));
}

}  // namespace
