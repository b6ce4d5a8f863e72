/*
 * Deletion: a deleted record reads as status 6, its keys are gone, freed
 * slots are reused through the delete chain (also after a reopen), set
 * membership refuses deletion, and currency follows the deleted record.
 */
#include "record_fixture.h"

namespace rectest {
namespace {

using RecordDelete = RecordDb;

// Exercises d_delete, which acts on the current record, so each test first selects its victim by
// creating it, by d_keyfind or by d_crset. The effects are then read back through key lookups,
// slot addresses, the currency tables and the codes collected in g_errors. Some tests write
// db_global directly to set up states that the ordinary calls would not leave behind.
TEST_F(RecordDelete, DeletedRecordReadsAsStatus6AndItsKeysAreGone)
{
  Rec p = person("jens", 22);
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dba = current();
  ASSERT_EQ(d_delete(0), 0);
  EXPECT_EQ(current(), 0u);
  EXPECT_EQ(db_global.record_stamp, 0u);
  Rec out(PERSON);
  // Deletion left no current record, so the read fails with S_NOCR; S_DELETED needs an address
  // that still points at the freed slot.
  EXPECT_EQ(d_recread(out.data(), 0), S_NOCR);
  EXPECT_EQ(d_keyfind(P_NAME, "jens", 0), S_NOTFOUND);
  int16_t age = 22;
  EXPECT_EQ(d_keyfind(P_AGE, &age, 0), S_NOTFOUND);
  EXPECT_TRUE(sound_keys());
  // Drops what was reported so far, so the last check counts only the calls in the table.
  g_errors.clear();

  /* A current record that was deleted behind the task's back. */
  struct { const char *what; std::function<int()> call; int expect; } cases[] = {
    {"d_recread", [&] { return d_recread(out.data(), 0); }, S_DELETED},
    {"d_crread", [&] { return d_crread(P_AGE, &age, 0); }, S_DELETED},
    {"d_recwrite", [&] { return d_recwrite(p.data(), 0); }, S_DELETED},
    {"d_delete", [] { return d_delete(0); }, S_DELETED},
    {"d_crwrite", [&] { return d_crwrite(P_AGE, &age, 0); }, S_INVFLD},
  };
  for (auto &c : cases) {
    // Restored before each call, so no case depends on the currency its predecessor left.
    db_global.cur_record = dba;
    EXPECT_EQ(c.call(), c.expect) << c.what;
  }
  // S_DELETED is returned without a report; only the field write's S_INVFLD reaches the handler.
  EXPECT_EQ(g_errors, std::vector<int>{S_INVFLD});
}

TEST_F(RecordDelete, FreedSlotsAreReusedLastFreedFirstAlsoAfterReopen)
{
  /* Slot 1 of the second file is the system record. */
  std::vector<DBA> t;
  // Values 2 to 8 land in slots 2 to 8, so below each n also names its slot.
  for (int32_t n = 2; n <= 8; n++)
    t.push_back(tally(n));
  ASSERT_EQ(t.front(), rs_make_dba(1, 2));
  for (int32_t n : {5, 7}) {
    ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0);
    ASSERT_EQ(d_delete(0), 0);
  }
  // Slot 5 was freed first and 7 last, so 7 is handed out before 5. With the chain then empty, the
  // third tally takes the unused slot 9.
  EXPECT_EQ(tally(70), rs_make_dba(1, 7));
  EXPECT_EQ(tally(50), rs_make_dba(1, 5));
  EXPECT_EQ(tally(90), rs_make_dba(1, 9));

