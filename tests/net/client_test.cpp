/*
 * The client side of communication types 6, 7 and 8 against a scripted
 * fake server on each transport: reply codes passed through, logins,
 * malformed, late and missing replies, and what the client creates on the
 * machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <limits.h>
#include <netdb.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "net_support.h"
#include "scratch_db.h"

using namespace nettest;

namespace {

// Discards its arguments. Both fixtures hand it to enter_scratch, so an error reported through it
// neither prints nor stops a test, and the tests judge by status codes and db_global instead.
void ignore_error(int, const char *) {}

// Runs its tests once per transport named in the INSTANTIATE line below. A test starts a
// FakeServer with a list of steps, connects through db_global's function pointers, and compares
// what exchange returns with what the server recorded.
class NetClient : public hydbtest::ScratchDb, public ::testing::WithParamInterface<Transport> {
public:
  /* Status of a receive that failed (end of stream, time-out, overlong). */
  int32_t recv_failure() const { return tr() == Transport::Tcp ? S_RECV : S_LMCERROR; }

protected:
  // Ends in a slash so that names can be appended directly. The fake server and the client are
  // both given this prefix, which is how they meet on the same socket or token files.
  std::string tmp;
  void SetUp() override
  {
    enter_scratch("hydb_net_", ignore_error);
    tmp = dir + "/";
  }
  void TearDown() override
  {
    // Closing has to come before leave_scratch, because the type 8 client keeps its token file in
    // the scratch directory, and a System V queue outlives the process unless it is removed. The
    // pointer test covers a test that ended before a communication type was chosen.
    if (db_global.lmc_session != nullptr && db_global.lmc_close != nullptr)
      db_global.lmc_close();
    EXPECT_EQ(db_global.lmc_session, nullptr) << "a connection record was left behind";
    // db_global outlives the fixture, so the setting would otherwise carry over into the next test
    // in this process.
    db_global.use_lockmgr = 0;
    leave_scratch();
  }
  Transport tr() const { return GetParam(); }
  /* Connects the task to server as user "u1". */
  int32_t connect_to(FakeServer &server, int lock_timeout = 0)
  {
    // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns int32_t.
    EXPECT_EQ(use_type(type_of(tr()), tmp, server.client_name(), "u1", lock_timeout), 0);
    return db_global.lmc_open();
  }
  Bytes lock_req() const { return lock_body({{0, 'w'}}); }
};

TEST_P(NetClient, ReplyCodesReachTheSessionAndEveryHeaderCarriesTheUserNumber)
{
  // The second 0 follows three nonzero codes, so a refused, timed-out or busy answer must neither
  // end the session nor stick to the next reply.
  const int16_t codes[] = {0, LM_REFUSED, LM_TIMEDOUT, LM_BUSY, 0, LM_LOGSYNC, 7};
  std::vector<Step> script = {login_ok(7)};
  for (int16_t c : codes)
    script.push_back(reply_with(reply_body(c)));
  FakeServer server(tr(), tmp, "lm1", script);
  ASSERT_EQ(connect_to(server), 0);
  // The counter may already be above zero from earlier tests in the process, so the test compares
  // the increase, here 7, and not the absolute value.
  uint32_t locks_before = db_global.lmc_msg_count[LM_MSG_LOCK];
  for (int16_t c : codes) {
    // Two results are kept apart: status says whether the exchange itself worked and stays 0,
    // while the server's verdict is in the first two bytes of the reply.
    Exchange e = exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE);
    ASSERT_EQ(e.status, 0) << "reply code " << c;
    EXPECT_EQ((int16_t)get16(e.reply.data()), c);
  }
  // The expected reply length is 0, and the script has no step for this message.
  EXPECT_EQ(exchange(LM_MSG_FREE, list_body({0}), 0).status, 0);
  EXPECT_EQ(db_global.lmc_close(), 0);
  // 2 + 7 + 1 = 10 requests: login, seven locks, free and logout. The wait is needed because the
  // script answers neither of the last two, so the client can get here before the server has
  // recorded them.
  ASSERT_TRUE(server.wait_requests(2 + std::size(codes) + 1));
  std::vector<Request> seen = server.requests();
  EXPECT_EQ(seen.front().type, (uint32_t)LM_MSG_LOGIN);
  // The login goes out with user number 0 because the number is assigned by its reply; the later
  // headers must carry the 7 from login_ok(7).
  EXPECT_EQ(seen.front().user, 0u);
  EXPECT_EQ(seen.front().body.size(),
            tr() == Transport::Tcp ? (size_t)LMC_LOGIN_TCP_SIZE : (size_t)LMC_LOGIN_IP_SIZE);
  EXPECT_STREQ((const char *)seen.front().body.data() + LMC_LOGIN_USER, "u1");
  for (size_t i = 1; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].user, 7u) << "request " << i;
    EXPECT_EQ(seen[i].pid, (uint32_t)getpid());
  }
  EXPECT_EQ(seen.back().type, (uint32_t)LM_MSG_LOGOUT);
  EXPECT_EQ(db_global.lmc_msg_count[LM_MSG_LOCK] - locks_before, std::size(codes));
}

