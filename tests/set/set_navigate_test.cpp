/*
 * Set navigation through the public API: first/last/next/previous member,
 * restarting from no current member, members of another occurrence, the
 * owner of a member, deleted owners.
 */
#include "set_fixture.h"

using namespace settest;

namespace {

// Only LASTS gets members here: a1 a2 a3 under alice and b1 b2 under bob. The other sets stay
// empty, which FindOwner relies on for FIRSTS.
class SetNavigate : public SetDb {
protected:
  DBA alice = 0, bob = 0;
  std::vector<DBA> a_items, b_items;

  void SetUp() override
  {
    SetDb::SetUp();
    create(kSetSchema);
    alice = make_owner("alice");
    bob = make_owner("bob");
    for (const char *tag : {"a1", "a2", "a3"}) {
      a_items.push_back(make_item(1, tag));
      // LASTS appends, so the vectors hold the members in chain order and the tests can compare by
      // index.
      EXPECT_EQ(connect(LASTS, alice, a_items.back()), 0);
    }
    for (const char *tag : {"b1", "b2"}) {
      b_items.push_back(make_item(1, tag));
      EXPECT_EQ(connect(LASTS, bob, b_items.back()), 0);
    }
  }
};

TEST_F(SetNavigate, EmptyOccurrenceEndsAtOnce)
{
  DBA carol = make_owner("carol");
  ASSERT_EQ(d_csoset(LASTS, &carol, 0), 0);
  for (auto step : {d_findfm, d_findlm, d_findnm, d_findpm}) {
    EXPECT_EQ(step(LASTS, 0), S_EOS);
    EXPECT_EQ(member_of(LASTS), 0u);
    EXPECT_EQ(current(), carol) << "the current record is unchanged";
  }
}

TEST_F(SetNavigate, WalksRestartAtTheEnds)
{
  ASSERT_EQ(d_csoset(LASTS, &alice, 0), 0);
  // The second round shows that the S_EOS ending the first cleared the member, so that the next
  // d_findnm starts at a1 again.
  for (int round = 0; round < 2; round++) {
    for (DBA m : a_items) {
      ASSERT_EQ(d_findnm(LASTS, 0), 0);
      EXPECT_EQ(current(), m);
      EXPECT_EQ(member_of(LASTS), m);
    }
    EXPECT_EQ(d_findnm(LASTS, 0), S_EOS);
    EXPECT_EQ(member_of(LASTS), 0u);
    EXPECT_EQ(current(), a_items.back());
  }
  for (int round = 0; round < 2; round++) {
    // The decrement in the condition lets the unsigned index run 2, 1, 0 and stop without wrapping
    // in the body.
    for (size_t i = a_items.size(); i-- > 0;) {
      // No member is current after the forward walk ended, so the first d_findpm yields the last
      // member, a3.
      ASSERT_EQ(d_findpm(LASTS, 0), 0);
      EXPECT_EQ(current(), a_items[i]);
    }
    EXPECT_EQ(d_findpm(LASTS, 0), S_EOS);
  }
  ASSERT_EQ(d_findlm(LASTS, 0), 0);
  EXPECT_EQ(current(), a_items.back());
  ASSERT_EQ(d_findfm(LASTS, 0), 0);
  EXPECT_EQ(current(), a_items.front());
  // S_EOS is a plain return status and does not reach the error handler.
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(SetNavigate, NewOwnerStartsAtItsFirstMember)
{
  ASSERT_EQ(d_csoset(LASTS, &alice, 0), 0);
  ASSERT_EQ(d_findnm(LASTS, 0), 0);
  // The walk now stands at a2. Had the member survived the change of owner, the next step would
  // give a3 instead of b1.
  ASSERT_EQ(d_findnm(LASTS, 0), 0);
  /* d_setor: bob becomes the owner, the member is cleared */
  ASSERT_EQ(d_crset(&bob, 0), 0);
  ASSERT_EQ(d_setor(LASTS, 0), 0);
  EXPECT_EQ(member_of(LASTS), 0u);
  ASSERT_EQ(d_findnm(LASTS, 0), 0);
  EXPECT_EQ(current(), b_items[0]);
  /* d_setoo from a set with the same owner type */
  ASSERT_EQ(d_csoset(FIRSTS, &alice, 0), 0);
  // LASTS takes over the current owner of FIRSTS, alice. Its member b1 is dropped, so the next
  // step yields a1.
  ASSERT_EQ(d_setoo(LASTS, FIRSTS, 0), 0);
  EXPECT_EQ(owner_of(LASTS), alice);
  EXPECT_EQ(member_of(LASTS), 0u);
  ASSERT_EQ(d_findnm(LASTS, 0), 0);
  EXPECT_EQ(current(), a_items[0]);
}

TEST_F(SetNavigate, MemberOfAnotherOccurrenceReturns10)
{
  ASSERT_EQ(d_csoset(LASTS, &alice, 0), 0);
  ASSERT_EQ(d_findnm(LASTS, 0), 0);  /* a1 */
  // One saved currency for each of the two steps tried, because the first step clears the member
  // the second one needs.
  void *saved[2] = {nullptr, nullptr};
  int size = 0;
  ASSERT_EQ(d_rdcurr(&saved[0], &size, 0), 0);
  ASSERT_EQ(d_rdcurr(&saved[1], &size, 0), 0);
  /* a1 moves to bob */
  ASSERT_EQ(d_discon(LASTS, 0), 0);
  ASSERT_EQ(connect(LASTS, bob, a_items[0]), 0);
  int i = 0;
  for (auto step : {d_findnm, d_findpm}) {
    // Brings back alice as owner with a1 as member, although a1 now belongs to bob.
    ASSERT_EQ(d_wrcurr(saved[i++], 0), 0);
    EXPECT_EQ(member_of(LASTS), a_items[0]);
    // The step compares the member's owner with the current one. On a clash it clears the member,
    // keeps the owner and raises no error.
    EXPECT_EQ(step(LASTS, 0), S_SETCLASH);
    EXPECT_EQ(member_of(LASTS), 0u);
    EXPECT_EQ(owner_of(LASTS), alice);
  }
  /* the walk then restarts at alice's first member */
  ASSERT_EQ(d_findnm(LASTS, 0), 0);
  // a1 has left the chain, so a2 is now alice's first member.
  EXPECT_EQ(current(), a_items[1]);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(SetNavigate, FindOwner)
{
  DBA m = a_items[1];
  ASSERT_EQ(d_crset(&m, 0), 0);
  // Besides making alice the current record, this sets the currency of LASTS to alice and a2, so
  // the d_findnm below goes on to a3.
  ASSERT_EQ(d_findco(LASTS, 0), 0);
  EXPECT_EQ(current(), alice);
  EXPECT_EQ(owner_of(LASTS), alice);
  EXPECT_EQ(member_of(LASTS), m);
  ASSERT_EQ(d_findnm(LASTS, 0), 0);
  EXPECT_EQ(current(), a_items[2]);

  /* not connected in this set: -16, no currency changes */
  ASSERT_EQ(d_crset(&m, 0), 0);
  // Gives FIRSTS a known owner, so that the checks below can tell that the failed call left it
  // alone.
  ASSERT_EQ(d_csoset(FIRSTS, &bob, 0), 0);
  EXPECT_EQ(d_findco(FIRSTS, 0), S_NOTCON);
  EXPECT_EQ(current(), m);
  EXPECT_EQ(owner_of(FIRSTS), bob);
  EXPECT_EQ(member_of(FIRSTS), 0u);
  /* the owner record is no member of the set */
  ASSERT_EQ(d_crset(&alice, 0), 0);
  EXPECT_EQ(d_findco(LASTS, 0), S_INVMEM);
  ASSERT_EQ(d_crset(nullptr, 0), 0);
  EXPECT_EQ(d_findco(LASTS, 0), S_NOCR);
  // Unlike S_EOS and S_SETCLASH, these three statuses go through the error handler, in the order
  // of the calls.
  EXPECT_EQ(g_errors, (std::vector<int>{S_NOTCON, S_INVMEM, S_NOCR}));
}

TEST_F(SetNavigate, DeletedOwnerAndMember)
{
  DBA carol = make_owner("carol");
  ASSERT_EQ(d_csoset(LASTS, &carol, 0), 0);
  void *saved = nullptr;
  int size = 0;
  // Saved while carol still exists. d_delete clears the live currency, so restoring this copy is
  // how the test gets a deleted owner back as the current one.
  ASSERT_EQ(d_rdcurr(&saved, &size, 0), 0);
  ASSERT_EQ(d_crset(&carol, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  EXPECT_EQ(owner_of(LASTS), 0u) << "d_delete clears the currency";
  ASSERT_EQ(d_wrcurr(saved, 0), 0);
  EXPECT_EQ(d_findfm(LASTS, 0), S_DELETED);
  EXPECT_EQ(d_findlm(LASTS, 0), S_DELETED);
  int type = 0;
  EXPECT_EQ(d_cotype(LASTS, &type, 0), S_DELETED);

  /* a current member deleted behind the set's back */
  DBA loose = make_item(7, "loose");
  ASSERT_EQ(connect(LASTS, alice, loose), 0);
  void *saved2 = nullptr;
  ASSERT_EQ(d_rdcurr(&saved2, &size, 0), 0);
  // loose was appended after a3, so it is the last member and its removal reports S_EOS. It stays
  // the current record, which d_delete then removes.
  ASSERT_EQ(d_discon(LASTS, 0), S_EOS);
  ASSERT_EQ(d_delete(0), 0);
  ASSERT_EQ(d_wrcurr(saved2, 0), 0);
  EXPECT_EQ(member_of(LASTS), loose);
  EXPECT_EQ(d_findnm(LASTS, 0), S_DELETED);
  EXPECT_EQ(d_cmtype(LASTS, &type, 0), S_DELETED);
  EXPECT_TRUE(g_errors.empty());
}

// The handler passed to d_set_dberr is a lambda without captures, so the text it collects has to
// live outside the test.
std::string g_text;

TEST_F(SetNavigate, OwnerSlotTakenByAnotherType)
{
  /* the current owner is deleted behind the set's back and its slot goes
   * to an item: every call that reads the owner's link refuses it */
  DBA carol = make_owner("carol");
  ASSERT_EQ(d_csoset(LASTS, &carol, 0), 0);
  // Four copies for the calls in the table and a fifth for d_members after the loop.
  void *saved[5] = {};
  int size = 0;
  for (void *&buf : saved)
    ASSERT_EQ(d_rdcurr(&buf, &size, 0), 0);
  ASSERT_EQ(d_crset(&carol, 0), 0);
  ASSERT_EQ(d_delete(0), 0);
  // The slot is live again, now as an ITEM, so the calls below end in S_SYSERR and not in
  // S_DELETED as for a slot left empty.
  ASSERT_EQ(make_item(9, "squat"), carol) << "the deleted slot is re-used";
  DBA loose = make_item(8, "loose");
  int32_t n = 0;
  ASSERT_EQ(d_set_dberr([](int, const char *text) { g_text += text; }), 0);
  const std::pair<const char *, int (*)()> calls[] = {
    {"d_connect", [] { return d_connect(LASTS, 0); }},
    {"d_findfm", [] { return d_findfm(LASTS, 0); }},
    {"d_findlm", [] { return d_findlm(LASTS, 0); }},
    {"d_findnm", [] { return d_findnm(LASTS, 0); }},
  };
  int i = 0;
  for (auto &[name, call] : calls) {
    SCOPED_TRACE(name);
    ASSERT_EQ(d_wrcurr(saved[i++], 0), 0);
    // Set after d_wrcurr, so that each call starts with loose as the current record whatever the
    // saved currency held.
    ASSERT_EQ(d_crset(&loose, 0), 0);
    // Without this, the message of an earlier call would satisfy the search below.
    g_text.clear();
    EXPECT_EQ(call(), S_SYSERR);
    EXPECT_NE(g_text.find("illegal owner record"), std::string::npos) << g_text;
    EXPECT_EQ(current(), loose);
  }
  // i is 4 after the loop, which selects the copy not used yet.
  ASSERT_EQ(d_wrcurr(saved[i], 0), 0);
  EXPECT_EQ(d_members(LASTS, &n, 0), S_SYSERR);
  ASSERT_EQ(d_crset(&loose, 0), 0);
  // d_connect was refused for loose, so it is in no chain of LASTS, and d_ismember answers 1 for
  // it.
  EXPECT_EQ(d_ismember(LASTS, 0), 1);
}

TEST_F(SetNavigate, OwnerTypeWordOfAnotherFileIsRefused)
{
  /* a damaged type word naming a record type of another data file must not
   * select that type's link offsets (they need not fit this slot) */
  DBA carol = make_owner("carol");
  connect(LASTS, carol, make_item(1, "a"));
  // Makes carol the owner while her slot is still sound; the calls after the damage depend on this
  // currency.
  ASSERT_EQ(d_csoset(LASTS, &carol, 0), 0);
  char *slot = nullptr;
  ASSERT_EQ(dio_read(carol, &slot, 1), 0);
  // The type word holds the record type number less 10000, so a type 10003 would be stored as 3.
  rs_set_type(slot, (int16_t)(FOLDER - 10000));
  ASSERT_EQ(dio_write(carol, 1), 0);
  EXPECT_EQ(d_csoset(LASTS, &carol, 0), S_INVADDR);
  // The refused d_csoset left carol as the current owner, so this call reads the damaged slot
  // itself.
  EXPECT_EQ(d_findfm(LASTS, 0), S_SYSERR);
  int32_t n = 0;
  EXPECT_EQ(d_members(LASTS, &n, 0), S_SYSERR);
  ASSERT_EQ(dio_read(carol, &slot, 1), 0);
  // Puts the proper type back, so that the damage does not outlast the checks.
  rs_set_type(slot, (int16_t)(OWNER - 10000));
  ASSERT_EQ(dio_write(carol, 1), 0);
}

}  // namespace
