/*
 * The key layer's fast paths against the paths they shortcut:
 *   - the integer node search (one lower bound over (prefix, value,
 *     address)) against a plain walk with keycmp, on every node of trees
 *     with duplicates and two key fields sharing a file, for each integer
 *     type;
 *   - the remembered field check of the key calls, across key fields,
 *     two databases with the same field numbers, and the close of one;
 *   - the ordered scan (with its look-ahead for the next records) against
 *     a model of the entries, with duplicates, records created and deleted
 *     between steps (splits and merges of small nodes), both directions,
 *     inside a transaction and after its abort;
 *   - the scan's look-ahead itself: it counts and marks nothing;
 *   - the scan's leaf step against the full step it skips (status,
 *     currency, record, statistics, key hint, referenced marks), and the
 *     shared-mode read rule on it;
 *   - the leaf step against the full step while records are created and
 *     deleted under the scan and a transaction is aborted (two databases
 *     built by one script);
 *   - d_fillnew's and d_makenew's unique-value check against the d_keyfind
 *     of the value it replaces: status, key currency, current record and cache statistics,
 *     with and without record stamps, and the error delivery of a damaged
 *     tree;
 *   - the ascending-order hint of that check against the full search:
 *     loads in ascending, descending and random order with taken codes
 *     refused at every place give the same statuses, currency, statistics
 *     and key-file nodes.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "key_fixture.h"

using keytest::KeyDb;

namespace {

enum { ITEM = 10000 };

/* ---- node search ---- */

struct IntKind {
  const char *name;
  char type;
  int16_t len, flags;
};

const IntKind int_kinds[] = {
    {"int", 'i', 4, 0},
    {"uint", 'i', 4, 0x04},
    {"short", 's', 2, 0},
    {"ushort", 's', 2, 0x04},
};

/* item: a unique and a duplicates key of the kind, both in key file 1 of
 * max_slots slots a node, packed from offset 8. */
dbd::Dbd kind_dict(const IntKind &k, int16_t max_slots)
{
  dbd::Dbd d;
  int16_t slot = (int16_t)(8 + ((2 * k.len + 3) / 4) * 4);
  int16_t kslot = 18;
  int16_t kpage = (int16_t)(10 + max_slots * kslot < 128 ? 128 : 10 + max_slots * kslot);
  d.page_size = 1024;
  d.files = {{"kind.dat", 'd', (int16_t)((1024 - 4) / slot), slot, 1024, 0},
             {"kind.k1", 'k', max_slots, kslot, kpage, 0}};
  d.recs = {{0, slot, 8, 0, 2, 0}};
  d.flds = {{'u', k.type, k.len, 0, 0, 0, 1, 0, 8, 0, k.flags},
            {'d', k.type, k.len, 0, 0, 0, 1, 1, (int16_t)(8 + k.len), 0, k.flags}};
  return d;
}

/* Values spread over the whole range of the type, with its extremes and
 * few distinct values in the duplicates field. */
uint32_t kind_value(const IntKind &k, std::mt19937 &rng, int i)
{
  static const uint32_t edges[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                   0x7FFFu, 0x8000u, 0xFFFFu};
  uint32_t v = i < 8 ? edges[i] : (uint32_t)rng();
  return k.len == 2 ? v & 0xFFFFu : v;
}

/* The reference position: the first slot not below (value, dba) by
 * keycmp, a linear walk over the node. */
void reference_search(const char *node, const void *value, DBA dba, int32_t *pos,
                      int32_t *child, int32_t *found)
{
  int32_t n = node_count(node), p = 0;
  while (p < n && keycmp(value, node_cslot(node, p), dba) > 0)
    p++;
  *pos = p;
  *child = node_child(node, p);
  *found = p < n && keycmp(value, node_cslot(node, p), dba) == 0;
}

class KeyFastSearch : public KeyDb, public ::testing::WithParamInterface<IntKind> {};

/* Every reachable node, searched for every value of the tree, its
 * neighbours and the type's extremes, with and without addresses, gives
 * the reference's position, child and verdict; in both fields, so that
 * nodes holding one field and nodes holding both are searched. */
