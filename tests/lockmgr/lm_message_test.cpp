/*
 * lm_message_test.cpp: the message bodies the lock-manager core parses and
 * the replies it builds, byte by byte; malformed bodies; the name table's
 * limits as the core meets them; growth of the tables.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "hydb.h"
#include "lm_support.h"
#include "task.h"

namespace {

using lmtest::lock_body;
using lmtest::open_body;
using lmtest::put16;

// Gives every test its own lock-manager tables and takes them down again with two checks: the
// tables must still be consistent, and the memory taken must have been given back. The helpers
// work on the name table directly, since several tests need it nearly full.
class LmMessageTest : public ::testing::Test {
protected:
  LM_TABLES t;
  // The global counters run on from test to test, so TearDown compares how far they moved since
  // these values were taken, not the totals.
  uint32_t allocs = 0, frees = 0;

  void SetUp() override
  {
    allocs = db_global.stat_mem_allocs;
    frees = db_global.stat_mem_frees;
    // Room for 32 users, 128 files and 256 queue entries; the status and growth tests below work
    // out their expected numbers from these.
    ASSERT_EQ(lm_tables_init(&t, 32, 128, 256, 32, 2048), 0);
  }
  void TearDown() override
  {
    // The check has to come before the tables are freed, and the memory comparison after it. On a
    // failure the checker's own message is printed.
    char text[200];
    EXPECT_EQ(lm_check(&t, text, sizeof text), 0) << text;
    lm_tables_free(&t);
    EXPECT_EQ(db_global.stat_mem_allocs - allocs, db_global.stat_mem_frees - frees);
  }
  // The size of `reply` tells the core how much it may write, so the caller must size the vector
  // for the file numbers it expects before calling.
  int open(uint16_t user, const std::vector<uint8_t> &body, std::vector<uint8_t> &reply)
  {
    return l_dbopen(&t, user, body.data(), (uint32_t)body.size(), reply.data(),
                    (uint32_t)reply.size());
  }
  // Looks at the reference counts because fi_count is only the bound of the scan: it also covers
  // entries that are free at the moment.
  int live_names()
  {
    int n = 0;
    for (uint16_t i = 0; i < t.names.fi_count; i++)
      n += t.names.fi_entries[i].fe_refs > 0;
    return n;
  }
  /* Fills the name table until `left` entries remain free. */
  void fill_names(int left)
  {
    // The loop ends on the number of live names, counted afresh on each pass, while `i` merely
    // keeps the filler names distinct. An entry that was free before is therefore counted
    // correctly when a filler takes it.
    for (int i = 0; live_names() < FILEID_ENTRY_MAX - left; i++)
      ASSERT_NE(fileid_add(&t.names, ("filler" + std::to_string(i)).c_str()), FILEID_NONE);
    // Holds even when `left` is above zero: fi_count stands at its maximum while some entries
    // inside it have no references.
    ASSERT_EQ(t.names.fi_count, FILEID_ENTRY_MAX);
  }
  // Gives back one reference for each filler. The reference count is tested first, so that free
  // entries are not looked up by name; a test that uses this must not give its own names the same
  // prefix.
  void drop_fillers()
  {
    for (uint16_t i = 0; i < t.names.fi_count; i++)
      if (t.names.fi_entries[i].fe_refs > 0 &&
          strncmp(fileid_get(&t.names, i), "filler", 6) == 0)
        fileid_del(&t.names, i);
  }
};

