/*
 * Currency through the public API: the current record, current owner and
 * member of a set, copying currency between sets, saving and restoring it.
 */
#include "set_fixture.h"

using namespace settest;

namespace {

// Exercises the position the API keeps beside the stored records: one current record, and for each
// set a current owner and member. SetUp connects a under alice and then b under bob, so each test
// starts with b as the current record and with bob and b as the currency of FIRSTS. The tests move
// that position and read it back through current(), owner_of() and member_of(), which yield 0 when
// nothing is current. Failures are compared in call order with g_errors, which SetDb::SetUp clears
// and record_error fills, so a status missing from that list was returned without being reported.
class Currency : public SetDb {
protected:
  DBA alice = 0, bob = 0, a = 0, b = 0;

  void SetUp() override
  {
    SetDb::SetUp();
    create(kSetSchema);
    alice = make_owner("alice");
    bob = make_owner("bob");
    a = make_item(1, "a");
    b = make_item(2, "b");
    EXPECT_EQ(connect(FIRSTS, alice, a), 0);
    EXPECT_EQ(connect(FIRSTS, bob, b), 0);
  }
};

TEST_F(Currency, SystemOwnsItsSetsRightAfterOpen)
{
  // Reopening without d_initialize keeps the stored records but starts with fresh currency, which
  // is why FIRSTS has no owner below although SetUp left bob there.
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(d_open((dir + "/sets").c_str(), "o"), 0);
  DBA sys = owner_of(OWNERS);
  int16_t file = -1;
  int32_t slot = 0;
  d_decode_dba(sys, &file, &slot);
  EXPECT_EQ(file, 0);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(current(), sys) << "the system record is the current record";
  int type = 0;
  ASSERT_EQ(d_crtype(&type, 0), 0);
  EXPECT_EQ(type, SYSTEM);
  EXPECT_EQ(owner_of(FIRSTS), 0u);
  /* members connected under the system record */
  ASSERT_EQ(d_crset(&alice, 0), 0);
  // d_crset changed the current record and left the system record as owner of OWNERS, so neither
  // connect needs a d_csoset first.
  ASSERT_EQ(d_connect(OWNERS, 0), 0);
  ASSERT_EQ(d_crset(&bob, 0), 0);
  ASSERT_EQ(d_connect(OWNERS, 0), 0);
  EXPECT_EQ(count_of(OWNERS, sys), 2);
}

TEST_F(Currency, GetAndSetCurrentRecord)
{
  ASSERT_EQ(d_crset(nullptr, 0), 0);
  // The junk value shows that d_crget stores 0 in its output even when it returns S_NOCR.
  DBA got = 123;
  EXPECT_EQ(d_crget(&got, 0), S_NOCR);
  EXPECT_EQ(got, 0u);
  DBA zero = 0;
  ASSERT_EQ(d_crset(&a, 0), 0);
  // A pointer to a zero address clears the current record just as a null pointer does; a is made
  // current first so that there is something to clear.
  ASSERT_EQ(d_crset(&zero, 0), 0);
  EXPECT_EQ(current(), 0u);
  int type = 0;
  EXPECT_EQ(d_crtype(&type, 0), S_NOCR);
  EXPECT_EQ(g_errors, std::vector<int>{S_NOCR}) << "d_crget reports nothing";

  ASSERT_EQ(d_crset(&b, 0), 0);
  ASSERT_EQ(d_crtype(&type, 0), 0);
  EXPECT_EQ(type, ITEM);
  DBA bad = b + 1000;
  EXPECT_EQ(d_crset(&bad, 0), S_INVADDR);
  EXPECT_EQ(current(), b) << "a refused address leaves the currency";
}

TEST_F(Currency, DeletedCurrentRecord)
{
  DBA loose = make_item(3, "loose");
  void *saved = nullptr;
  int size = 0;
  // The buffer still holds the address of loose after the delete, and d_wrcurr restores it without
  // complaint. The deletion shows up in d_crtype, which returns S_DELETED and also clears the
  // current record.
  ASSERT_EQ(d_rdcurr(&saved, &size, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  ASSERT_EQ(d_wrcurr(saved, 0), 0);
  EXPECT_EQ(current(), loose);
  int type = 0;
  EXPECT_EQ(d_crtype(&type, 0), S_DELETED);
  EXPECT_EQ(current(), 0u);
  EXPECT_EQ(d_crset(&loose, 0), S_DELETED);
  EXPECT_EQ(current(), 0u);
}

TEST_F(Currency, MemberAndOwnerOfASet)
{
  DBA got = 1;
  ASSERT_EQ(d_csoset(LASTS, nullptr, 0), 0);
  EXPECT_EQ(d_csoget(LASTS, &got, 0), S_NOCO);
  EXPECT_EQ(d_csmget(LASTS, &got, 0), S_NOCM);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(g_errors.empty()) << "empty currency is a plain status";

  /* a connected member brings its owner along, replacing another one */
  ASSERT_EQ(d_csoset(FIRSTS, &alice, 0), 0);
  ASSERT_EQ(d_csmset(FIRSTS, &b, 0), 0);
  EXPECT_EQ(owner_of(FIRSTS), bob);
  EXPECT_EQ(member_of(FIRSTS), b);
  int type = 0;
  ASSERT_EQ(d_cmtype(FIRSTS, &type, 0), 0);
  EXPECT_EQ(type, ITEM);
  ASSERT_EQ(d_cotype(FIRSTS, &type, 0), 0);
  EXPECT_EQ(type, OWNER);

  /* refusals leave the set's currency as it was */
  DBA loose = make_item(3, "loose");
  EXPECT_EQ(d_csmset(FIRSTS, &loose, 0), S_NOTCON);
  EXPECT_EQ(d_csmset(FIRSTS, &alice, 0), S_INVMEM);
  EXPECT_EQ(d_csoset(FIRSTS, &a, 0), S_INVOWN);
  DBA bad = 0x05000001;
  EXPECT_EQ(d_csoset(FIRSTS, &bad, 0), S_INVADDR);
  EXPECT_EQ(owner_of(FIRSTS), bob);
  EXPECT_EQ(member_of(FIRSTS), b);

  /* null member clears the member only; null owner clears both */
  ASSERT_EQ(d_csmset(FIRSTS, nullptr, 0), 0);
  EXPECT_EQ(owner_of(FIRSTS), bob);
  EXPECT_EQ(member_of(FIRSTS), 0u);
  ASSERT_EQ(d_csmset(FIRSTS, &b, 0), 0);
  ASSERT_EQ(d_csoset(FIRSTS, nullptr, 0), 0);
  EXPECT_EQ(owner_of(FIRSTS), 0u);
  EXPECT_EQ(member_of(FIRSTS), 0u);
  EXPECT_EQ(g_errors, (std::vector<int>{S_NOTCON, S_INVMEM, S_INVOWN, S_INVADDR}));
}

TEST_F(Currency, FieldsOfMemberAndOwner)
{
  // Both arrays have the 12 bytes of the name field, so a write or a key lookup can take the full
  // field from them.
  char alicia[12] = "alicia", bobname[12] = "bob";
  ASSERT_EQ(d_csmset(FIRSTS, &a, 0), 0);
  int32_t v = 0;
  ASSERT_EQ(d_csmread(FIRSTS, I_VAL, &v, 0), 0);
  EXPECT_EQ(v, 1);
  char name[12] = {0};
  ASSERT_EQ(d_csoread(FIRSTS, O_NAME, name, 0), 0);
  EXPECT_STREQ(name, "alice");
  // Making a the member brought alice in as owner, and I_VAL is a field of item, not of the owner
  // record type.
  EXPECT_EQ(d_csoread(FIRSTS, I_VAL, &v, 0), S_INVFLD);

  ASSERT_EQ(d_csowrite(FIRSTS, O_NAME, alicia, 0), 0);
  ASSERT_EQ(d_crset(&alice, 0), 0);
  ASSERT_EQ(d_crread(O_NAME, name, 0), 0);
  EXPECT_STREQ(name, "alicia");
  EXPECT_EQ(d_keyfind(O_NAME, alicia, 0), 0) << "the key moved with the field";
  EXPECT_EQ(current(), alice);
  /* a unique clash is a plain status and changes nothing */
  EXPECT_EQ(d_csowrite(FIRSTS, O_NAME, bobname, 0), S_DUPLICATE);
  v = 9;
  ASSERT_EQ(d_csmwrite(FIRSTS, I_VAL, &v, 0), 0);
  ASSERT_EQ(d_csmread(FIRSTS, I_VAL, &v, 0), 0);
  EXPECT_EQ(v, 9);
  ASSERT_EQ(d_csmset(FIRSTS, nullptr, 0), 0);
  EXPECT_EQ(d_csmread(FIRSTS, I_VAL, &v, 0), S_NOCM);
  // S_DUPLICATE is absent because the clash is not reported, while a wrong field and a missing
  // member are.
  EXPECT_EQ(g_errors, (std::vector<int>{S_INVFLD, S_NOCM}));
}

TEST_F(Currency, CopyBetweenSets)
{
  /* d_setmr: the current record (a, alice's) becomes LASTS's member? a is
   * not connected there */
  ASSERT_EQ(d_crset(&a, 0), 0);
  EXPECT_EQ(d_setmr(LASTS, 0), S_NOTCON);
  ASSERT_EQ(d_setmr(FIRSTS, 0), 0);
  EXPECT_EQ(owner_of(FIRSTS), alice);
  EXPECT_EQ(member_of(FIRSTS), a);
  /* d_setmm: the same member into another set it belongs to */
  ASSERT_EQ(connect(ASC, bob, a), 0);
  // The target set comes first and the source second. FIRSTS has a under alice while ASC has the
  // same record under bob, so the owner must be looked up in the target and not copied from the
  // source.
  ASSERT_EQ(d_setmm(ASC, FIRSTS, 0), 0);
  EXPECT_EQ(owner_of(ASC), bob) << "the member's owner in the target set";
  /* d_setom/d_setmo across the owner-member relation of OWNERS */
  DBA sys = owner_of(OWNERS);
  ASSERT_EQ(connect(OWNERS, sys, alice), 0);
  // The connect above made alice the current member of OWNERS, and she now becomes the owner in
  // FIRSTS. Taking a new owner this way drops the member a.
  ASSERT_EQ(d_setom(FIRSTS, OWNERS, 0), 0);
  EXPECT_EQ(owner_of(FIRSTS), alice);
  EXPECT_EQ(member_of(FIRSTS), 0u);
  ASSERT_EQ(d_setmo(OWNERS, FIRSTS, 0), 0);
  EXPECT_EQ(member_of(OWNERS), alice);
  EXPECT_EQ(d_setom(OWNERS, FIRSTS, 0), S_NOCM);
  // With no member in FIRSTS the copy failed with S_NOCM. Now a is the member, and the same call
  // fails on type, since an item cannot own OWNERS.
  ASSERT_EQ(d_findfm(FIRSTS, 0), 0);
  EXPECT_EQ(d_setom(OWNERS, FIRSTS, 0), S_INVOWN);
  /* d_setoo needs the same owner type */
  EXPECT_EQ(d_setoo(OWNERS, FIRSTS, 0), S_INVOWN);
  ASSERT_EQ(d_setoo(LASTS, FIRSTS, 0), 0);
  EXPECT_EQ(owner_of(LASTS), alice);
  /* d_setrm, d_setro */
  ASSERT_EQ(d_setro(FIRSTS, 0), 0);
  EXPECT_EQ(current(), alice);
  ASSERT_EQ(d_setrm(FIRSTS, 0), 0);
  EXPECT_EQ(current(), a);
  ASSERT_EQ(d_csoset(NEXTS, nullptr, 0), 0);
  EXPECT_EQ(d_setro(NEXTS, 0), S_NOCO);
  EXPECT_EQ(d_setrm(NEXTS, 0), S_NOCM);
  EXPECT_EQ(d_setor(NEXTS, 0), S_INVOWN);  /* a is no owner */
  // d_setro and d_setrm report empty currency to the error handler, whereas d_csoget and d_csmget
  // return the same codes silently.
  EXPECT_EQ(g_errors, (std::vector<int>{S_NOTCON, S_NOCM, S_INVOWN, S_INVOWN,
                                        S_NOCO, S_NOCM, S_INVOWN}));
}

TEST_F(Currency, RestoreAfterNavigation)
{
  void *buf = nullptr;
  int size = 0;
  ASSERT_EQ(d_rdcurr(&buf, &size, 0), 0);
  /* 7 sets, timestamped records and sets: 8 + 16n + 4n */
  EXPECT_EQ(size, 8 + 20 * 7);
  ASSERT_EQ(d_csoset(FIRSTS, &alice, 0), 0);
  ASSERT_EQ(d_findfm(FIRSTS, 0), 0);
  ASSERT_EQ(d_csoset(LASTS, &bob, 0), 0);
  std::vector<DBA> owners, members;
  for (int s = FIRSTS; s <= NOTES; s++) {
    owners.push_back(owner_of(s));
    members.push_back(member_of(s));
  }
  DBA record = current();
  // Refills the existing buffer with the state after navigation. If it still held the first
  // snapshot, the restore below would give record b, bob and b in FIRSTS and no owner in LASTS,
  // instead of a, alice and a, and bob.
  ASSERT_EQ(d_rerdcurr(&buf, 0), 0);

  // Disturbs each part that was navigated above, so a restore that skipped one of them would fail
  // the comparison.
  ASSERT_EQ(d_csoset(FIRSTS, &bob, 0), 0);
  ASSERT_EQ(d_findfm(FIRSTS, 0), 0);
  ASSERT_EQ(d_csoset(LASTS, nullptr, 0), 0);
  ASSERT_EQ(d_crset(&alice, 0), 0);
  ASSERT_EQ(d_wrcurr(buf, 0), 0);

  EXPECT_EQ(current(), record);
  for (int s = FIRSTS; s <= NOTES; s++) {
    EXPECT_EQ(owner_of(s), owners[s - FIRSTS]) << s;
    EXPECT_EQ(member_of(s), members[s - FIRSTS]) << s;
  }
}

struct SizeCase {
  const char *schema;
  int size;
};

TEST_F(Currency, BufferSizeFollowsTheFlags)
{
  // With n = 3 sets and no timestamps the size is 4 + 8n = 28: one address for the record and two
  // for each set. A timestamped record type gives 8 + 16n = 56. A timestamped set adds 4n, giving
  // 68, and it does so for all three sets although s1 alone carries the flag.
  const SizeCase cases[] = {
    {R"(database three { data file d "three.d01";
         record r { int32 v; }
         set s1 first { owner r; member r; }
         set s2 last { owner r; member r; }
         set s3 next { owner r; member r; } })", 28},
    {R"(database stamped { data file d "stamped.d01";
         record r timestamped { int32 v; }
         set s1 first timestamped { owner r; member r; }
         set s2 last { owner r; member r; }
         set s3 next { owner r; member r; } })", 68},
    {R"(database recs { data file d "recs.d01";
         record r timestamped { int32 v; }
         set s1 first { owner r; member r; }
         set s2 last { owner r; member r; }
         set s3 next { owner r; member r; } })", 56},
  };
  ASSERT_EQ(d_close(), 0);
  for (const SizeCase &c : cases) {
    create(c.schema);
    void *buf = nullptr;
    int size = 0;
    ASSERT_EQ(d_rdcurr(&buf, &size, 0), 0);
    EXPECT_EQ(size, c.size);
    ASSERT_EQ(d_wrcurr(buf, 0), 0);
    ASSERT_EQ(d_close(), 0);
  }
  // Leaves a database open again, as SetUp did; TearDown runs the set checker just when one is
  // open.
  create(kSetSchema);
}

}  // namespace