TEST_P(KeyFastSearch, IntegerSearchMatchesTheKeycmpWalkOnEveryNode)
{
  const IntKind &k = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_db("kind", kind_dict(k, 6)));
  std::mt19937 rng(20261226);
  std::vector<uint32_t> uniq, dups;
  std::vector<DBA> addrs;
  auto add = [&](int count) {
    for (int i = 0; i < count; i++) {
      uint32_t u = kind_value(k, rng, (int)uniq.size() + i);
      uint32_t d = kind_value(k, rng, (int)(rng() % 12));
      char rec[8] = {0};
      memcpy(rec, &u, (size_t)k.len);
      memcpy(rec + k.len, &d, (size_t)k.len);
      int st = d_fillnew(ITEM, rec, 0);
      ASSERT_TRUE(st == 0 || st == S_DUPLICATE) << st;
      if (st == 0) {
        uniq.push_back(u);
        dups.push_back(d);
        addrs.push_back(db_global.cur_record);
      }
    }
    ASSERT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
  };
  /* Searches every reachable node for the probes; returns the number of
   * nodes holding entries of both fields. */
  auto compare_all = [&](int64_t *mixed_nodes) {
    std::vector<uint32_t> probes = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (size_t i = 0; i < uniq.size(); i++)
      for (uint32_t p : {uniq[i] - 1, uniq[i], uniq[i] + 1, dups[i]})
        probes.push_back(k.len == 2 ? p & 0xFFFFu : p);
    std::vector<DBA> probe_addrs = {0, 1, 0xFFFFFFFFu};
    for (size_t i = 0; i < addrs.size(); i += 9)
      for (DBA a : {addrs[i] - 1, addrs[i], addrs[i] + 1})
        probe_addrs.push_back(a);
    int32_t first = db_global.db_table[0].db_first_field;
    for (int32_t field : {first, first + 1}) {
      ASSERT_EQ(key_init(field), 0);
      std::vector<int32_t> todo = {KEY_ROOT};
      while (!todo.empty()) {
        int32_t page = todo.back();
        todo.pop_back();
        char *node = nullptr;
        ASSERT_EQ(key_node_get(page, &node, 0), 0);
        int32_t n = node_count(node);
        if (field == first && n > 0 &&
            slot_prefix(node_cslot(node, 0)) != slot_prefix(node_cslot(node, n - 1)))
          ++*mixed_nodes;
        for (int32_t p = 0; p <= n; p++)
          if (node_child(node, p) != KEY_NO_CHILD)
            todo.push_back(node_child(node, p));
        for (uint32_t v : probes) {
          char value[4] = {0};
          memcpy(value, &v, (size_t)k.len);
          for (DBA a : probe_addrs) {
            int32_t pos = -1, off = -1, child = -2, rpos = 0, rchild = 0, rfound = 0;
            int32_t st = node_search(node, value, a, &pos, &off, &child);
            reference_search(node, value, a, &rpos, &rchild, &rfound);
            ASSERT_EQ(pos, rpos) << "page " << page << " value " << v << " address " << a;
            ASSERT_EQ(off, rpos * key_ctx.slot_len);
            ASSERT_EQ(child, rchild);
            ASSERT_EQ(st, rfound ? 0 : S_NOTFOUND) << "page " << page << " value " << v;
          }
        }
      }
    }
  };
  /* Two records: the root alone holds both fields. */
  int64_t mixed = 0;
  ASSERT_NO_FATAL_FAILURE(add(2));
  ASSERT_NO_FATAL_FAILURE(compare_all(&mixed));
  EXPECT_EQ(mixed, 1) << "the root holds both fields";
  ASSERT_NO_FATAL_FAILURE(add(150));
  ASSERT_NO_FATAL_FAILURE(compare_all(&mixed));

  /* Through the API: every value found at its leftmost entry. */
  for (size_t i = 0; i < uniq.size(); i++) {
    char value[4] = {0};
    memcpy(value, &uniq[i], (size_t)k.len);
    ASSERT_EQ(d_keyfind(0, value, 0), 0);
    EXPECT_EQ(db_global.cur_record, addrs[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, KeyFastSearch, ::testing::ValuesIn(int_kinds),
                         [](const ::testing::TestParamInfo<IntKind> &i) {
                           return std::string(i.param.name);
                         });

/* ---- the remembered field check ---- */

/* Two databases of one dictionary share every field number; values of
 * database 0 are 0..29, of database 1 100..129. A field check remembered
 * for the wrong database, field or a closed database would find the other
 * one's records. */
TEST_F(KeyDb, RememberedFieldCheckFollowsFieldsDatabasesAndCloses)
{
  ASSERT_TRUE(dbd::write(dir + "/tree.dbd", keytest::tree_dict(5)));
  dbd::Dbd second = keytest::tree_dict(5);
  for (auto &f : second.files)
    f.name = "2" + f.name;
  ASSERT_TRUE(dbd::write(dir + "/tree2.dbd", second));
  ASSERT_EQ(d_open((dir + "/tree;" + dir + "/tree2").c_str(), "o"), 0);
  for (int db = 0; db < 2; db++) {
    ASSERT_EQ(d_initialize(db), 0);
    for (int32_t i = 0; i < 30; i++) {
      int32_t rec[4] = {i % 4 + 1000 * db, i + 100 * db, 0, 0};
      ASSERT_EQ(d_fillnew(ITEM, rec, db), 0);
    }
  }
  struct Step {
    int fld, db;
    int32_t value;
    int status;
  };
  const Step steps[] = {
      {1, 0, 5, 0},           {1, 1, 5, S_NOTFOUND}, {1, 1, 105, 0},
      {1, 0, 105, S_NOTFOUND}, {0, 0, 2, 0},         {0, 0, 1002, S_NOTFOUND},
      {0, 1, 1002, 0},         {1, 1, 129, 0},       {1, DBN_SELECTED, 7, 0},
      {3, 0, 7, S_INVFLD},     {2, 0, 7, S_NOTFOUND}, {1, 0, 7, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE("field " + std::to_string(s.fld) + " db " + std::to_string(s.db) +
                 " value " + std::to_string(s.value));
    int32_t value[2] = {s.value, 0};
    ASSERT_EQ(d_keyfind(s.fld, value, s.db), s.status);
    if (s.status == 0) {
      int32_t rec[4] = {0};
      ASSERT_EQ(d_recread(rec, s.db), 0);
      EXPECT_EQ(rec[s.fld], s.value);
    }
  }
  ASSERT_EQ(d_keyfind(1, std::vector<int32_t>{110}.data(), 1), 0);
  /* The close of database 0 renumbers database 1 to 0 and moves its
   * tables; the same field number then names tree2's field. */
  ASSERT_EQ(d_iclose(0), 0);
  int32_t v = 110, rec[4] = {0};
  ASSERT_EQ(d_keyfind(1, &v, 0), 0);
  ASSERT_EQ(d_recread(rec, 0), 0);
  EXPECT_EQ(rec[1], 110);
  v = 10;
  EXPECT_EQ(d_keyfind(1, &v, 0), S_NOTFOUND);
  ASSERT_EQ(d_close(), 0);
  /* Reopened alone, the first database answers again; a database opened
   * beside it moves the key currencies, and the same call goes on. */
  ASSERT_EQ(d_open((dir + "/tree").c_str(), "o"), 0);
  EXPECT_EQ(d_keyfind(1, &v, 0), 0);
  v = 110;
  EXPECT_EQ(d_keyfind(1, &v, 0), S_NOTFOUND);
  v = 10;
  ASSERT_EQ(d_keyfind(1, &v, 0), 0);
  KEY_CURRENCY *was = db_global.key_curr;
  ASSERT_EQ(d_iopen((dir + "/tree2").c_str()), 0);
  ASSERT_NE(db_global.key_curr, was) << "the currencies did not move";
  ASSERT_EQ(d_keynext(1, 0), 0);
  ASSERT_EQ(d_recread(rec, 0), 0);
  EXPECT_EQ(rec[1], 11);
  EXPECT_EQ(db_global.key_curr[key_ctx.keyno].status, KEY_ST_ON);
  EXPECT_EQ(key_ctx.curkey, &db_global.key_curr[key_ctx.keyno]);
}

/* ---- d_fillnew's unique check ---- */

/* tree_dict with timestamped records: the stamps take slot bytes 6..13,
 * the optional-key bits 14, the data starts at 16. */
dbd::Dbd stamped_tree_dict()
{
  dbd::Dbd d = keytest::tree_dict(5);
  d.files[0].slots = (int16_t)((1024 - 4) / 32);
  d.files[0].slot_size = 32;
  d.recs = {{0, 32, 16, 0, 3, 0x01}};
  for (auto &f : d.flds)
    f.offset = (int16_t)(f.offset + 8);
  return d;
}

struct Counts {
  uint32_t key_lookups, key_hits, data_lookups, data_hits, pool_lookups, pool_hits;
  bool operator==(const Counts &o) const
  {
    return memcmp(this, &o, sizeof o) == 0;
  }
};

Counts counts(int32_t data_file, int32_t key_file)
{
  dio_hits_fold();  /* repeated hits may still be pending in the cache */
  const FILE_STATS *fs = (const FILE_STATS *)db_global.file_stats;
  return {fs[key_file].cache.lookups, fs[key_file].cache.hits,
          fs[data_file].cache.lookups, fs[data_file].cache.hits,
          db_cache.db_stats.lookups, db_cache.db_stats.hits};
}

Counts delta(const Counts &a, const Counts &b)
{
  return {b.key_lookups - a.key_lookups, b.key_hits - a.key_hits,
          b.data_lookups - a.data_lookups, b.data_hits - a.data_hits,
          b.pool_lookups - a.pool_lookups, b.pool_hits - a.pool_hits};
}

struct Currency {
  int16_t status, level;
  DBA dba;
  int32_t value;
  bool operator==(const Currency &o) const
  {
    return status == o.status && level == o.level && dba == o.dba && value == o.value;
  }
};

Currency currency(int32_t keyno)
{
  const KEY_CURRENCY *ck = &db_global.key_curr[keyno];
  Currency c = {ck->status, ck->level, ck->dba, 0};
  memcpy(&c.value, ck->value, 4);
  return c;
}

/* Which creating call runs the unique check, with or without stamps. */
struct UniqueCase {
  bool stamped, makenew;
};

class KeyUniqueCheck : public KeyDb, public ::testing::WithParamInterface<UniqueCase> {};

/* Creates an item {num, code} through d_fillnew, or through d_setkey of
 * both non-optional keys and d_makenew. */
int create_item(bool makenew, int32_t num, int32_t code)
{
  if (!makenew) {
    int32_t rec[4] = {num, code, 0, 0};
    return d_fillnew(ITEM, rec, 0);
  }
  if (d_setkey(0, &num, 0) != 0 || d_setkey(1, &code, 0) != 0)
    return db_status;
  return d_makenew(ITEM, 0);
}

/* For a taken and a free code, the check of d_fillnew or d_makenew leaves
 * the key currency and counts the cache lookups and hits a d_keyfind of
 * the code gives, keeps the current record and its stamp, and refuses the
 * taken code with S_DUPLICATE before anything is created. */
TEST_P(KeyUniqueCheck, CreateCheckMatchesAKeyfindOfTheValue)
{
  bool stamped = GetParam().stamped, makenew = GetParam().makenew;
  /* Room for every page, so that both calls meet the same cache. */
  ASSERT_EQ(d_setpages(400, 8), 0);
  ASSERT_NO_FATAL_FAILURE(open_db("tree", stamped ? stamped_tree_dict() : keytest::tree_dict(5)));
  ASSERT_EQ(db_global.records_stamped != 0, stamped);
  for (int32_t i = 0; i < 60; i++)
    ASSERT_EQ(create_item(makenew, i % 7, i * 2), 0);
  int32_t data_file = db_global.db_table[0].db_first_file, key_file = kfile(1);
  int32_t code_keyno = db_global.field_table[db_global.db_table[0].db_first_field + 1].fld_keyno;
  int32_t seven = 7;
  ASSERT_EQ(d_keyfind(0, &seven, 0), S_NOTFOUND);
  int32_t three = 3;
  ASSERT_EQ(d_keyfind(0, &three, 0), 0);
  DBA current = db_global.cur_record;
  uint32_t stamp = db_global.record_stamp;
  int32_t slots_before = 0;
  ASSERT_EQ(dio_pznext((int16_t)data_file, &slots_before), 0);

  for (int32_t code : {40, 41, 0, 118, 119, -5}) {
    SCOPED_TRACE("code " + std::to_string(code));
    bool taken = code >= 0 && code % 2 == 0 && code < 120;
    int32_t num = 99;
    if (makenew) {
      /* The key values are given before the counts are taken. */
      ASSERT_EQ(d_setkey(0, &num, 0), 0);
      ASSERT_EQ(d_setkey(1, &code, 0), 0);
    }
    /* The creating call first: a free code is then created, and the
     * reference below runs on the same tree for a taken one. */
    ASSERT_EQ(dio_pznext((int16_t)data_file, &slots_before), 0);
    Counts before = counts(data_file, key_file);
    Currency other = currency(db_global.field_table[db_global.db_table[0].db_first_field].fld_keyno);
    int32_t rec[4] = {num, code, 0, 0};
    int st = makenew ? d_makenew(ITEM, 0) : d_fillnew(ITEM, rec, 0);
    Counts fill = delta(before, counts(data_file, key_file));
    Currency fill_cur = currency(code_keyno);
    if (!taken) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(d_delete(0), 0);
      ASSERT_EQ(d_keyfind(0, &three, 0), 0);
      current = db_global.cur_record;
      stamp = db_global.record_stamp;
      continue;
    }
    EXPECT_EQ(st, S_DUPLICATE);
    EXPECT_EQ(db_status, S_DUPLICATE);
    EXPECT_EQ(db_global.cur_record, current);
    EXPECT_EQ(db_global.record_stamp, stamp);
    EXPECT_TRUE(currency(db_global.field_table[db_global.db_table[0].db_first_field].fld_keyno) ==
                other) << "another field's currency moved";
    int32_t slots_after = 0;
    ASSERT_EQ(dio_pznext((int16_t)data_file, &slots_after), 0);
    EXPECT_EQ(slots_after, slots_before) << "a slot was taken";

    before = counts(data_file, key_file);
    ASSERT_EQ(d_keyfind(1, &code, 0), 0);
    Counts find = delta(before, counts(data_file, key_file));
    EXPECT_TRUE(fill == find) << "key " << fill.key_lookups << "/" << find.key_lookups << " "
                              << fill.key_hits << "/" << find.key_hits << " data "
                              << fill.data_lookups << "/" << find.data_lookups << " "
                              << fill.data_hits << "/" << find.data_hits << " pool "
                              << fill.pool_lookups << "/" << find.pool_lookups << " "
                              << fill.pool_hits << "/" << find.pool_hits;
    EXPECT_TRUE(fill_cur == currency(code_keyno));
    EXPECT_EQ(fill.data_lookups, stamped ? 1u : 0u) << "the stamp read of the found record";
    ASSERT_EQ(d_keyfind(0, &three, 0), 0);
  }
  /* A free code checked and created in one call lands in place. */
  EXPECT_TRUE(sound(key_file, KEY_CHECK_RECORDS));
  EXPECT_TRUE(keytest::g_errors.empty());
}

const UniqueCase unique_cases[] = {
    {false, false}, {true, false}, {false, true}, {true, true}};

INSTANTIATE_TEST_SUITE_P(Calls, KeyUniqueCheck, ::testing::ValuesIn(unique_cases),
                         [](const ::testing::TestParamInfo<UniqueCase> &i) {
                           return std::string(i.param.makenew ? "makenew_" : "fillnew_") +
                                  (i.param.stamped ? "stamped" : "plain");
                         });

/* A damaged node met by the check of d_fillnew or d_makenew: the same
 * folded status as d_keyfind, one delivery at the end of the call,
 * nothing created. */
TEST_F(KeyDb, CreateCheckOnADamagedTreeFailsLikeKeyfind)
{
  ASSERT_NO_FATAL_FAILURE(open_db("tree", keytest::tree_dict(5)));
  for (int32_t i = 0; i < 40; i++) {
    int32_t rec[4] = {i, i, 0, 0};
    ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0);
  }
  int32_t data_file = db_global.db_table[0].db_first_file;
  /* The root's count beyond max_slots: refused as malformed. The page
   * is changed in the cache only (clean, never written) and restored. */
  char *root = nullptr;
  ASSERT_EQ(dio_get(kfile(1), KEY_ROOT, &root, 0), 0);
  int32_t count = node_count(root);
  node_set_count(root, 1000);

  int32_t slots_before = 0;
  ASSERT_EQ(dio_pznext((int16_t)data_file, &slots_before), 0);
  int32_t rec[4] = {0, 0, 0, 0};
  keytest::g_errors.clear();
  int st = d_fillnew(ITEM, rec, 0);
  std::vector<int> fill_errors = keytest::g_errors;
  keytest::g_errors.clear();
  int32_t code = 0;
  int find = d_keyfind(1, &code, 0);
  EXPECT_LT(st, 0);
  EXPECT_EQ(st, find);
  EXPECT_EQ(fill_errors, keytest::g_errors);
  EXPECT_EQ(fill_errors.size(), 1u);
  int32_t slots_after = 0;
  ASSERT_EQ(dio_pznext((int16_t)data_file, &slots_after), 0);
  EXPECT_EQ(slots_after, slots_before) << "a slot was taken";

  /* d_makenew's check: the same status and delivery. */
  ASSERT_EQ(d_setkey(0, &code, 0), 0);
  ASSERT_EQ(d_setkey(1, &code, 0), 0);
  keytest::g_errors.clear();
  EXPECT_EQ(d_makenew(ITEM, 0), find);
  EXPECT_EQ(keytest::g_errors, fill_errors);
  ASSERT_EQ(dio_pznext((int16_t)data_file, &slots_after), 0);
  EXPECT_EQ(slots_after, slots_before) << "a slot was taken";

  ASSERT_EQ(dio_get(kfile(1), KEY_ROOT, &root, 0), 0);
  node_set_count(root, count);
  keytest::g_errors.clear();
  EXPECT_EQ(d_fillnew(ITEM, rec, 0), S_DUPLICATE);
  EXPECT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
}

/* ---- the ordered scan ---- */

typedef std::set<std::pair<int32_t, DBA>> Entries;

/* The num field (duplicates, 5-slot nodes) walked by d_keynext/d_keyprev
 * while records come and go between the steps: every step gives the
 * model's neighbour of the last position (the entry created or deleted
 * last, or the entry returned last), its record and its value; the end
 * gives S_NOTFOUND and the next step starts again from the other end. */
TEST_F(KeyDb, ScanFollowsAModelWhileRecordsComeAndGo)
{
  ASSERT_NO_FATAL_FAILURE(open_db("tree", keytest::tree_dict(5)));
  std::mt19937 rng(4242);
  Entries model;
  int32_t next_code = 0;
  /* Creates a record; *made (when given) receives its entry. */
  auto create = [&](std::pair<int32_t, DBA> *made) {
    int32_t rec[4] = {(int32_t)(rng() % 40), next_code++, 0, 0};
    ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0);
    model.insert({rec[0], db_global.cur_record});
    if (made != nullptr)
      *made = {rec[0], db_global.cur_record};
  };
  for (int i = 0; i < 200; i++)
    ASSERT_NO_FATAL_FAILURE(create(nullptr));

  bool positioned = false;
  std::pair<int32_t, DBA> pos = {0, 0};
  auto step = [&](bool forward, const char *where) {
    SCOPED_TRACE(where);
    Entries::const_iterator want = model.end();
    if (!positioned)
      want = forward ? model.begin() : (model.empty() ? model.end() : std::prev(model.end()));
    else if (forward)
      want = model.upper_bound(pos);
    else {
      auto it = model.lower_bound(pos);
      want = it == model.begin() ? model.end() : std::prev(it);
    }
    int st = forward ? d_keynext(0, 0) : d_keyprev(0, 0);
    if (want == model.end()) {
      ASSERT_EQ(st, S_NOTFOUND);
      positioned = false;
      return;
    }
    ASSERT_EQ(st, 0);
    DBA cur = 0;
    ASSERT_EQ(d_crget(&cur, 0), 0);
    ASSERT_EQ(cur, want->second);
    int32_t value = -1, rec[4] = {0};
    ASSERT_EQ(d_keyread(&value, 0), 0);
    ASSERT_EQ(value, want->first);
    ASSERT_EQ(d_recread(rec, 0), 0);
    ASSERT_EQ(rec[0], want->first);
    pos = *want;
    positioned = true;
  };

  auto run = [&](int steps, const char *where) {
    for (int i = 0; i < steps; i++) {
      unsigned r = rng() % 100;
      if (r < 55) {
        ASSERT_NO_FATAL_FAILURE(step(true, where));
      } else if (r < 75) {
        ASSERT_NO_FATAL_FAILURE(step(false, where));
      } else if (r < 88) {
        ASSERT_NO_FATAL_FAILURE(create(&pos));
        positioned = true;
      } else if (!model.empty()) {
        auto victim = std::next(model.begin(), (long)(rng() % model.size()));
        DBA dba = victim->second;
        ASSERT_EQ(d_crset(&dba, 0), 0);
        ASSERT_EQ(d_delete(0), 0);
        pos = *victim;
        positioned = true;
        model.erase(victim);
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(run(1500, "outside a transaction"));
  ASSERT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));

  /* Inside a transaction, then its abort: the files are as before it and
   * a scan from the first entry sees the model as it was. */
  Entries before = model;
  ASSERT_EQ(d_trbegin("scan"), 0);
  ASSERT_NO_FATAL_FAILURE(run(400, "inside a transaction"));
  ASSERT_EQ(d_trabort(), 0);
  model = before;
  ASSERT_EQ(d_keyfrst(0, 0), 0);
  std::vector<std::pair<int32_t, DBA>> seen;
  for (int st = 0; st == 0; st = d_keynext(0, 0)) {
    int32_t value = -1;
    DBA cur = 0;
    ASSERT_EQ(d_keyread(&value, 0), 0);
    ASSERT_EQ(d_crget(&cur, 0), 0);
    seen.push_back({value, cur});
  }
  std::vector<std::pair<int32_t, DBA>> expected(model.begin(), model.end());
  EXPECT_EQ(seen, expected);
  positioned = false;
  ASSERT_EQ(d_keyfrst(0, 0), 0);
  pos = *model.begin();
  positioned = true;
  ASSERT_NO_FATAL_FAILURE(run(400, "after the abort"));
  EXPECT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
}

/* The look-ahead of the scan: a slot asked for, cached or not, valid or
 * not, leaves every statistic, mark, hint, hold and status as it was. */
TEST_F(KeyDb, SlotPrefetchCountsAndMarksNothing)
{
  ASSERT_NO_FATAL_FAILURE(open_db("tree", keytest::tree_dict(5)));
  std::vector<DBA> addrs;
  for (int32_t i = 0; i < 120; i++) {
    int32_t rec[4] = {i, i, 0, 0};
    ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0);
    addrs.push_back(db_global.cur_record);
  }
  int32_t data_file = db_global.db_table[0].db_first_file;
  const PAGE_POOL *pool = &db_cache.db_pool;
  for (int32_t i = 0; i < pool->page_count; i++)
    pool->pages[i].referenced = 0;
  Counts before = counts(data_file, kfile(1));
  PAGE_ENTRY *data_hint = db_global.last_data_page, *key_hint = db_global.last_key_page;
  uint32_t tag_lookups = db_cache.tags[db_global.data_tag].lookups;
  db_status = 12345;
  keytest::g_errors.clear();
  const DBA odd[] = {0, 1u << 24, 5u << 24 | 1, 0xFFFFFFu, 0xFFFFFFFFu};
  for (DBA a : addrs)
    dio_prefetch_slot(a);
  for (DBA a : odd)
    dio_prefetch_slot(a);
  EXPECT_TRUE(counts(data_file, kfile(1)) == before);
  EXPECT_EQ(db_cache.tags[db_global.data_tag].lookups, tag_lookups);
  EXPECT_EQ(db_global.last_data_page, data_hint);
  EXPECT_EQ(db_global.last_key_page, key_hint);
  for (int32_t i = 0; i < pool->page_count; i++)
    EXPECT_EQ(pool->pages[i].referenced, 0) << "entry " << i;
  EXPECT_EQ(db_status, 12345);
  EXPECT_TRUE(keytest::g_errors.empty());
  EXPECT_EQ(dio_holds(), 0);
  db_status = 0;
}