TEST_F(LmMessageTest, OpenBodyWithSharedPrefixesAndItsReply)
{
  // three files /db/a.d01, /db/a.d02, /db/b.k01 in mode "s": prefix counts
  // 0, 8 and 4, then the whole first path, "2" and "b.k01"
  std::vector<uint8_t> body;
  put16(body, 3);
  put16(body, (uint16_t)(int16_t)'s');
  // The literal is cut after each prefix count because a hex escape takes in all hex digits that
  // follow: "\x04b" would be one character, not the count 4 and the letter b.
  const char ids[] = "\0/db/a.d01\0\x08"
                     "2\0\x04"
                     "b.k01";
  body.insert(body.end(), ids, ids + sizeof ids);  // with the final NUL
  // Four header bytes, then 1+9+1 for the whole first path, 1+1+1 for "2" and 1+5+1 for "b.k01",
  // which makes 25.
  EXPECT_EQ(body.size(), 4u + 11 + 3 + 7);
  std::vector<uint8_t> built = open_body('s', {"/db/a.d01", "/db/a.d02", "/db/b.k01"});
  // Compares just the 25 bytes written by hand, because open_body pads its result to a multiple of
  // four and may add bytes after them.
  EXPECT_EQ(std::vector<uint8_t>(built.begin(), built.begin() + (long)body.size()), body);
  EXPECT_EQ(built.size() % 4, 0u);

  uint16_t a = enter_user(&t, "A");
  // Filled with 0xEE so that a field the core forgot to write cannot pass for a zero. The six
  // extra bytes are room for three file numbers.
  std::vector<uint8_t> reply(LM_REPLY_FILES + 6, 0xEE);
  EXPECT_EQ(open(a, built, reply), LM_DONE);
  EXPECT_EQ((int16_t)lm_get16(reply.data(), 0), 0);
  EXPECT_EQ(lm_get16(reply.data(), 50), 2);  // no recovery check
  EXPECT_EQ(lm_get16(reply.data(), 52), 3);
  const char *paths[] = {"/db/a.d01", "/db/a.d02", "/db/b.k01"};
  for (int i = 0; i < 3; i++) {
    // The file numbers start at byte 54 and take two bytes each, so the three are read at 54, 56
    // and 58. In empty tables they come out as 0, 1 and 2, in the order of the request.
    uint16_t slot = lm_get16(reply.data(), 54 + 2 * i);
    EXPECT_EQ(slot, i);
    EXPECT_STREQ(fileid_get(&t.names, t.files[slot].name), paths[i]);
  }
  // a second user gets the same file numbers; a directory entry serves all
  uint16_t b = enter_user(&t, "B");
  std::vector<uint8_t> reply2(LM_REPLY_FILES + 6);
  EXPECT_EQ(open(b, built, reply2), LM_DONE);
  EXPECT_TRUE(std::equal(reply.begin() + 54, reply.end(), reply2.begin() + 54));
  // Three paths and their common directory "/db/". The second open added references or none, but
  // no new names.
  EXPECT_EQ(live_names(), 4);
}

TEST_F(LmMessageTest, MalformedOpenBodiesAreRefusedWithNothingKept)
{
  // Joins a count, the mode and raw identity bytes without any checking, so that it can build
  // bodies which open_body would not produce. The strings are given with explicit lengths because
  // they contain NULs.
  auto with_ids = [](uint16_t n, const std::string &ids) {
    std::vector<uint8_t> b;
    put16(b, n);
    put16(b, (uint16_t)(int16_t)'s');
    b.insert(b.end(), ids.begin(), ids.end());
    return b;
  };
  // The reply size is 54 bytes plus two for each file named, 56 or 58, so that the body alone
  // causes the refusal. The exception is the case about the reply itself, where two files meet
  // room for one.
  struct Case {
    const char *what;
    std::vector<uint8_t> body;
    size_t reply_size;
  } cases[] = {
      {"prefix longer than the previous path", with_ids(2, std::string("\0/a\0\x05x\0", 7)), 58},
      {"identity without its NUL", with_ids(1, std::string("\0/db/a.d01", 10)), 56},
      {"count beyond the identities", with_ids(2, std::string("\0/a\0", 4)), 58},
      {"empty identity", with_ids(1, std::string("\0\0", 2)), 56},
      {"path of 256 characters", with_ids(1, std::string(1, '\0') + std::string(256, 'p') + '\0'),
       56},
      {"reply too short for the file list", open_body('s', {"/db/a.d01", "/db/a.d02"}), 56},
      {"body shorter than its header", std::vector<uint8_t>(3, 0), 56},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Entered again on each pass, because the refused open before it released the user.
    uint16_t u = enter_user(&t, "A");
    std::vector<uint8_t> reply(c.reply_size);
    EXPECT_EQ(open(u, c.body, reply), LM_REFUSED);
    // The code is read back as a signed 16-bit number so that a negative one compares equal to the
    // int constant.
    EXPECT_EQ((int16_t)lm_get16(reply.data(), 0), LM_REFUSED);
    EXPECT_EQ(t.file_count, 0);
    EXPECT_EQ(live_names(), 0);
    EXPECT_EQ(t.user_count, 0) << "the refused user is released";
  }
}

