/*
 * The in-process lock manager (type 3) end to end: opens in shared and
 * exclusive mode, the registry of lock managers, growth of the tables, a
 * lock that cannot be granted, users left with locks held, and the calls
 * that reach the lock manager (d_lockcomm, d_checkid, d_lmclear, d_lmstat,
 * d_timeout). Other tasks of the process are stood in for by users entered
 * into the tables through the core.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "session_fixture.h"
#include "lock/session.h"
#include "os/os.h"

namespace sestest {

using Lmci = SessionDb;

LM_TABLES *tables()
{
  return Lmc_internal_count > 0 ? Lmc_internal_table[0].tables : nullptr;
}

uint16_t own_slot()
{
  return lm_find_user(tables(), db_global.dbuserid);
}

/* The identity the lock manager keeps for the task's file f. */
std::string identity(int32_t f)
{
  char buf[FILEID_PATH_MAX + 1];
  fileid_string(&tables()->names, tables()->files[db_global.lm_file_id[f]].name, buf);
  return buf;
}

/* Another task of this process: user `name` with the given identities open
 * in mode "s"; its file slots in *slots. */
uint16_t other_user(const char *name, const std::vector<std::string> &ids,
                    std::vector<uint16_t> *slots = nullptr)
{
  LM_TABLES *t = tables();
  uint16_t u = enter_user(t, name);
  EXPECT_NE(u, LM_NONE);
  std::vector<uint8_t> body(4);
  lm_put16(body.data(), LM_OPEN_COUNT, (uint16_t)ids.size());
  lm_put16(body.data(), LM_OPEN_MODE, 's');
  for (const std::string &id : ids) {
    body.push_back(0);
    body.insert(body.end(), id.begin(), id.end());
    body.push_back(0);
  }
  std::vector<uint8_t> reply(LM_REPLY_FILES + 2 * ids.size());
  EXPECT_EQ(l_dbopen(t, u, body.data(), (uint32_t)body.size(), reply.data(),
                     (uint32_t)reply.size()),
            LM_DONE);
  if (slots != nullptr)
    for (size_t i = 0; i < ids.size(); i++)
      slots->push_back(lm_get16(reply.data(), (uint32_t)(LM_REPLY_FILES + 2 * i)));
  return u;
}

/* user u asks for `letter` on file slot `file` through the core */
int32_t core_lock(uint16_t u, uint16_t file, char letter)
{
  uint8_t body[6], reply[LM_REPLY_SIZE];
  lm_put16(body, 0, 1);
  lm_put16(body, 2, file);
  lm_put16(body, 4, (uint16_t)letter);
  return l_lock(tables(), u, body, sizeof body, reply, sizeof reply);
}

/* The task's own lock and free packets for one request, sent through the
 * session (the lock requests of the lock tables do the same). */
class OwnPackets {
public:
  OwnPackets()
  {
    TASK *t = &db_global;
    saved_lock = t->lock_pkt;
    saved_free = t->free_pkt;
    saved_lock_size = t->lock_pkt_size;
    saved_free_size = t->free_pkt_size;
    t->lock_pkt_size = 4 * t->file_count + 2;
    t->free_pkt_size = 2 * t->file_count + 2;
    t->lock_pkt = t->lmc_alloc(t->lock_pkt_size);
    t->free_pkt = t->lmc_alloc(t->free_pkt_size);
  }
  ~OwnPackets()
  {
    TASK *t = &db_global;
    t->lmc_free(t->lock_pkt);
    t->lmc_free(t->free_pkt);
    t->lock_pkt = saved_lock;
    t->free_pkt = saved_free;
    t->lock_pkt_size = saved_lock_size;
    t->free_pkt_size = saved_free_size;
  }
  int32_t lock(int32_t file, char letter)
  {
    uint8_t *p = (uint8_t *)db_global.lock_pkt;
    lm_put16(p, 0, 1);
    lm_put16(p, 2, (uint16_t)db_global.lm_file_id[file]);
    lm_put16(p, 4, (uint16_t)letter);
    return send_lock_pkt();
  }
  int32_t free(int32_t file)
  {
    uint8_t *p = (uint8_t *)db_global.free_pkt;
    lm_put16(p, 0, 1);
    lm_put16(p, 2, (uint16_t)db_global.lm_file_id[file]);
    return send_free_pkt();
  }

private:
  void *saved_lock, *saved_free;
  int32_t saved_lock_size, saved_free_size;
};