TEST_P(NetClient, RecoveryDemandCarriesABoundedLogName)
{
  /* over TCP the server sends the name without ".log" and the client adds
   * it; the other types get the whole name */
  Bytes demand = reply_body(LM_RECOVER);
  const char *sent = tr() == Transport::Tcp ? "u1_0001" : "u1_0001.log";
  memcpy(demand.data() + LM_REPLY_LOG, sent, strlen(sent));
  // Fills the whole name field with 'a', leaving no zero byte inside it. The client must report
  // S_LMSYNC and not read on past the field in search of an end.
  Bytes unterminated = reply_body(LM_RECOVER);
  memset(unterminated.data() + LM_REPLY_LOG, 'a', LM_LOG_NAME_SIZE);
  // The last step is a good reply that must stay unused. If the client did send a third lock, it
  // would succeed and the check on the dead session would fail.
  FakeServer server(tr(), tmp, "lm1",
                    {login_ok(), reply_with(demand), reply_with(unterminated),
                     reply_with(reply_body(0))});
  ASSERT_EQ(connect_to(server), 0);
  Exchange e = exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE);
  ASSERT_EQ(e.status, 0);
  EXPECT_STREQ((const char *)e.reply.data() + LM_REPLY_LOG, "u1_0001.log");
  EXPECT_EQ(exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE).status, S_LMSYNC);
  /* the session is dead: nothing more reaches the server */
  EXPECT_NE(exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE).status, 0);
  // Login plus two lock requests; the third lock was stopped in the client.
  EXPECT_EQ(server.requests().size(), 3u);
}