/* ---- the leaf step ---- */

/* Everything a scan step leaves behind that a caller or the cache's
 * readers can see: status, key currency (with the leaf position), current
 * record and its contents, the statistics the step counted, the tag's
 * lookups, the key hint and the referenced marks of the pool. */
struct StepSeen {
  int st;
  Currency cur;
  int16_t slot;
  DBA record;
  int32_t rec[4];
  Counts counted;
  uint32_t tag_lookups;
  const PAGE_ENTRY *key_hint;
  std::vector<int32_t> referenced;
  bool operator==(const StepSeen &o) const
  {
    return st == o.st && cur == o.cur && slot == o.slot && record == o.record &&
           memcmp(rec, o.rec, sizeof rec) == 0 && counted == o.counted &&
           tag_lookups == o.tag_lookups && key_hint == o.key_hint &&
           referenced == o.referenced;
  }
};

/* Runs one d_keynext (forward) or d_keyprev of field 0 and what it left;
 * full: the remembered leaves are forgotten first, so the step takes the
 * full path (node read through the cache). *eligible: the leaf step's
 * remembered leaf was current before the step. read: d_recread too. */
StepSeen scan_step(bool forward, bool full, bool read, bool *eligible)
{
  TASK *t = &db_global;
  int32_t data_file = t->db_table[0].db_first_file;
  int32_t keyno = t->field_table[t->db_table[0].db_first_field].fld_keyno;
  KEY_CURRENCY *ck = &t->key_curr[keyno];
  if (full)
    for (int32_t k = 0; k < t->key_curr_count; k++)
      t->key_curr[k].leaf_gen = 0;
  *eligible = ck->leaf_gen == db_cache.gen;
  PAGE_POOL *pool = &db_cache.db_pool;
  for (int32_t i = 0; i < pool->page_count; i++)
    pool->pages[i].referenced = 0;
  Counts before = counts(data_file, data_file + 1);
  uint32_t tag_before = db_cache.tags[t->key_tag].lookups;
  StepSeen s = {};
  s.st = forward ? d_keynext(0, 0) : d_keyprev(0, 0);
  s.cur = currency(keyno);
  s.slot = ck->path[ck->level].slot;
  s.record = t->cur_record;
  if (read && s.st == 0) {
    EXPECT_EQ(d_recread(s.rec, 0), 0);
  }
  s.counted = delta(before, counts(data_file, data_file + 1));
  s.tag_lookups = db_cache.tags[t->key_tag].lookups - tag_before;
  s.key_hint = t->last_key_page;
  for (int32_t i = 0; i < pool->page_count; i++)
    if (pool->pages[i].referenced)
      s.referenced.push_back(i);
  return s;
}