TEST_F(LmMessageTest, FullNameTableRefusesTheOpenAndReleasesItsNames)
{
  uint16_t a = enter_user(&t, "A");
  std::vector<uint8_t> reply(LM_REPLY_FILES + 4);
  ASSERT_EQ(open(a, open_body('s', {"/db/a.d01"}), reply), LM_DONE);
  fill_names(2);
  int before = live_names();
  // Taken before the refused open, which names "/db/a.d01" as well. If the references it took on
  // the way were not undone, this count or that of the file name would end up higher.
  int32_t dir_refs = fileid_refs(&t.names, t.names.fi_entries[t.files[0].name].fe_parent);
  // "/n/" and "/n/a" take the last two entries; "/n/b" finds none
  uint16_t b = enter_user(&t, "B");
  // The assignment inside the call gives `reply` a fresh 60 bytes, 54 and three file numbers, so
  // the missing name entry is the cause of the refusal and not a short reply.
  EXPECT_EQ(open(b, open_body('s', {"/db/a.d01", "/n/a", "/n/b"}), reply = std::vector<uint8_t>(60)),
            LM_REFUSED);
  EXPECT_EQ(live_names(), before);
  EXPECT_EQ(fileid_refs(&t.names, t.files[0].name), 1);
  EXPECT_EQ(fileid_refs(&t.names, t.names.fi_entries[t.files[0].name].fe_parent), dir_refs);
  EXPECT_EQ(t.file_count, 1);
  // The refusal also releases the user who asked, while A, who opened earlier, keeps the file.
  EXPECT_EQ(lm_find_user(&t, "B"), LM_NONE);
  drop_fillers();
}

TEST_F(LmMessageTest, FullNameTableRefusesTheCommitAndKeepsTheLogName)
{
  uint16_t a = enter_user(&t, "A");
  uint8_t body[LM_LOG_NAME_SIZE] = "A0001.log";
  uint8_t reply[LM_REPLY_SIZE];
  ASSERT_EQ(l_trcommit(&t, a, body, sizeof body, reply, sizeof reply), LM_DONE);
  uint16_t kept = t.users[a].log_name;
  // No entry is left, so the next commit can succeed only if the core gives up the old log name
  // first, which it must not do before it has the new one.
  fill_names(0);
  // Ten bytes are nine characters and the NUL; the rest of the field is still zero from the
  // initializer.
  memcpy(body, "A0002.log", 10);
  EXPECT_EQ(l_trcommit(&t, a, body, sizeof body, reply, sizeof reply), LM_REFUSED);
  EXPECT_EQ((int16_t)lm_get16(reply, 0), LM_REFUSED);
  EXPECT_EQ(t.users[a].log_name, kept);
  EXPECT_STREQ(fileid_get(&t.names, kept), "A0001.log");
  drop_fillers();
  l_trend(&t, a);
  close_user(&t, a);
}

TEST_F(LmMessageTest, CommitNameFillsAll48BytesWithoutTerminator)
{
  uint16_t a = enter_user(&t, "A");
  uint8_t body[LM_LOG_NAME_SIZE];
  // With no NUL in the field, the core has to stop at the field's size. Reading on would bring
  // bytes from behind the body into the name.
  memset(body, 'L', sizeof body);
  uint8_t reply[LM_REPLY_SIZE];
  ASSERT_EQ(l_trcommit(&t, a, body, sizeof body, reply, sizeof reply), LM_DONE);
  EXPECT_EQ(std::string(fileid_get(&t.names, t.users[a].log_name)), std::string(48, 'L'));
  l_trend(&t, a);
  // LM_NONE marks a user without a log. Ending the transaction also drops the reference to the
  // name, so the name table is empty again.
  EXPECT_EQ(t.users[a].log_name, LM_NONE);
  EXPECT_EQ(live_names(), 0);
  close_user(&t, a);
}

