/*
 * Key ordering by field type: for signed and unsigned integers and shorts
 * and for strings (byte-wise, unsigned, and through a country table),
 * records are created in random order into small nodes (a deep tree), and
 * the tree is checked against the typed comparison fldcmp: the checker's
 * order and record invariants, the order of full scans, every value found
 * (duplicates at their leftmost entry), absent values placed between their
 * neighbours, and unique clashes refused.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "compare/compare.h"

using keytest::KeyDb;

namespace {

enum { UNIQ = 0, DUPS = 1, SEQ = 2 };   /* API field numbers of item */
enum { VAL_MAX = 8 };

struct Kind {
  const char *name;
  char type;
  int16_t len, d0, flags;
  bool ignorecase;
};

const Kind kinds[] = {
    {"int", 'i', 4, 0, 0, false},
    {"uint", 'i', 4, 0, 0x04, false},
    {"short", 's', 2, 0, 0, false},
    {"ushort", 's', 2, 0, 0x04, false},
    {"string", 'c', 8, 8, 0, false},
    {"ustring", 'c', 8, 8, 0x04, false},
    {"string_ignorecase", 'c', 8, 8, 0, true},
};

/* item: UNIQ (unique) and DUPS (duplicates) of the kind under test, packed
 * from offset 8, then SEQ (unique int), all in key file 1 with 5 slots a
 * node. */
int16_t seq_offset(const Kind &k) { return (int16_t)(((2 * k.len + 3) / 4) * 4); }

dbd::Dbd order_dict(const Kind &k)
{
  dbd::Dbd d;
  int16_t slot = (int16_t)(8 + seq_offset(k) + 4);
  d.page_size = 1024;
  d.files = {{"ord.dat", 'd', (int16_t)((1024 - 4) / slot), slot, 1024, 0},
             {"ord.k1", 'k', 5, 18, 128, 0}};
  d.recs = {{0, slot, 8, 0, 3, 0}};
  d.flds = {{'u', k.type, k.len, k.d0, 0, 0, 1, 0, 8, 0, k.flags},
            {'d', k.type, k.len, k.d0, 0, 0, 1, 1, (int16_t)(8 + k.len), 0, k.flags},
            {'u', 'i', 4, 0, 0, 0, 1, 2, (int16_t)(8 + seq_offset(k)), 0, 0}};
  return d;
}

enum { ITEM = 10000 };

struct Val {
  unsigned char b[VAL_MAX];
};

class KeyOrder : public KeyDb, public ::testing::WithParamInterface<Kind> {
 protected:
  const FIELD_DEF *fld = nullptr;
  std::mt19937 rng{20261222};

  int cmp(const Val &a, const Val &b) const { return fldcmp(fld, a.b, b.b); }

  Val random_val()
  {
    Val v;
    memset(v.b, 0, sizeof v.b);
    if (GetParam().type == 'c') {
      /* Letters of both cases, digits and bytes with the high bit set. */
      static const unsigned char alphabet[] = {'a', 'B', 'b', 'A', 'z', 'Z', '0', '9',
                                               0x7f, 0x80, 0xc3, 0xff};
      int n = 1 + (int)(rng() % (VAL_MAX - 1));
      for (int i = 0; i < n; i++)
        v.b[i] = alphabet[rng() % sizeof alphabet];
    } else {
      uint32_t x = rng();
      memcpy(v.b, &x, (size_t)GetParam().len);
    }
    return v;
  }

  bool known(const std::vector<Val> &vals, const Val &v) const
  {
    for (const Val &w : vals)
      if (cmp(w, v) == 0)
        return true;
    return false;
  }

  int fill(const Val &uniq, const Val &dups, int32_t seq)
  {
    unsigned char rec[20] = {0};
    memcpy(rec, uniq.b, (size_t)GetParam().len);
    memcpy(rec + GetParam().len, dups.b, (size_t)GetParam().len);
    memcpy(rec + seq_offset(GetParam()), &seq, 4);
    return d_fillnew(ITEM, rec, 0);
  }

  Val key_value()
  {
    Val v;
    memset(v.b, 0, sizeof v.b);
    EXPECT_EQ(d_keyread(v.b, 0), 0);
    return v;
  }

  int32_t record_seq()
  {
    unsigned char rec[20] = {0};
    EXPECT_EQ(d_recread(rec, 0), 0);
    int32_t s;
    memcpy(&s, rec + seq_offset(GetParam()), 4);
    return s;
  }
};

TEST_P(KeyOrder, TreeFollowsTheTypedOrder)
{
  ASSERT_NO_FATAL_FAILURE(open_db("ord", order_dict(GetParam())));
  if (GetParam().ignorecase) {
    ASSERT_EQ(ctbl_ignorecase(), 0);
  }
  fld = &db_global.field_table[db_global.db_table[0].db_first_field + UNIQ];

  /* Distinct values (by the field's own comparison) in random order; the
   * duplicates field repeats a few of them. */
  const int n = GetParam().type == 's' ? 300 : 400;
  std::vector<Val> vals;
  while ((int)vals.size() < n) {
    Val v = random_val();
    if (!known(vals, v))
      vals.push_back(v);
  }
  for (int i = 0; i < n; i++)
    ASSERT_EQ(fill(vals[i], vals[(i * 7) % 23], i), 0) << "record " << i;
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(fill(vals[i * 13 % n], vals[0], n + i), S_DUPLICATE);
  EXPECT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));

  /* Full scans in both fields: strictly increasing, resp. non-decreasing. */
  for (int f : {UNIQ, DUPS}) {
    int count = 0, st = d_keyfrst(f, 0);
    Val prev{};
    while (st == 0) {
      Val v = key_value();
      if (count > 0) {
        if (f == UNIQ)
          EXPECT_LT(cmp(prev, v), 0) << "entry " << count;
        else
          EXPECT_LE(cmp(prev, v), 0) << "entry " << count;
      }
      prev = v;
      count++;
      st = d_keynext(f, 0);
    }
    EXPECT_EQ(st, S_NOTFOUND);
    EXPECT_EQ(count, n);
  }

  /* Every value is found on its own record; a duplicate at its leftmost. */
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(d_keyfind(UNIQ, vals[i].b, 0), 0) << "value " << i;
    EXPECT_EQ(record_seq(), i);
  }
  for (int i = 0; i < 23; i++) {
    ASSERT_EQ(d_keyfind(DUPS, vals[i].b, 0), 0) << "value " << i;
    int st = d_keyprev(DUPS, 0);
    if (st == 0)
      EXPECT_LT(cmp(key_value(), vals[i]), 0) << "value " << i;
    else
      EXPECT_EQ(st, S_NOTFOUND);
  }

  /* Absent values lie between their neighbours. */
  for (int probes = 0; probes < 100;) {
    Val v = random_val();
    if (known(vals, v))
      continue;
    probes++;
    ASSERT_EQ(d_keyfind(UNIQ, v.b, 0), S_NOTFOUND);
    int st = d_keynext(UNIQ, 0);
    if (st == 0)
      EXPECT_GT(cmp(key_value(), v), 0);
    else
      EXPECT_EQ(st, S_NOTFOUND);
    ASSERT_EQ(d_keyfind(UNIQ, v.b, 0), S_NOTFOUND);
    st = d_keyprev(UNIQ, 0);
    if (st == 0)
      EXPECT_LT(cmp(key_value(), v), 0);
    else
      EXPECT_EQ(st, S_NOTFOUND);
  }
  EXPECT_TRUE(keytest::g_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Types, KeyOrder, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                           return std::string(i.param.name);
                         });

/* A unique check that found nothing, followed in the same call by the
 * insertion of other keys into the same file, must not reuse its path:
 * every record created with two unique keys of one file leaves a sound
 * tree, and a key found absent by the application and then inserted by
 * a later call lands in place too. */
TEST_F(KeyDb, KeyUniqueCheckPathIsNotReusedAfterTheFileChanged)
{
  ASSERT_NO_FATAL_FAILURE(open_db("tree", keytest::tree_dict(5)));
  std::mt19937 rng(7);
  std::vector<int32_t> codes(300);
  for (int i = 0; i < 300; i++)
    codes[i] = i * 3;
  std::shuffle(codes.begin(), codes.end(), rng);
  for (int i = 0; i < 300; i++) {
    int32_t absent = codes[i] + 1;
    ASSERT_EQ(d_keyfind(1, &absent, 0), S_NOTFOUND);
    char rec[16] = {0};
    int32_t num = (int32_t)(rng() % 50);
    memcpy(rec, &num, 4);
    memcpy(rec + 4, &codes[i], 4);
    ASSERT_EQ(d_fillnew(ITEM, rec, 0), 0) << "record " << i;
  }
  EXPECT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
  for (int i = 0; i < 300; i++)
    EXPECT_EQ(d_keyfind(1, &codes[i], 0), 0);
  char rec[16] = {0};
  memcpy(rec + 4, &codes[5], 4);
  EXPECT_EQ(d_fillnew(ITEM, rec, 0), S_DUPLICATE);
  EXPECT_TRUE(sound(kfile(1), KEY_CHECK_RECORDS));
}

}  // namespace