/* A scan of field 0 (duplicates; a file shared with field 1, so the last
 * entry is followed by another field's) in both directions, run once
 * with the leaf step and once forcing the full step before every step:
 * every step leaves the same status, currency, record, statistics, tag
 * lookups, key hint and referenced marks, across leaves and both ends. */
TEST_F(KeyDb, LeafStepMatchesTheFullStep)
{
  /* Room for every page, so that both runs meet the same cache. */
  ASSERT_EQ(d_setpages(400, 8), 0);
  ASSERT_NO_FATAL_FAILURE(open_db("tree", keytest::tree_dict(7)));
  std::mt19937 rng(77);
  for (int32_t i = 0; i < 160; i++) {
    int32_t rec[4] = {(int32_t)(rng() % 50), i, i * 3, 0};
    ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0);
  }
  std::vector<bool> dirs;
  for (int i = 0; i < 600; i++)
    dirs.push_back(i % 37 < 30 ? true : rng() % 3 != 0);
  std::vector<StepSeen> seen[2];
  int eligible = 0;
  for (int full = 0; full < 2; full++) {
    ASSERT_EQ(d_keyfrst(0, 0), 0);
    for (bool forward : dirs) {
      bool e = false;
      seen[full].push_back(scan_step(forward, full != 0, true, &e));
      eligible += e && !full;
    }
  }
  EXPECT_GT(eligible, 300);  /* the leaf step was taken where it applies */
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); i++)
    ASSERT_TRUE(seen[0][i] == seen[1][i]) << "step " << i << " status " << seen[0][i].st
                                          << " / " << seen[1][i].st;
}