TEST_F(LmMessageTest, LockBodyPairsCarryTheLetterInTheLowByte)
{
  uint16_t a = enter_user(&t, "A");
  std::vector<uint8_t> reply(LM_REPLY_FILES + 4);
  ASSERT_EQ(open(a, open_body('s', {"/db/a.d01", "/db/a.d02"}), reply), LM_DONE);
  // The count, then a file number and a letter for each lock: 2, then 0 with 'r' and 1 with 'w',
  // ten bytes in all.
  uint16_t words[5] = {2, 0, 'r', 1, 'w'};
  uint8_t body[10];
  memcpy(body, words, sizeof body);
  EXPECT_EQ(std::vector<uint8_t>(body, body + 10), lock_body("0r 1w"));
  uint8_t lock_reply[LM_REPLY_SIZE];
  EXPECT_EQ(l_lock(&t, a, body, sizeof body, lock_reply, sizeof lock_reply), LM_DONE);
  EXPECT_EQ(lmtest::view(t), "0r[A] 1w[A]");
  // The low byte by itself is a valid 'r', so this is refused only if the core compares the whole
  // 16-bit word.
  uint16_t high_byte[3] = {1, 0, 0x100 | 'r'};  // not a letter
  EXPECT_EQ(l_lock(&t, a, (const uint8_t *)high_byte, 6, lock_reply, sizeof lock_reply),
            LM_REFUSED);
  // The buffer still holds all ten bytes, but the length passed in cuts the second letter in half.
  // The length has to decide, not the count inside the body.
  EXPECT_EQ(l_lock(&t, a, body, 9, lock_reply, sizeof lock_reply), LM_REFUSED);  // short body
}

TEST_F(LmMessageTest, StatusRepliesForTableSizesAndOneUsersState)
{
  uint16_t a = enter_user(&t, "ALICE");
  // All zero, which is request code 0: the sizes of the tables.
  uint8_t request[LM_STATUS_BODY_SIZE] = {};
  std::vector<uint8_t> reply(72, 0xEE);
  EXPECT_EQ(l_status(&t, request, sizeof request, reply.data(), 72), LM_DONE);
  // These two are 32-bit values, unlike the words before them, and are copied out bytewise so that
  // the buffer's alignment does not matter.
  uint32_t umb, fmb;
  memcpy(&umb, reply.data() + 64, 4);
  memcpy(&fmb, reply.data() + 68, 4);
  EXPECT_EQ((int16_t)lm_get16(reply.data(), 0), 0);
  EXPECT_EQ(lm_get16(reply.data(), 52), 32);
  EXPECT_EQ(lm_get16(reply.data(), 54), 128);
  EXPECT_EQ(lm_get16(reply.data(), 56), 256);
  EXPECT_EQ(lm_get16(reply.data(), 58), 1);
  EXPECT_EQ(lm_get16(reply.data(), 60), 0);
  // The bytes of a bitmap with one bit per user, 32 / 8, and below it of one with a bit per file,
  // 128 / 8.
  EXPECT_EQ(umb, 4u);
  EXPECT_EQ(fmb, 16u);

  // An unknown name and an empty one are answered with state 0; neither is an error.
  struct Case {
    const char *user;
    uint16_t state;
  } cases[] = {{"ALICE", LM_USER_ACTIVE}, {"BOB", 0}, {"", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.user);
    // Cleared for each case, as a shorter name copied over a longer one would keep its tail: "BOB"
    // over "ALICE" would read "BOBCE".
    memset(request, 0, sizeof request);
    lm_put16(request, 0, 4);
    memcpy(request + 4, c.user, strlen(c.user));
    std::vector<uint8_t> r(LM_STATUS_REPLY_SIZE, 0xEE);
    EXPECT_EQ(l_status(&t, request, sizeof request, r.data(), (uint32_t)r.size()), LM_DONE);
    EXPECT_EQ((int16_t)lm_get16(r.data(), 0), 0);
    EXPECT_EQ(lm_get16(r.data(), 50), c.state);
  }
  lm_put16(request, 0, 9);
  EXPECT_EQ(l_status(&t, request, sizeof request, reply.data(), 72), LM_REFUSED);
  close_user(&t, a);
}