/* Opens acct in shared mode, locks its data file exclusively and closes:
 * the user stays in the lock manager with the lock (state 6). */
void leave_with_exclusive_lock()
{
  const std::string acct = std::filesystem::current_path().string() + "/acct";
  ASSERT_EQ(d_open(acct.c_str(), "s"), 0);
  {
    OwnPackets pkts;
    ASSERT_EQ(pkts.lock(0, 'x'), 0);
  }
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(Lmc_internal_count, 1);
}

/* Under PORTABLE the TAF is locked by taking its flag file, before it is
 * opened. Without a login (NOTAF) nothing had created the TAF, so every
 * commit failed with -906 "lock-flag file missing". */
TEST_F(Lmci, PortableCommitWithoutLoginCreatesTheTafAndItsFlagFile)
{
  ASSERT_EQ(d_on_opt(PORTABLE), 0);
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(path("zolta.taf")));
  EXPECT_EQ(store_account(7, 70), 0);
  EXPECT_EQ(store_account(8, 80), 0) << "the second access finds the flag file";
  EXPECT_TRUE(std::filesystem::exists(path("zolta.taf")));
  EXPECT_TRUE(std::filesystem::exists(path("zolta.lfg"))) << "left unlocked";
  int32_t id = 8;
  EXPECT_EQ(d_keyfind(F_ID, &id, 0), 0);
  EXPECT_EQ(d_close(), 0);
  EXPECT_TRUE(g_errors.empty());
  d_off_opt(PORTABLE);
}

TEST_F(Lmci, SharedAndExclusiveOpensWorkOverTheInProcessLockManager)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  ASSERT_EQ(Lmc_internal_count, 1);
  EXPECT_STREQ(Lmc_internal_table[0].name, "lockmgr");
  const uint32_t commits = db_global.lmc_msg_count[LM_MSG_COMMIT];
  const uint32_t ends = db_global.lmc_msg_count[LM_MSG_END];
  EXPECT_EQ(store_account(7, 70), 0);
  /* the commit told the lock manager the log's name (sent and answered),
   * and its end */
  EXPECT_EQ(db_global.lmc_msg_count[LM_MSG_COMMIT], commits + 2);
  EXPECT_EQ(db_global.lmc_msg_count[LM_MSG_END], ends + 1);
  EXPECT_EQ(tables()->users[own_slot()].log_name, LM_NONE);
  EXPECT_EQ(d_close(), 0);
  EXPECT_EQ(Lmc_internal_count, 0);

  /* a later open under another name starts with empty tables */
  ASSERT_EQ(d_lockmgr("lm_b"), 0);
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  ASSERT_EQ(Lmc_internal_count, 1);
  EXPECT_STREQ(Lmc_internal_table[0].name, "lm_b");
  EXPECT_EQ(tables()->user_count, 1);
  EXPECT_EQ(identity(0), dir + "/acct.d01");
  /* a one-record transaction under a write lock, released by the commit */
  ASSERT_EQ(d_trbegin("t2"), 0);
  ASSERT_EQ(d_reclock(ACCOUNT, "w", 0), 0);
  int32_t rec[2] = {8, 80};
  ASSERT_EQ(d_fillnew(ACCOUNT, rec, 0), 0);
  ASSERT_EQ(d_trend(), 0);
  EXPECT_TRUE(lm_map_empty(tables()->users[own_slot()].locked_files, tables()->file_map_bytes));
  ASSERT_EQ(d_reclock(ACCOUNT, "r", 0), 0);
  int32_t id = 8;
  EXPECT_EQ(d_keyfind(F_ID, &id, 0), 0);
  id = 7;
  EXPECT_EQ(d_keyfind(F_ID, &id, 0), 0) << "the exclusive-mode commit is there";
  ASSERT_EQ(d_recfree(ACCOUNT, 0), 0);
  EXPECT_EQ(d_close(), 0);
  EXPECT_EQ(Lmc_internal_count, 0);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(Lmci, TheOpenBodyIsPrefixCompressed)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, R"(
database three {
  data file one "a.d01";
  data file two "a.d02";
  key file keys "b.k01";
  record first in one { int32 id unique key; }
  record second in two { int32 n; }
}
)"));
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  /* identities as if the files lived in /db */
  static std::vector<uint8_t> body;
  static int32_t (*real_trans)(int32_t, void *, int32_t, void *, int32_t);
  real_trans = db_global.lmc_trans;
  int32_t (*real_fileid)(char *, const char *) = db_global.lmc_fileid;
  db_global.lmc_fileid = [](char *buffer, const char *path) -> int32_t {
    const char *base = strrchr(path, '/');
    std::string id = std::string("/db/") + (base != nullptr ? base + 1 : path);
    if (buffer != nullptr)
      memcpy(buffer, id.c_str(), id.size() + 1);
    return (int32_t)id.size() + 1;
  };
  db_global.lmc_trans = [](int32_t type, void *b, int32_t length, void *reply,
                           int32_t reply_length) -> int32_t {
    if (type == LM_MSG_OPEN)
      body.assign((uint8_t *)b, (uint8_t *)b + length);
    return real_trans(type, b, length, reply, reply_length);
  };
  int st = d_open(path("three").c_str(), "s");
  db_global.lmc_fileid = real_fileid;
  db_global.lmc_trans = real_trans;
  ASSERT_EQ(st, 0);
  const char expect_ids[] = "\0/db/a.d01\0\x08" "2\0\x04" "b.k01";
  const size_t ids = sizeof expect_ids;  /* with the last NUL */
  ASSERT_EQ(body.size(), (ids + 6 + 3) / 4 * 4);
  EXPECT_EQ(lm_get16(body.data(), LM_OPEN_COUNT), 3);
  EXPECT_EQ(lm_get16(body.data(), LM_OPEN_MODE), 's');
  EXPECT_EQ(std::string((const char *)body.data() + LM_OPEN_IDS, ids),
            std::string(expect_ids, ids));
  /* the lock manager numbered the three files */
  std::vector<int16_t> ids_given(db_global.lm_file_id, db_global.lm_file_id + 3);
  EXPECT_EQ(ids_given, (std::vector<int16_t>{0, 1, 2}));
  EXPECT_EQ(d_close(), 0);
}

TEST_F(Lmci, ChoosingACommunicationType)
{
  for (int type : {1, 2, 5, 9, 12, 13, -1})
    EXPECT_EQ(d_lockcomm(type), S_INVLMCTYPE) << type;
  /* type 0: no lock manager, so shared and exclusive opens are refused */
  ASSERT_EQ(d_lockcomm(LMC_NONE), 0);
  ASSERT_EQ(d_dbuserid("u1"), 0);
  EXPECT_EQ(d_open(path("acct").c_str(), "s"), S_NOLMC);
  EXPECT_EQ(d_open(path("acct").c_str(), "x"), S_NOLMC);
  /* no change while a database is open */
  ASSERT_EQ(d_open(path("acct").c_str(), "o"), 0);
  EXPECT_EQ(d_lockcomm(LMC_INTERNAL), S_DBOPEN);
  EXPECT_EQ(db_global.lmc_type, LMC_NONE);
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(d_lockcomm(LMC_INTERNAL), 0);
  EXPECT_EQ(db_global.lmc_type, LMC_INTERNAL);
  EXPECT_EQ(db_global.lmc_error, 0);

  /* buffers: a header in front, the body rounded up, 65535 bytes at most */
  uint8_t *b = (uint8_t *)db_global.lmc_alloc(0);
  ASSERT_NE(b, nullptr);
  db_global.lmc_free(b);
  b = (uint8_t *)db_global.lmc_alloc(65512);
  EXPECT_NE(b, nullptr);
  db_global.lmc_free(b);
  db_global.lmc_free(nullptr);
  EXPECT_EQ(db_global.lmc_alloc(65513), nullptr);

  /* texts and statuses of the type's codes */
  const struct {
    int32_t code;
    const char *text;
    int32_t status;
  } codes[] = {{0, "", 0},
               {1, "no lock manager found", S_NOLOCKMGR},
               {2, "duplicate userid", S_DUPUSERID},
               {3, "lock manager busy", S_LMFULL},
               {4, "time out", S_LMCERROR},
               {5, "protocol not initialized", S_LMCERROR},
               {6, "network synchronization error", S_LMSYNC},
               {7, "unknown error", S_LMCERROR}};
  for (const auto &c : codes) {
    char text[64] = "x";
    EXPECT_EQ(db_global.lmc_errtext(text, c.code, sizeof text), 0);
    EXPECT_STREQ(text, c.text) << c.code;
    EXPECT_EQ(convert_errno(c.code), c.status) << c.code;
  }
}

TEST_F(Lmci, ASecondTaskUnderTheSameUserIdIsRefused)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u2"));
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  /* another task of this process, user u1 */
  other_user("u1", {});
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(Lmc_internal_count, 1) << "u1 keeps the lock manager";

  ASSERT_EQ(d_dbuserid("u1"), 0);
  g_errors.clear();
  EXPECT_EQ(d_open(path("acct").c_str(), "s"), S_DUPUSERID);
  EXPECT_EQ(g_errors, std::vector<int>{S_DUPUSERID});
  EXPECT_EQ(db_global.db_count, 0);
  EXPECT_EQ(db_global.lm_session_open, 0);
  EXPECT_EQ(db_global.lmc_session, nullptr);
  EXPECT_EQ(d_checkid("u1"), 3);
  EXPECT_EQ(d_checkid("u2"), 0);

  /* u1 died: cleared through a temporary connection (not under u1, which
   * the lock manager still holds) */
  EXPECT_EQ(d_lmclear("u1", "", 0), 0);
  EXPECT_STREQ(db_global.dbuserid, "u1");
  EXPECT_EQ(Lmc_internal_count, 0);
  EXPECT_EQ(d_checkid("u1"), 0);
  EXPECT_EQ(d_open(path("acct").c_str(), "s"), 0);
}

TEST_F(Lmci, TheLogIsGuardedAgainstASecondTaskUnderTheSameUserId)
{
  /* Another process with its own in-process lock manager: its guard on
   * the log is an open-file-description lock like this one. */
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  const std::string log = dir + "/u1.log";
  int fd = open(log.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = OS_GUARD_OFFSET;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(d_open(path("acct").c_str(), "s"), S_DUPUSERID);
  EXPECT_EQ(Lmc_internal_count, 0) << "the failed open ended its session";
  /* a read-only task writes no log and is not refused */
  ASSERT_EQ(d_on_opt(READONLY), 0);
  EXPECT_EQ(d_open(path("acct").c_str(), "s"), 0);
  EXPECT_EQ(d_close(), 0);
  ASSERT_EQ(d_off_opt(READONLY), 0);
  close(fd);

  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  fd = open(log.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_OFD_SETLK, &fl), 0) << "the open holds the guard";
  ASSERT_EQ(d_close(), 0);
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0) << "the close released it";
  close(fd);
  EXPECT_EQ(db_global.log_guard, 0);
}

TEST_F(Lmci, ALockThatCannotBeGrantedTimesOutAndAClearedUserReleasesIt)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  std::vector<uint16_t> slots;
  uint16_t other = other_user("u9", {identity(0)}, &slots);
  ASSERT_EQ(slots[0], (uint16_t)db_global.lm_file_id[0]);
  ASSERT_EQ(core_lock(other, slots[0], 'x'), LM_DONE);

  OwnPackets pkts;
  const uint16_t me = own_slot();
  ASSERT_EQ(d_timeout(0), 0);
  EXPECT_EQ(tables()->users[me].timeout, 0);
  EXPECT_EQ(pkts.lock(0, 'r'), S_UNAVAIL);
  ASSERT_EQ(d_timeout(1), 0);
  EXPECT_EQ(pkts.lock(0, 'r'), S_UNAVAIL) << "after a wait of one second";
  /* no one in the process could end an unlimited wait: refused at once */
  ASSERT_EQ(d_timeout(-1), 0);
  EXPECT_EQ(pkts.lock(0, 'r'), S_UNAVAIL);
  EXPECT_EQ(tables()->users[me].timeout, -1);
  EXPECT_EQ(lm_check(tables(), nullptr, 0), 0);
  EXPECT_EQ(tables()->users[me].pending, 0);

  /* the task's own id cannot be cleared while its database is open */
  EXPECT_EQ(d_lmclear("u1", "", LMC_INTERNAL), S_DUPUSERID);
  EXPECT_EQ(d_lmclear("u9", "other_lm", LMC_INTERNAL), S_DBOPEN);
  EXPECT_EQ(d_lmclear("", "", LMC_INTERNAL), S_USERID);
  EXPECT_EQ(d_lmclear("u9", "", 12), S_INVLMCTYPE);
  EXPECT_EQ(d_lmclear("u9", "", LMC_INTERNAL), 0);
  EXPECT_EQ(lm_find_user(tables(), "u9"), LM_NONE);
  EXPECT_EQ(pkts.lock(0, 'r'), 0) << "u9's lock went with it";
  EXPECT_EQ(pkts.free(0), 0);
  EXPECT_EQ(lm_check(tables(), nullptr, 0), 0);
}

TEST_F(Lmci, AUserThatClosesWithAnExclusiveLockKeepsItsSlotUntilReopenedOrCleared)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_NO_FATAL_FAILURE(leave_with_exclusive_lock());
  uint16_t slot = lm_find_user(tables(), "u1");
  ASSERT_NE(slot, LM_NONE);
  EXPECT_EQ(tables()->users[slot].state, LM_USER_CLOSED);
  EXPECT_EQ(d_checkid("u1"), 3);

  /* the same id takes its slot back */
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  EXPECT_EQ(own_slot(), slot);
  int16_t state = -1;
  EXPECT_EQ(d_lmstat("u1", &state), 0);
  EXPECT_EQ(state, LM_USER_ACTIVE);
  ASSERT_EQ(d_close(), 0);

  /* cleared through a temporary connection under LMCLEAR0 */
  ASSERT_EQ(d_dbuserid(""), 0);
  EXPECT_EQ(d_lmclear("u1", "", 0), 0);
  EXPECT_EQ(db_global.dbuserid[0], '\0');
  EXPECT_EQ(Lmc_internal_count, 0);
}

TEST_F(Lmci, ClearingWithoutADatabaseOpenTakesTheConfiguredTypeAndName)
{
  /* no type anywhere */
  EXPECT_EQ(d_lmclear("ghost", "", 0), S_INVLMCTYPE);
  {
    std::ofstream ini(path("qmr.ini"));
    ini << "[lockmgr]\nname=lm_c\nType=LMC_INTERNAL\n";
  }
  /* a dead user of lock manager lm_c, left with an exclusive lock */
  ASSERT_EQ(d_lockmgr("lm_c"), 0);
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_NO_FATAL_FAILURE(leave_with_exclusive_lock());
  ASSERT_EQ(d_lockcomm(LMC_NONE), 0);
  db_global.lmc_type = LMC_NONE;
  db_global.lockmgr_name[0] = '\0';
  ASSERT_EQ(d_dbuserid(""), 0);

  EXPECT_EQ(d_lmclear("u1", "", 0), 0);
  EXPECT_EQ(db_global.lmc_type, LMC_INTERNAL);
  EXPECT_STREQ(db_global.lockmgr_name, "lm_c");
  EXPECT_EQ(db_global.dbuserid[0], '\0');
  EXPECT_EQ(Lmc_internal_count, 0);
}

TEST_F(Lmci, StatusAndTimeOutCalls)
{
  int16_t state = -1;
  EXPECT_EQ(d_lmstat("u1", &state), S_DBOPEN);
  EXPECT_EQ(d_timeout(5), S_DBOPEN);
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  EXPECT_EQ(d_lmstat("u1", nullptr), S_INVPTR);
  EXPECT_EQ(d_lmstat("u1", &state), 0);
  EXPECT_EQ(state, LM_USER_ACTIVE);
  EXPECT_EQ(d_lmstat("nobody", &state), 0);
  EXPECT_EQ(state, 0);
  state = -1;
  EXPECT_EQ(d_lmstat("", &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(d_timeout(25), 0);
  EXPECT_EQ(tables()->users[own_slot()].timeout, 25);
  EXPECT_EQ(db_global.lock_timeout, 25);
  ASSERT_EQ(d_close(), 0);

  /* exclusive mode: nothing is asked or sent */
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  const uint32_t sent = db_global.lmc_msg_count[0];
  state = -1;
  EXPECT_EQ(d_lmstat("u1", &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(d_timeout(7), 0);
  EXPECT_EQ(db_global.lmc_msg_count[0], sent);
}

TEST_F(Lmci, CheckingAUserIdWithoutADatabaseOpen)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  EXPECT_EQ(d_checkid(nullptr), S_INVPTR);
  g_errors.clear();
  EXPECT_EQ(d_checkid("bad-id"), S_BADUSERID);
  EXPECT_TRUE(g_errors.empty()) << "-42 is returned, not reported";
  EXPECT_EQ(d_checkid("u1"), 0) << "no lock manager yet: every id is free";
  ASSERT_EQ(d_open(path("acct").c_str(), "o"), 0);
  EXPECT_EQ(d_checkid("u1"), S_DBOPEN);
}

TEST_F(Lmci, OpeningTwoHundredFilesGrowsTheFileTableKeepingEveryBit)
{
  std::ostringstream schema;
  schema << "database many {\n";
  for (int i = 0; i < 100; i++)
    schema << "  data file d" << i << " \"g" << i << ".d01\";\n  key file k" << i << " \"g" << i
           << ".k01\";\n";
  for (int i = 0; i < 100; i++)
    schema << "  record r" << i << " in d" << i << " { int32 id unique key in k" << i << "; }\n";
  schema << "}\n";
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, schema.str().c_str()));

  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  std::vector<uint16_t> slots;
  uint16_t other = other_user("u9", {identity(0), identity(1)}, &slots);
  ASSERT_EQ(core_lock(other, slots[1], 'r'), LM_DONE);
  const uint16_t me = own_slot();
  ASSERT_EQ(tables()->file_max, LMCI_FILES);

  ASSERT_EQ(d_iopen(path("many").c_str()), 0);
  LM_TABLES *t = tables();
  EXPECT_GE(t->file_max, 202);
  EXPECT_EQ(t->file_count, 202);
  EXPECT_EQ(t->file_map_bytes, (t->file_max + 7) / 8);
  EXPECT_EQ(lm_check(t, nullptr, 0), 0);
  for (int32_t f = 0; f < 202; f++)
    EXPECT_TRUE(lm_bit(t->users[me].open_files, (uint32_t)db_global.lm_file_id[f])) << f;
  EXPECT_TRUE(lm_bit(t->users[other].open_files, slots[0]));
  EXPECT_TRUE(lm_bit(t->users[other].locked_files, slots[1]));
  EXPECT_TRUE(lm_bit(t->files[slots[1]].holders, other));

  /* closing the big database alone gives its files back */
  ASSERT_EQ(d_iclose(1), 0);
  EXPECT_EQ(tables()->file_count, 2);
  EXPECT_EQ(d_lmclear("u9", "", LMC_INTERNAL), 0);
}

}  // namespace sestest
