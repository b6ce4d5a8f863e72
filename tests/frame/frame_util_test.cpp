/* The shared utilities: lists, bounded strings, bit maps, allocation. */
#include "frame_fixture.h"

TEST(FrameUtil, ListKeepsOrderAndCursor) {
  LL_LIST list = {nullptr, nullptr, nullptr};
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(ll_access(&list), 0);
  EXPECT_EQ(ll_first(&list), nullptr);
  EXPECT_EQ(ll_next(&list), nullptr);
  ASSERT_EQ(ll_append(&list, &b), 0);
  ASSERT_EQ(ll_append(&list, &c), 0);
  // Both insert calls leave the cursor on the new element, and the element holds the caller's
  // pointer itself, so the variables must outlive their use through the list.
  EXPECT_EQ(list.cursor->data, &c);
  ASSERT_EQ(ll_prepend(&list, &a), 0);
  EXPECT_EQ(list.cursor->data, &a);
  // On a non-empty list ll_access returns 1 and clears the cursor, which makes the following
  // ll_next start at the head.
  EXPECT_EQ(ll_access(&list), 1);
  EXPECT_EQ(list.cursor, nullptr);
  std::vector<int> seen;
  for (void **d = ll_next(&list); d != nullptr; d = ll_next(&list))
    seen.push_back(*(int *)*d);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*ll_first(&list), &a);
  ll_deaccess(&list);
  EXPECT_EQ(list.cursor, nullptr);
  ll_free(&list);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(ll_access(&list), 0);
  /* Prepend on an empty list sets the tail too. */
  ASSERT_EQ(ll_prepend(&list, &c), 0);
  EXPECT_EQ(list.head, list.tail);
  ll_free(&list);
}

TEST(FrameUtil, BoundedStringNeverOverruns) {
  char buf[8];
  memset(buf, 'z', sizeof(buf));
  buf[5] = '\0';
  DB_STRING s;
  /* Only 7 bytes given: the text "zzzzz" fits. */
  EXPECT_EQ(DB_STRING_init(&s, buf, 7), buf);
  EXPECT_EQ(s.length, 5);
  // One byte stays reserved for the NUL: 7 - 5 - 1 = 1, so only the 'a' of "abc" fits below.
  EXPECT_EQ(DB_STRING_avail(&s), 1);
  DB_STRING_cat(&s, "abc");
  EXPECT_STREQ(buf, "zzzzza");
  // Index 7 lies outside the 7 bytes given, so its filler must survive the cut append.
  EXPECT_EQ(buf[7], 'z');
  DB_STRING_ccat(&s, 'q');
  EXPECT_STREQ(buf, "zzzzza");
  DB_STRING_cpy(&s, "hi");
  DB_STRING_ccat(&s, '!');
  EXPECT_STREQ(buf, "hi!");
  EXPECT_EQ(DB_STRING_avail(&s), 3);
  /* A buffer without NUL inside the capacity is cut. */
  char raw[4] = {'a', 'b', 'c', 'd'};
  DB_STRING_init(&s, raw, 4);
  EXPECT_STREQ(raw, "abc");
}

TEST(FrameUtil, BoundedCopyAndAppend) {
  // n is the size of the whole buffer, NUL included: with n 4, "hello" is copied as "hel" and "ab"
  // grows to "abh". A null cat means the append must leave dst as it was.
  struct Case { const char *dst; const char *src; int n; const char *cpy; const char *cat; } cases[] = {
      {"", "hello", 1, "", ""},
      {"ab", "hello", 4, "hel", "abh"},
      {"ab", "", 4, "", "ab"},
      {"abcdef", "x", 4, "x", nullptr},  /* dst already too long: untouched */
      {"abc", "x", 4, "x", "abc"},
      {"a", "bc", 10, "bc", "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    char buf[16];
    memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(vstrnzcpy(buf, c.src, c.n), buf);
    EXPECT_STREQ(buf, c.cpy);
    // The first byte past n still holds the filler, so the copy wrote at most n bytes.
    EXPECT_EQ(buf[c.n], 'z');
    memset(buf, 'z', sizeof(buf));
    strcpy(buf, c.dst);
    vstrnzcat(buf, c.src, c.n);
    EXPECT_STREQ(buf, c.cat != nullptr ? c.cat : c.dst);
  }
}

TEST(FrameUtil, BitMaps) {
  unsigned char map[3] = {0, 0, 0};
  EXPECT_EQ(is_map_zero(map, 3), 1);
  // With no bit set the result is the bit count passed in, here 24.
  EXPECT_EQ(first_bit_set(map, 24), 24);
  EXPECT_EQ(count_bits(map, 0), 0);
  bit_set(map, 0);
  bit_set(map, 9);
  bit_set(map, 23);
  EXPECT_EQ(map[0], 0x80);
  // Bits are numbered from the high end of each byte: bit 9 is byte 1, 0x80 >> 1 = 0x40.
  EXPECT_EQ(map[1], 0x40);
  EXPECT_EQ(map[2], 0x01);
  EXPECT_EQ(is_bit_set(map, 9), 1);
  EXPECT_EQ(is_bit_set(map, 8), 0);
  EXPECT_EQ(count_bits(map, 24), 3);
  // The count covers bits 0 to 22, so bit 23 drops out.
  EXPECT_EQ(count_bits(map, 23), 2);
  EXPECT_EQ(count_bits(map, 10), 2);
  EXPECT_EQ(first_bit_set(map, 24), 0);
  bit_clr(map, 0);
  EXPECT_EQ(first_bit_set(map, 24), 9);
  EXPECT_EQ(first_bit_set(map, 9), 9);
  unsigned char other[3] = {0x01, 0, 0x80};
  bit_or(map, other, 3);
  EXPECT_EQ(map[0], 0x01);
  EXPECT_EQ(map[2], 0x81);
  EXPECT_EQ(first_bit_set(map, 24), 7);
  map_zero(map, 3);
  EXPECT_EQ(is_map_zero(map, 3), 1);
}

TEST(FrameUtil, AllocAndFreeClearThePointer) {
  char *p = (char *)d_alloc(0);
  ASSERT_NE(p, nullptr);
  // Taking the pointer's address lets d_free null it, which makes the repeated call below
  // harmless.
  d_free(&p);
  EXPECT_EQ(p, nullptr);
  d_free(&p);                /* null: nothing */
  d_free(nullptr);
  void *holder = nullptr;
  ASSERT_EQ(init_gptr(&holder, 64), 0);
  EXPECT_TRUE(is_map_zero((unsigned char *)holder, 64));
  d_free(&holder);
  EXPECT_EQ(block_entry(), 0);
  unblock_entry();
}