TEST_F(LmMessageTest, StatusRepliesListingUsersFilesAndQueue)
{
  uint16_t a = enter_user(&t, "A"), b = enter_user(&t, "B");
  std::vector<uint8_t> reply(LM_REPLY_FILES + 4);
  ASSERT_EQ(open(a, open_body('s', {"/db/a.d01", "/db/a.d02"}), reply), LM_DONE);
  ASSERT_EQ(open(b, open_body('s', {"/db/a.d01"}), reply), LM_DONE);
  uint8_t r[LM_REPLY_SIZE];
  std::vector<uint8_t> w = lock_body("0w"), rd = lock_body("0r");
  ASSERT_EQ(l_lock(&t, a, w.data(), (uint32_t)w.size(), r, sizeof r), LM_DONE);
  ASSERT_EQ(l_lock(&t, b, rd.data(), (uint32_t)rd.size(), r, sizeof r), LM_WAITING);
  uint8_t log[LM_LOG_NAME_SIZE] = "A0001.log";
  ASSERT_EQ(l_trcommit(&t, a, log, sizeof log, r, sizeof r), LM_DONE);

  // Builds a request from its code, the slot asked about, and how many user and file entries the
  // reply is to list. The other bytes stay zero.
  auto request = [](uint16_t code, uint16_t slot, uint16_t users, uint16_t files) {
    std::vector<uint8_t> q(LM_STATUS_BODY_SIZE);
    lm_put16(q.data(), 0, code);
    lm_put16(q.data(), 2, slot);
    lm_put16(q.data(), 26, users);
    lm_put16(q.data(), 28, files);
    return q;
  };
  auto u16 = [](const std::vector<uint8_t> &v, size_t at) { return lm_get16(v.data(), (uint32_t)at); };
  auto text = [](const std::vector<uint8_t> &v, size_t at) { return std::string((const char *)v.data() + at); };

  // 1: three user entries, three file entries, the queue
  std::vector<uint8_t> q = request(1, 0, 3, 3);
  // User entries of 52 bytes start at 76, 128 and 180, file entries of 34 bytes at 232, 266 and
  // 300, and the 256 queue entries of 6 bytes at 334. The offsets below are these starts plus a
  // field's place, such as 128 + 22 = 150 for B's pending count.
  std::vector<uint8_t> all(76 + 3 * 52 + 3 * 34 + 6 * 256, 0xEE);
  ASSERT_EQ(l_status(&t, q.data(), (uint32_t)q.size(), all.data(), (uint32_t)all.size()), LM_DONE);
  EXPECT_EQ(text(all, 80), "A");
  EXPECT_EQ(u16(all, 96), 10);  // remaining
  EXPECT_EQ(u16(all, 98), 0);   // pending
  EXPECT_EQ(u16(all, 100), LM_USER_ACTIVE);
  EXPECT_EQ(u16(all, 102), 0xFFFF);
  EXPECT_EQ(text(all, 104), "A0001.log");
  EXPECT_EQ(u16(all, 128), 1);
  EXPECT_EQ(text(all, 132), "B");
  EXPECT_EQ(u16(all, 150), 1);  // B waits for one file
  EXPECT_EQ(text(all, 184), "empty");
  EXPECT_EQ(u16(all, 204), 0);
  EXPECT_EQ(text(all, 234), "a.d01");
  EXPECT_EQ(u16(all, 258), 'w');
  EXPECT_EQ(u16(all, 260), 1);  // holders
  EXPECT_EQ(u16(all, 262), a);  // lowest holder
  EXPECT_EQ(u16(all, 264), 0);  // head: queue entry 0
  EXPECT_EQ(text(all, 268), "a.d02");
  EXPECT_EQ(u16(all, 296), 0xFFFF);
  EXPECT_EQ(text(all, 302), "empty");
  EXPECT_EQ(u16(all, 326), 'f');
  EXPECT_EQ(u16(all, 334), 'r');  // queue entry 0: letter, user, next
  EXPECT_EQ(u16(all, 336), b);
  EXPECT_EQ(u16(all, 338), 0xFFFF);
  EXPECT_EQ(u16(all, 342), 0xFFFF);  // entry 1 free: no user
  // One byte less than the listing needs is refused, so the reply is not cut off silently.
  std::vector<uint8_t> short_reply(all.size() - 1);
  EXPECT_EQ(l_status(&t, q.data(), (uint32_t)q.size(), short_reply.data(),
                     (uint32_t)short_reply.size()),
            LM_REFUSED);

  // 2: user B with two file entries
  q = request(2, b, 0, 2);
  // Three file bitmaps of 16 bytes lie at 502, 518 and 534, followed by 27-byte file entries at
  // 550 and 577. The odd entry size puts some words at odd offsets.
  std::vector<uint8_t> one(502 + 3 * 16 + 2 * 27, 0xEE);
  ASSERT_EQ(l_status(&t, q.data(), (uint32_t)q.size(), one.data(), (uint32_t)one.size()), LM_DONE);
  EXPECT_EQ(text(one, 50), "B");
  EXPECT_EQ(u16(one, 68), 1);
  EXPECT_EQ(u16(one, 70), 10);
  EXPECT_EQ(u16(one, 72), 10);
  EXPECT_EQ(u16(one, 74), LM_USER_ACTIVE);
  EXPECT_EQ(u16(one, 76), 0xFFFF);
  EXPECT_EQ(text(one, 334), "");
  EXPECT_EQ(text(one, 382), "N/A");
  EXPECT_EQ(text(one, 462), "N/A");
  // File 0 is the most significant bit of the first byte, hence 0x80 and not 0x01.
  EXPECT_EQ(one[502], 0x80);       // open: file 0
  EXPECT_EQ(one[518], 0x00);       // locked: nothing yet
  EXPECT_EQ(one[534], 0x80);       // requested: file 0
  EXPECT_EQ(text(one, 550), "a.d01");
  EXPECT_EQ(u16(one, 573), 'w');
  EXPECT_EQ(u16(one, 575), 0);
  EXPECT_EQ(text(one, 577), "a.d02");
  EXPECT_EQ(u16(one, 600), 'f');
  // Slots count from zero, so user_max is the first number past the table.
  q = request(2, t.user_max, 0, 0);
  EXPECT_EQ(l_status(&t, q.data(), (uint32_t)q.size(), one.data(), (uint32_t)one.size()),
            LM_REFUSED);

  // 3: file 0 with three user entries
  q = request(3, 0, 3, 0);
  // Two user bitmaps of 4 bytes at 310 and 314, then user names of 16 bytes at 318, 334 and 350.
  std::vector<uint8_t> file(310 + 2 * 4 + 3 * 16, 0xEE);
  ASSERT_EQ(l_status(&t, q.data(), (uint32_t)q.size(), file.data(), (uint32_t)file.size()),
            LM_DONE);
  EXPECT_EQ(text(file, 50), "/db/a.d01");
  EXPECT_EQ(u16(file, 306), 'w');
  EXPECT_EQ(u16(file, 308), 0);
  // Slots 0 and 1 are the two highest bits: 0x80 + 0x40.
  EXPECT_EQ(file[310], 0xC0);  // openers A and B
  EXPECT_EQ(file[314], 0x80);  // holder A
  EXPECT_EQ(text(file, 318), "A");
  EXPECT_EQ(text(file, 334), "B");
  EXPECT_EQ(text(file, 350), "empty");
}