/* Shared mode: a step whose key file has lost its read lock is refused
 * with -24 by the leaf step as by the full step, leaving the same
 * currency, and the step after the lock is back gives the same entry. */
TEST_F(KeyDb, LeafStepKeepsTheSharedReadRule)
{
  ASSERT_NO_FATAL_FAILURE(open_db("tree", keytest::tree_dict(7)));
  for (int32_t i = 0; i < 40; i++) {
    int32_t rec[4] = {i / 2, i, 0, 0};
    ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0);
  }
  ASSERT_EQ(dio_flush(), 0);
  TASK *t = &db_global;
  ASSERT_TRUE(zero_lock_tables());
  int32_t mode = t->open_mode;
  t->open_mode = OPEN_MODE_SHARED;
  t->file_lock_count[kfile(0)] = t->file_lock_count[kfile(1)] = 1;
  std::vector<StepSeen> seen[2];
  bool eligible[2] = {false, false}, e = false;
  for (int full = 0; full < 2; full++) {
    SCOPED_TRACE(full ? "full step" : "leaf step");
    ASSERT_EQ(d_keyfrst(0, 0), 0);
    seen[full].push_back(scan_step(true, full != 0, true, &e));
    t->file_lock_count[kfile(1)] = 0;
    seen[full].push_back(scan_step(true, full != 0, true, &eligible[full]));
    t->file_lock_count[kfile(1)] = 1;
    seen[full].push_back(scan_step(true, full != 0, true, &e));
    seen[full].push_back(scan_step(false, full != 0, true, &e));
  }
  t->open_mode = mode;
  t->file_lock_count[kfile(0)] = t->file_lock_count[kfile(1)] = 0;
  EXPECT_TRUE(eligible[0]);
  EXPECT_FALSE(eligible[1]);
  EXPECT_EQ(seen[0][1].st, S_NOTLOCKED);
  /* a refused step leaves the position: the step after it returns the
   * entry that follows the last one returned (keys 0, 0, 1, 1, ...) */
  EXPECT_EQ(seen[0][0].rec[1], 1);
  EXPECT_EQ(seen[0][2].st, 0);
  EXPECT_EQ(seen[0][2].rec[1], 2) << "an entry was skipped after the refused step";
  EXPECT_EQ(seen[0][3].rec[1], 1);
  for (size_t i = 0; i < seen[0].size(); i++)
    EXPECT_TRUE(seen[0][i] == seen[1][i]) << "step " << i << " status " << seen[0][i].st
                                          << " / " << seen[1][i].st;
}

}  // namespace

