/*
 * The set checker finds each kind of damage to a chain. The damage is
 * written straight into the cached slots, then the checker must name it;
 * the sound database before it must pass.
 */
#include <functional>

#include "set_fixture.h"

using namespace settest;

namespace {

class SetCheck : public SetDb {
public:
  DBA alice = 0, a = 0, b = 0, c = 0, loose = 0;
  int32_t asc = 0;   /* global index of ASC */

  void SetUp() override
  {
    SetDb::SetUp();
    EXPECT_EQ(build(), 0);
    d_setnum(&asc, ASC, 0);
  }

  /* A fresh "sets" database: alice owns a, b and c in ASC; loose is in no
   * set. Returns the first failing d_connect status, or 0. */
  int build()
  {
    create(kSetSchema);
    alice = make_owner("alice");
    a = make_item(1, "a");
    b = make_item(2, "b");
    c = make_item(3, "c");
    loose = make_item(4, "loose");
    int failed = 0;
    for (DBA m : {a, b, c}) {
      int status = connect(ASC, alice, m);
      if (failed == 0)
        failed = status;
    }
    return failed;
  }

protected:
  void TearDown() override
  {
    /* the damage stays: close without the fixture's own check */
    d_close();
    SetDb::TearDown();
  }

public:
  /* Changes the slot at dba in place (the page is marked dirty). */
  static void patch(DBA dba, const std::function<void(char *)> &change)
  {
    char *slot = nullptr;
    ASSERT_EQ(dio_read(dba, &slot, 1), 0);
    change(slot);
    ASSERT_EQ(dio_write(dba, 1), 0);
  }

  void patch_member(DBA dba, const std::function<void(MEMBER_LINK &)> &change)
  {
    patch(dba, [&](char *slot) {
      MEMBER_LINK ml;
      ASSERT_EQ(r_gmem(asc, slot, &ml), 0);
      change(ml);
      ASSERT_EQ(r_pmem(asc, slot, &ml), 0);
    });
  }

  void patch_owner(const std::function<void(SET_LINK &)> &change)
  {
    patch(alice, [&](char *slot) {
      SET_LINK sl;
      ASSERT_EQ(r_gset(asc, slot, &sl), 0);
      change(sl);
      ASSERT_EQ(r_pset(asc, slot, &sl), 0);
    });
  }
};

TEST_F(SetCheck, SoundChainsPass)
{
  SET_CHECK_REPORT rep;
  ASSERT_EQ(set_check(asc, &rep), 0) << rep.problem;
  EXPECT_EQ(rep.members, 3);
  EXPECT_EQ(rep.connected, 3);
  EXPECT_EQ(rep.occurrences, 1);
}

struct Damage {
  const char *name;
  std::function<void(SetCheck &)> apply;
  const char *finding;
};

TEST_F(SetCheck, FindsEachKindOfDamage)
{
  const Damage cases[] = {
    {"count", [](SetCheck &t) { t.patch_owner([](SET_LINK &sl) { sl.count = 2; }); },
     "count differs"},
    {"last", [](SetCheck &t) { t.patch_owner([&](SET_LINK &sl) { sl.last = t.b; }); },
     "does not end at last"},
    {"prev", [](SetCheck &t) { t.patch_member(t.c, [&](MEMBER_LINK &ml) { ml.prev = t.a; }); },
     "prev does not mirror"},
    {"owner", [](SetCheck &t) { t.patch_member(t.b, [](MEMBER_LINK &ml) { ml.owner = 0; }); },
     "another owner"},
    {"order", [](SetCheck &t) {
       int32_t fi = 0;
       d_fldnum(&fi, I_VAL, 0);
       int32_t off = db_global.field_table[fi].fld_offset;
       patch(t.b, [&](char *slot) {
         int32_t v = 9;
         memcpy(slot + off, &v, 4);
       });
     },
     "out of sort order"},
    {"loop", [](SetCheck &t) { t.patch_member(t.c, [&](MEMBER_LINK &ml) { ml.next = t.a; }); },
     "prev does not mirror"},
    {"stray", [](SetCheck &t) { t.patch_member(t.loose, [&](MEMBER_LINK &ml) { ml.next = t.a; }); },
     "unconnected record has links"},
    {"hidden", [](SetCheck &t) {
       t.patch_member(t.loose, [&](MEMBER_LINK &ml) { ml.owner = t.alice; });
     },
     "missing from the chains"},
  };
  for (const Damage &d : cases) {
    SCOPED_TRACE(d.name);
    /* a fresh database for each kind of damage */
    d_close();
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(check_sets(), "");
    d.apply(*this);
    SET_CHECK_REPORT rep;
    ASSERT_EQ(set_check(asc, &rep), 1) << d.name;
    EXPECT_NE(strstr(rep.problem, d.finding), nullptr) << rep.problem;
  }
}

}  // namespace