TEST_F(LmMessageTest, GrowingForALargeDatabaseKeepsEveryBit)
{
  uint16_t a = enter_user(&t, "A");
  std::vector<uint8_t> reply(LM_REPLY_FILES + 6);
  ASSERT_EQ(open(a, open_body('s', {"/db/a.d01", "/db/a.d02", "/db/a.d03"}), reply), LM_DONE);
  uint8_t lock_reply[LM_REPLY_SIZE];
  std::vector<uint8_t> lb = lock_body("0w 2r");
  ASSERT_EQ(l_lock(&t, a, lb.data(), (uint32_t)lb.size(), lock_reply, sizeof lock_reply), LM_DONE);

  std::vector<std::string> many;
  for (int i = 0; i < 200; i++)
    many.push_back("/big/f" + std::to_string(i));
  std::vector<uint8_t> big = open_body('s', many);
  std::vector<uint8_t> big_reply(LM_REPLY_FILES + 400);
  uint16_t b = enter_user(&t, "B");
  EXPECT_EQ(open(b, big, big_reply), LM_REFUSED) << "125 free file slots for 200 files";
  // The argument is the number of slots to add, not the new size: 128 + 200 = 328 files, and 328 /
  // 8 = 41 bytes for each file bitmap.
  ASSERT_EQ(lm_tables_grow(&t, 0, 200, 0), 0);
  EXPECT_EQ(t.file_max, 328);
  EXPECT_EQ(t.file_map_bytes, 41);
  // The refused open released B, so the user must be entered again before the second try.
  b = enter_user(&t, "B");
  ASSERT_EQ(open(b, big, big_reply), LM_DONE);
  // A's files keep 0 to 2, so the 200 new ones get 3 to 202.
  EXPECT_EQ(lm_get16(big_reply.data(), LM_REPLY_FILES + 2 * 199), 202);
  char text[200];
  EXPECT_EQ(lm_check(&t, text, sizeof text), 0) << text;
  EXPECT_TRUE(lm_bit(t.users[a].locked_files, 0));
  EXPECT_TRUE(lm_bit(t.users[a].locked_files, 2));
  // Bit 202 lies in byte 25, beyond the 16 bytes a file bitmap had before the growth.
  EXPECT_TRUE(lm_bit(t.users[b].open_files, 202));
  EXPECT_EQ(t.files[0].state, LM_WRITE);

  // Now the user side grows: 40 users need bitmaps of 5 bytes instead of 4, so the holders of each
  // file have to survive the move to wider rows.
  ASSERT_EQ(lm_tables_grow(&t, 8, 0, 8), 0);
  EXPECT_EQ(t.user_map_bytes, 5);
  EXPECT_TRUE(lm_bit(t.files[0].holders, a));
  EXPECT_EQ(lm_check(&t, text, sizeof text), 0) << text;

  // The last row is within reach of neither table limit by itself but fails on the product: 440
  // users times 2328 / 8 = 291 bytes is 128040.
  struct Limit {
    uint32_t users, files, queue;
  } limits[] = {{LM_USER_LIMIT, 0, 0}, {0, LM_FILE_LIMIT, 0}, {0, 0, LM_QUEUE_LIMIT},
                {400, 2000, 0}};  // bitmap areas beyond 65535 bytes
  for (const Limit &l : limits) {
    EXPECT_EQ(lm_tables_grow(&t, l.users, l.files, l.queue), S_NOMEMORY);
    // A refused growth leaves all three sizes as the two successful calls made them.
    EXPECT_EQ(t.user_max, 40);
    EXPECT_EQ(t.file_max, 328);
    EXPECT_EQ(t.queue_max, 264);
  }
}

