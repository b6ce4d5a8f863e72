/*
 * `hydb lockmgr` as a child process: its command line, locks served to
 * raw clients over each transport, clients that vanish or misbehave, a
 * dead user's transaction, clear-user, limits, clean stop, the engine's
 * own clients of types 6, 7 and 8 in two processes, and a frame fuzzer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <random>

#include "net_support.h"
#include "run_command.h"
#include "scratch_db.h"

using namespace nettest;

namespace {

void ignore_error(int, const char *) {}

const std::string kProgram = HYDB_CLI;

class LockmgrTest : public hydbtest::ScratchDb {
protected:
  std::string tmp;
  std::unique_ptr<LockmgrProcess> server;

  void SetUp() override
  {
    enter_scratch("hydb_lmsrv_", ignore_error);
    tmp = dir + "/";
  }
  void TearDown() override
  {
    if (db_global.lmc_session != nullptr)
      db_global.lmc_close();
    db_global.use_lockmgr = 0;
    if (server) {
      EXPECT_TRUE(server->alive()) << server->log();
      EXPECT_EQ(server->stop(), 0) << server->log();
    }
    leave_scratch();
  }
  /* Starts the server on all three transports (the socket is the System V
   * token). */
  void start(std::vector<std::string> extra = {})
  {
    std::vector<std::string> args = {"--name", "lm1", "--unix", tmp + "lm1", "--tcp", "0",
                                     "--sysv", tmp, "--log-level", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<LockmgrProcess>(kProgram, args, tmp + "server.log");
    ASSERT_TRUE(server->ready()) << server->log();
  }
  std::string where(Transport t) const
  {
    return t == Transport::Tcp ? "tcp:" + std::to_string(server->port()) : tmp + "lm1";
  }
  Bytes id(Transport t, uint32_t ino) const { return t == Transport::Tcp ? id152(ino) : id8(ino); }
  size_t login_size(Transport t) const
  {
    return t == Transport::Tcp ? LMC_LOGIN_TCP_SIZE : LMC_LOGIN_IP_SIZE;
  }
  /* A client logged in as user with files 1 and 2 open. */
  std::unique_ptr<RawClient> user(Transport t, const std::string &name,
                                  std::vector<uint16_t> *files = nullptr)
  {
    auto c = std::make_unique<RawClient>(where(t));
    EXPECT_TRUE(c->ok());
    EXPECT_EQ(c->login(name, login_size(t)), 0);
    std::vector<uint16_t> f;
    EXPECT_EQ(c->open({id(t, 1), id(t, 2)}, &f), 0);
    if (files != nullptr)
      *files = f;
    return c;
  }
public:
  static Bytes timeout_body(int16_t seconds)
  {
    Bytes b;
    put16(b, 0, (uint16_t)seconds);
    put16(b, 2, 0xFFFF);
    return b;
  }
protected:
  /* A lock request answered within ms: its code; 1 when none came. */
  static int16_t lock(RawClient &c, uint16_t file, char letter, int ms = 5000)
  {
    return c.ask(LM_MSG_LOCK, lock_body({{file, letter}}), nullptr, ms);
  }
};

