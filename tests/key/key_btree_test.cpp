/*
 * B-tree tests on real key files: node layout after splits, duplicates,
 * shared files, borrowing, merging, root collapse, re-location, and a
 * randomized workload compared step by step with an in-memory model and
 * checked with the tree checker.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "key_fixture.h"

using keytest::KeyDb;

namespace {

enum { NUM = 0, CODE = 1 };   /* fields (and API field numbers) of item */

int32_t ins(int32_t field, int32_t v, DBA dba) { return key_insert(field, &v, dba); }
int32_t del(int32_t field, int32_t v, DBA dba) { return key_delete(field, &v, dba); }

typedef std::pair<int32_t, DBA> Entry;

/* Current key value and record after a successful key call. */
Entry current()
{
  int32_t v = 0;
  EXPECT_EQ(d_keyread(&v, 0), 0);
  return {v, db_global.cur_record};
}

/* Every entry of field fld in key order through the public API. */
std::vector<Entry> scan(int fld, bool backwards = false)
{
  std::vector<Entry> out;
  int st = backwards ? d_keylast(fld, 0) : d_keyfrst(fld, 0);
  while (st == 0) {
    out.push_back(current());
    st = backwards ? d_keyprev(fld, 0) : d_keynext(fld, 0);
  }
  EXPECT_EQ(st, S_NOTFOUND);
  return out;
}

/* Values of the slots of one node of key file 1. */
std::vector<int32_t> node_values(int32_t file, int32_t page)
{
  char *node = nullptr;
  EXPECT_EQ(dio_get(file, page, &node, 0), 0);
  int16_t n;
  memcpy(&n, node + KEY_NODE_COUNT, 2);
  std::vector<int32_t> v;
  for (int i = 0; i < n; i++) {
    int32_t x;
    memcpy(&x, node + KEY_NODE_SLOTS + i * 14 + KEY_SLOT_VALUE, 4);
    v.push_back(x);
  }
  return v;
}

int32_t node_child_of(int32_t file, int32_t page, int p)
{
  char *node = nullptr;
  EXPECT_EQ(dio_get(file, page, &node, 0), 0);
  int32_t c;
  memcpy(&c, node + KEY_NODE_SLOTS + p * 14, 4);
  return c;
}