/* Replies the client must not believe; after each the session is dead. */
TEST_P(NetClient, MalformedRepliesAreRefusedAndEndTheSession)
{
  struct Case {
    const char *what;
    Step step;
    int32_t request;
    // Takes the fixture because the status of a failed receive depends on the transport. Lambdas
    // without captures convert to this plain function pointer.
    int32_t (*expected)(const NetClient &);
  };
  // Two outcomes are told apart: a message that was received but does not fit the request gives
  // S_LMSYNC, while a receive that itself failed gives the transport's own status.
  auto sync = [](const NetClient &) { return (int32_t)S_LMSYNC; };
  auto failure = [](const NetClient &t) { return t.recv_failure(); };
  // The body has the full length the open request expects, LM_REPLY_FILES + 4, so the count is the
  // one thing wrong with it.
  Bytes bad_count = reply_body(0, LM_REPLY_FILES + 4);
  put16(bad_count, LM_REPLY_COUNT, 1); /* the request sent 2 identities */
  // The body is a well-formed success, so a client that looked only at the reply code would take
  // this as a granted lock.
  Answer wrong_type;
  wrong_type.type = LM_MSG_COMMIT;
  wrong_type.body = reply_body(0);
  const Case cases[] = {
      {"header only", reply_with(Bytes()), LM_MSG_LOCK, sync},
      {"half a reply", reply_with(reply_body(0, 10)), LM_MSG_LOCK, sync},
      {"longer than the buffer", reply_with(reply_body(0, 400)), LM_MSG_LOCK, failure},
      {"another message type", [wrong_type](const Request &) { return wrong_type; },
       LM_MSG_LOCK, sync},
      {"end of stream", hang_up(), LM_MSG_LOCK, failure},
      {"open reply with another count", reply_with(bad_count), LM_MSG_OPEN, sync},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(tr(), tmp, "lm1", {login_ok(), c.step, reply_with(reply_body(0))});
    ASSERT_EQ(connect_to(server), 0);
    Bytes body = c.request == LM_MSG_OPEN ? open_body({id8(1), id8(2)}) : lock_req();
    int32_t length = c.request == LM_MSG_OPEN ? LM_REPLY_FILES + 4 : LM_REPLY_SIZE;
    db_global.lmc_error = 0;
    EXPECT_EQ(exchange(c.request, body, length).status, c.expected(*this));
    // Taken after the bad reply, so the login and the failed request are already counted and any
    // increase comes from the next exchange.
    size_t seen = server.requests().size();
    EXPECT_NE(exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE).status, 0);
    EXPECT_EQ(server.requests().size(), seen) << "a dead session sent a request";
    // Closing a dead session still returns 0 and must release the record, or the next case could
    // not start afresh.
    EXPECT_EQ(db_global.lmc_close(), 0);
    EXPECT_EQ(db_global.lmc_session, nullptr);
  }
}

