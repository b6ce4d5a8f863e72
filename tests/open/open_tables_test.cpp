/*
 * The generic table routines that every per-database table of open and
 * close goes through.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "hydb.h"
#include "frame.h"
#include "open/open.h"

namespace {

void ignore_error(int, const char *) {}

std::vector<int32_t> contents(const int32_t *t, int32_t n)
{
  return std::vector<int32_t>(t, t + n);
}

TEST(OpenTables, AllocTableKeepsThePrefixAndZeroesTheRest)
{
  ASSERT_EQ(d_set_dberr(ignore_error), 0);
  void *t = nullptr;
  ASSERT_EQ(calloc_table(&t, 3, 4, 0), 0);
  EXPECT_EQ(contents((int32_t *)t, 3), (std::vector<int32_t>{0, 0, 0}));
  int32_t seed[3] = {7, 8, 9};
  memcpy(t, seed, sizeof seed);
  // The last argument is the number of bytes to keep, not elements: 2 * 4 keeps 7 and 8, while the
  // 9 is zeroed although it lay inside the old table.
  ASSERT_EQ(calloc_table(&t, 5, 4, 2 * 4), 0);          /* grow, keep two */
  EXPECT_EQ(contents((int32_t *)t, 5), (std::vector<int32_t>{7, 8, 0, 0, 0}));
  // The 20 bytes asked to be kept exceed the new 4-byte table, so the new size is the limit and
  // the 7 alone survives.
  ASSERT_EQ(calloc_table(&t, 1, 4, 5 * 4), 0);          /* shrink */
  EXPECT_EQ(contents((int32_t *)t, 1), (std::vector<int32_t>{7}));
  ASSERT_EQ(alloc_table(&t, 0, 4), 0);                  /* no bytes: freed */
  EXPECT_EQ(t, nullptr);
}

TEST(OpenTables, FreeTableRemovesARange)
{
  struct Case {
    int32_t first, last;
    int32_t status;
    std::vector<int32_t> left;   /* empty with status 0: table freed */
  };
  const Case cases[] = {
      {1, 2, 0, {10, 13}},        {0, 0, 0, {11, 12, 13}},
      {3, 3, 0, {10, 11, 12}},    {0, 3, 0, {}},
      {4, 7, 0, {10, 11, 12, 13}},                 /* first == count */
      {0, -1, 0, {10, 11, 12, 13}},                /* last negative */
      {2, 5, S_EMPTYTAB, {10, 11, 12, 13}},        /* past the end */
      {2, 1, S_EMPTYTAB, {10, 11, 12, 13}},
  };
  ASSERT_EQ(d_set_dberr(ignore_error), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    void *t = nullptr;
    ASSERT_EQ(calloc_table(&t, 4, 4, 0), 0);
    int32_t v[4] = {10, 11, 12, 13};
    memcpy(t, v, sizeof v);
    int32_t count = 4;
    int32_t st = free_table(&t, c.first, c.last, count, 4);
    /* internal codes reach the caller folded */
    EXPECT_EQ(st, c.status == 0 ? 0 : S_SYSERR);
    if (c.status == 0 && c.left.empty()) {
      EXPECT_EQ(t, nullptr);
    } else {
      // The expected length is worked out from the case. Removing 1..2 from four entries leaves 4
      // - (2 - 1 + 1) = 2; a range that starts at count or ends below zero removes nothing, and a
      // refused range leaves all four.
      int32_t n = st == 0 ? count - (c.first < count && c.last >= 0 ? c.last - c.first + 1 : 0)
                          : count;
      EXPECT_EQ(contents((int32_t *)t, n), c.left);
    }
    d_free(&t);
  }
  void *none = nullptr;
  // A null table that claims one entry is refused. With count 0, first equals count, which is the
  // do-nothing case above, so the null pointer is accepted.
  EXPECT_EQ(free_table(&none, 0, 0, 1, 4), S_INVPTR);
  EXPECT_EQ(free_table(&none, 0, 0, 0, 4), 0);           /* nothing to do */
}

TEST(OpenTables, CmpfilesIsTheCommonPrefix)
{
  // The result is a length in characters: the shared text "/db/a." has six.
  EXPECT_EQ(cmpfiles("/db/a.dat", "/db/a.key"), 6);
  EXPECT_EQ(cmpfiles("", "x"), 0);
  EXPECT_EQ(cmpfiles("same", "same"), 4);
}

}  // namespace
