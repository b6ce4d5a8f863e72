/*
 * Sequential scan: two record types sharing one data file are scanned
 * apart, the scan restarts from the end it ran off, refusals leave the
 * current record alone, and every open database keeps its own position.
 */
#include "record_fixture.h"

namespace rectest {
namespace {

using ScanDb = RecordDb;

/* Addresses visited by a scan started with start and continued with step
 * until status 2. */
static std::vector<DBA> walk(std::function<int()> start, std::function<int()> step)
{
  std::vector<DBA> seen;
  for (int st = start(); st == 0; st = step()) {
    DBA d = 0;
    d_crget(&d, 0);
    seen.push_back(d);
  }
  return seen;
}

TEST_F(ScanDb, TwoTypesInOneFileAreScannedApartAndRestartAtBothEnds)
{
  EXPECT_EQ(d_recnext(0), S_NOCRTYPE);
  EXPECT_EQ(d_recprev(0), S_NOCRTYPE);
  g_errors.clear();

  std::vector<DBA> people, pets;
  const char *names[] = {"p1", "p2", "p3"};
  for (int i = 0; i < 3; i++) {
    Rec p = person(names[i]);
    ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
    people.push_back(current());
    if (i < 2)
      pets.push_back(pet(names[i], i));
  }
  /* A deleted person in the middle is skipped. */
  Rec gone = person("gone");
  ASSERT_EQ(d_fillnew(PERSON, gone.data(), 0), 0);
  ASSERT_EQ(d_delete(0), 0);

  EXPECT_EQ(walk([] { return d_recfrst(PERSON, 0); }, [] { return d_recnext(0); }), people);
  DBA last = people.back();
  EXPECT_EQ(current(), last) << "running off the end keeps the current record";
  /* After status 2 the next step starts again at the first slot. */
  ASSERT_EQ(d_recnext(0), 0);
  EXPECT_EQ(current(), people.front());

  std::vector<DBA> rpets(pets.rbegin(), pets.rend());
  EXPECT_EQ(walk([] { return d_reclast(PET, 0); }, [] { return d_recprev(0); }), rpets);
  ASSERT_EQ(d_recprev(0), 0);
  EXPECT_EQ(current(), pets.back()) << "after status 2 backwards: the highest slot";

  /* d_recset continues from the current record, even one of another type
   * in the same file. */
  ASSERT_EQ(d_crset(&people[1], 0), 0);
  ASSERT_EQ(d_recset(PET, 0), 0);
  ASSERT_EQ(d_recnext(0), 0);
  EXPECT_EQ(current(), pets[1]);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(ScanDb, NothingFoundOrRefusedLeavesTheCurrentRecord)
{
  DBA sys = current();
  EXPECT_EQ(d_recfrst(TALLY, 0), S_NOTFOUND);
  EXPECT_EQ(d_reclast(TALLY, 0), S_NOTFOUND);
  EXPECT_EQ(current(), sys);
  EXPECT_EQ(d_recfrst(10004, 0), S_INVREC);
  Rec p = person("solo");
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  EXPECT_EQ(d_recset(TALLY, 0), S_INVREC) << "current record in another file";
  EXPECT_EQ(current(), dp);
  DBA none = 0;
  ASSERT_EQ(d_crset(&none, 0), 0);
  EXPECT_EQ(d_recset(PERSON, 0), S_NOCR);
  EXPECT_EQ(g_errors, (std::vector<int>{S_INVREC, S_INVREC, S_NOCR}));
}

TEST_F(ScanDb, EachDatabaseKeepsItsOwnScanPosition)
{
  compile(kAuxSchema);
  ASSERT_EQ(d_iopen((dir + "/aux").c_str()), 0);
  ASSERT_EQ(d_initialize(1), 0);
  std::vector<DBA> people;
  for (const char *n : {"a", "b", "c"}) {
    Rec p = person(n);
    ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
    people.push_back(current());
  }
  std::vector<DBA> things;
  for (int32_t v : {1, 2}) {
    ASSERT_EQ(d_fillnew(10000, &v, 1), 0);
    DBA d = 0;
    d_crget(&d, 1);
    things.push_back(d);
  }
  ASSERT_EQ(d_recfrst(PERSON, 0), 0);
  ASSERT_EQ(d_recnext(0), 0);
  ASSERT_EQ(d_reclast(10000, 1), 0);
  ASSERT_EQ(d_recnext(0), 0);
  EXPECT_EQ(current(), people[2]);
  ASSERT_EQ(d_recprev(1), 0);
  DBA d = 0;
  d_crget(&d, 1);
  EXPECT_EQ(d, things[0]);
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace
}  // namespace rectest