TEST_P(NetClient, ALateReplyNeverAnswersALaterRequest)
{
  Answer late;
  // The late answer says success while the step after it says LM_REFUSED. A client that matched
  // replies to requests by order alone would take the old 0 as the answer to its second lock.
  late.body = reply_body(0);
  late.delay_ms = 1500; /* past lock_timeout 0 + net_timeout 1 */
  FakeServer server(tr(), tmp, "lm1",
                    {login_ok(), [late](const Request &) { return late; },
                     reply_with(reply_body(LM_REFUSED))});
  ASSERT_EQ(connect_to(server), 0);
  EXPECT_EQ(exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE).status, recv_failure());
  // The returned status is shared with other receive failures; lmc_error is what identifies this
  // one as a time-out.
  EXPECT_EQ(db_global.lmc_error, LMC_ERR_TIMEOUT);
  char text[80] = "";
  EXPECT_EQ(db_global.lmc_errtext(text, db_global.lmc_error, sizeof text), 0);
  EXPECT_STREQ(text, "SEND or RECEIVE command timed out");
  // The client gave up after about 1000 ms, so 700 ms more brings the clock to about 1700 ms, past
  // the 1500 ms delay. The late reply has then been sent before the next request is tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_NE(exchange(LM_MSG_LOCK, lock_req(), LM_REPLY_SIZE).status, 0);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_P(NetClient, LoginOutcomesAndNothingLeftAfterARefusal)
{
  struct Case {
    int16_t code;
    int32_t status;
  };
  // The last row stands for a code without a status of its own: it becomes S_LMCERROR and the raw
  // -7 is kept in lmc_error.
  const Case cases[] = {{0, 0}, {LMC_LOGIN_TAKEN, S_DUPUSERID}, {LM_REFUSED, S_UNAVAIL},
                        {-7, S_LMCERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Bytes r(LMC_LOGIN_REPLY_SIZE, 0);
    put16(r, 0, (uint16_t)c.code);
    // A user number is present even in the refusals, so the client must decide by the code and not
    // by finding a number.
    put16(r, LMC_LOGIN_REPLY_USER, 3);
    FakeServer server(tr(), tmp, "lm1", {reply_with(r)});
    db_global.lmc_error = 0;
    EXPECT_EQ(connect_to(server), c.status);
    if (c.status == S_LMCERROR) {
      EXPECT_EQ(db_global.lmc_error, -7);
    }
    EXPECT_EQ(db_global.lmc_session != nullptr, c.status == 0);
    // Close must return 0 after a refused login too, when there is no session record.
    EXPECT_EQ(db_global.lmc_close(), 0);
    /* type 8: the client's token file and reply queue are gone */
    struct stat st;
    EXPECT_NE(stat((tmp + "u1").c_str(), &st), 0);
  }
}

TEST_P(NetClient, NoServerIsNoLockManager)
{
  ASSERT_EQ(use_type(type_of(tr()), tmp, "lm1", "u1"), 0);
  if (tr() == Transport::Tcp) {
    /* a port nobody listens on */
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the memset, so the kernel picks a free one. getsockname then reads
    // it back, and closing the socket leaves the port without a listener.
    bind(fd, (struct sockaddr *)&a, sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, (struct sockaddr *)&a, &l);
    close(fd);
    // Has to follow use_type, which was given the name "lm1"; this replaces it with the host:port
    // form.
    snprintf(db_global.lockmgr_name, sizeof db_global.lockmgr_name, "127.0.0.1:%d",
             ntohs(a.sin_port));
  }
  EXPECT_EQ(db_global.lmc_open(), S_NOLOCKMGR);
  EXPECT_EQ(db_global.lmc_session, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetClient,
                         ::testing::Values(Transport::Tcp, Transport::Unix, Transport::Sysv),
                         [](const auto &p) { return std::string(transport_name(p.param)); });

/* ---- what one transport does alone ---- */

class NetLocal : public hydbtest::ScratchDb {
protected:
  std::string tmp;
  void SetUp() override
  {
    enter_scratch("hydb_net_", ignore_error);
    tmp = dir + "/";
  }
  void TearDown() override
  {
    if (db_global.lmc_session != nullptr)
      db_global.lmc_close();
    db_global.use_lockmgr = 0;
    leave_scratch();
  }
};

TEST_F(NetLocal, ASocketPathThatDoesNotFitIsNoLockManagerNeverATruncatedPath)
{
  // A Unix socket address holds 108 bytes on Linux. The 90 letters, the slash and the 30-letter
  // name make 121 characters before tmp is even counted, so the path cannot fit.
  std::string deep = tmp + std::string(90, 'd') + "/";
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  /* a server at the truncated path must not be reached */
  std::string name(30, 'n');
  FakeServer decoy(Transport::Unix, deep, name.substr(0, 10), {login_ok()});
  ASSERT_EQ(use_type(LMC_IP, deep, name, "u1"), 0);
  EXPECT_EQ(db_global.lmc_open(), S_NOLOCKMGR);
  EXPECT_TRUE(decoy.requests().empty());
}

TEST_F(NetLocal, ATcpNameThatIsNoHostUsesTheUnixSocket)
{
  struct addrinfo *res = nullptr;
  int rc = getaddrinfo("nosuchlmhost", nullptr, nullptr, &res);
  if (res != nullptr)
    freeaddrinfo(res);
  // Some resolvers answer unknown names with an address or a temporary error. The fallback to the
  // socket depends on a definite "no such host", so the test is skipped without one.
  if (rc != EAI_NONAME)
    GTEST_SKIP() << "the resolver does not answer 'no such host' here (" << rc << ")";
  FakeServer server(Transport::Unix, tmp, "nosuchlmhost", {login_ok(5)});
  ASSERT_EQ(use_type(LMC_TCP, tmp, "nosuchlmhost", "u1"), 0);
  ASSERT_EQ(db_global.lmc_open(), 0);
  ASSERT_TRUE(server.wait_requests(1));
  // The login layout follows the configured type, not the socket in use: type 6 keeps its TCP
  // login size even when it ends up on the Unix socket.
  EXPECT_EQ(server.requests()[0].body.size(), (size_t)LMC_LOGIN_TCP_SIZE);
}

TEST_F(NetLocal, AnUnknownTcpServiceIsNoLockManager)
{
  // The host part is numeric and needs no lookup, which leaves the service name as the part that
  // cannot be resolved.
  ASSERT_EQ(use_type(LMC_TCP, tmp, "127.0.0.1:nosuchservice", "u1"), 0);
  EXPECT_EQ(db_global.lmc_open(), S_NOLOCKMGR);
}

TEST_F(NetLocal, TypeSixTurnsOnPortableAndSyncfilesAndBuffersKeepRoomForTheHeader)
{
  ASSERT_EQ(d_lockcomm(LMC_TCP), 0);
  EXPECT_NE(db_global.options & SYNCFILES, 0u);
  // The top bit is masked off so that it cannot satisfy the test by itself.
  EXPECT_NE(db_global.ext_options & (PORTABLE & 0x7FFFFFFFu), 0u);
  EXPECT_EQ(db_global.lmc_type, LMC_TCP);
  for (int type : {LMC_TCP, LMC_IP, LMC_SEMAPHORE}) {
    ASSERT_EQ(d_lockcomm(type), 0);
    // Even for an empty body the returned pointer is to the body, with the header's room in front
    // of it in the same allocation. lmc_free takes this same pointer, not the start of the header.
    uint8_t *b = (uint8_t *)db_global.lmc_alloc(0);
    ASSERT_NE(b, nullptr);
    int header = type == LMC_SEMAPHORE ? LMC_SEM_HEADER_SIZE : LMC_HEADER_SIZE;
    memset(b - header, 0xAB, (size_t)header); /* ASan: the header is ours */
    db_global.lmc_free(b);
    char text[64];
    EXPECT_EQ(db_global.lmc_errtext(text, 2, sizeof text), S_NETERR);
  }
}

TEST_F(NetLocal, ATcpLogNameWithoutRoomForItsExtensionIsRefused)
{
  Bytes demand = reply_body(LM_RECOVER);
  // Two bytes of the field remain after the letters, while ".log" and its terminating zero need
  // five.
  memset(demand.data() + LM_REPLY_LOG, 'a', LM_LOG_NAME_SIZE - 2);
  FakeServer server(Transport::Tcp, tmp, "lm1", {login_ok(), reply_with(demand)});
  ASSERT_EQ(use_type(LMC_TCP, tmp, server.client_name(), "u1"), 0);
  ASSERT_EQ(db_global.lmc_open(), 0);
  Exchange e = exchange(LM_MSG_LOCK, lock_body({{0, 'w'}}), LM_REPLY_SIZE);
  EXPECT_EQ(e.status, S_LMSYNC);
}

/* ---- type 8's own files and queues ---- */

TEST_F(NetLocal, SysvSemaphoreDownIsNoLockManager)
{
  FakeServer server(Transport::Sysv, tmp, "lm1", {login_ok()});
  // The server would accept the login, so the semaphore's value is what must make the open fail.
  server.set_semaphore(0);
  ASSERT_EQ(use_type(LMC_SEMAPHORE, tmp, "lm1", "u1"), 0);
  EXPECT_EQ(db_global.lmc_open(), S_NOLOCKMGR);
}

TEST_F(NetLocal, SysvClientFilesAreOwnerOnlyAndGoAtClose)
{
  FakeServer server(Transport::Sysv, tmp, "lm1", {login_ok()});
  ASSERT_EQ(use_type(LMC_SEMAPHORE, tmp, "lm1", "u1"), 0);
  ASSERT_EQ(db_global.lmc_open(), 0);
  struct stat st;
  // lstat looks at the entry itself, so a symlink would not pass with the mode of its target.
  ASSERT_EQ(lstat((tmp + "u1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Flags 0 look the queue up without creating it. The key must be computed while the token file
  // exists, because ftok reads the file's inode; the id is kept to check after the close that the
  // queue is gone.
  int q = msgget(ftok((tmp + "u1").c_str(), 1), 0);
  ASSERT_GE(q, 0);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(db_global.lmc_close(), 0);
  EXPECT_NE(lstat((tmp + "u1").c_str(), &st), 0);
  EXPECT_LT(msgctl(q, IPC_STAT, &ds), 0);
}

TEST_F(NetLocal, SysvUserIdInUseOrPlantedTokenIsRefusedAndLeftAlone)
{
  FakeServer server(Transport::Sysv, tmp, "lm1", {login_ok(), login_ok()});
  ASSERT_EQ(use_type(LMC_SEMAPHORE, tmp, "lm1", "u1"), 0);

  /* another process holds the user id: its token and queue exist */
  std::ofstream(tmp + "u1").close();
  // IPC_EXCL makes this fail if the queue already exists, so the queue checked below is certainly
  // the one made here and not one made by the client.
  int theirs = msgget(ftok((tmp + "u1").c_str(), 1), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(theirs, 0);
  EXPECT_EQ(db_global.lmc_open(), S_DUPUSERID);
  // Cleaning up after the refused open must not remove the token or queue that belong to the other
  // user.
  EXPECT_EQ(db_global.lmc_close(), 0);
  struct msqid_ds ds;
  EXPECT_EQ(msgctl(theirs, IPC_STAT, &ds), 0) << "the other user's queue was touched";
  struct stat st;
  EXPECT_EQ(stat((tmp + "u1").c_str(), &st), 0);
  // Removing the file does not remove the queue, so both go by hand; the name must also be free
  // for the symlink below.
  msgctl(theirs, IPC_RMID, nullptr);
  unlink((tmp + "u1").c_str());

  /* a symlink planted where the token file goes is not followed */
  std::string target = tmp + "victim";
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), (tmp + "u1").c_str()), 0);
  EXPECT_EQ(db_global.lmc_open(), S_DUPUSERID);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  // ftok follows symlinks, so a queue keyed through the planted link would have the same key as
  // one keyed on the target.
  EXPECT_EQ(msgget(ftok(target.c_str(), 1), 0), -1) << "a queue was made under the victim";
  EXPECT_TRUE(server.requests().empty());
}

/* ---- file identities ---- */

TEST_F(NetLocal, IdentitiesDoNotDependOnTheNameUsedToReachAFile)
{
  std::string a = tmp + "a.d01";
  std::ofstream(a) << "x";
  // Gives three ways to the same file: its own name, a hard link, and a path through a symlinked
  // directory.
  ASSERT_EQ(link(a.c_str(), (tmp + "b.d01").c_str()), 0);
  ASSERT_EQ(symlink(tmp.c_str(), (tmp + "other").c_str()), 0);
  for (int type : {LMC_IP, LMC_SEMAPHORE, LMC_TCP}) {
    ASSERT_EQ(d_lockcomm(type), 0);
    char x[LMC_TCP_ID_SIZE], y[LMC_TCP_ID_SIZE], z[LMC_TCP_ID_SIZE];
    int32_t n = db_global.lmc_fileid(x, a.c_str());
    ASSERT_EQ(n, type == LMC_TCP ? LMC_TCP_ID_SIZE : LMC_IP_ID_SIZE);
    ASSERT_EQ(db_global.lmc_fileid(y, (tmp + "b.d01").c_str()), n);
    ASSERT_EQ(db_global.lmc_fileid(z, (tmp + "other/a.d01").c_str()), n);
    EXPECT_EQ(memcmp(x, y, (size_t)n), 0) << "hard links, type " << type;
    EXPECT_EQ(memcmp(x, z, (size_t)n), 0) << "another path, type " << type;
    // The missing file must be noticed before anything is written, as the buffer is null.
    EXPECT_EQ(db_global.lmc_fileid(nullptr, (tmp + "missing").c_str()), -1);
    EXPECT_EQ(db_status, S_NOFILE);
  }
}

TEST_F(NetLocal, DeviceNamesFollowTheMountTable)
{
  std::string file = tmp + "sub/a.d01";
  ASSERT_EQ(mkdir((tmp + "sub").c_str(), 0700), 0);
  std::ofstream(file) << "x";
  char real[PATH_MAX];
  // Mount points in the table are absolute resolved paths, so the expected names are built from
  // the resolved directory too.
  ASSERT_NE(realpath(tmp.c_str(), real), nullptr);
  std::string r = real; /* e.g. /tmp/hydb_net_XXXX */
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The major:minor form in which the mount table names a device, so that the made-up lines match
  // the file's real one.
  std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  char host[256];
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  // The search starts at 1 to pass over the leading slash: in "/tmp/hydb_net_XXXX" the next slash
  // is at 4, which gives "/tmp".
  std::string first = r.substr(0, r.find('/', 1)); /* "/tmp" */
  struct Case {
    const char *what;
    std::string table;
    std::string name; /* "" : none */
  };
  // In the longest-mount-point case all three lines cover the file, and the winner, ending in
  // "/sub", stands in the middle, so taking the first or last match fails. Its "shared:1" is an
  // optional field, so the type and source have to be found after the lone dash and not by a fixed
  // position.
  const Case cases[] = {
      {"local root: the first component", "1 0 " + dev + " / / rw - ext4 /dev/sda1 rw\n",
       first + "@" + host},
      {"nfs export", "1 0 " + dev + " / " + r + " rw - nfs srv:/export/db rw\n",
       "/export/db@srv"},
      {"dir@host source", "1 0 " + dev + " / " + r + " rw - fuse dbs@m2 rw\n", "dbs@m2"},
      {"tmpfs is local: its mount point", "1 0 " + dev + " / " + r + " rw - tmpfs tmpfs rw\n",
       r + "@" + host},
      {"longest mount point wins",
       "1 0 " + dev + " / / rw - ext4 /dev/sda1 rw\n2 1 " + dev + " / " + r +
           "/sub rw shared:1 - nfs h:/x rw\n3 1 " + dev + " / " + r + " rw - nfs g:/y rw\n",
       "/x@h"},
      {"other devices are ignored", "1 0 999:999 / / rw - ext4 /dev/sdz rw\n", ""},
      {"a mount point that does not cover the path",
       "1 0 " + dev + " / /elsewhere rw - nfs h:/x rw\n", ""},
      {"garbage lines", "junk\n\n1 2 3\n1 0 " + dev + " / / rw - ext4 /dev/sda1 rw\n",
       first + "@" + host},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = tmp + "mountinfo";
    // The temporary stream is closed at the end of the statement, so the table is complete on disk
    // before lmc_device_name reads it. Opening it again truncates the previous case's table.
    std::ofstream(table) << c.table;
    char name[LMC_DEVNAME_SIZE];
    struct stat got;
    int32_t rc = lmc_device_name(file.c_str(), &got, name, table.c_str());
    if (c.name.empty()) {
      EXPECT_EQ(rc, -1);
    } else {
      // ASSERT stops here on failure, before name and got are read without having been filled in.
      ASSERT_EQ(rc, 0);
      // The host name can make the result longer than the buffer, so the expected text is cut to
      // what fits beside the terminating zero.
      EXPECT_EQ(std::string(name), c.name.substr(0, LMC_DEVNAME_SIZE - 1));
      EXPECT_EQ(got.st_ino, st.st_ino);
    }
  }
}

}  // namespace
