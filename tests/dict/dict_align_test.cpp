/*
 * The alignment check at load and through d_check_alignment, its hooks, and
 * the conversion of application numbers (d_recnum, d_fldnum, d_setnum).
 */
#include "dict_fixture.h"

namespace {

using DictAlign = DictTest;
using DictNum = DictTest;

/* One record type: 'c' of length 3 then 'i' at data offset int_at. */
static dbd::Dbd char_then_int(int16_t int_at)
{
  dbd::Dbd d;
  d.files = {{"al.d01", 'd', 10, 16, 512, 0}};
  d.recs = {{0, (int16_t)(6 + int_at + 4), 6, 0, 2, 0}};
  d.flds = {{'n', 'c', 3, 3, 0, 0, 0, 0, 6, 0, 0},
            {'n', 'i', 4, 0, 0, 0, 0, 0, (int16_t)(6 + int_at), 0, 0}};
  return d;
}

TEST_F(DictAlign, IntAfterThreeCharsMustBeAligned)
{
  put("good", char_then_int(4));
  put("bad", char_then_int(3));
  EXPECT_EQ(load_here({"good"}), 0);
  free_all();
  reported.clear();
  EXPECT_EQ(load_here({"bad"}), S_ALIGNMENT);
  EXPECT_EQ(reported, std::vector<int>{S_ALIGNMENT});

  /* With the option off, or the hook removed, the layout is not checked. */
  free_all();
  db_global.options &= ~ALIGNMENT_CHECK;
  EXPECT_EQ(load_here({"bad"}), 0);
  free_all();
  db_global.options |= ALIGNMENT_CHECK;
  CHECK_ALIGNMENT_FN saved = check_alignment;
  check_alignment = nullptr;
  EXPECT_EQ(load_here({"bad"}), 0);

  /* A replaced hook that fails without raising still fails the load. */
  free_all();
  check_alignment = [](int32_t) -> int32_t { return S_ALIGNMENT; };
  EXPECT_EQ(load_here({"good"}), S_ALIGNMENT);
  check_alignment = saved;
}

TEST_F(DictAlign, SampleDictionariesPassAndDamageIsCaught)
{
  put("shop", dbd::sample_shop());
  put("stock", dbd::sample_stock());
  ASSERT_EQ(load_here({"shop", "stock"}), 0);
  EXPECT_EQ(d_check_alignment(0), 0);
  EXPECT_EQ(d_check_alignment(1), 0);
  EXPECT_EQ(CheckAlignment(-1), 0);
  EXPECT_EQ(CheckAlignment(2), S_INVDB);

  struct Damage {
    const char *name;
    void (*apply)(TASK *);
  } damages[] = {
      {"field offset moved", [](TASK *t) { t->field_table[1].fld_offset += 2; }},
      {"field length", [](TASK *t) { t->field_table[4].fld_len = 4; }},
      {"slot length", [](TASK *t) { t->record_table[2].rec_slot_len += 4; }},
      {"component offset", [](TASK *t) { t->key_table[1].kd_offset = 3; }},
      {"compound length", [](TASK *t) { t->field_table[5].fld_len = 5; }},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    FIELD_DEF fields[6];
    RECORD_DEF recs[3];
    KEY_DEF keys[2];
    memcpy(fields, db_global.field_table, sizeof fields);
    memcpy(recs, db_global.record_table, sizeof recs);
    memcpy(keys, db_global.key_table, sizeof keys);
    d.apply(&db_global);
    reported.clear();
    EXPECT_EQ(d_check_alignment(0), S_ALIGNMENT);
    EXPECT_EQ(reported, std::vector<int>{S_ALIGNMENT});
    EXPECT_EQ(d_check_alignment(1), 0);  /* the other database is sound */
    memcpy(db_global.field_table, fields, sizeof fields);
    memcpy(db_global.record_table, recs, sizeof recs);
    memcpy(db_global.key_table, keys, sizeof keys);
  }
  EXPECT_EQ(d_check_alignment(0), 0);

  /* A null calc_alignment makes the check succeed at once. */
  db_global.field_table[1].fld_offset += 2;
  CALC_ALIGNMENT_FN saved = calc_alignment;
  calc_alignment = nullptr;
  EXPECT_EQ(CheckAlignment(0), 0);
  calc_alignment = saved;
  EXPECT_EQ(d_set_alignment_proc(nullptr, nullptr), 0);
}

TEST_F(DictAlign, GroupsAlignToTheirWidestElement)
{
  /* g[2] { c[1], s } : each element padded to 4 bytes -> length 8; an 'F'
   * after it aligns to 8. */
  dbd::Dbd d;
  d.files = {{"gr.d01", 'd', 10, 30, 512, 0}};
  d.recs = {{0, 6 + 16, 6, 0, 4, 0}};
  d.flds = {{'n', 'g', 8, 2, 0, 0, 0, 0, 6, 0, 0},
            {'n', 'c', 1, 1, 0, 0, 0, 0, 6, 0, 0x02},
            {'n', 's', 2, 0, 0, 0, 0, 0, 8, 0, 0x02},
            {'n', 'F', 8, 0, 0, 0, 0, 0, 14, 0, 0}};
  put("gr", d);
  EXPECT_EQ(load_here({"gr"}), 0);
  free_all();
  d.flds[0].len = 6;  /* the group's padding forgotten */
  put("gr", d);
  EXPECT_EQ(load_here({"gr"}), S_ALIGNMENT);
}

TEST(DictAlignRule, CalcAlignmentRoundsAndSizes)
{
  struct Case {
    char type;
    int32_t offset;
    int16_t dims[3];
    int32_t want_offset, want_size, want_status;
  } cases[] = {
      {'c', 3, {5, 0, 0}, 3, 5, 0},
      {'s', 3, {0, 0, 0}, 4, 2, 0},
      {'i', 5, {2, 3, 0}, 8, 24, 0},
      {'d', 4, {0, 0, 0}, 4, 4, 0},
      {'F', 9, {2, 0, 0}, 16, 16, 0},
      {'f', 1, {0, 7, 0}, 4, 28, 0},   /* only non-zero dimensions count */
      {'F', 0, {32767, 32767, 32767}, 0, INT32_MAX, 0},
      {'x', 3, {0, 0, 0}, 3, -1, S_INVFLD},
      {'g', 3, {0, 0, 0}, 3, -1, S_INVFLD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.type));
    int32_t off = c.offset, size = -1;
    EXPECT_EQ(CalcAlignment(&off, &size, c.type, c.dims, 0), c.want_status);
    EXPECT_EQ(off, c.want_offset);
    EXPECT_EQ(size, c.want_size);
  }
}