TEST_F(LmMessageTest, FullQueueRefusesTheWholeRequest)
{
  // This test needs a tiny queue. The tables from SetUp are freed first so that their memory is
  // not lost; TearDown then frees the new ones.
  lm_tables_free(&t);
  ASSERT_EQ(lm_tables_init(&t, 4, 4, 2, 32, 2048), 0);
  uint16_t a = enter_user(&t, "A"), b = enter_user(&t, "B"), c = enter_user(&t, "C");
  std::vector<uint8_t> reply(LM_REPLY_FILES + 4);
  for (uint16_t u : {a, b, c})
    ASSERT_EQ(open(u, open_body('s', {"/db/a.d01", "/db/a.d02"}), reply), LM_DONE);
  uint8_t r[LM_REPLY_SIZE];
  std::vector<uint8_t> x = lock_body("0x 1x"), one = lock_body("0r"), both = lock_body("0r 1r");
  ASSERT_EQ(l_lock(&t, a, x.data(), (uint32_t)x.size(), r, sizeof r), LM_DONE);
  ASSERT_EQ(l_lock(&t, c, one.data(), (uint32_t)one.size(), r, sizeof r), LM_WAITING);
  // C's wait took one of the two queue entries, and B would need two. The view after it shows that
  // B did not get the one entry left.
  EXPECT_EQ(l_lock(&t, b, both.data(), (uint32_t)both.size(), r, sizeof r), LM_REFUSED);
  EXPECT_EQ(lmtest::view(t), "0x[A]{rC} 1x[A]");
  EXPECT_EQ(t.users[b].pending, 0);
}

TEST(LmBits, CvtBinWritesMostSignificantFirst)
{
  // Eight digits and the NUL.
  char text[9];
  cvt_bin(text, 0xA5);
  EXPECT_STREQ(text, "10100101");
  cvt_bin(text, 0);
  EXPECT_STREQ(text, "00000000");
}

}  // namespace

namespace {

/* The checker finds each kind of damage in tables that were sound. */
TEST(LmCheck, ReportsEachKindOfDamage)
{
  // `damage` spoils working tables in one way, and `invariant` is the number lm_check must then
  // return. The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char *what;
    int invariant;
    void (*damage)(LM_TABLES &t);
  } cases[] = {
      {"count ends on a free slot", 1, [](LM_TABLES &t) { t.user_count++; }},
      {"mirror bit missing", 2, [](LM_TABLES &t) { lm_bit_clr(t.users[0].locked_files, 0); }},
      {"holder without opening", 2,
       [](LM_TABLES &t) {
         // A, B and C have all opened both files, so a fourth user is needed. Both the holder bit
         // and its mirror are set, which leaves the missing opening as the only damage.
         uint16_t d = enter_user(&t, "D");
         lm_bit_set(t.files[1].holders, d);
         lm_bit_set(t.users[d].locked_files, 1);
       }},
      {"write lock with two holders", 3,
       [](LM_TABLES &t) { lm_bit_set(t.files[0].holders, 2); lm_bit_set(t.users[2].locked_files, 0); }},
      {"record-bit state without its holder", 3, [](LM_TABLES &t) { t.files[0].state = 'R'; }},
      {"queue loops", 4, [](LM_TABLES &t) { t.queue[t.files[0].head].next = t.files[0].head; }},
      {"entry of a user that asked nothing", 4,
       [](LM_TABLES &t) { lm_bit_clr(t.users[1].requested_files, 0); }},
      {"pending off by one", 5, [](LM_TABLES &t) { t.users[1].pending++; }},
      {"name count off", 6, [](LM_TABLES &t) { t.names.fi_entries[t.files[0].name].fe_refs++; }},
      {"free file slot in a lock state", 6, [](LM_TABLES &t) { t.files[2].state = 'r'; }},
      {"user in a strange state", 7, [](LM_TABLES &t) { t.users[2].state = 3; }},
      {"kept level without its user", 8, [](LM_TABLES &t) { t.files[0].prior = 'r'; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one kind of damage cannot hide or cause the next. The
    // users get slots 0, 1 and 2 in the order they enter, which the damage functions rely on.
    LM_TABLES t;
    ASSERT_EQ(lm_tables_init(&t, 4, 4, 4, 32, 2048), 0);
    // A holds "w" on file 0, B waits for "r" on it, C has file 1 open
    uint16_t a = enter_user(&t, "A"), b = enter_user(&t, "B"), cu = enter_user(&t, "C");
    std::vector<uint8_t> reply(LM_REPLY_FILES + 4);
    std::vector<uint8_t> both = open_body('s', {"/db/a.d01", "/db/a.d02"});
    ASSERT_EQ(l_dbopen(&t, a, both.data(), (uint32_t)both.size(), reply.data(), 58), LM_DONE);
    ASSERT_EQ(l_dbopen(&t, b, both.data(), (uint32_t)both.size(), reply.data(), 58), LM_DONE);
    ASSERT_EQ(l_dbopen(&t, cu, both.data(), (uint32_t)both.size(), reply.data(), 58), LM_DONE);
    uint8_t r[LM_REPLY_SIZE];
    std::vector<uint8_t> w = lock_body("0w"), rd = lock_body("0r");
    ASSERT_EQ(l_lock(&t, a, w.data(), (uint32_t)w.size(), r, sizeof r), LM_DONE);
    ASSERT_EQ(l_lock(&t, b, rd.data(), (uint32_t)rd.size(), r, sizeof r), LM_WAITING);
    char text[200];
    // Shows that the tables were in order up to here, so the number returned below comes from the
    // damage.
    ASSERT_EQ(lm_check(&t, text, sizeof text), 0) << text;
    c.damage(t);
    EXPECT_EQ(lm_check(&t, text, sizeof text), c.invariant) << text;
    EXPECT_EQ(text[0], 'L');
    lm_tables_free(&t);
  }
}

}  // namespace
