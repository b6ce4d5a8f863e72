/*
 * The DBL file itself: its byte layout, the validation of every read
 * (damaged fixtures, and a mutation run of the reader: an error every time
 * the file is unsound, never a crash or a hang; deeper with HYDB_DEEP=1),
 * growth that keeps every bitmap bit, and status requests that stay
 * within their reply.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>

#include "dbl_support.h"
#include "scratch_dir.h"

using namespace dbltest;
using lmtest::lock_body;
using lmtest::open_body;
using lmtest::view;

namespace {

/* Offsets of the areas of a DBL image with maxima U, F, Q. */
struct Layout {
  uint32_t users, files, queue, umaps, fmaps, names;
  uint16_t fmb, umb;
  explicit Layout(const std::vector<uint8_t> &b)
  {
    uint32_t U = field16(b, 10), F = field16(b, 12), Q = field16(b, 14);
    fmb = (uint16_t)std::max<uint32_t>(1, (F + 7) / 8);
    umb = (uint16_t)std::max<uint32_t>(1, (U + 7) / 8);
    users = DBL_FIXED_SIZE;
    files = users + DBL_USER_SIZE * U;
    queue = files + DBL_FILE_SIZE * F;
    umaps = queue + DBL_QUEUE_SIZE * Q;
    fmaps = umaps + 3 * U * fmb;
    names = fmaps + 2 * F * umb;
  }
};

/* Tables with three users, two files, a waiting reader, an "R" holder and
 * a committing user's log name, as the DBL image and the core's view. */
struct Rich {
  LM_TABLES t;
  std::vector<uint8_t> extra = std::vector<uint8_t>((size_t)LM_USER_LIMIT * DBL_EXTRA_SIZE, 0);
  std::vector<uint8_t> image;
  Rich()
  {
    EXPECT_EQ(lm_tables_init(&t, 3, 2, 4, 0, 0), 0);
    uint8_t reply[64];
    uint16_t a = enter_user(&t, "Alpha"), b = enter_user(&t, "Bravo"), c = enter_user(&t, "Charlie");
    for (uint16_t u : {a, b, c}) {
      std::vector<uint8_t> body = open_body('s', {"/d/one.d01", "/d/two.d02"});
      EXPECT_EQ(l_dbopen(&t, u, body.data(), (uint32_t)body.size(), reply, sizeof reply), LM_DONE);
      int32_t pid = 1000 + u;
      memcpy(&extra[(size_t)u * DBL_EXTRA_SIZE], &pid, 4);
      strcpy((char *)&extra[(size_t)u * DBL_EXTRA_SIZE + 4], "somehost");
    }
    std::vector<uint8_t> l = lock_body("0w");
    EXPECT_EQ(l_lock(&t, a, l.data(), (uint32_t)l.size(), reply, sizeof reply), LM_DONE);
    l = lock_body("0r");
    EXPECT_EQ(l_lock(&t, b, l.data(), (uint32_t)l.size(), reply, sizeof reply), LM_WAITING);
    l = lock_body("1R");
    EXPECT_EQ(l_lock(&t, c, l.data(), (uint32_t)l.size(), reply, sizeof reply), LM_DONE);
    std::vector<uint8_t> log(LM_LOG_NAME_SIZE, 0);
    memcpy(log.data(), "charlie.log", 11);
    EXPECT_EQ(l_trcommit(&t, c, log.data(), (uint32_t)log.size(), reply, sizeof reply), LM_DONE);
    EXPECT_EQ(lm_check(&t, nullptr, 0), 0);
    image.resize(dbl_image_size(&t));
    dbl_build(&t, extra.data(), image.data());
  }
  ~Rich() { lm_tables_free(&t); }
};

TEST(DblFile, TheImageHasTheLayoutsOffsetsAndReadsBackAsWritten)
{
  Rich r;
  const std::vector<uint8_t> &b = r.image;
  EXPECT_EQ(field16(b, 0), DBL_VERSION);
  EXPECT_EQ(field16(b, 2), r.t.free_count);
  EXPECT_EQ(field16(b, 4), 3);  /* user_count */
  EXPECT_EQ(field16(b, 6), 2);  /* file_count */
  EXPECT_EQ(field16(b, 10), 3);
  EXPECT_EQ(field16(b, 12), 2);
  EXPECT_EQ(field16(b, 14), 4);
  EXPECT_EQ(field16(b, 16), 0);
  uint32_t used;
  memcpy(&used, &b[18], 4);
  EXPECT_EQ(used, r.t.names.fi_used);
  EXPECT_EQ(field16(b, 22), r.t.names.fi_count);  /* entry capacity E */
  Layout at(b);
  EXPECT_EQ(b.size(), at.names + FILEID_ENTRY_SIZE * r.t.names.fi_count + r.t.names.fi_size);
  /* user slot 2: name, timeout, state, log name, process id and host */
  const size_t u2 = at.users + 2 * DBL_USER_SIZE;
  EXPECT_STREQ((const char *)&b[u2], "Charlie");
  EXPECT_EQ(field16(b, u2 + 24), LM_DEFAULT_TIMEOUT);
  EXPECT_EQ(field16(b, u2 + 28), LM_USER_ACTIVE);
  EXPECT_EQ((int16_t)field16(b, u2 + 30), 1);  /* rlb_file: "R" on file 1 */
  EXPECT_EQ(field16(b, u2 + 34), r.t.users[2].log_name);
  int32_t pid;
  memcpy(&pid, &b[u2 + DBL_USER_PID], 4);
  EXPECT_EQ(pid, 1002);
  EXPECT_STREQ((const char *)&b[u2 + DBL_USER_HOST], "somehost");
  /* file slot 0: state "w", its queue head the reader's entry */
  EXPECT_EQ(field16(b, at.files + 4), LM_WRITE);
  uint16_t head = field16(b, at.files + 6);
  EXPECT_EQ(field16(b, at.queue + DBL_QUEUE_SIZE * head), LM_READ);
  EXPECT_EQ(field16(b, at.queue + DBL_QUEUE_SIZE * head + 2), 1);  /* Bravo */
  /* Alpha holds file 0: locked_files bit 0 and file 0's holders bit 0 */
  EXPECT_EQ(b[at.umaps + at.fmb], 0x80);
  EXPECT_EQ(b[at.fmaps + at.umb], 0x80);

  LM_TABLES back;
  memset(&back, 0, sizeof back);
  std::vector<uint8_t> extra((size_t)LM_USER_LIMIT * DBL_EXTRA_SIZE, 0xEE);
  ASSERT_EQ(dbl_parse(&back, extra.data(), b.data(), (uint32_t)b.size(), 0, 0, 0), 0);
  EXPECT_EQ(view(back), view(r.t));
  EXPECT_EQ(back.users[2].rlb_file, 1);
  EXPECT_EQ(back.files[0].prior_user, r.t.files[0].prior_user);
  EXPECT_EQ(fileid_get(&back.names, back.users[2].log_name), std::string("charlie.log"));
  EXPECT_EQ(memcmp(extra.data(), r.extra.data(), 3 * DBL_EXTRA_SIZE), 0);
  EXPECT_EQ(extra[3 * DBL_EXTRA_SIZE], 0) << "slots past the stored ones carry no process";
  std::vector<uint8_t> again(dbl_image_size(&back));
  dbl_build(&back, extra.data(), again.data());
  EXPECT_EQ(again, b);
  lm_tables_free(&back);
}

TEST(DblFile, ShortFilesAreEmptyTablesAndRoomGrowsKeepingEveryBit)
{
  LM_TABLES t;
  memset(&t, 0, sizeof t);
  for (uint32_t n : {0u, 1u, 17u}) {
    std::vector<uint8_t> junk(n, 0x5A);
    ASSERT_EQ(dbl_parse(&t, nullptr, junk.data(), n, 1, 2, 3), 0) << n;
    EXPECT_EQ(t.user_count, 0);
    EXPECT_EQ(t.user_max, 1);
    EXPECT_EQ(t.file_max, 2);
    EXPECT_EQ(t.queue_max, 3);
  }
  Rich r;
  /* 20 more files: the file bitmaps of each user get longer (3 bytes) */
  ASSERT_EQ(dbl_parse(&t, nullptr, r.image.data(), (uint32_t)r.image.size(), 0, 20, 0), 0);
  EXPECT_EQ(t.file_max, 22);
  EXPECT_EQ(t.file_map_bytes, 3);
  EXPECT_EQ(view(t), view(r.t));
  EXPECT_EQ(lm_check(&t, nullptr, 0), 0);
  /* beyond the core's limits: refused, not cut */
  EXPECT_EQ(dbl_parse(&t, nullptr, r.image.data(), (uint32_t)r.image.size(), LM_USER_LIMIT, 0, 0),
            S_NOMEMORY);
  lm_tables_free(&t);
}

/* A damaged DBL file: what is changed, in words. */
struct Damage {
  const char *what;
  std::function<void(std::vector<uint8_t> &, const Layout &)> apply;
};

void put(std::vector<uint8_t> &b, size_t off, uint16_t v)
{
  memcpy(&b[off], &v, 2);
}

const std::vector<Damage> &damages()
{
  static const std::vector<Damage> all = {
      {"wrong version", [](auto &b, auto &) { put(b, 0, 816); }},
      {"header without its name counters", [](auto &b, auto &) { b.resize(30); }},
      {"last byte missing", [](auto &b, auto &) { b.pop_back(); }},
      {"user_count above user_max", [](auto &b, auto &) { put(b, 4, 4); }},
      {"queue_high above queue_max", [](auto &b, auto &) { put(b, 8, 5); }},
      {"user_max beyond the limit", [](auto &b, auto &) { put(b, 10, LM_USER_LIMIT + 1); }},
      {"file_max larger than the file", [](auto &b, auto &) { put(b, 12, 2000); }},
      {"user id without its NUL",
       [](auto &b, auto &at) { memset(&b[at.users + DBL_USER_SIZE], 'x', LM_USER_NAME_SIZE); }},
      {"user state unknown", [](auto &b, auto &at) { put(b, at.users + 28, 9); }},
      {"queue head beyond the queue", [](auto &b, auto &at) { put(b, at.files + 6, 9999); }},
      {"queue chain with a cycle",
       [](auto &b, auto &at) {
         uint16_t head = field16(b, at.files + 6);
         put(b, at.queue + DBL_QUEUE_SIZE * head + 4, head);
       }},
      {"queue entry of a free user",
       [](auto &b, auto &at) {
         uint16_t head = field16(b, at.files + 6);
         put(b, at.queue + DBL_QUEUE_SIZE * head + 2, 2999);
       }},
      {"holder bit without its mirror", [](auto &b, auto &at) { b[at.fmaps + at.umb] |= 0x20; }},
      {"file slot naming a free name entry", [](auto &b, auto &at) { put(b, at.files, 3000); }},
      {"name string offset beyond the pool",
       [](auto &b, auto &at) {
         uint32_t off = 60000;
         memcpy(&b[at.names], &off, 4);
       }},
      {"name parent link to no entry",
       [](auto &b, auto &at) { put(b, at.names + FILEID_ENTRY_SIZE + 8, 77); }},
      {"pool size beyond the file",
       [](auto &b, auto &) {
         uint32_t s = 65000;
         memcpy(&b[DBL_NAMES_OFFSET + 8], &s, 4);
       }},
  };
  return all;
}

class DblDamaged : public ::testing::Test {
protected:
  ScratchDir dir{"hydb_dbld_"};
  void TearDown() override
  {
    logout();
    db_global.lmc_error = 0;
  }
};

TEST_F(DblDamaged, EveryDamageIsRefusedWithTheDblErrorAndNothingIsWritten)
{
  Rich r;
  Layout at(r.image);
  std::string path = dir.file("lockmgr.dbl");
  for (const Damage &d : damages()) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> b = r.image;
    d.apply(b, at);
    LM_TABLES t;
    memset(&t, 0, sizeof t);
    EXPECT_EQ(dbl_parse(&t, nullptr, b.data(), (uint32_t)b.size(), 1, 1, 1), LMCG_VERSION);
    EXPECT_EQ(t.users, nullptr) << "a refused file leaves no tables";
    write_file(path, b);
    db_global.lmc_error = 0;
    EXPECT_EQ(login(dir.path(), "reader"), S_LMCERROR);
    EXPECT_EQ(db_global.lmc_error, LMCG_VERSION);
    EXPECT_EQ(db_global.lmc_session, nullptr);
    EXPECT_EQ(read_file(path), b) << "the damaged file was written";
    /* after the failure the type refuses until the error is cleared */
    EXPECT_EQ(db_global.lmc_avail(), S_LMCERROR);
    char text[64];
    EXPECT_EQ(lmcg_errstr(text, LMCG_VERSION, sizeof text), 0);
    EXPECT_STREQ(text, "incorrect DBL version");
  }
}

TEST_F(DblDamaged, StatusRequestsStayWithinTheirReplyAndRefuseSlotsOutsideTheTables)
{
  ASSERT_EQ(login(dir.path(), "watcher"), 0);
  std::vector<uint16_t> s;
  ASSERT_EQ(open_files('s', {dir.file("a")}, &s).code, LM_DONE);
  Reply sizes = status(0, 0, 72);
  ASSERT_EQ(sizes.code, LM_DONE);
  EXPECT_EQ(field16(sizes.bytes, 58), 1);  /* user_count */
  EXPECT_EQ(status(2, 600, 4096, 0, 4).code, LM_REFUSED);
  EXPECT_EQ(status(3, 2000, 4096, 4, 0).code, LM_REFUSED);
  /* limits that would not fit the reply: refused, nothing written past it */
  EXPECT_EQ(status(1, 0, 200, 500, 500).code, LM_REFUSED);
  EXPECT_EQ(status(9, 0, 200).code, LM_REFUSED);
}

TEST_F(DblDamaged, ADblFileRemovedUnderTheGuardIsMadeAnewWithoutASecondGuard)
{
  ASSERT_EQ(login(dir.path(), "keeper", true), 0);
  ASSERT_EQ(unlink(dir.file("lockmgr.dbl").c_str()), 0);
  /* taking the lock makes the DBL file anew; no GUARD file may appear
   * while the lock is held (it would let another process in) */
  LMCG_SESSION *s = (LMCG_SESSION *)db_global.lmc_session;
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(dbl_lock(s), 0);
  EXPECT_TRUE(dir.exists("lockmgr.dbl"));
  EXPECT_FALSE(dir.exists("lockmgr.lfg"));
  EXPECT_EQ(dbl_unlock(s), 0) << "the GUARD file is back exactly once";
  EXPECT_TRUE(dir.exists("lockmgr.lfg"));
  /* the user is gone with the old file: its request is not granted */
  Reply r = lock("0r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.code, LM_TIMEDOUT);
  logout();
  d_off_opt(PORTABLE);
}

/* Mutations of a sound image: single bytes, 16-bit fields, cuts and
 * extensions. The reader either refuses or yields tables that pass every
 * invariant; a sample also goes through a real login on the file. */
TEST_F(DblDamaged, MutatedFilesAreRefusedOrSoundNeverACrash)
{
  const bool deep = getenv("HYDB_DEEP") != nullptr;
  const int rounds = deep ? 200000 : 4000;
  Rich r;
  std::mt19937 rng(20261225);
  std::string path = dir.file("lockmgr.dbl");
  int refused = 0, sound = 0;
  for (int i = 0; i < rounds; i++) {
    std::vector<uint8_t> b = r.image;
    int edits = 1 + (int)(rng() % 3);
    for (int e = 0; e < edits; e++) {
      switch (rng() % 5) {
      case 0:
        b[rng() % b.size()] ^= (uint8_t)(1u << (rng() % 8));
        break;
      case 1:
      case 2: {
        size_t off = rng() % (b.size() - 1);
        uint16_t v = (rng() % 2) ? (uint16_t)rng() : (uint16_t)(rng() % 8);
        memcpy(&b[off], &v, 2);
        break;
      }
      case 3:
        b.resize(rng() % b.size());
        break;
      default:
        b.resize(b.size() + rng() % 64, (uint8_t)rng());
        break;
      }
      if (b.size() < 2)
        break;
    }
    LM_TABLES t;
    memset(&t, 0, sizeof t);
    int32_t rc = dbl_parse(&t, nullptr, b.data(), (uint32_t)b.size(), rng() % 3, rng() % 3,
                           rng() % 3);
    ASSERT_TRUE(rc == 0 || rc == LMCG_VERSION || rc == S_NOMEMORY) << rc;
    if (rc == 0) {
      sound++;
      char why[128] = "";
      ASSERT_EQ(lm_check(&t, why, sizeof why), 0) << why;
    } else {
      refused++;
    }
    lm_tables_free(&t);
    if (i % 100 == 0) {
      write_file(path, b);
      db_global.lmc_error = 0;
      int32_t st = login(dir.path(), "mutant");
      EXPECT_TRUE(st == 0 || st == S_LMCERROR || st == S_DUPUSERID || st == S_UNAVAIL) << st;
      logout();
      db_global.lmc_error = 0;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(sound, 0);
}

}  // namespace
