/* d_internals: task items, table entries, bounds and unknown ids. */
#include "frame_fixture.h"

using FrameInternals = FrameTest;

TEST_F(FrameInternals, CopiesTaskItemsAndTableEntries) {
  open_fake({{{2, 3}, 1, "dk"}, {{1}, 0, "d"}});
  snprintf(db_global.dbuserid, sizeof(db_global.dbuserid), "user_7");
  db_global.cur_record = 0x01000009;
  int32_t word = 0;
  EXPECT_EQ(d_internals(0, 10, 0, &word, 4), 0);
  EXPECT_EQ((uint32_t)word, 0x84013u);
  EXPECT_EQ(d_internals(0, 17, 0, &word, 4), 0);
  EXPECT_EQ((uint32_t)word, 0x01000009u);
  EXPECT_EQ(d_internals(0, 20, 0, &word, 4), 0);
  EXPECT_EQ(word, 3);
  int16_t count = 0;
  EXPECT_EQ(d_internals(0, 45, 0, &count, 2), 0);
  EXPECT_EQ(count, 2);
  char text[32];
  EXPECT_EQ(d_internals(0, 1, 0, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "user_7");
  // A size smaller than the text still gives a terminated string: 4 bytes hold three characters of
  // "user_7" and the null.
  EXPECT_EQ(d_internals(0, 1, 0, text, 4), 0);
  EXPECT_STREQ(text, "use");
  EXPECT_EQ(d_internals(0, 35, 0, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "db0");
  RECORD_DEF rec;
  // Elements count from 0, so element 1 of topic 3 is the second record type of database 0, built
  // with 3 fields.
  EXPECT_EQ(d_internals(3, 0, 1, &rec, sizeof(rec)), 0);
  EXPECT_EQ(rec.rec_field_count, 3);
  DB_ENTRY entry;
  EXPECT_EQ(d_internals(9, 0, 1, &entry, sizeof(entry)), 0);
  EXPECT_STREQ(entry.db_name, "db1");
  /* A size larger than the item copies only the item. */
  unsigned char wide[16];
  // The fill makes stray writes visible: item 45 is two bytes long, so wide[2] is the first byte
  // that must stay 0xEE.
  memset(wide, 0xEE, sizeof(wide));
  EXPECT_EQ(d_internals(0, 45, 0, wide, sizeof(wide)), 0);
  EXPECT_EQ(wide[2], 0xEE);
  /* Topic 1: the start of the task context. */
  unsigned char head[sizeof(DBERR_REC)];
  EXPECT_EQ(d_internals(1, 0, 0, head, sizeof(head)), 0);
  EXPECT_EQ(memcmp(head, &db_global, sizeof(head)), 0);
  /* A table that does not exist copies nothing. */
  memset(wide, 0xEE, sizeof(wide));
  EXPECT_EQ(d_internals(5, 0, 0, wide, 8), 0);
  EXPECT_EQ(wide[0], 0xEE);
  EXPECT_TRUE(delivered.empty());
}

TEST_F(FrameInternals, UnknownTopicsIdsAndElementsGiveInvalidId) {
  open_fake({{{1}, 1, "d"}});
  char buf[64];
  // With one record type and one database, element 1 is the first out of range for topics 3 and 9.
  // The two rows with status 0, ids 76 and -1, lie right beside the refused 77 and -2.
  struct Case { int topic, id, element; int status; } cases[] = {
      {20, 0, 0, S_INVID}, {-1, 0, 0, S_INVID}, {0, 5, 0, S_INVID},
      {0, 30, 0, S_INVID}, {0, 34, 0, S_INVID}, {0, 48, 0, S_INVID},
      {0, 54, 0, S_INVID}, {0, 57, 0, S_INVID}, {0, 77, 0, S_INVID},
      {0, -2, 0, S_INVID}, {3, 0, 1, S_INVID}, {3, 0, -1, S_INVID},
      {9, 0, 1, S_INVID}, {0, 76, 0, 0}, {0, -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.topic << "/" << c.id << "/" << c.element);
    delivered.clear();
    EXPECT_EQ(d_internals(c.topic, c.id, c.element, buf, 4), c.status);
    if (c.status != 0) {
      EXPECT_EQ(codes(), std::vector<int>{c.status});
    }
  }
  EXPECT_EQ(d_internals(0, 10, 0, nullptr, 4), S_INVPTR);
  // Closing nulls the table pointers and the current database entry. Items 35 and 43 then fail
  // with S_DBOPEN, while item 10, the option word, belongs to the task and stays readable.
  // TearDown can call close_fake again because free accepts null.
  close_fake();
  EXPECT_EQ(d_internals(0, 35, 0, buf, sizeof(buf)), S_DBOPEN);
  EXPECT_EQ(d_internals(0, 43, 0, buf, sizeof(buf)), S_DBOPEN);
  EXPECT_EQ(d_internals(0, 10, 0, buf, 4), 0);
}