TEST_F(DictNum, ApplicationNumbersBecomeGlobalIndexes)
{
  put("shop", dbd::sample_shop());
  put("stock", dbd::sample_stock());
  ASSERT_EQ(load_here({"shop", "stock"}), 0);
  int32_t index = -7;

  EXPECT_EQ(d_recnum(&index, 10001, 1), 0);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(d_recnum(&index, 10002, 0), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(d_fldnum(&index, 1001, 1), 0);   /* lot.note */
  EXPECT_EQ(index, 9);
  EXPECT_EQ(d_fldnum(&index, 2003, 0), 0);   /* order.code_qty */
  EXPECT_EQ(index, 5);
  EXPECT_EQ(d_setnum(&index, 20000, 1), 0);
  EXPECT_EQ(index, 2);

  /* Invalid numbers: d_recnum returns the error; d_fldnum and d_setnum
   * return 0, leave index alone, and the error is still delivered. */
  index = -7;
  reported.clear();
  EXPECT_EQ(d_recnum(&index, 10002, 1), S_INVREC);
  EXPECT_EQ(d_fldnum(&index, 2000, 1), 0);
  EXPECT_EQ(d_setnum(&index, 20001, 1), 0);
  EXPECT_EQ(index, S_NOCR);
  EXPECT_EQ(reported, (std::vector<int>{S_INVREC, S_INVFLD, S_INVSET}));
  EXPECT_EQ(d_recnum(&index, 10000, 2), S_INVDB);
}

}  // namespace