namespace {

/* A scan step as scan_step saw it, with the key hint as the page it names
 * (the runs below use two databases, so entries are compared by page). */
struct ScriptedStep {
  StepSeen seen;
  int32_t hint_page;
};

/* Steps of field 0 in both directions mixed with what changes the tree
 * under the scan position: creations (values drawn near the ones the scan
 * returns, so into the same leaf, splitting 5-slot nodes), deletions of
 * the record just returned (borrows and merges), and a transaction whose
 * changes are aborted between two steps. The script depends on the seed
 * only; full: every step takes the full step. *eligible counts the steps
 * the leaf step could take. */
std::vector<ScriptedStep> scripted_scan(bool full, int *eligible)
{
  std::vector<ScriptedStep> out;
  std::mt19937 rng(9191);
  int32_t code = 0, last_value = 20;
  /* Values spread so that every byte of the key differs between them. */
  const int32_t spread = 16777259;
  auto create = [&](int32_t value) {
    int32_t rec[4] = {(value - 20) * spread, code++, 0, 0};
    EXPECT_EQ(d_fillnew(ITEM, rec, 0), 0);
  };
  for (int32_t i = 0; i < 120; i++)
    create((int32_t)(rng() % 40));
  EXPECT_EQ(d_keyfrst(0, 0), 0);
  bool in_trx = false, on_record = true;  /* on_record: the last step's record is current */
  for (int i = 0; i < 900; i++) {
    unsigned r = rng() % 100;
    if (r < 70) {
      bool e = false;
      ScriptedStep s = {scan_step(r < 48, full, true, &e), 0};
      *eligible += e;
      s.hint_page = s.seen.key_hint != nullptr ? s.seen.key_hint->page : 0;
      if (s.seen.st == 0)
        last_value = s.seen.rec[0] / spread + 20;
      on_record = s.seen.st == 0;
      out.push_back(s);
    } else if (r < 84) {
      create(last_value + (int32_t)(rng() % 3) - 1);
      on_record = false;
    } else if (r < 92) {
      if (on_record) {
        EXPECT_EQ(d_delete(0), 0);
      }
      on_record = false;
    } else if (r < 96 && !in_trx) {
      EXPECT_EQ(d_trbegin("scan"), 0);
      in_trx = true;
    } else if (in_trx) {
      EXPECT_EQ(d_trabort(), 0);
      in_trx = on_record = false;
    }
  }
  if (in_trx) {
    EXPECT_EQ(d_trabort(), 0);
  }
  return out;
}

}  // namespace

/* The leaf step against the full step while the tree changes under the
 * scan: a step right after an insert or delete in the current leaf, after
 * a split or merge and after an abort gives, with the leaf step and with
 * the full step forced, the same status, currency, record, statistics,
 * key hint and referenced marks (two databases built by the same script,
 * one cache each). */
TEST_F(KeyDb, LeafStepMatchesTheFullStepWhileTheTreeChanges)
{
  std::vector<ScriptedStep> runs[2];
  int eligible = 0, unused = 0;
  for (int full = 0; full < 2; full++) {
    ASSERT_EQ(d_close(), 0);
    ASSERT_EQ(d_setpages(400, 8), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(full ? "slow" : "fast", keytest::tree_dict(5)));
    runs[full] = scripted_scan(full != 0, full ? &unused : &eligible);
    ASSERT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  size_t taken = 0;
  for (size_t i = 0; i < runs[0].size(); i++) {
    StepSeen a = runs[0][i].seen, b = runs[1][i].seen;
    a.key_hint = b.key_hint = nullptr;
    taken += runs[0][i].seen.st == 0;
    ASSERT_TRUE(a == b && runs[0][i].hint_page == runs[1][i].hint_page)
        << "step " << i << " status " << a.st << " / " << b.st << ", record "
        << a.record << " / " << b.record;
  }
  EXPECT_GT(taken, 300u);
  EXPECT_GT(eligible, 150);  /* the leaf step was taken between the changes */
}

/* ---- the unique check of values arriving in ascending order ---- */

namespace {

enum LoadOrder { ASCENDING, DESCENDING, RANDOM };

/* What one load left: every d_fillnew's status, the unique field's
 * currency and the statistics counted, then the bytes of every node of
 * key file 1 after the page header (the write time). */
struct LoadSeen {
  std::vector<int> st;
  std::vector<Currency> cur;
  std::vector<Counts> counted;
  std::vector<std::string> nodes;
  int hinted = 0;  /* checks made with the ascending-order hint set */
};

/* Loads 400 records into 5-slot nodes in order, and after every third
 * one tries a code already taken (the last one, the smallest, or one
 * drawn at random) that must be refused. full: the hint is cleared before
 * every creation, so every check searches each node in full. */
LoadSeen load_codes(LoadOrder order, bool full)
{
  TASK *t = &db_global;
  int32_t data_file = t->db_table[0].db_first_file, key_file = data_file + 1;
  int32_t keyno = t->field_table[t->db_table[0].db_first_field + 1].fld_keyno;
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < 400; i++)
    codes.push_back(order == DESCENDING ? 1000000 - i * 7 : i * 7 - 1000);
  std::mt19937 rng(5150);
  if (order == RANDOM)
    std::shuffle(codes.begin(), codes.end(), rng);
  LoadSeen seen;
  std::vector<int32_t> taken;
  auto fill = [&](int32_t code) {
    if (full)
      for (int32_t k = 0; k < t->key_curr_count; k++)
        t->key_curr[k].right_edge = 0;
    seen.hinted += t->key_curr[keyno].right_edge != 0;
    Counts before = counts(data_file, key_file);
    int32_t rec[4] = {code % 50, code, 0, 0};
    seen.st.push_back(d_fillnew(ITEM, rec, 0));
    seen.counted.push_back(delta(before, counts(data_file, key_file)));
    seen.cur.push_back(currency(keyno));
  };
  for (size_t i = 0; i < codes.size(); i++) {
    fill(codes[i]);
    taken.push_back(codes[i]);
    if (i % 3 == 2) {
      std::vector<int32_t> sorted = taken;
      std::sort(sorted.begin(), sorted.end());
      int32_t pick = i % 9 == 2 ? taken.back()
                   : i % 9 == 5 ? sorted.front()
                                : taken[rng() % taken.size()];
      fill(pick);
    }
  }
  int32_t next = 0;
  EXPECT_EQ(dio_pznext((int16_t)key_file, &next), 0);
  int32_t size = t->file_table[key_file].file_page_size;
  for (int32_t page = KEY_ROOT; page < next; page++) {
    char *buf = nullptr;
    EXPECT_EQ(dio_get(key_file, page, &buf, 0), 0);
    if (buf != nullptr)
      seen.nodes.push_back(std::string(buf + DIO_PAGE_HEADER, (size_t)(size - DIO_PAGE_HEADER)));
  }
  return seen;
}

}  // namespace

/* Loads in ascending, descending and random order, with taken codes
 * refused at the end, the start and anywhere: with the ascending-order
 * hint and with it cleared before every creation, every d_fillnew gives
 * the same status (S_DUPLICATE for a taken code), currency and
 * statistics, and the key file ends with the same nodes on the same
 * pages. */
TEST_F(KeyDb, AscendingHintLoadsMatchTheFullSearch)
{
  const struct {
    const char *name;
    LoadOrder order;
    int min_hinted;
  } cases[] = {{"ascending", ASCENDING, 300}, {"descending", DESCENDING, 0}, {"random", RANDOM, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoadSeen runs[2];
    for (int full = 0; full < 2; full++) {
      ASSERT_EQ(d_close(), 0);
      ASSERT_NO_FATAL_FAILURE(open_db(std::string(c.name) + (full ? "_full" : "_hint"),
                                      keytest::tree_dict(5)));
      runs[full] = load_codes(c.order, full != 0);
      ASSERT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
    }
    EXPECT_GE(runs[0].hinted, c.min_hinted);
    EXPECT_EQ(runs[1].hinted, 0);
    ASSERT_EQ(runs[0].st.size(), runs[1].st.size());
    int refused = 0;
    for (size_t i = 0; i < runs[0].st.size(); i++) {
      ASSERT_EQ(runs[0].st[i], runs[1].st[i]) << "creation " << i;
      ASSERT_TRUE(runs[0].cur[i] == runs[1].cur[i]) << "creation " << i;
      ASSERT_TRUE(runs[0].counted[i] == runs[1].counted[i]) << "creation " << i;
      refused += runs[0].st[i] == S_DUPLICATE;
    }
    EXPECT_EQ(refused, 133);
    EXPECT_TRUE(runs[0].nodes == runs[1].nodes);
    EXPECT_GT(runs[0].nodes.size(), 100u);
  }
}
