/*
 * Set membership through the public API: connecting in every order,
 * disconnecting at every position, d_disdel, the membership tests, and the
 * sorted-set moves of a changed sort field. The fixture's TearDown runs the
 * set checker over every set.
 */
#include "set_fixture.h"

using namespace settest;

namespace {

// Builds set occurrences from small item records, changes them through the API and compares the
// resulting chain, count and currency. SetUp supplies two owners without members, and tests that
// need a clean occurrence for each case make further owners. connect() selects the owner, makes
// the record current and calls d_connect, after which the new record is the set's current member.
// chain() reads the members back in both directions and restores the currency it found; count_of()
// restores the owner alone, so a test that cares about the current member reads it first.
class SetConnect : public SetDb {
protected:
  DBA alice = 0, bob = 0;

  void SetUp() override
  {
    SetDb::SetUp();
    create(kSetSchema);
    alice = make_owner("alice");
    bob = make_owner("bob");
  }
};

struct OrderCase {
  int set;
  std::vector<std::pair<int32_t, const char *>> items;  /* in connect order */
  const char *expect;                                    /* chain, first..last */
};

TEST_F(SetConnect, EveryOrderPlacesMembers)
{
  // In the ascending case x (3), a (1) and z (5) give "a x z"; y (3) then goes before x, w (3)
  // goes before y, and top (9) goes to the end. The descending case breaks the tie between x and y
  // the same way.
  const OrderCase cases[] = {
    {FIRSTS, {{1, "a"}, {2, "b"}, {3, "c"}}, "c b a"},
    {LASTS, {{1, "a"}, {2, "b"}, {3, "c"}}, "a b c"},
    /* each new member becomes the current member: appended in turn */
    {NEXTS, {{1, "a"}, {2, "b"}, {3, "c"}}, "a b c"},
    /* ties go before the equal members, in both orders */
    {ASC, {{3, "x"}, {1, "a"}, {5, "z"}, {3, "y"}, {3, "w"}, {9, "top"}},
     "a w y x z top"},
    {DESC, {{3, "x"}, {5, "z"}, {1, "a"}, {3, "y"}, {0, "low"}, {7, "hi"}},
     "hi z y x a low"},
  };
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.set);
    // The name is a unique key, so each case needs an owner name of its own.
    DBA owner = make_owner(numbered("o", c.set).c_str());
    for (auto &[val, tag] : c.items) {
      DBA m = make_item(val, tag);
      // From the second item on, the owner is already current and connect() skips d_csoset. That
      // keeps the previous item as current member, which is the insertion point NEXTS depends on.
      EXPECT_EQ(connect(c.set, owner, m), 0);
      EXPECT_EQ(member_of(c.set), m) << "the new member is current";
      EXPECT_EQ(current(), m) << "the current record does not move";
      EXPECT_EQ(owner_of(c.set), owner);
    }
    EXPECT_EQ(chain(c.set, owner), c.expect);
    EXPECT_EQ(count_of(c.set, owner), (int32_t)c.items.size());
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(SetConnect, FirstMemberOfEmptyOccurrenceIsFirstAndLast)
{
  for (int set : {FIRSTS, LASTS, NEXTS, ASC, DESC}) {
    DBA owner = make_owner(numbered("e", set).c_str());
    DBA m = make_item(4, "only");
    ASSERT_EQ(connect(set, owner, m), 0);
    char *slot = nullptr;
    // The links are read straight from the record slots, because chain() could not show a wrong
    // first, last or prev value directly. r_gset fills sl before slot is pointed at the member's
    // record.
    ASSERT_EQ(dio_read(owner, &slot, 0), 0);
    SET_LINK sl;
    int32_t s = 0;
    // r_gset and r_gmem take the set's index, not its 20000-based number, so the number is
    // translated first.
    d_setnum(&s, set, 0);
    ASSERT_EQ(r_gset(s, slot, &sl), 0);
    EXPECT_EQ(sl.count, 1);
    EXPECT_EQ(sl.first, m);
    EXPECT_EQ(sl.last, m);
    ASSERT_EQ(dio_read(m, &slot, 0), 0);
    MEMBER_LINK ml;
    ASSERT_EQ(r_gmem(s, slot, &ml), 0);
    EXPECT_EQ(ml.owner, owner);
    EXPECT_EQ(ml.prev, 0u);
    EXPECT_EQ(ml.next, 0u);
  }
}

TEST_F(SetConnect, NextOrderInsertsAfterCurrentMember)
{
  DBA a = make_item(1, "a"), b = make_item(2, "b");
  ASSERT_EQ(connect(NEXTS, alice, a), 0);
  ASSERT_EQ(connect(NEXTS, alice, b), 0);
  // Connecting b left it as current member. Moving back to a puts the insertion point in the
  // middle, so c lands between them instead of at the end.
  ASSERT_EQ(d_csmset(NEXTS, &a, 0), 0);
  DBA c = make_item(3, "c");
  ASSERT_EQ(d_connect(NEXTS, 0), 0);
  EXPECT_EQ(chain(NEXTS, alice), "a c b");

  /* no current member: the new member goes first */
  ASSERT_EQ(d_csmset(NEXTS, nullptr, 0), 0);
  DBA d = make_item(4, "d");
  ASSERT_EQ(d_connect(NEXTS, 0), 0);
  EXPECT_EQ(chain(NEXTS, alice), "d a c b");
  (void)c;
  (void)d;
}

TEST_F(SetConnect, NextOrderWithMemberOfAnotherOccurrenceReturns10)
{
  DBA a = make_item(1, "a"), b = make_item(2, "b"), x = make_item(0, "x");
  ASSERT_EQ(connect(NEXTS, alice, a), 0);
  ASSERT_EQ(connect(NEXTS, alice, x), 0);
  ASSERT_EQ(d_csmset(NEXTS, &a, 0), 0);
  void *saved = nullptr, *saved2 = nullptr;
  int size = 0;
  // Each buffer is restored once: the refused d_connect clears the current member, so the stale
  // position has to be put back again for d_discon.
  ASSERT_EQ(d_rdcurr(&saved, &size, 0), 0);  /* owner alice, member a */
  ASSERT_EQ(d_rdcurr(&saved2, &size, 0), 0);
  /* a moves to bob's occurrence */
  ASSERT_EQ(d_discon(NEXTS, 0), 0);
  ASSERT_EQ(connect(NEXTS, bob, b), 0);
  ASSERT_EQ(connect(NEXTS, bob, a), 0);
  // The restored currency pairs owner alice with member a, although a now belongs to bob. Placing
  // c after a would tie alice's chain into bob's, so d_connect refuses, clears the member and
  // links nothing.
  ASSERT_EQ(d_wrcurr(saved, 0), 0);
  EXPECT_EQ(owner_of(NEXTS), alice);
  EXPECT_EQ(member_of(NEXTS), a);
  DBA c = make_item(3, "c");
  EXPECT_EQ(d_connect(NEXTS, 0), S_SETCLASH);
  EXPECT_EQ(member_of(NEXTS), 0u);
  EXPECT_EQ(chain(NEXTS, alice), "x");
  EXPECT_EQ(chain(NEXTS, bob), "b a");
  ASSERT_EQ(d_crset(&c, 0), 0);
  // The membership tests answer 0 for yes and 1 for no, so this says that c is still unconnected.
  EXPECT_EQ(d_ismember(NEXTS, 0), 1);
  /* disconnecting that member is refused the same way */
  ASSERT_EQ(d_wrcurr(saved2, 0), 0);
  EXPECT_EQ(d_discon(NEXTS, 0), S_SETCLASH);
  EXPECT_EQ(member_of(NEXTS), 0u);
  EXPECT_EQ(chain(NEXTS, alice), "x");
  EXPECT_EQ(chain(NEXTS, bob), "b a");
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(SetConnect, RefusalsChangeNothing)
{
  DBA a = make_item(1, "a");
  ASSERT_EQ(connect(FIRSTS, alice, a), 0);
  /* already connected */
  ASSERT_EQ(d_csoset(FIRSTS, &bob, 0), 0);
  ASSERT_EQ(d_crset(&a, 0), 0);
  // A record has at most one owner in a set; connecting a under bob is refused and does not move
  // it away from alice.
  EXPECT_EQ(d_connect(FIRSTS, 0), S_ISOWNED);
  EXPECT_EQ(chain(FIRSTS, alice), "a");
  EXPECT_EQ(count_of(FIRSTS, bob), 0);
  /* an owner record is no member of the item sets */
  ASSERT_EQ(d_crset(&bob, 0), 0);
  ASSERT_EQ(d_csoset(FIRSTS, &alice, 0), 0);
  EXPECT_EQ(d_connect(FIRSTS, 0), S_INVMEM);
  /* no current record / owner / member, bad set number */
  ASSERT_EQ(d_crset(nullptr, 0), 0);
  EXPECT_EQ(d_connect(FIRSTS, 0), S_NOCR);
  ASSERT_EQ(d_csoset(LASTS, nullptr, 0), 0);
  // LASTS has neither owner nor member here, and the missing owner is what gets returned. S_NOCM
  // appears once alice is the owner.
  EXPECT_EQ(d_discon(LASTS, 0), S_NOCO);
  ASSERT_EQ(d_csoset(LASTS, &alice, 0), 0);
  EXPECT_EQ(d_discon(LASTS, 0), S_NOCM);
  EXPECT_EQ(d_connect(20099, 0), S_INVSET);
  EXPECT_EQ(g_errors, (std::vector<int>{S_ISOWNED, S_INVMEM, S_NOCR, S_NOCO, S_NOCM,
                                        S_INVSET}));
}

// One disconnect from the chain "a b c". The record after the removed one becomes the current
// member; when there is none, d_discon still disconnects but returns S_EOS in place of 0.
struct DisconCase {
  const char *which;
  int status;                 /* of d_discon */
  const char *left;           /* chain afterwards */
  const char *next_current;   /* tag of the new current member, "" none */
};

TEST_F(SetConnect, DisconnectAtEveryPosition)
{
  const DisconCase cases[] = {
    {"a", 0, "b c", "b"},
    {"b", 0, "a c", "c"},
    {"c", S_EOS, "a b", ""},
  };
  for (const DisconCase &c : cases) {
    SCOPED_TRACE(c.which);
    DBA owner = make_owner((std::string("d") + c.which).c_str());
    DBA target = 0;
    for (const char *tag : {"a", "b", "c"}) {
      DBA m = make_item(1, tag);
      ASSERT_EQ(connect(LASTS, owner, m), 0);
      if (strcmp(tag, c.which) == 0)
        target = m;
    }
    // The connects leave c as current member, and d_discon acts on the current member, so the
    // target has to be selected.
    ASSERT_EQ(d_csmset(LASTS, &target, 0), 0);
    void *saved = nullptr;
    int size = 0;
    ASSERT_EQ(d_rdcurr(&saved, &size, 0), 0);
    EXPECT_EQ(d_discon(LASTS, 0), c.status);
    EXPECT_EQ(current(), target) << "the disconnected record is current";
    // Read before count_of() below, which sets the owner again and does not put the member back.
    DBA next = member_of(LASTS);
    EXPECT_EQ(next == 0 ? std::string() : tag_of(next), c.next_current);
    EXPECT_EQ(chain(LASTS, owner), c.left);
    EXPECT_EQ(count_of(LASTS, owner), 2);
    ASSERT_EQ(d_crset(&target, 0), 0);
    EXPECT_EQ(d_ismember(LASTS, 0), 1);
    /* disconnecting it again is a plain status, not an error */
    ASSERT_EQ(d_wrcurr(saved, 0), 0);
    EXPECT_EQ(d_discon(LASTS, 0), S_NOTCON);
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(SetConnect, DisconnectOnlyMemberEmptiesOccurrence)
{
  DBA a = make_item(1, "a");
  ASSERT_EQ(connect(ASC, alice, a), 0);
  // S_EOS reports that no member follows; the disconnect itself has taken place, as the zero count
  // below shows.
  ASSERT_EQ(d_discon(ASC, 0), S_EOS);
  EXPECT_EQ(member_of(ASC), 0u);
  ASSERT_EQ(d_crset(&alice, 0), 0);
  // d_isowner answers 0 when the current record has members in the set and 1 when its occurrence
  // is empty. A record of a type that cannot own the set gets S_INVOWN instead.
  EXPECT_EQ(d_isowner(ASC, 0), 1);
  EXPECT_EQ(count_of(ASC, alice), 0);
  EXPECT_EQ(d_findfm(ASC, 0), S_EOS);
  EXPECT_EQ(d_findlm(ASC, 0), S_EOS);
}

TEST_F(SetConnect, MembershipTests)
{
  DBA a = make_item(1, "a");
  ASSERT_EQ(d_crset(&alice, 0), 0);
  EXPECT_EQ(d_isowner(FIRSTS, 0), 1);
  int32_t n = -1;
  ASSERT_EQ(d_csoset(FIRSTS, &alice, 0), 0);
  EXPECT_EQ(d_members(FIRSTS, &n, 0), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(connect(FIRSTS, alice, a), 0);
  ASSERT_EQ(d_crset(&alice, 0), 0);
  EXPECT_EQ(d_isowner(FIRSTS, 0), 0);
  EXPECT_EQ(d_members(FIRSTS, &n, 0), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(d_crset(&a, 0), 0);
  EXPECT_EQ(d_ismember(FIRSTS, 0), 0);
  EXPECT_EQ(d_ismember(LASTS, 0), 1);
  EXPECT_EQ(d_isowner(FIRSTS, 0), S_INVOWN);
  ASSERT_EQ(d_crset(&alice, 0), 0);
  EXPECT_EQ(d_ismember(FIRSTS, 0), S_INVMEM);
  EXPECT_EQ(g_errors, (std::vector<int>{S_INVOWN, S_INVMEM}));
}

TEST_F(SetConnect, DisdelOfOwnerLeavesMembersUnconnected)
{
  DBA a = make_item(1, "a"), b = make_item(2, "b"), c = make_item(3, "c");
  for (DBA m : {a, b, c}) {
    ASSERT_EQ(connect(LASTS, alice, m), 0);
    ASSERT_EQ(connect(ASC, alice, m), 0);
  }
  // b now has two owners to tell apart: alice in LASTS and ASC, bob in FIRSTS. Deleting alice must
  // leave the link to bob alone.
  ASSERT_EQ(connect(FIRSTS, bob, b), 0);
  /* alice is also a member of the system-owned set */
  DBA sys = 0;
  d_csoget(OWNERS, &sys, 0);
  ASSERT_EQ(connect(OWNERS, sys, alice), 0);
  ASSERT_EQ(connect(OWNERS, sys, bob), 0);

  ASSERT_EQ(d_crset(&alice, 0), 0);
  ASSERT_EQ(d_disdel(0), 0);
  EXPECT_EQ(current(), 0u);
  EXPECT_EQ(d_crset(&alice, 0), S_DELETED);
  for (DBA m : {a, b, c}) {
    ASSERT_EQ(d_crset(&m, 0), 0);
    EXPECT_EQ(d_ismember(LASTS, 0), 1);
    EXPECT_EQ(d_ismember(ASC, 0), 1);
  }
  EXPECT_EQ(chain(FIRSTS, bob), "b");
  // alice and bob were both connected under the system record, so a count of 1 shows that d_disdel
  // also took alice out of the set where she was a member.
  EXPECT_EQ(count_of(OWNERS, sys), 1);
  EXPECT_EQ(owner_of(LASTS), 0u) << "the deleted owner is no current owner";
  EXPECT_TRUE(g_errors.empty());

  /* a member record: disconnected from its sets, then deleted */
  ASSERT_EQ(d_crset(&b, 0), 0);
  ASSERT_EQ(d_disdel(0), 0);
  EXPECT_EQ(count_of(FIRSTS, bob), 0);
}

TEST_F(SetConnect, SortFieldChangeMovesMember)
{
  DBA x = alice;
  std::vector<DBA> items;
  for (auto [val, tag] : std::vector<std::pair<int, const char *>>{
           {10, "a"}, {20, "b"}, {30, "c"}}) {
    DBA m = make_item(val, tag);
    items.push_back(m);
    ASSERT_EQ(connect(ASC, x, m), 0);
    ASSERT_EQ(connect(DESC, x, m), 0);
    ASSERT_EQ(connect(FIRSTS, x, m), 0);
  }
  /* currency to keep: bob in ASC with no member, b current in DESC */
  ASSERT_EQ(d_csoset(ASC, &bob, 0), 0);
  ASSERT_EQ(d_csmset(DESC, &items[1], 0), 0);

  /* whole-record rewrite: a (10) becomes 25 */
  Item it = {25, "a"};
  ASSERT_EQ(d_crset(&items[0], 0), 0);
  ASSERT_EQ(d_recwrite(&it, 0), 0);
  EXPECT_EQ(chain(ASC, x), "b a c");
  EXPECT_EQ(chain(DESC, x), "c a b");
  EXPECT_EQ(chain(FIRSTS, x), "c b a") << "unsorted sets do not move";
  EXPECT_EQ(owner_of(ASC), bob);
  EXPECT_EQ(member_of(ASC), 0u);
  EXPECT_EQ(member_of(DESC), items[1]);

  /* one field: c (30) becomes 5, through d_crwrite and d_csmwrite */
  int32_t v = 5;
  // With c at 5 the ascending order is c 5, b 20, a 25.
  ASSERT_EQ(d_crset(&items[2], 0), 0);
  ASSERT_EQ(d_crwrite(I_VAL, &v, 0), 0);
  EXPECT_EQ(chain(ASC, x), "c b a");
  v = 40;
  // Writes through the current member of DESC, which is still b. With b at 40 the descending order
  // is b 40, a 25, c 5, and b stays current although it moved.
  ASSERT_EQ(d_csmwrite(DESC, I_VAL, &v, 0), 0);  /* b (20) becomes 40 */
  EXPECT_EQ(chain(DESC, x), "b a c");
  EXPECT_EQ(member_of(DESC), items[1]);
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace
