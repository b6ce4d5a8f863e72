/*
 * The session's exchange (qmr_trans) and its senders against a scripted
 * communication type installed in the task: every reply code's outcome,
 * the busy retry, the recovery handshake, and the bodies each sender puts
 * on the wire.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "lock/session.h"
#include "lockmgr/lm.h"
#include "lockmgr/lmc.h"

namespace {

// A fake transport plays back scripted replies to the session code and records what that code
// sends. The fixture saves the task, points its transport, buffer and recovery hooks at the fakes,
// and copies the task back afterwards. A test fills g_script, calls qmr_trans or a sender, and
// then compares g_sent and the returned status with what it expects. The script, its cursor g_next
// and the records are globals shared by the fakes, so they must be reset before a new script is
// played.
struct Reply {
  int16_t code;
  const char *log = "";   /* at offset 2 with code -5 */
  int16_t flag = 0;       /* at offset 50 */
  int32_t transport = 0;  /* the type's own failure instead of a reply */
};

struct Sent {
  int32_t type;
  std::vector<uint8_t> body;
  bool wants_reply;
};

std::vector<Reply> g_script;
size_t g_next;
std::vector<Sent> g_sent;
std::vector<std::string> g_recovered;
int32_t g_recover_result, g_check_result, g_checks;

int32_t fake_trans(int32_t type, void *body, int32_t length, void *reply, int32_t reply_length)
{
  const uint8_t *b = (const uint8_t *)body;
  // The body is copied because the tests inspect it after the sender's buffer may be gone or
  // reused.
  g_sent.push_back({type, std::vector<uint8_t>(b, b + length), reply != nullptr});
  // A message without a reply takes no script entry, so a script lists only the answers to
  // requests that wait for one.
  if (reply == nullptr)
    return 0;
  // An exhausted script gives an error, so one request too many shows up as a wrong status instead
  // of a read past the vector.
  if (g_next >= g_script.size())
    return dberr(S_LMCERROR);
  const Reply &r = g_script[g_next++];
  // The entry is used up but the reply buffer stays untouched, as when the transport itself fails.
  if (r.transport != 0)
    return dberr(r.transport);
  uint8_t *out = (uint8_t *)reply;
  memset(out, 0, (size_t)reply_length);
  lm_put16(out, LM_REPLY_CODE, (uint16_t)r.code);
  // strncpy pads with zeros to the full LM_LOG_NAME_SIZE, so the reply buffer must have room for
  // the whole name field even when the log is empty.
  strncpy((char *)out + LM_REPLY_LOG, r.log, LM_LOG_NAME_SIZE);
  if (reply_length >= LM_REPLY_FLAG + 2)
    lm_put16(out, LM_REPLY_FLAG, (uint16_t)r.flag);
  return 0;
}

// The caller gets a pointer LMC_HEADER_SIZE bytes into the block, so a buffer from here must go
// back through fake_free, which steps back to the real start.
void *fake_alloc(int32_t size)
{
  uint8_t *p = (uint8_t *)d_alloc((uint32_t)(LMC_HEADER_SIZE + size + 4));
  memset(p, 0, (size_t)(LMC_HEADER_SIZE + size + 4));
  return p + LMC_HEADER_SIZE;
}

// Null is accepted because TearDown frees both packets even in tests that never built one.
void fake_free(void *body)
{
  if (body != nullptr) {
    void *p = (uint8_t *)body - LMC_HEADER_SIZE;
    d_free(&p);
  }
}

int32_t fake_check(void)
{
  g_checks++;
  return g_check_result;
}

// Names are kept in call order, so a case can tell a log that was tried once from one that was
// tried again.
int32_t fake_demanded(const char *log)
{
  g_recovered.push_back(log);
  return g_recover_result;
}

const LMC_RECOVERY kFakeRecovery = {{nullptr, nullptr, nullptr}, fake_check, fake_demanded};

void quiet(int, const char *) {}

class QmrTrans : public ::testing::Test {
protected:
  TASK saved;

  void SetUp() override
  {
    memcpy(&saved, &db_global, sizeof(TASK));
    d_set_dberr(quiet);
    g_script.clear();
    g_next = 0;
    g_sent.clear();
    g_recovered.clear();
    g_recover_result = 0;
    g_check_result = 0;
    g_checks = 0;
    db_global.lmc_trans = fake_trans;
    db_global.lmc_alloc = fake_alloc;
    db_global.lmc_free = fake_free;
    db_global.lmc_recovery = &kFakeRecovery;
    db_global.lm_busy_wait = 0;
  }

  void TearDown() override
  {
    // The packets must be freed before the task is copied back, since the copy overwrites their
    // pointers.
    fake_free(db_global.lock_pkt);
    fake_free(db_global.free_pkt);
    memcpy(&db_global, &saved, sizeof(TASK));
  }

  std::vector<int32_t> sent_types() const
  {
    std::vector<int32_t> v;
    for (const Sent &s : g_sent)
      v.push_back(s.type);
    return v;
  }

  /* A packet of n 16-bit items after its count (lock: pairs). */
  static void *packet(int32_t size, std::vector<uint16_t> items, uint16_t count)
  {
    uint8_t *p = (uint8_t *)fake_alloc(size);
    // The count is passed separately because a lock item is a pair: {3, 'r', 5, 'x'} is four
    // values but count 2.
    lm_put16(p, LM_LIST_COUNT, count);
    for (size_t i = 0; i < items.size(); i++)
      lm_put16(p, (uint32_t)(LM_LIST_ITEMS + 2 * i), items[i]);
    return p;
  }
};

TEST_F(QmrTrans, ReplyCodesRetriesAndHandshakes)
{
  struct Case {
    const char *what;
    int32_t type;
    std::vector<Reply> script;
    int32_t recover_result, check_result;
    int32_t expect;
    int32_t expect_lmc_error;           /* 99: unchanged */
    std::vector<int32_t> sent;
    std::vector<std::string> recovered;
    int32_t checks;
  };
  // Types 8 and 9 report a recovery that worked or failed; they take no script entry. In the
  // "demanded again" case the first 3 draws bad.log, the hook fails, 9 goes out, and the second 3
  // draws bad.log again, which ends the exchange with S_RECFAIL and leaves the final {0} unread.
  // With other.log in second place the hook is called again, and the third 3 reads {0}, so the
  // result is 0 although both recoveries failed.
  const std::vector<Case> cases = {
      {"done", 3, {{0}}, 0, 0, 0, 99, {3}, {}, 0},
      {"busy, then done after one wait", 3, {{LM_BUSY}, {0}}, 0, 0, 0, 99, {3, 3}, {}, 0},
      {"recovery demanded, then done", 3, {{LM_RECOVER, "dead.log"}, {0}}, 0, 0, 0, 99,
       {3, 8, 3}, {"dead.log"}, 0},
      {"lock timed out", 3, {{LM_TIMEDOUT}}, 0, 0, S_UNAVAIL, 99, {3}, {}, 0},
      {"conflict at open", 1, {{LM_REFUSED}}, 0, 0, S_UNAVAIL, 99, {1}, {}, 0},
      {"unknown positive code", 3, {{7}}, 0, 0, S_LMCERROR, 7, {3}, {}, 0},
      {"TAF and lock manager disagree", 3, {{LM_LOGSYNC}}, 0, 0, S_TAFSYNC, 99, {3}, {}, 0},
      {"transport failure is not retried", 3, {{0, "", 0, S_LMCERROR}}, 0, 0, S_LMCERROR, 99,
       {3}, {}, 0},
      {"failed recovery demanded again stops", 3,
       {{LM_RECOVER, "bad.log"}, {LM_RECOVER, "bad.log"}, {0}}, S_RECFAIL, 0, S_RECFAIL, 99,
       {3, 9, 3}, {"bad.log"}, 0},
      {"failed recovery, then another log, then done", 3,
       {{LM_RECOVER, "bad.log"}, {LM_RECOVER, "other.log"}, {0}}, S_RECFAIL, 0, 0, 99,
       {3, 9, 3, 9, 3}, {"bad.log", "other.log"}, 0},
      {"open asks for the recovery check", 1, {{0, "", 1}}, 0, 0, 0, 99, {1, 8}, {}, 1},
      {"a failed recovery check fails the open", 1, {{0, "", 1}}, 0, S_RECFAIL, S_RECFAIL, 99,
       {1, 9}, {}, 1},
      {"no check unless the flag is 1", 1, {{0, "", LM_NO_RECOVERY_CHECK}}, 0, 0, 0, 99, {1}, {},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_script = c.script;
    // SetUp runs once for the whole table, so each case has to clear the cursor and the records
    // itself.
    g_next = 0;
    g_sent.clear();
    g_recovered.clear();
    g_checks = 0;
    g_recover_result = c.recover_result;
    g_check_result = c.check_result;
    // 99 is a marker that no scripted code uses; only the unknown positive code 7 is expected to
    // replace it.
    db_global.lmc_error = 99;
    void *body = fake_alloc(8);
    void *reply = fake_alloc(LM_REPLY_FILES);
    int32_t st = qmr_trans(c.type, body, 8, reply, LM_REPLY_FILES);
    fake_free(body);
    fake_free(reply);
    EXPECT_EQ(st, c.expect);
    EXPECT_EQ(db_status, c.expect);
    EXPECT_EQ(db_global.lmc_error, c.expect_lmc_error);
    EXPECT_EQ(sent_types(), c.sent);
    EXPECT_EQ(g_recovered, c.recovered);
    EXPECT_EQ(g_checks, c.checks);
  }
}

TEST_F(QmrTrans, AMessageWithoutReplyIsSentOnceWhateverTheScript)
{
  // This entry must stay unread; a busy answer would otherwise cause a second send.
  g_script = {{LM_BUSY}};
  void *body = fake_alloc(4);
  EXPECT_EQ(qmr_trans(LM_MSG_FREE, body, 4, nullptr, 0), 0);
  fake_free(body);
  EXPECT_EQ(sent_types(), std::vector<int32_t>{LM_MSG_FREE});
  EXPECT_FALSE(g_sent[0].wants_reply);
}

TEST_F(QmrTrans, PacketsEmptyFullAndBeyondTheirSize)
{
  /* empty packets send nothing */
  db_global.lock_pkt = packet(64, {}, 0);
  db_global.lock_pkt_size = 64;
  db_global.free_pkt = packet(64, {}, 0);
  db_global.free_pkt_size = 64;
  EXPECT_EQ(send_lock_pkt(), 0);
  EXPECT_EQ(send_free_pkt(), 0);
  EXPECT_TRUE(g_sent.empty());

  /* two lock pairs: 4 x 2 + 2 bytes, with a reply; a refusal is 5 */
  fake_free(db_global.lock_pkt);
  db_global.lock_pkt = packet(64, {3, 'r', 5, 'x'}, 2);
  // The cursor is still 0 here because the empty packets sent nothing, so this entry answers the
  // next lock request.
  g_script = {{LM_REFUSED}};
  EXPECT_EQ(send_lock_pkt(), S_UNAVAIL);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].type, LM_MSG_LOCK);
  EXPECT_TRUE(g_sent[0].wants_reply);
  const std::vector<uint8_t> lock_body(
      (const uint8_t *)db_global.lock_pkt, (const uint8_t *)db_global.lock_pkt + 10);
  EXPECT_EQ(g_sent[0].body, lock_body);

  /* three free items: 2 x 3 + 2 bytes, no reply */
  fake_free(db_global.free_pkt);
  db_global.free_pkt = packet(64, {3, 5, 9}, 3);
  EXPECT_EQ(send_free_pkt(), 0);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].type, LM_MSG_FREE);
  EXPECT_EQ(g_sent[1].body.size(), 8u);
  EXPECT_FALSE(g_sent[1].wants_reply);

  /* counts beyond the packets' sizes: internal error -9006 (folded into
   * -901), nothing sent */
  db_global.lock_pkt_size = 9;
  // Each limit is one byte short: two lock pairs need 10 bytes against 9, three free items need 8
  // against 7. This relies on the earlier sends having left the counts in the packets.
  db_global.free_pkt_size = 7;
  EXPECT_EQ(send_lock_pkt(), S_SYSERR);
  EXPECT_EQ(send_free_pkt(), S_SYSERR);
  EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(QmrTrans, SendersBodies)
{
  /* time-out (7): 16-bit seconds, then -1 */
  EXPECT_EQ(lm_send_timeout(25), 0);
  /* clear user (15): 80 bytes, the id zero-terminated; no reply */
  EXPECT_EQ(clear_username("dead_1"), 0);
  /* commit (5): the log's name without its directory, 48 bytes; a
   * 48-character name has no terminator */
  g_script = {{0}, {0}, {0, "", 1}};
  // The three scripted replies go to the two commits and the status request. The end message
  // between them takes none; if it did, the status request would find the script empty.
  EXPECT_EQ(ses_trcommit("/var/logs/u1.log"), 0);
  const std::string long_name(48, 'n');
  EXPECT_EQ(ses_trcommit(("/d/" + long_name).c_str()), 0);
  /* end (6): one byte */
  EXPECT_EQ(ses_trend(), 0);
  /* status (16): request 4, the id from offset 4; the answer at 50 */
  int16_t state = -1;
  EXPECT_EQ(lm_user_state("u7", &state), 0);
  EXPECT_EQ(state, 1);

  ASSERT_EQ(g_sent.size(), 6u);
  const Sent &timeout = g_sent[0];
  EXPECT_EQ(timeout.type, LM_MSG_TIMEOUT);
  ASSERT_EQ(timeout.body.size(), 4u);
  EXPECT_EQ(lm_get16(timeout.body.data(), 0), 25);
  // The cast is needed because the field is read as unsigned, where -1 would appear as 65535.
  EXPECT_EQ((int16_t)lm_get16(timeout.body.data(), 2), -1);

  const Sent &clear = g_sent[1];
  EXPECT_EQ(clear.type, LM_MSG_CLEAR);
  ASSERT_EQ(clear.body.size(), (size_t)LM_CLEAR_SIZE);
  EXPECT_STREQ((const char *)clear.body.data(), "dead_1");
  EXPECT_FALSE(clear.wants_reply);

  const Sent &commit = g_sent[2];
  EXPECT_EQ(commit.type, LM_MSG_COMMIT);
  ASSERT_EQ(commit.body.size(), (size_t)LM_LOG_NAME_SIZE);
  EXPECT_STREQ((const char *)commit.body.data(), "u1.log");
  EXPECT_TRUE(commit.wants_reply);
  // The length is given explicitly because a name that fills all 48 bytes has no terminator to
  // stop at.
  EXPECT_EQ(std::string((const char *)g_sent[3].body.data(), 48), long_name);

  EXPECT_EQ(g_sent[4].type, LM_MSG_END);
  EXPECT_EQ(g_sent[4].body.size(), 1u);

  const Sent &status = g_sent[5];
  EXPECT_EQ(status.type, LM_MSG_STATUS);
  ASSERT_EQ(status.body.size(), (size_t)LM_STATUS_BODY_SIZE);
  EXPECT_EQ(lm_get16(status.body.data(), LM_STATUS_CODE), 4);
  EXPECT_STREQ((const char *)status.body.data() + LM_STATUS_USER, "u7");
}

TEST_F(QmrTrans, ARefusedCommitStopsTheCommitWithTablesFull)
{
  // The same refusal gives S_UNAVAIL for a lock or an open, so the commit sender must translate it
  // to S_LMFULL itself.
  g_script = {{LM_REFUSED}};
  EXPECT_EQ(ses_trcommit("u1.log"), S_LMFULL);
}

}  // namespace
