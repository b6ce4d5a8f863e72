/*
 * Creation: unique pre-checks that create nothing, d_setkey/d_makenew key
 * values, the system record, currency and stamps of a new record, and the
 * removal of a record whose key insertion failed.
 */
#include "record_fixture.h"

#include "key/key.h"

namespace rectest {
namespace {

using RecordCreate = RecordDb;

// Drives record creation through its two routes, a filled buffer given to d_fillnew and key values
// left by d_setkey for d_makenew, and then looks for side effects. Each test starts on a freshly
// created rec database. The checks compare the current record, the next unused slot, the global
// record stamp and the codes collected in g_errors. The helpers pet and tally create a record and
// leave it current, so the state to compare against is saved after they run.
TEST_F(RecordCreate, UniqueKeyClashCreatesNothing)
{
  Rec anna = person("anna");
  ASSERT_EQ(d_fillnew(PERSON, anna.data(), 0), 0);
  pet("rex", 7);
  DBA cur = current();
  // Plants a recognisable stamp, so a refused creation that resets or renews it would show.
  uint32_t stamp = db_global.record_stamp = 0x1234;

  struct Case {
    const char *what;
    std::function<int()> create;
  } cases[] = {
    {"fillnew, plain key", [] {
       Rec r = person("anna", 50);
       return d_fillnew(PERSON, r.data(), 0);
     }},
    {"fillnew, compound key", [] {
       Rec r(PET);
       // Only tag and weight form the compound key. The pair rex/7 is already taken, so rank 99
       // does not make this pet distinct.
       r.str(T_TAG, "rex").set<int32_t>(T_WEIGHT, 7).set<int32_t>(T_RANK, 99);
       return d_fillnew(PET, r.data(), 0);
     }},
    {"makenew", [] {
       const int16_t age = 1;
       // The group key is city[10] plus a two-byte zip, hence 12 bytes; the initializer zeroes the
       // rest.
       char addr[12] = "x";
       d_setkey(P_NAME, "anna", 0);
       d_setkey(P_AGE, &age, 0);
       d_setkey(P_ADDR, addr, 0);
       d_setkey(P_NICK, "n", 0);
       return d_makenew(PERSON, 0);
     }},
  };
  int32_t next = next_slot(0);
  for (auto &c : cases) {
    EXPECT_EQ(c.create(), S_DUPLICATE) << c.what;
    EXPECT_EQ(next_slot(0), next) << c.what << ": a slot was allocated";
    EXPECT_EQ(current(), cur) << c.what;
    EXPECT_EQ(db_global.record_stamp, stamp) << c.what;
  }
  int people = 0;
  for (int st = d_recfrst(PERSON, 0); st == 0; st = d_recnext(0))
    people++;
  EXPECT_EQ(people, 1);
  // A clash is an ordinary status: it is returned, but the error handler is not called.
  EXPECT_TRUE(g_errors.empty());
  EXPECT_TRUE(sound_keys());
}

TEST_F(RecordCreate, MakenewNeedsEveryKeyValueBeforeItTakesASlot)
{
  const int16_t age = 64;
  char addr[12] = "Lima";
  int32_t next = next_slot(0);
  /* Values are added one by one; each missing one refuses with -10. */
  EXPECT_EQ(d_makenew(PERSON, 0), S_KEYREQD);
  ASSERT_EQ(d_setkey(P_NAME, "gus", 0), 0);
  EXPECT_EQ(d_makenew(PERSON, 0), S_KEYREQD);   /* age: duplicate key */
  ASSERT_EQ(d_setkey(P_AGE, &age, 0), 0);
  EXPECT_EQ(d_makenew(PERSON, 0), S_KEYREQD);   /* addr: group key */
  ASSERT_EQ(d_setkey(P_ADDR, addr, 0), 0);
  EXPECT_EQ(d_makenew(PERSON, 0), S_KEYREQD);   /* nick: optional, unique */
  EXPECT_EQ(next_slot(0), next);
  // Unlike a clash, each refusal for an unset key value also reaches the error handler, once per
  // call.
  EXPECT_EQ(g_errors, std::vector<int>(4, S_KEYREQD));
  g_errors.clear();

  ASSERT_EQ(d_setkey(P_NICK, "g", 0), 0);
  ASSERT_EQ(d_setkey(P_NAME, "gustav", 0), 0);   /* overwrites "gus" */
  ASSERT_EQ(d_makenew(PERSON, 0), 0);
  DBA dba = current();
  Rec out(PERSON), want(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  // The nick stays zero in the expected record: d_makenew insists on a value for the optional key,
  // yet does not store it.
  want.str(P_NAME, "gustav").set<int16_t>(P_AGE, age).put(P_ADDR, addr, 12);
  EXPECT_TRUE(out == want) << "only the non-optional keys are stored";
  EXPECT_EQ(d_keyfind(P_NICK, "g", 0), S_NOTFOUND);
  ASSERT_EQ(d_keyfind(P_NAME, "gustav", 0), 0);
  EXPECT_EQ(current(), dba);

  /* The same values again: the unique name now clashes. */
  EXPECT_EQ(d_makenew(PERSON, 0), S_DUPLICATE);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordCreate, MakenewTwiceWithDuplicateKeysOnlyMakesTwoRecords)
{
  const int32_t n = 7;
  ASSERT_EQ(d_setkey(Y_N, &n, 0), 0);
  ASSERT_EQ(d_makenew(TALLY, 0), 0);
  DBA first = current();
  // No d_setkey in between: the values outlast a d_makenew and serve the next one.
  ASSERT_EQ(d_makenew(TALLY, 0), 0);
  DBA second = current();
  EXPECT_NE(first, second);
  ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0);
  EXPECT_EQ(current(), first);
  ASSERT_EQ(d_keynext(Y_N, 0), 0);
  EXPECT_EQ(current(), second);

  // The calls run here, in order, while the table is initialised; the loop below only compares the
  // saved statuses.
  struct { const char *what; int status; int expect; } refusals[] = {
    {"makenew with compound keys", d_makenew(PET, 0), S_COMKEY},
    {"setkey of a non-key", d_setkey(Y_M, &n, 0), S_NOTKEY},
    {"setkey of a bad field", d_setkey(2999, &n, 0), S_INVFLD},
    {"setkey of a null value", d_setkey(Y_N, nullptr, 0), S_INVPTR},
    {"fillnew of a bad type", d_fillnew(10009, &n, 0), S_INVREC},
    {"fillnew of a null buffer", d_fillnew(TALLY, nullptr, 0), S_INVPTR},
  };
  for (auto &r : refusals)
    EXPECT_EQ(r.status, r.expect) << r.what;
}

TEST_F(RecordCreate, SystemRecordIsNeverCreatedOrDeletedByTheApplication)
{
  DBA sys = current();
  EXPECT_EQ(sys, db_global.db_table[0].db_system_dba);
  // The top byte is the file and the low 24 bits the slot, so file 1, slot 1 gives 0x01000001.
  EXPECT_EQ(sys, 0x01000001u) << "slot 1 of the second data file";
  int32_t next = next_slot(1);
  // The system type is refused before the null buffer matters; for a tally the same null gives
  // S_INVPTR.
  EXPECT_EQ(d_fillnew(SYSTEM, nullptr, 0), S_DELSYS);
  EXPECT_EQ(d_makenew(SYSTEM, 0), S_DELSYS);
  EXPECT_EQ(d_delete(0), S_DELSYS);
  EXPECT_EQ(next_slot(1), next);
  EXPECT_EQ(current(), sys);
  ASSERT_EQ(d_recfrst(SYSTEM, 0), 0);
  EXPECT_EQ(current(), sys);
  EXPECT_EQ(g_errors, std::vector<int>(3, S_DELSYS));
}

TEST_F(RecordCreate, NewRecordIsCurrentWithItsStamp)
{
  Rec p = person("hedda");
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  std::vector<unsigned char> s = slot_bytes(dp, RS_OPTKEY_STAMPED);
  uint32_t created, updated;
  memcpy(&created, &s[RS_CREATE_STAMP], 4);
  memcpy(&updated, &s[RS_UPDATE_STAMP], 4);
  EXPECT_NE(created, 0u);
  EXPECT_EQ(created, updated);
  EXPECT_EQ(db_global.record_stamp, created);
  DBA own;
  memcpy(&own, &s[RS_OWN_DBA], 4);
  EXPECT_EQ(own, dp);

  DBA dt = tally(3);
  EXPECT_EQ(db_global.record_stamp, 0u) << "tally is not timestamped";
  EXPECT_EQ(dt >> 24, 1u);

  /* A rewrite renews the update stamp only, once the page zero moved on. */
  ASSERT_EQ(d_crset(&dp, 0), 0);
  // The update stamp can only be expected to grow after this flush; the strict comparison below
  // depends on it.
  ASSERT_EQ(dio_flush(), 0);
  ASSERT_EQ(d_crwrite(P_ID, "\1\0\0\0", 0), 0);
  s = slot_bytes(dp, RS_OPTKEY_STAMPED);
  uint32_t created2, updated2;
  memcpy(&created2, &s[RS_CREATE_STAMP], 4);
  memcpy(&updated2, &s[RS_UPDATE_STAMP], 4);
  EXPECT_EQ(created2, created);
  EXPECT_GT(updated2, updated);
  EXPECT_EQ(db_global.record_stamp, updated2);
}

TEST_F(RecordCreate, FailedKeyInsertionRemovesTheHalfCreatedRecord)
{
  /* An entry already naming the next slot makes the second key insertion
   * of the new person (its age) fail after its name went in; its group key
   * is never inserted. */
  int32_t slot = next_slot(0);
  // Nothing has been freed in this new database, so the next creation takes the next unused slot
  // and its address is known beforehand.
  DBA predicted = rs_make_dba(0, slot);
  Rec p = person("ivar", 71);
  int32_t age_fi = 0;
  d_fldnum(&age_fi, P_AGE, 0);
  // Age allows duplicates, so the value 71 alone would not clash; the entry must also carry the
  // very address the new record will get.
  ASSERT_EQ(key_insert(age_fi, &p.bytes()[p.off(P_AGE)], predicted), 0);
  DBA cur = current();

  EXPECT_LT(d_fillnew(PERSON, p.data(), 0), 0);
  EXPECT_EQ(current(), cur);
  EXPECT_EQ(d_keyfind(P_NAME, "ivar", 0), S_NOTFOUND);
  int16_t age = 71;
  // The planted entry equals the one the new record would have had, and it is gone too after the
  // removal.
  EXPECT_EQ(d_keyfind(P_AGE, &age, 0), S_NOTFOUND);
  EXPECT_EQ(d_keyfind(P_ADDR, &p.bytes()[p.off(P_ADDR)], 0), S_NOTFOUND);
  EXPECT_EQ(d_recfrst(PERSON, 0), S_NOTFOUND);
  EXPECT_TRUE(sound_keys());

  /* The slot went to the delete chain and is the next one used. */
  g_errors.clear();
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  EXPECT_EQ(current(), predicted);
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace
}  // namespace rectest
