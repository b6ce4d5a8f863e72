/*
 * Deletion: a deleted record reads as status 6, its keys are gone, freed
 * slots are reused through the delete chain (also after a reopen), set
 * membership refuses deletion, and currency follows the deleted record.
 */
#include "record_fixture.h"

namespace rectest {
namespace {

using RecordDelete = RecordDb;

TEST_F(RecordDelete, DeletedRecordReadsAsStatus6AndItsKeysAreGone)
{
  Rec p = person("jens", 22);
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dba = current();
  ASSERT_EQ(d_delete(0), 0);
  EXPECT_EQ(current(), 0u);
  EXPECT_EQ(db_global.record_stamp, 0u);
  Rec out(PERSON);
  EXPECT_EQ(d_recread(out.data(), 0), S_NOCR);
  EXPECT_EQ(d_keyfind(P_NAME, "jens", 0), S_NOTFOUND);
  int16_t age = 22;
  EXPECT_EQ(d_keyfind(P_AGE, &age, 0), S_NOTFOUND);
  EXPECT_TRUE(sound_keys());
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
    db_global.cur_record = dba;
    EXPECT_EQ(c.call(), c.expect) << c.what;
  }
  EXPECT_EQ(g_errors, std::vector<int>{S_INVFLD});
}

TEST_F(RecordDelete, FreedSlotsAreReusedLastFreedFirstAlsoAfterReopen)
{
  /* Slot 1 of the second file is the system record. */
  std::vector<DBA> t;
  for (int32_t n = 2; n <= 8; n++)
    t.push_back(tally(n));
  ASSERT_EQ(t.front(), rs_make_dba(1, 2));
  for (int32_t n : {5, 7}) {
    ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0);
    ASSERT_EQ(d_delete(0), 0);
  }
  EXPECT_EQ(tally(70), rs_make_dba(1, 7));
  EXPECT_EQ(tally(50), rs_make_dba(1, 5));
  EXPECT_EQ(tally(90), rs_make_dba(1, 9));

  int32_t n = 3;
  ASSERT_EQ(d_keyfind(Y_N, &n, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  reopen();
  EXPECT_EQ(tally(30), rs_make_dba(1, 3));
  EXPECT_EQ(tally(100), rs_make_dba(1, 10));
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
  EXPECT_EQ(d_discon(TALLIES, 0), S_EOS);
  ASSERT_EQ(d_crset(&member, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  DBA o = 0;
  ASSERT_EQ(d_csoget(TALLIES, &o, 0), 0);
  EXPECT_EQ(o, owner);
  ASSERT_EQ(d_crset(&owner, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  EXPECT_EQ(d_csoget(TALLIES, &o, 0), S_NOCO);
  EXPECT_EQ(o, 0u);
  EXPECT_EQ(current(), 0u);
}

}  // namespace
}  // namespace rectest