TEST_F(KeyDb, BtreeEmptyFileReportsNotFound)
{
  open_db("tree", keytest::tree_dict(5));
  int32_t v = 7;
  struct { const char *what; int st; } cases[] = {
      {"first", d_keyfrst(NUM, 0)}, {"last", d_keylast(NUM, 0)},
      {"next", d_keynext(NUM, 0)},  {"prev", d_keyprev(NUM, 0)},
      {"find", d_keyfind(NUM, &v, 0)}};
  for (auto &c : cases) {
    EXPECT_EQ(c.st, S_NOTFOUND) << c.what;
    EXPECT_EQ(db_global.key_curr[0].status, KEY_ST_NONE) << c.what;
  }
  EXPECT_EQ(db_global.cur_record, 0u);
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreeFifthInsertSplitsRootInPlace)
{
  open_db("tree", keytest::tree_dict(5));
  for (int32_t v = 1; v <= 4; v++)
    ASSERT_EQ(ins(NUM, v, (DBA)v), 0);
  EXPECT_EQ(node_values(kfile(1), 1), (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(ins(NUM, 5, 5), 0);
  EXPECT_EQ(node_values(kfile(1), 1), (std::vector<int32_t>{3}));
  int32_t left = node_child_of(kfile(1), 1, 0), right = node_child_of(kfile(1), 1, 1);
  EXPECT_EQ(node_values(kfile(1), left), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(node_values(kfile(1), right), (std::vector<int32_t>{4, 5}));
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreeDuplicatesFoundAtLeftmostAcrossNodes)
{
  open_db("tree", keytest::tree_dict(4));
  /* Many other values and the three duplicates inserted late and in
   * reverse address order, so that they land in different nodes. */
  for (int32_t v = 0; v < 40; v++)
    ASSERT_EQ(ins(NUM, v < 20 ? v : v + 1, (DBA)(100 + v)), 0);
  for (DBA a : {0x50u, 0x40u, 0x30u, 0x20u, 0x10u})
    ASSERT_EQ(ins(NUM, 20, a), 0);
  int32_t v = 20;
  ASSERT_EQ(d_keyfind(NUM, &v, 0), 0);
  EXPECT_EQ(current(), Entry(20, 0x10u));
  for (DBA a : {0x20u, 0x30u, 0x40u, 0x50u}) {
    ASSERT_EQ(d_keynext(NUM, 0), 0);
    EXPECT_EQ(current(), Entry(20, a));
  }
  ASSERT_EQ(d_keynext(NUM, 0), 0);
  EXPECT_EQ(current().first, 21);
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreeSharedFileKeepsFieldsApart)
{
  open_db("tree", keytest::tree_dict(5));
  for (int32_t v = 0; v < 30; v++) {
    ASSERT_EQ(ins(NUM, v, (DBA)(v + 1)), 0);
    ASSERT_EQ(ins(CODE, 1000 - v, (DBA)(v + 1)), 0);
  }
  ASSERT_EQ(d_keylast(NUM, 0), 0);
  EXPECT_EQ(current().first, 29);
  EXPECT_EQ(d_keynext(NUM, 0), S_NOTFOUND) << "ran into the other field's entries";
  ASSERT_EQ(d_keyfrst(CODE, 0), 0);
  EXPECT_EQ(current().first, 971);
  EXPECT_EQ(d_keyprev(CODE, 0), S_NOTFOUND);
  EXPECT_EQ(scan(NUM).size(), 30u);
  EXPECT_EQ(scan(CODE, true).size(), 30u);
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreeLeafBelowHalfStaysWhenNeitherBorrowNorMergeFits)
{
  /* max_slots 10, mid_slot 5: a root [x] over two leaves of 5 entries. */
  open_db("tree", keytest::tree_dict(10));
  for (int32_t v = 1; v <= 10; v++)
    ASSERT_EQ(ins(NUM, v, (DBA)v), 0);
  ASSERT_EQ(ins(NUM, 11, 11), 0);
  ASSERT_EQ(node_values(kfile(1), 1).size(), 1u);
  int32_t left = node_child_of(kfile(1), 1, 0), right = node_child_of(kfile(1), 1, 1);
  ASSERT_EQ(node_values(kfile(1), left), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(node_values(kfile(1), right), (std::vector<int32_t>{7, 8, 9, 10, 11}));
  ASSERT_EQ(del(NUM, 2, 2), 0);
  EXPECT_EQ(node_values(kfile(1), left), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(node_values(kfile(1), right), (std::vector<int32_t>{7, 8, 9, 10, 11}));
  EXPECT_TRUE(sound(kfile(1)));
  /* One more: 3 + 5 + 1 < 10, the leaves merge into the root. */
  ASSERT_EQ(del(NUM, 4, 4), 0);
  EXPECT_EQ(node_values(kfile(1), 1), (std::vector<int32_t>{1, 3, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(node_child_of(kfile(1), 1, 0), KEY_NO_CHILD);
  KEY_CHECK_REPORT rep;
  ASSERT_EQ(key_check(kfile(1), 0, &rep), 0) << rep.text;
  EXPECT_EQ(rep.nodes, 1);
  EXPECT_EQ(rep.free_nodes, 2);
}

TEST_F(KeyDb, BtreeBorrowsFromTheFullerSibling)
{
  open_db("tree", keytest::tree_dict(5));
  for (int32_t v = 1; v <= 7; v++)
    ASSERT_EQ(ins(NUM, v, (DBA)v), 0);
  /* root [3], left [1 2], right [4 5 6 7] */
  int32_t left = node_child_of(kfile(1), 1, 0), right = node_child_of(kfile(1), 1, 1);
  ASSERT_EQ(node_values(kfile(1), right), (std::vector<int32_t>{4, 5, 6, 7}));
  ASSERT_EQ(del(NUM, 1, 1), 0);
  EXPECT_EQ(node_values(kfile(1), 1), (std::vector<int32_t>{4}));
  EXPECT_EQ(node_values(kfile(1), left), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(node_values(kfile(1), right), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreeDeleteOfInternalEntryTakesSuccessor)
{
  open_db("tree", keytest::tree_dict(5));
  for (int32_t v = 1; v <= 7; v++)
    ASSERT_EQ(ins(NUM, v, (DBA)v), 0);
  ASSERT_EQ(del(NUM, 3, 3), 0);
  EXPECT_EQ(node_values(kfile(1), 1), (std::vector<int32_t>{4}));
  EXPECT_EQ(del(NUM, 3, 3), S_NOTFOUND);
  EXPECT_EQ(del(NUM, 4, 99), S_NOTFOUND) << "the address takes part";
  EXPECT_EQ(scan(NUM).size(), 6u);
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreePositionSurvivesChangesOfTheFile)
{
  open_db("tree", keytest::tree_dict(4));
  for (int32_t v = 0; v < 60; v += 2)
    ASSERT_EQ(ins(NUM, v, (DBA)(v + 1)), 0);
  int32_t v = 20;
  ASSERT_EQ(d_keyfind(NUM, &v, 0), 0);
  ASSERT_EQ(db_global.key_curr[0].status, KEY_ST_ON);
  /* Inserts through another field of the same file, enough to split the
   * nodes on the path: the position must be re-established. */
  for (int32_t c = 0; c < 30; c++)
    ASSERT_EQ(ins(CODE, c, (DBA)(500 + c)), 0);
  EXPECT_EQ(db_global.key_curr[0].status, KEY_ST_RELOCATE);
  ASSERT_EQ(d_keynext(NUM, 0), 0);
  EXPECT_EQ(current(), Entry(22, 23u));

  /* The current entry itself deleted: next and previous continue from its
   * place. */
  ASSERT_EQ(d_keyfind(NUM, &v, 0), 0);
  ASSERT_EQ(del(NUM, 20, 21), 0);
  ASSERT_EQ(d_keyfind(NUM, &v, 0), S_NOTFOUND);
  ASSERT_EQ(d_keynext(NUM, 0), 0);
  EXPECT_EQ(current(), Entry(22, 23u));
  v = 22;
  ASSERT_EQ(d_keyfind(NUM, &v, 0), 0);
  ASSERT_EQ(del(NUM, 22, 23), 0);
  ASSERT_EQ(ins(CODE, 99, 999), 0);
  ASSERT_EQ(d_keyprev(NUM, 0), 0);
  EXPECT_EQ(current(), Entry(18, 19u));

  /* A search that found nothing, then a change of the file: next gives
   * the first entry above the searched value. */
  v = 31;
  ASSERT_EQ(d_keyfind(NUM, &v, 0), S_NOTFOUND);
  ASSERT_EQ(ins(CODE, 5000, 77), 0);
  ASSERT_EQ(d_keynext(NUM, 0), 0);
  EXPECT_EQ(current(), Entry(32, 33u));
  ASSERT_EQ(d_keyfind(NUM, nullptr, 0), 0);
  EXPECT_EQ(d_keynext(NUM, 0), 0);
  EXPECT_EQ(current(), Entry(0, 1u)) << "a cleared position starts at the first entry";
  EXPECT_TRUE(sound(kfile(1)));
}

TEST_F(KeyDb, BtreeRefusesAnExistingPair)
{
  open_db("tree", keytest::tree_dict(5));
  ASSERT_EQ(ins(NUM, 5, 1), 0);
  EXPECT_EQ(ins(NUM, 5, 1), S_SYSERR);
  EXPECT_EQ(db_global.err.err_code, 0);
  ASSERT_FALSE(keytest::g_errors.empty());
  EXPECT_EQ(ins(NUM, 5, 2), 0);
  EXPECT_EQ(key_insert(99, nullptr, 1), S_NOTKEY);
  EXPECT_TRUE(sound(kfile(1)));
}

/* ---- randomized workload against a model ---- */

struct ModelCase {
  int16_t max_slots;
  int ops;
  uint32_t seed;
  int32_t values;           /* value range of the duplicates field */
};

class BtreeModel : public KeyDb, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(BtreeModel, MatchesModelAndStaysSound)
{
  const ModelCase mc = GetParam();
  open_db("tree", keytest::tree_dict(mc.max_slots));
  std::mt19937 rng(mc.seed);
  std::set<Entry> model[2];
  std::ostringstream log;
  /* The model of each field's key currency: the entry it was last on (or
   * the place of a deleted or searched one), or "at an end" (unset or run
   * off an end), from where next and previous start at the first and last
   * entry. */
  Entry pos[2];
  bool at_end[2] = {true, true};
  log << "seed " << mc.seed << " max_slots " << mc.max_slots << "\n";
  auto fail = [&](const std::string &what) {
    ADD_FAILURE() << what << "\noperations so far:\n" << log.str();
  };
  auto compare_all = [&](int step) {
    for (int f = 0; f < 2; f++) {
      std::vector<Entry> want(model[f].begin(), model[f].end());
      if (scan(f) != want)
        return fail("forward scan differs at step " + std::to_string(step)), false;
      std::vector<Entry> back = scan(f, true);
      std::vector<Entry> rwant(want.rbegin(), want.rend());
      if (back != rwant)
        return fail("backward scan differs at step " + std::to_string(step)), false;
    }
    at_end[0] = at_end[1] = true;
    KEY_CHECK_REPORT rep;
    if (key_check(kfile(1), 0, &rep) != 0)
      return fail(std::string("checker: ") + rep.text), false;
    if (rep.entries != (int32_t)(model[0].size() + model[1].size()))
      return fail("checker counted another number of entries"), false;
    return true;
  };

  auto check_step = [&](int f, bool next) {
    const std::set<Entry> &m = model[f];
    std::set<Entry>::const_iterator it;
    if (at_end[f])
      it = next ? m.begin() : (m.empty() ? m.end() : std::prev(m.end()));
    else if (next)
      it = m.upper_bound(pos[f]);
    else {
      it = m.lower_bound(pos[f]);
      it = it == m.begin() ? m.end() : std::prev(it);
    }
    log << (next ? "next " : "prev ") << f << "\n";
    int st = next ? d_keynext(f, 0) : d_keyprev(f, 0);
    if (it == m.end()) {
      at_end[f] = true;
      return st == S_NOTFOUND;
    }
    pos[f] = *it;
    at_end[f] = false;
    return st == 0 && current() == *it;
  };

  for (int step = 0; step < mc.ops; step++) {
    bool growing = step < mc.ops * 6 / 10;
    int f = (int)(rng() % 2);
    std::set<Entry> &m = model[f];
    bool insert = m.empty() || (rng() % 100) < (growing ? 70u : 30u);
    if (insert) {
      int32_t v = f == NUM ? (int32_t)(rng() % (uint32_t)mc.values)
                           : (int32_t)(rng() % 1000000);
      DBA dba = (DBA)(rng() % 0xFFFFFu + 1);
      if (f == CODE) {
        auto it = m.lower_bound({v, 0});
        if (it != m.end() && it->first == v)
          continue;         /* a unique field takes each value once */
      }
      bool present = m.count({v, dba}) != 0;
      log << "ins " << f << " " << v << " " << dba << "\n";
      int32_t st = ins(f, v, dba);
      if (st != (present ? S_SYSERR : 0))
        return fail("insert returned " + std::to_string(st));
      m.insert({v, dba});
      /* The value is found at its lowest address. */
      if (d_keyfind(f, &v, 0) != 0 || db_global.cur_record != m.lower_bound({v, 0})->second)
        return fail("lookup after insert");
      pos[f] = *m.lower_bound({v, 0});
      at_end[f] = false;
    } else {
      bool absent = (rng() % 20) == 0;
      Entry e;
      if (absent) {
        e = {(int32_t)(rng() % 1000), (DBA)0xFFFFFFu};
      } else {
        auto it = m.begin();
        std::advance(it, (long)(rng() % m.size()));
        e = *it;
      }
      bool present = m.count(e) != 0;
      log << "del " << f << " " << e.first << " " << e.second << "\n";
      int32_t st = del(f, e.first, e.second);
      if (st != (present ? 0 : S_NOTFOUND))
        return fail("delete returned " + std::to_string(st));
      m.erase(e);
      pos[f] = e;
      at_end[f] = false;
    }
    /* Walk a little from the currency of a random field: positions must
     * survive every change of the file. */
    if (rng() % 3 == 0) {
      int g = (int)(rng() % 2);
      bool next = rng() % 2 == 0;
      if (!check_step(g, next))
        return fail("step from the key currency differs at step " + std::to_string(step));
    }
    if (dio_holds() != 0)
      return fail("a hold was left behind");
    if (step % 97 == 0 && !compare_all(step))
      return;
  }
  /* Drain: every page must end on the delete chain again. */
  for (int f = 0; f < 2; f++)
    for (const Entry &e : std::vector<Entry>(model[f].begin(), model[f].end())) {
      log << "del " << f << " " << e.first << " " << e.second << "\n";
      if (del(f, e.first, e.second) != 0)
        return fail("drain");
      model[f].erase(e);
    }
  if (!compare_all(mc.ops))
    return;
  KEY_CHECK_REPORT rep;
  ASSERT_EQ(key_check(kfile(1), 0, &rep), 0) << rep.text;
  EXPECT_EQ(rep.nodes, 1);
  EXPECT_EQ(rep.entries, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BtreeModel,
    ::testing::Values(ModelCase{3, 8000, 11, 30}, ModelCase{4, 8000, 12, 50},
                      ModelCase{5, 10000, 13, 400}, ModelCase{10, 10000, 14, 40},
                      ModelCase{17, 10000, 15, 5000}),
    [](const ::testing::TestParamInfo<ModelCase> &i) {
      return "slots" + std::to_string(i.param.max_slots);
    });

}  // namespace