TEST(LockmgrCommandLine, HelpAndBadCommandLines)
{
  struct Case {
    const char *args;
    int exit;
  };
  const Case cases[] = {
      {"--help", 0},
      {"", 2},
      {"--name lm1", 2},
      {"--tcp 0", 2},
      {"--name lm1 --bogus", 2},
      {"--name lm1 --tcp", 2},
      {"--name lm1 --tcp 0 --max-clients 0", 2},
      {"--name lm1 --tcp 0 --max-users 0", 2},
      {"--name lm1 --tcp 0 --max-files 2731", 2},
      {"--name lm1 --tcp 0 --max-queue x", 2},
      {"--name a/b --tcp 0", 2},
      {"--name lm1 --tcp 70000", 1},
  };
  for (const Case &c : cases) {
    hydbtest::CommandRun r =
        hydbtest::run_command(kProgram + " lockmgr " + c.args + " 2>/dev/null");
    EXPECT_EQ(r.exit_code, c.exit) << c.args;
  }
  std::string help = hydbtest::run_command(kProgram + " lockmgr --help").out;
  for (const char *option : {"--sysv DBTMP", "--max-users N", "--max-files N", "--max-queue N"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

class LockmgrStream : public LockmgrTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(LockmgrStream, ConflictingRequestsWaitAndAreGrantedWhenTheHolderFrees)
{
  start();
  std::vector<uint16_t> fa, fb;
  auto a = user(GetParam(), "a", &fa);
  auto b = user(GetParam(), "b", &fb);
  ASSERT_EQ(fa, fb) << "one file, one number for every user";
  ASSERT_EQ(lock(*a, fa[0], 'w'), 0);
  ASSERT_TRUE(b->send(LM_MSG_TIMEOUT, timeout_body(20)));
  ASSERT_TRUE(b->send(LM_MSG_LOCK, lock_body({{fb[0], 'w'}})));
  uint32_t type;
  Bytes reply;
  EXPECT_FALSE(b->receive(&type, &reply, 300)) << "granted while another holds it";
  /* readers share */
  ASSERT_EQ(lock(*a, fa[1], 'r'), 0);
  ASSERT_TRUE(a->send(LM_MSG_FREE, list_body({fa[0]})));
  ASSERT_TRUE(b->receive(&type, &reply));
  EXPECT_EQ(type, (uint32_t)LM_MSG_LOCK);
  EXPECT_EQ((int16_t)get16(reply.data()), 0);
  /* a request that cannot be granted in time is refused */
  ASSERT_TRUE(a->send(LM_MSG_TIMEOUT, timeout_body(1)));
  EXPECT_EQ(lock(*a, fa[0], 'w'), LM_TIMEDOUT);
  EXPECT_EQ(lock(*b, fb[1], 'r'), 0);
}

TEST_P(LockmgrStream, AVanishedClientsLocksGoToTheOthersAndItsNameIsFreeAgain)
{
  start();
  std::vector<uint16_t> f;
  auto a = user(GetParam(), "a", &f);
  auto b = user(GetParam(), "b");
  ASSERT_EQ(lock(*a, f[0], 'x'), 0);
  RawClient twin(where(GetParam()));
  EXPECT_EQ(twin.login("a", login_size(GetParam())), LMC_LOGIN_TAKEN);
  ASSERT_TRUE(b->send(LM_MSG_TIMEOUT, timeout_body(20)));
  ASSERT_TRUE(b->send(LM_MSG_LOCK, lock_body({{f[0], 'w'}})));
  a->hang_up();
  uint32_t type;
  Bytes reply;
  ASSERT_TRUE(b->receive(&type, &reply));
  EXPECT_EQ((int16_t)get16(reply.data()), 0);
  RawClient again(where(GetParam()));
  EXPECT_EQ(again.login("a", login_size(GetParam())), 0);
}

TEST_P(LockmgrStream, ADeadUsersTransactionIsRecoveredBeforeItsFilesAreGranted)
{
  start();
  const bool tcp = GetParam() == Transport::Tcp;
  for (int16_t outcome : {LM_MSG_RECOVERED, LM_MSG_RECFAILED}) {
    SCOPED_TRACE(outcome);
    std::vector<uint16_t> f;
    auto a = user(GetParam(), "a", &f);
    auto b = user(GetParam(), "b");
    ASSERT_EQ(lock(*a, f[0], 'w'), 0);
    Bytes commit(LM_LOG_NAME_SIZE, 0);
    memcpy(commit.data(), "a_1.log", 7);
    ASSERT_EQ(a->ask(LM_MSG_COMMIT, commit), 0);
    a->hang_up();
    /* the dead user's id stays taken until its log is redone */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawClient twin(where(GetParam()));
    EXPECT_EQ(twin.login("a", login_size(GetParam())), LMC_LOGIN_TAKEN);

    ASSERT_TRUE(b->send(LM_MSG_TIMEOUT, timeout_body(0)));
    Bytes reply;
    RawClient *recoverer = b.get();
    RawClient c(where(GetParam()));
    if (outcome == LM_MSG_RECOVERED) {
      /* the demand answers an open too, in the open reply's full size */
      ASSERT_EQ(c.login("c", login_size(GetParam())), 0);
      ASSERT_EQ(c.ask(LM_MSG_OPEN, open_body({id(GetParam(), 1), id(GetParam(), 2)}), &reply),
                LM_RECOVER);
      EXPECT_EQ(reply.size(), (size_t)LM_REPLY_FILES + 4);
      recoverer = &c;
    } else {
      ASSERT_EQ(b->ask(LM_MSG_LOCK, lock_body({{f[0], 'w'}}), &reply), LM_RECOVER);
    }
    EXPECT_STREQ((const char *)reply.data() + LM_REPLY_LOG, tcp ? "a_1" : "a_1.log");
    ASSERT_TRUE(recoverer->send((uint32_t)outcome, Bytes(1)));
    EXPECT_EQ(recoverer->sync(), 0);
    if (outcome == LM_MSG_RECOVERED) {
      EXPECT_EQ(lock(*b, f[0], 'w'), 0);
      EXPECT_EQ(twin.login("a", login_size(GetParam())), 0) << "cleared after recovery";
    } else {
      /* not recovered: what it held is granted to nobody */
      EXPECT_EQ(lock(*b, f[0], 'w'), LM_TIMEDOUT);
      EXPECT_EQ(lock(*b, f[1], 'w'), 0);
      /* a clear-user asks for the recovery again */
      Bytes clear(LM_CLEAR_SIZE, 0);
      clear[0] = 'a';
      ASSERT_TRUE(b->send(LM_MSG_CLEAR, clear));
      EXPECT_EQ(lock(*b, f[0], 'w'), LM_RECOVER);
      ASSERT_TRUE(b->send(LM_MSG_RECOVERED, Bytes(1)));
      EXPECT_EQ(lock(*b, f[0], 'w'), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, LockmgrStream,
                         ::testing::Values(Transport::Tcp, Transport::Unix),
                         [](const auto &p) { return std::string(transport_name(p.param)); });

TEST_F(LockmgrTest, ClearUserOnlyForADisconnectedUserOrTheSameOsUser)
{
  start();
  std::vector<uint16_t> f;
  auto a = user(Transport::Unix, "a", &f);
  ASSERT_EQ(lock(*a, f[0], 'w'), 0);
  Bytes clear(LM_CLEAR_SIZE, 0);
  clear[0] = 'a';
  /* over TCP the server cannot tell who asks: refused */
  auto t = user(Transport::Tcp, "t");
  ASSERT_TRUE(t->send(LM_MSG_CLEAR, clear));
  auto b = user(Transport::Unix, "b");
  ASSERT_TRUE(b->send(LM_MSG_TIMEOUT, timeout_body(0)));
  EXPECT_EQ(lock(*b, f[0], 'w'), LM_TIMEDOUT) << "a TCP client cleared a connected user";
  /* a user cannot clear itself, then the same OS user over the socket can */
  ASSERT_TRUE(a->send(LM_MSG_CLEAR, clear));
  EXPECT_EQ(lock(*b, f[0], 'w'), LM_TIMEDOUT);
  ASSERT_TRUE(b->send(LM_MSG_CLEAR, clear));
  EXPECT_TRUE(a->closed_by_peer()) << "the cleared user's connection stays";
  EXPECT_EQ(lock(*b, f[0], 'w'), 0);
}

TEST_F(LockmgrTest, BadFramesCloseOnlyTheirConnection)
{
  start({"--net-timeout", "1"});
  Bytes valid = stream_frame(LM_MSG_LOGIN, login_body("z"));
  Bytes too_long(4), too_short(4);
  put32(too_long.data(), 16 + 1000000);
  put32(too_short.data(), 8);
  std::mt19937 rng(7);
  Bytes garbage(64);
  for (auto &g : garbage)
    g = (uint8_t)rng();
  struct Case {
    const char *what;
    Bytes bytes;
    bool server_closes; /* else the client hangs up after sending */
  };
  std::vector<Case> cases = {
      {"length beyond the limit", too_long, true},
      {"length below a header", too_short, true},
      {"garbage", garbage, true},
      {"request before login", stream_frame(LM_MSG_LOCK, lock_body({{0, 'w'}})), true},
      {"unknown message", stream_frame(13, Bytes(4)), true},
      {"second login", [&] {
         Bytes two = valid;
         two.insert(two.end(), valid.begin(), valid.end());
         return two;
       }(), true},
  };
  for (size_t cut = 1; cut < valid.size(); cut += 7)
    cases.push_back({"frame cut", Bytes(valid.begin(), valid.begin() + (long)cut), false});
  /* one that connects and never sends stays around meanwhile */
  RawClient idle(where(Transport::Unix));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RawClient bad(where(Transport::Unix));
    ASSERT_TRUE(bad.send_raw(c.bytes));
    if (c.server_closes) {
      uint32_t type;
      Bytes reply;
      while (bad.receive(&type, &reply, 2000)) {
      }
    } else {
      bad.hang_up();
    }
    auto good = user(Transport::Unix, "g");
    EXPECT_EQ(lock(*good, 0, 'w', 1000), 0) << server->log();
  }
  EXPECT_TRUE(idle.closed_by_peer(3000)) << "a client that never logs in stays forever";
}

TEST_F(LockmgrTest, AClientThatNeverReadsItsRepliesIsDroppedAndBlocksNobody)
{
  start({"--net-timeout", "1", "--log-level", "1"});
  RawClient deaf(where(Transport::Unix));
  ASSERT_EQ(deaf.login("deaf"), 0);
  /* status requests, never read: the server's send buffer fills up */
  Bytes status(LM_STATUS_BODY_SIZE, 0);
  put16(status, LM_STATUS_CODE, 4);
  Bytes many;
  for (int i = 0; i < 40000; i++) {
    Bytes f = stream_frame(LM_MSG_STATUS, status);
    many.insert(many.end(), f.begin(), f.end());
  }
  std::thread writer([&] {
    /* the server stops reading once it cannot send; this writer then
     * blocks until the connection is dropped */
    deaf.send_raw(many);
  });
  auto other = user(Transport::Unix, "other");
  EXPECT_EQ(lock(*other, 0, 'w', 1000), 0);
  writer.join();
  EXPECT_NE(server->log().find("reply not read in time"), std::string::npos) << server->log();
}

TEST_F(LockmgrTest, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
  start({"--max-clients", "2"});
  auto a = user(Transport::Unix, "a");
  auto b = user(Transport::Tcp, "b");
  RawClient c(where(Transport::Unix));
  EXPECT_TRUE(c.closed_by_peer());
  a->hang_up();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawClient d(where(Transport::Unix));
  EXPECT_EQ(d.login("d"), 0);
}

/* Each of the core's bounds set small: the request past it is refused
 * (-2) and changes nothing, what others hold stays theirs, and the server
 * serves everyone again once room is free. */
TEST_F(LockmgrTest, ALoginPastTheUserBoundIsRefusedAndTheSlotIsReusedOnceFree)
{
  start({"--max-users", "2"});
  std::vector<uint16_t> f;
  auto a = user(Transport::Tcp, "a");
  auto b = user(Transport::Unix, "b", &f);
  for (Transport t : {Transport::Unix, Transport::Tcp}) {
    RawClient c(where(t));
    EXPECT_EQ(c.login("c", login_size(t)), LM_REFUSED) << transport_name(t);
  }
  EXPECT_EQ(lock(*b, f[0], 'w'), 0) << "the users in place lost their service";
  a->hang_up();
  ASSERT_EQ(b->sync(), 0);
  auto c = user(Transport::Unix, "c");
  ASSERT_TRUE(c->send(LM_MSG_TIMEOUT, timeout_body(0)));
  EXPECT_EQ(lock(*c, f[0], 'r'), LM_TIMEDOUT) << "granted under another user's write lock";
  EXPECT_EQ(lock(*c, f[1], 'w'), 0);
}

TEST_F(LockmgrTest, AnOpenPastTheFileBoundIsRefusedWholeAndOthersKeepTheirFiles)
{
  start({"--max-files", "3"});
  std::vector<uint16_t> f;
  auto a = user(Transport::Unix, "a", &f);
  ASSERT_EQ(lock(*a, f[0], 'w'), 0);
  RawClient b(where(Transport::Unix));
  ASSERT_EQ(b.login("b"), 0);
  EXPECT_EQ(b.open({id8(3), id8(4)}, nullptr), LM_REFUSED);
  /* the refused open took no slot: one new file still fits */
  std::vector<uint16_t> g;
  EXPECT_EQ(b.open({id8(1), id8(3)}, &g), 0) << server->log();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], f[0]);
  ASSERT_TRUE(b.send(LM_MSG_TIMEOUT, timeout_body(0)));
  EXPECT_EQ(lock(b, g[0], 'r'), LM_TIMEDOUT) << "granted under another user's write lock";
  EXPECT_EQ(lock(b, g[1], 'w'), 0);
  RawClient c(where(Transport::Tcp));
  ASSERT_EQ(c.login("c", login_size(Transport::Tcp)), 0);
  EXPECT_EQ(c.open({id152(9)}, nullptr), LM_REFUSED);
  /* a's files 1 and 2 go with it; b keeps 1 and 3 */
  a->hang_up();
  ASSERT_EQ(b.sync(), 0);
  EXPECT_EQ(c.open({id152(9)}, nullptr), 0) << server->log();
  EXPECT_EQ(lock(b, g[0], 'w'), 0);
}

TEST_F(LockmgrTest, ALockRequestThatCannotBeQueuedIsRefusedAndGrantsNothing)
{
  start({"--max-queue", "2"});
  RawClient a(where(Transport::Unix));
  ASSERT_EQ(a.login("a"), 0);
  std::vector<uint16_t> f;
  ASSERT_EQ(a.open({id8(1), id8(2), id8(3)}, &f), 0);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(a.ask(LM_MSG_LOCK, lock_body({{f[0], 'w'}, {f[1], 'w'}, {f[2], 'w'}})),
            LM_REFUSED);
  /* nothing of the refused request was granted */
  auto b = user(Transport::Unix, "b");
  EXPECT_EQ(lock(*b, f[0], 'w'), 0) << server->log();
  EXPECT_EQ(a.ask(LM_MSG_LOCK, lock_body({{f[1], 'w'}, {f[2], 'w'}})), 0);
  /* a waiting request holds its entry: the queue is full meanwhile */
  ASSERT_TRUE(a.send(LM_MSG_TIMEOUT, timeout_body(20)));
  ASSERT_TRUE(a.send(LM_MSG_LOCK, lock_body({{f[0], 'w'}})));
  ASSERT_EQ(b->sync(), 0);
  ASSERT_TRUE(b->send(LM_MSG_FREE, list_body({f[0]})));
  uint32_t type;
  Bytes reply;
  ASSERT_TRUE(a.receive(&type, &reply)) << server->log();
  EXPECT_EQ((int16_t)get16(reply.data()), 0);
  ASSERT_TRUE(b->send(LM_MSG_TIMEOUT, timeout_body(0)));
  EXPECT_EQ(lock(*b, f[0], 'r'), LM_TIMEDOUT) << "granted under another user's write lock";
}

TEST_F(LockmgrTest, StopRemovesSocketQueueAndSemaphoreAndASecondServerIsRefused)
{
  start();
  struct stat st;
  ASSERT_EQ(stat((tmp + "lm1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  key_t key = ftok((tmp + "lm1").c_str(), 1);
  int q = msgget(key, 0), s = semget(key, 1, 0);
  ASSERT_GE(q, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(semctl(s, 0, GETVAL), 1);
  hydbtest::CommandRun second = hydbtest::run_command(
      kProgram + " lockmgr --name lm1 --unix " + tmp + "lm1 2>/dev/null");
  EXPECT_EQ(second.exit_code, 1);
  auto a = user(Transport::Unix, "a");
  EXPECT_EQ(server->stop(), 0);
  server.reset();
  EXPECT_NE(stat((tmp + "lm1").c_str(), &st), 0);
  struct msqid_ds ds;
  EXPECT_LT(msgctl(q, IPC_STAT, &ds), 0);
  EXPECT_LT(semctl(s, 0, GETVAL), 0);
  EXPECT_TRUE(a->closed_by_peer());
}

/* ---- the engine's own clients ---- */

/* In a child process: connects as user over type, opens path, asks for a
 * write lock with a 0 time-out, and exits with 10 + the reply code (or 1
 * when something else failed). */
int child_locks(int type, const std::string &tmp, const std::string &name,
                const std::string &path)
{
  pid_t pid = fork();
  if (pid == 0) {
    db_global.lmc_session = nullptr; /* the parent's connection is not ours */
    if (use_type(type, tmp, name, "child", 0, 5) != 0 || db_global.lmc_open() != 0)
      _exit(1);
    int32_t idsize = db_global.lmc_fileid(nullptr, path.c_str());
    Bytes ident((size_t)idsize);
    db_global.lmc_fileid((char *)ident.data(), path.c_str());
    Exchange o = exchange(LM_MSG_OPEN, open_body({ident}), LM_REPLY_FILES + 2);
    if (o.status != 0 || get16(o.reply.data()) != 0)
      _exit(2);
    uint16_t file = get16(o.reply.data() + LM_REPLY_FILES);
    /* as a session does when its time-out is not the lock manager's 10 */
    if (exchange(LM_MSG_TIMEOUT, LockmgrTest::timeout_body(0), 0).status != 0)
      _exit(3);
    Exchange l = exchange(LM_MSG_LOCK, lock_body({{file, 'w'}}), LM_REPLY_SIZE);
    if (l.status != 0)
      _exit(4);
    int16_t code = (int16_t)get16(l.reply.data());
    db_global.lmc_close();
    _exit(10 + code);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class LockmgrEngine : public LockmgrTest, public ::testing::WithParamInterface<int> {};

TEST_P(LockmgrEngine, TwoProcessesShareOneFileReachedByDifferentPaths)
{
  start();
  /* two working directories that reach the same files by different paths,
   * as two machines mounting one file system do */
  ASSERT_EQ(mkdir((tmp + "m1").c_str(), 0700), 0);
  std::ofstream(tmp + "m1/a.d01") << "x";
  ASSERT_EQ(symlink((tmp + "m1").c_str(), (tmp + "m2").c_str()), 0);
  int type = GetParam();
  std::string name = type == LMC_TCP ? "127.0.0.1:" + std::to_string(server->port()) : "lm1";
  ASSERT_EQ(use_type(type, tmp, name, "parent", 0, 5), 0);
  ASSERT_EQ(db_global.lmc_open(), 0) << server->log();
  std::string path = tmp + "m1/a.d01";
  int32_t idsize = db_global.lmc_fileid(nullptr, path.c_str());
  ASSERT_GT(idsize, 0);
  Bytes ident((size_t)idsize);
  db_global.lmc_fileid((char *)ident.data(), path.c_str());
  Exchange o = exchange(LM_MSG_OPEN, open_body({ident}), LM_REPLY_FILES + 2);
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(get16(o.reply.data()), 0);
  uint16_t file = get16(o.reply.data() + LM_REPLY_FILES);
  Exchange l = exchange(LM_MSG_LOCK, lock_body({{file, 'w'}}), LM_REPLY_SIZE);
  ASSERT_EQ(l.status, 0);
  ASSERT_EQ(get16(l.reply.data()), 0);

  EXPECT_EQ(child_locks(type, tmp, name, tmp + "m2/a.d01"), 10 + LM_TIMEDOUT)
      << "the other path's user was granted a held file\n" << server->log();
  EXPECT_EQ(exchange(LM_MSG_FREE, list_body({file}), 0).status, 0);
  EXPECT_EQ(child_locks(type, tmp, name, tmp + "m2/a.d01"), 10) << server->log();
  EXPECT_EQ(db_global.lmc_close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, LockmgrEngine, ::testing::Values(LMC_TCP, LMC_IP, LMC_SEMAPHORE),
                         [](const auto &p) { return "Type" + std::to_string(p.param); });

/* ---- fuzzing the frame parser ---- */

TEST_F(LockmgrTest, RandomFramesNeverStopTheServer)
{
  start({"--log-level", "0", "--net-timeout", "1"});
  const bool deep = getenv("HYDB_DEEP") != nullptr;
  const int rounds = deep ? 20000 : 400;
  std::mt19937 rng(12345);
  for (int i = 0; i < rounds; i++) {
    RawClient c(where(i % 2 ? Transport::Unix : Transport::Tcp));
    ASSERT_TRUE(c.ok()) << "round " << i << "\n" << server->log();
    if (rng() % 2)
      c.login("f" + std::to_string(i % 5), i % 2 ? LMC_LOGIN_IP_SIZE : LMC_LOGIN_TCP_SIZE);
    int frames = 1 + (int)(rng() % 4);
    for (int k = 0; k < frames; k++) {
      uint32_t type = rng() % 18;
      Bytes body(rng() % 80);
      for (auto &b : body)
        b = (uint8_t)(rng() % 4 == 0 ? rng() : rng() % 3);
      Bytes f = stream_frame(type, body);
      switch (rng() % 5) {
      case 0:
        put32(f.data(), (uint32_t)rng()); /* any length word */
        break;
      case 1:
        f.resize(rng() % f.size()); /* cut */
        break;
      default:
        break;
      }
      c.send_raw(f);
    }
    uint32_t t;
    Bytes r;
    c.receive(&t, &r, 5); /* take a reply now and then, leave the rest */
  }
  /* the fuzz may have left users that died committing: a live client is
   * asked to recover each before it is served */
  RawClient good(where(Transport::Unix));
  ASSERT_EQ(good.login("after"), 0);
  std::vector<uint16_t> f;
  int16_t code = LM_RECOVER;
  for (int tries = 0; tries < 1000 && code == LM_RECOVER; tries++) {
    code = good.open({id8(1)}, &f);
    if (code == LM_RECOVER) {
      ASSERT_TRUE(good.send(LM_MSG_RECOVERED, Bytes(1)));
    }
  }
  ASSERT_EQ(code, 0) << server->log();
  ASSERT_TRUE(good.send(LM_MSG_TIMEOUT, timeout_body(0)));
  EXPECT_EQ(lock(good, f[0], 'r'), 0);
}

TEST_F(LockmgrTest, RandomQueueMessagesNeverStopTheServer)
{
  start({"--log-level", "0"});
  int q = msgget(ftok((tmp + "lm1").c_str(), 1), 0);
  ASSERT_GE(q, 0);
  const int rounds = getenv("HYDB_DEEP") != nullptr ? 20000 : 500;
  std::mt19937 rng(99);
  std::vector<uint8_t> m(sizeof(long) + 600);
  for (int i = 0; i < rounds; i++) {
    long type = 1 + (long)(rng() % 18);
    memcpy(m.data(), &type, sizeof(long));
    size_t size = rng() % 400;
    for (size_t k = 0; k < size; k++)
      m[sizeof(long) + k] = (uint8_t)(rng() % 3 == 0 ? rng() : rng() % 4);
    if (type == LM_MSG_LOGIN && size > 10)
      memcpy(m.data() + sizeof(long) + 8 + LMC_LOGIN_USER, "nobody", 7);
    /* the queue holds a few KiB: wait for the server to take them */
    for (int tries = 0; msgsnd(q, m.data(), size, IPC_NOWAIT) != 0 && errno == EAGAIN &&
                        tries < 2000;
         tries++)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  /* a real client of type 8 is served afterwards */
  ASSERT_EQ(use_type(LMC_SEMAPHORE, tmp, "lm1", "real", 0, 5), 0);
  ASSERT_EQ(db_global.lmc_open(), 0) << server->log();
  Exchange o = exchange(LM_MSG_OPEN, open_body({id8(5)}), LM_REPLY_FILES + 2);
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(get16(o.reply.data()), 0);
  Exchange l = exchange(LM_MSG_LOCK, lock_body({{get16(o.reply.data() + LM_REPLY_FILES), 'w'}}),
                        LM_REPLY_SIZE);
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(get16(l.reply.data()), 0);
}

}  // namespace