  int32_t n = 3;
  ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  reopen();
  EXPECT_EQ(tally(30), rs_make_dba(1, 3));
  EXPECT_EQ(tally(100), rs_make_dba(1, 10));
  // Slot 3 is live again but holds 30, so the old key 3 must not lead to it.
  ASSERT_EQ(d_keyfind(Y_N, &n, 0), S_NOTFOUND);
  n = 30;
  ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0);
  EXPECT_EQ(current(), rs_make_dba(1, 3));
  EXPECT_TRUE(sound_keys());
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordDelete, SetMembershipRefusesDeletionAndCurrencyFollowsTheRecord)
{
  DBA owner = tally(1);
  ASSERT_EQ(d_setor(TALLIES, 0), 0);
  DBA member = tally(2);
  ASSERT_EQ(d_connect(TALLIES, 0), 0);

  ASSERT_EQ(d_crset(&owner, 0), 0);
  EXPECT_EQ(d_delete(0), S_HASMEM);
  ASSERT_EQ(d_crset(&member, 0), 0);
  EXPECT_EQ(d_delete(0), S_ISMEM);
  EXPECT_EQ(g_errors, (std::vector<int>{S_HASMEM, S_ISMEM}));
  int32_t n = 2;
  ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0) << "the refused record is intact";
  EXPECT_EQ(current(), member);

  /* Disconnected, the member goes; then the owner of the empty set. */
  ASSERT_EQ(d_csmset(TALLIES, &member, 0), 1 - 1);
  // d_discon works on the set's current member, chosen just above, not on the current record.
  // S_EOS is the expected result here, as the set's only member leaves.
  EXPECT_EQ(d_discon(TALLIES, 0), S_EOS);
  ASSERT_EQ(d_crset(&member, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  DBA o = 0;
  ASSERT_EQ(d_csoget(TALLIES, &o, 0), 0);
  EXPECT_EQ(o, owner);
  ASSERT_EQ(d_crset(&owner, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  // The owner's deletion also empties the set's owner currency, and the failed get overwrites o,
  // which still held the owner, with 0.
  EXPECT_EQ(d_csoget(TALLIES, &o, 0), S_NOCO);
  EXPECT_EQ(o, 0u);
  EXPECT_EQ(current(), 0u);
}

TEST_F(RecordDelete, RecordStampFollowsEachCallAndDeletionClearsCurrency)
{
  Rec p = person("kari");
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  DBA dt = tally(4);
  // Reads the update stamp straight from the slot header, independently of the global stamp under
  // test.
  auto ustamp = [&](DBA d) {
    uint32_t s = 0;
    std::vector<unsigned char> b = slot_bytes(d, RS_OPTKEY_STAMPED);
    memcpy(&s, &b[RS_UPDATE_STAMP], 4);
    return s;
  };
  const uint32_t junk = 0xBADu;
  Rec buf(PERSON), tb(TALLY);
  int16_t age = 0;
  int32_t m = 9;
  // The scan cases start from the tally, so a correct stamp can only come from the person they
  // find. The last case expects 0, as a tally carries no stamp.
  struct { const char *what; DBA cur; std::function<int()> call; bool from_slot; } cases[] = {
    {"d_recread", dp, [&] { return d_recread(buf.data(), 0); }, true},
    {"d_crread", dp, [&] { return d_crread(P_AGE, &age, 0); }, true},
    {"d_recfrst", dt, [] { return d_recfrst(PERSON, 0); }, true},
    {"d_reclast", dt, [] { return d_reclast(PERSON, 0); }, true},
    {"d_recset, d_recprev, d_recnext", dp, [] { d_recset(PERSON, 0); return d_recprev(0) == 0 ? 0 : d_recnext(0); }, true},
    {"d_recwrite", dp, [&] { dio_flush(); return d_recwrite(p.data(), 0); }, true},
    {"d_recwrite untimestamped", dt, [&] { return d_recwrite(tb.data(), 0); }, false},
  };
  for (auto &c : cases) {
    ASSERT_EQ(d_crset(&c.cur, 0), 0);
    // Planted after d_crset, so only the call under test can replace it.
    db_global.record_stamp = junk;
    ASSERT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(db_global.record_stamp, c.from_slot ? ustamp(current()) : 0u) << c.what;
    EXPECT_NE(db_global.record_stamp, junk) << c.what;
  }
  /* A field write of an untimestamped record leaves the stamp alone. */
  ASSERT_EQ(d_crset(&dt, 0), 0);
  db_global.record_stamp = junk;
  ASSERT_EQ(d_crwrite(Y_M, &m, 0), 0);
  EXPECT_EQ(db_global.record_stamp, junk);

  /* The deleted record stops being any set's owner or member. */
  int32_t s0 = db_global.db_table[0].db_first_set;
  // The currency arrays are indexed by global set number: the database's first set plus the API
  // number less 20000, so tallies comes one after pets.
  int32_t pets = s0 + (PETS - 20000), tallies = s0 + (TALLIES - 20000);
  // Currency is written directly without connecting anything, so the tally has no real membership
  // and its deletion is not refused.
  db_global.cur_owner[tallies] = dt;
  db_global.cur_member[tallies] = dt;
  db_global.owner_stamp[tallies] = db_global.member_stamp[tallies] = 5;
  // Only the member side of pets names the tally, which shows that owner and member are cleared
  // separately.
  db_global.cur_owner[pets] = dp;
  db_global.cur_member[pets] = dt;
  db_global.owner_stamp[pets] = db_global.member_stamp[pets] = 6;
  ASSERT_EQ(d_crset(&dt, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  EXPECT_EQ(db_global.cur_owner[tallies], 0u);
  EXPECT_EQ(db_global.cur_member[tallies], 0u);
  EXPECT_EQ(db_global.owner_stamp[tallies], 0u);
  EXPECT_EQ(db_global.member_stamp[tallies], 0u);
  EXPECT_EQ(db_global.cur_owner[pets], dp) << "another record's currency stays";
  EXPECT_EQ(db_global.owner_stamp[pets], 6u);
  EXPECT_EQ(db_global.cur_member[pets], 0u);
  EXPECT_EQ(db_global.member_stamp[pets], 0u);
  EXPECT_EQ(current(), 0u);
  EXPECT_EQ(db_global.record_stamp, 0u);
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace
}  // namespace rectest
