/*
 * Timestamps through the public API. "Another task" is played by this one:
 * an update cycle of a file ends when its page zero is written (dio_flush),
 * so a change after a flush carries a higher stamp, and the remembered
 * stamp of the earlier look is put back with d_st*.
 */
#include "set_fixture.h"

using namespace settest;

namespace {

class Stamp : public SetDb {
protected:
  void SetUp() override
  {
    SetDb::SetUp();
    create(kSetSchema);
  }

  static DBA make_folder(const char *title)
  {
    char buf[8] = {0};
    strncpy(buf, title, sizeof buf - 1);
    EXPECT_EQ(d_fillnew(FOLDER, buf, 0), 0);
    return current();
  }

  static DBA make_note(int32_t n)
  {
    EXPECT_EQ(d_fillnew(NOTE, &n, 0), 0);
    return current();
  }

  /* A folder record buffer holding title. */
  struct Title {
    char t[8];
    explicit Title(const char *s) { memset(t, 0, sizeof t); strncpy(t, s, sizeof t - 1); }
  };

  static uint32_t remembered()
  {
    uint32_t s = 0;
    EXPECT_EQ(d_gtscr(&s, 0), 0);
    return s;
  }

  /* Ends the update cycle of every file (page zeros written). */
  static void new_cycle() { ASSERT_EQ(dio_flush(), 0); }
};

TEST_F(Stamp, RecordRewrittenOrReplacedSinceSeen)
{
  DBA f = make_folder("one");
  EXPECT_EQ(d_crstat(0), 0) << "right after creation";
  uint32_t created = 0, updated = 0;
  ASSERT_EQ(d_ctscr(&created, 0), 0);
  ASSERT_EQ(d_utscr(&updated, 0), 0);
  EXPECT_NE(created, 0u);
  EXPECT_EQ(created, updated);
  uint32_t seen = remembered();
  EXPECT_EQ(seen, updated);

  /* rewritten in the same update cycle: same stamp, not visible */
  ASSERT_EQ(d_recwrite(Title("two").t, 0), 0);
  ASSERT_EQ(d_stscr(seen, 0), 0);
  EXPECT_EQ(d_crstat(0), 0);

  /* rewritten in a later cycle */
  new_cycle();
  ASSERT_EQ(d_recwrite(Title("three").t, 0), 0);
  EXPECT_EQ(d_crstat(0), 0) << "the writer's own stamp is current";
  ASSERT_EQ(d_stscr(seen, 0), 0);
  EXPECT_EQ(d_crstat(0), S_UPDATED);
  EXPECT_EQ(d_recstat(f, seen, 0), S_UPDATED);
  EXPECT_EQ(d_recstat(f, 0xFFFFFFFFu, 0), 0);

  /* deleted, and its slot taken by a new record */
  new_cycle();
  ASSERT_EQ(d_delete(0), 0);
  ASSERT_EQ(d_crset(&f, 0), S_DELETED);
  EXPECT_EQ(d_recstat(f, seen, 0), S_DELETED);
  DBA g = make_folder("new");
  ASSERT_EQ(g, f) << "the deleted slot is re-used";
  ASSERT_EQ(d_stscr(seen, 0), 0);
  EXPECT_EQ(d_crstat(0), S_DELETED);
  EXPECT_EQ(d_recstat(f, seen, 0), S_DELETED);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(Stamp, UntimestampedTypesGive41)
{
  DBA p = 0;
  int32_t v = 5;
  ASSERT_EQ(d_fillnew(PLAIN, &v, 0), 0);
  p = current();
  uint32_t s = 7;
  ASSERT_EQ(d_ctscr(&s, 0), 0);
  EXPECT_EQ(s, 0u);
  ASSERT_EQ(d_utscr(&s, 0), 0);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(d_crstat(0), S_TIMESTAMP);
  EXPECT_EQ(d_recstat(p, 1, 0), S_TIMESTAMP);
  /* the set of a non-timestamped set type */
  DBA alice = make_owner("alice");
  ASSERT_EQ(d_csoset(FIRSTS, &alice, 0), 0);
  ASSERT_EQ(d_utscs(FIRSTS, &s, 0), 0);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(d_csstat(FIRSTS, 0), S_TIMESTAMP);
  EXPECT_EQ(d_costat(FIRSTS, 0), S_TIMESTAMP);
  EXPECT_EQ(g_errors, (std::vector<int>{S_TIMESTAMP, S_TIMESTAMP, S_TIMESTAMP,
                                        S_TIMESTAMP}));
}

TEST_F(Stamp, DatabaseWithoutTimestamps)
{
  ASSERT_EQ(d_close(), 0);
  create(R"(database flat { data file d "flat.d01";
              record r { int32 v; }
              set s first { owner r; member r; } })");
  int32_t v = 1;
  ASSERT_EQ(d_fillnew(10000, &v, 0), 0);
  uint32_t s = 9;
  ASSERT_EQ(d_ctscr(&s, 0), 0);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(d_gtscr(&s, 0), S_TIMESTAMP);
  EXPECT_EQ(d_stscr(1, 0), S_TIMESTAMP);
  ASSERT_EQ(d_setor(20000, 0), 0);
  EXPECT_EQ(d_gtsco(20000, &s, 0), S_TIMESTAMP);
  EXPECT_EQ(d_gtscs(20000, &s, 0), S_TIMESTAMP);
  EXPECT_EQ(d_stscs(20000, 1, 0), S_TIMESTAMP);
  /* the currency test comes first */
  EXPECT_EQ(d_gtscm(20000, &s, 0), S_NOCM);
  ASSERT_EQ(d_crset(nullptr, 0), 0);
  EXPECT_EQ(d_gtscr(&s, 0), S_NOCR);
  EXPECT_EQ(d_ctscr(&s, 0), S_NOCR);
}

TEST_F(Stamp, SetStampFollowsConnections)
{
  DBA folder = make_folder("box");
  ASSERT_EQ(d_setor(NOTES, 0), 0);
  uint32_t s0 = 0;
  ASSERT_EQ(d_utscs(NOTES, &s0, 0), 0);
  EXPECT_NE(s0, 0u) << "set stamp initialised when the owner was created";
  uint32_t seen = 0;
  ASSERT_EQ(d_gtscs(NOTES, &seen, 0), 0);
  EXPECT_EQ(d_csstat(NOTES, 0), 0);

  /* our own connection stores the new set stamp */
  new_cycle();
  make_note(1);
  ASSERT_EQ(d_connect(NOTES, 0), 0);
  EXPECT_EQ(d_csstat(NOTES, 0), 0);
  uint32_t s1 = 0;
  ASSERT_EQ(d_utscs(NOTES, &s1, 0), 0);
  EXPECT_GT(s1, s0);
  /* as seen before the connection, the occurrence was updated */
  ASSERT_EQ(d_stscs(NOTES, seen, 0), 0);
  EXPECT_EQ(d_csstat(NOTES, 0), S_UPDATED);
  /* navigation to the first member refreshes the set stamp */
  ASSERT_EQ(d_findfm(NOTES, 0), 0);
  EXPECT_EQ(d_csstat(NOTES, 0), 0);
  ASSERT_EQ(d_gtscs(NOTES, &seen, 0), 0);
  EXPECT_EQ(seen, s1);
  /* disconnection renews it too */
  new_cycle();
  ASSERT_EQ(d_discon(NOTES, 0), S_EOS);
  ASSERT_EQ(d_utscs(NOTES, &s0, 0), 0);
  EXPECT_GT(s0, s1);
  EXPECT_EQ(d_csstat(NOTES, 0), 0);
  (void)folder;
}

TEST_F(Stamp, MemberAndOwnerStamps)
{
  DBA folder = make_folder("box");
  DBA note = make_note(1);
  ASSERT_EQ(d_csoset(NOTES, &folder, 0), 0);
  ASSERT_EQ(d_connect(NOTES, 0), 0);
  ASSERT_EQ(d_findfm(NOTES, 0), 0);
  ASSERT_EQ(d_findco(NOTES, 0), 0);  /* owner and member stamps taken */
  uint32_t om = 0, oo = 0, cm = 0, co = 0;
  ASSERT_EQ(d_gtscm(NOTES, &om, 0), 0);
  ASSERT_EQ(d_gtsco(NOTES, &oo, 0), 0);
  ASSERT_EQ(d_ctscm(NOTES, &cm, 0), 0);
  ASSERT_EQ(d_ctsco(NOTES, &co, 0), 0);
  EXPECT_EQ(om, cm);
  EXPECT_EQ(oo, co);
  EXPECT_EQ(d_cmstat(NOTES, 0), 0);
  EXPECT_EQ(d_costat(NOTES, 0), 0);

  /* the member is rewritten in a later cycle behind our back */
  new_cycle();
  ASSERT_EQ(d_crset(&note, 0), 0);
  int32_t n = 2;
  ASSERT_EQ(d_crwrite(N_N, &n, 0), 0);
  EXPECT_EQ(d_cmstat(NOTES, 0), S_UPDATED);
  EXPECT_EQ(d_costat(NOTES, 0), 0);
  /* d_csmread refreshes the remembered member stamp */
  ASSERT_EQ(d_csmread(NOTES, N_N, &n, 0), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d_cmstat(NOTES, 0), 0);
  /* our own d_csowrite leaves the owner stamp current */
  new_cycle();
  ASSERT_EQ(d_csowrite(NOTES, F_TITLE, Title("lid").t, 0), 0);
  EXPECT_EQ(d_costat(NOTES, 0), 0);
  ASSERT_EQ(d_stsco(NOTES, oo, 0), 0);
  EXPECT_EQ(d_costat(NOTES, 0), S_UPDATED);
  ASSERT_EQ(d_stscm(NOTES, 0, 0), 0);
  EXPECT_EQ(d_cmstat(NOTES, 0), S_DELETED) << "stamp 0 predates the record";
}

}  // namespace
