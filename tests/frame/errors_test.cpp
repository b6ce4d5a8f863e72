/* Error recording and delivery: the first error of a call wins, internal
 * codes fold to -901, immediate codes, -943 chaining, message texts and the
 * message tables. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "frame_fixture.h"

using Errors = FrameTest;

// Inside a call the first error is held until in_call leaves, so only -3 reaches the handler,
// while db_status follows the latest dberr.
TEST_F(Errors, FirstErrorOfACallIsDeliveredButLastStatusReturned) {
  int32_t status = in_call([] {
    EXPECT_EQ(dberr(S_INVREC), S_INVREC);
    EXPECT_EQ(dberr(S_INVSET), S_INVSET);
    EXPECT_EQ(db_status, S_INVSET);
    return db_status;
  });
  EXPECT_EQ(status, S_INVSET);
  ASSERT_EQ(codes(), std::vector<int>{S_INVREC});
  EXPECT_EQ(delivered[0].text,
            "PROGRAMMER/USER error: -3\ninvalid record\nC errno = 0");
}

TEST_F(Errors, InternalErrorIsReturnedAsSystemError) {
  errno = 0;
  int32_t status = in_call([] {
    // Folding changes the number but keeps the cause: -901 is delivered with the text of S_BTREE.
    EXPECT_EQ(dberr(S_BTREE), S_SYSERR);
    /* A later internal error is not folded: the first one is pending. */
    EXPECT_EQ(dberr(S_HOLDCOUNT), S_HOLDCOUNT);
    return dberr(S_BTREE);
  });
  EXPECT_EQ(status, S_BTREE);
  ASSERT_EQ(codes(), std::vector<int>{S_SYSERR});
  EXPECT_EQ(delivered[0].text, "INTERNAL error: -901\nb-tree malformed\nC errno = 0");
}

TEST_F(Errors, ImmediateCodesAreDeliveredInsideTheCall) {
  int32_t status = in_call([] {
    EXPECT_EQ(dberr(S_INVREC), S_INVREC);         /* pending */
    EXPECT_EQ(dberr(S_DEBUG), 0);                 /* reported, call goes on */
    // The handler has already run for S_DEBUG here, while the -3 is still waiting for the exit.
    EXPECT_EQ(codes(), std::vector<int>{S_DEBUG});
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(dbautorec(12), 12);                 /* -30 at once, status 0 */
    EXPECT_EQ(db_status, 0);
    EXPECT_EQ(dberr(S_REENTER), S_REENTER);
    EXPECT_EQ(dberr(S_REENTER), S_REENTER);       /* not reported again */
    return 0;
  });
  EXPECT_EQ(status, 0);
  /* The -916 replaced the pending -3, so nothing is left at the exit. */
  EXPECT_EQ(codes(), (std::vector<int>{S_DEBUG, S_RECOVERY, S_REENTER}));
  EXPECT_EQ(delivered[1].text.find(
                "PROGRAMMER/USER error: -30\nautomatic recovery about to occur\n"),
            0u);
}

TEST_F(Errors, ErrorOutsideAnyCallIsDeliveredAtOnce) {
  EXPECT_EQ(dberr(S_NOMEMORY), S_NOMEMORY);
  EXPECT_EQ(codes(), std::vector<int>{S_NOMEMORY});
  EXPECT_EQ(dberr(S_BTREE), S_SYSERR);  /* folded */
  EXPECT_EQ(db_status, S_SYSERR);
  // Delivery outside a call empties the record, which lets the S_BTREE above be folded although an
  // error came before it.
  EXPECT_EQ(db_global.err.err_code, 0);
  /* Success clears the record and sets the status. */
  EXPECT_EQ(dberr(S_NOTFOUND), S_NOTFOUND);
  EXPECT_EQ(db_status, S_NOTFOUND);
  // The two are S_NOMEMORY and the folded S_BTREE; S_NOTFOUND only sets the status.
  EXPECT_EQ(delivered.size(), 2u);
}

// Unlike an ordinary second error, S_RECFAIL is not dropped behind the pending S_LOGIO: both are
// delivered, cause first.
TEST_F(Errors, RecoveryFailureIsChainedAfterTheCause) {
  int32_t status = in_call([] {
    dberr(S_LOGIO);
    return dberr(S_RECFAIL);
  });
  EXPECT_EQ(status, S_RECFAIL);
  EXPECT_EQ(codes(), (std::vector<int>{S_LOGIO, S_RECFAIL}));
  // 22 characters of the category line and 16 of the message, newlines included, leave the errno
  // line out of the comparison.
  EXPECT_EQ(delivered[1].text.substr(0, 38), "SYSTEM/OS error: -943\nrecovery failed\n");
  EXPECT_EQ(db_global.err.err_next, nullptr);
}

// The hook's return value lives at file scope so that each case can choose it: 0 keeps the text
// written to buf, an error code such as S_NETERR replaces it with that code's own message.
static int32_t lmc_text_result;
static int32_t lmc_text(char *buf, int32_t aux, int32_t size) {
  snprintf(buf, (size_t)size, "transport code %d", (int)aux);
  return lmc_text_result;
}

TEST_F(Errors, LockManagerErrorsTakeTheirTextFromTheCommunicationType) {
  struct Case {
    int code;
    int32_t (*errtext)(char *, int32_t, int32_t);
    int32_t result;
    const char *text;
  } cases[] = {
      {S_LMCERROR, lmc_text, 0, "LMC error: -925\ntransport code 77\nC errno = 0"},
      {S_LMCINIT, lmc_text, 0,
       "LMC initialization error: -43\ntransport code 77\nC errno = 0"},
      {S_LMCERROR, lmc_text, S_NETERR,
       "LMC error: -925\nnetwork communications error\nC errno = 0"},
      {S_LMCERROR, nullptr, 0, "LMC error: -925\nNetwork error (0x4D)\nC errno = 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    delivered.clear();
    // 77 must appear as passed through aux by the hook, and as 0x4D in the built-in text used when
    // no hook is set.
    db_global.lmc_error = 77;
    db_global.lmc_errtext = c.errtext;
    lmc_text_result = c.result;
    errno = 0;
    // A static can be used in the lambda without capturing it; the value is assigned on its own
    // line because a static initializer runs only once, not for each case.
    static int code;
    code = c.code;
    EXPECT_EQ(in_call([] { return dberr(code); }), c.code);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, c.text);
  }
}

TEST_F(Errors, MessageTextCategoriesAndErrno) {
  // A nonzero aux selects the message while the number printed stays that of code. A positive
  // errno gets its system text appended, a negative one only its number, and a code without a
  // table entry is named as unrecognized.
  struct Case { int code; int aux; int err; const char *text; } cases[] = {
      {S_INVREC, 0, 0, "PROGRAMMER/USER error: -3\ninvalid record\nC errno = 0"},
      {S_UNUSED45, 0, 0, "PROGRAMMER/USER error: -45\n\nC errno = 0"},
      {S_NOTIMPL, 0, 0,
       "PROGRAMMER/USER error: -54\noption is not implemented in this version\nC errno = 0"},
      {S_SYSERR, 0, 0, "INTERNAL error: -901\nsystem error\nC errno = 0"},
      {S_SYSERR, S_MODIFIED, 0,
       "INTERNAL error: -901\nlocked file was modified by another user\nC errno = 0"},
      {S_TAFLOCK, 0, 0, "SYSTEM/OS error: -945\nFail to lock taf file \nC errno = 0"},
      {-60, 0, 0, "INTERNAL error: -60\nUnrecognized error -60\nC errno = 0"},
      {S_EOS, 0, 0, "Function Status Code: 1\n\nC errno = 0"},
      {S_NOFILE, 0, ENOENT, nullptr},
      {S_NOFILE, 0, -3, "SYSTEM/OS error: -905\nerror opening data or key file\nC errno = -3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    DBERR_REC rec = {nullptr, c.code, c.aux, c.err};
    char text[DBERR_TEXT_LEN];
    EXPECT_EQ(dberr_msg(&rec, text, sizeof(text)), &rec);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
    } else {
      std::string want = "SYSTEM/OS error: -905\nerror opening data or key file\nC errno = 2: ";
      want += strerror(ENOENT);
      EXPECT_EQ(std::string(text), want);
    }
  }
  /* Cut to the buffer, always terminated. */
  DBERR_REC rec = {nullptr, S_INVREC, 0, 0};
  // Twelve bytes hold the 11 characters of PROGRAMMER/ and the terminator; the x fill would expose
  // a missing one.
  char small[12];
  memset(small, 'x', sizeof(small));
  dberr_msg(&rec, small, sizeof(small));
  EXPECT_STREQ(small, "PROGRAMMER/");
}

TEST_F(Errors, ReplacedTextHookIsUsed) {
  qmr_errstr = NoQmrErrStr;
  EXPECT_EQ(d_dberr(S_INVSET), S_INVSET);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].text,
            "PROGRAMMER/USER error: -2\nerror message unavailable\nC errno = 0");
  // The hook is global, so it is put back for tests that run later in the process.
  qmr_errstr = QmrErrStr;
}

TEST(ErrorsTables, QmrErrStrCoversExactlyTheThreeTables) {
  struct Case { int code; const char *text; } cases[] = {
      {S_DBOPEN, "database not opened"},
      {S_NOTIMPL, "option is not implemented in this version"},
      {S_NOSPACE, "out of disk space"},
      {S_REENTER, "QMR entered re-entrantly"},
      {S_BADNEST, "bad nesting level"},
      {S_MODIFIED, "locked file was modified by another user"},
      {S_LMCINIT, ""}, {S_UNUSED918, ""},
      {-55, nullptr}, {-899, nullptr}, {-948, nullptr}, {-9000, nullptr},
      {-9031, nullptr}, {0, nullptr}, {5, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // The prefilled buffer tells a code with an empty text, which clears it, from an unknown code,
    // which leaves it alone; the return value is 0 for both.
    char buf[64] = "untouched";
    EXPECT_EQ(QmrErrStr(buf, c.code, sizeof(buf)), 0);
    EXPECT_STREQ(buf, c.text != nullptr ? c.text : "untouched");
  }
  char cut[5];
  QmrErrStr(cut, -1, sizeof(cut));
  EXPECT_STREQ(cut, "data");
  char buf[64];
  NoQmrErrStr(buf, S_RECOVERY, sizeof(buf));
  EXPECT_STREQ(buf, "automatic recovery about to occur");
  NoQmrErrStr(buf, -1, sizeof(buf));
  EXPECT_STREQ(buf, "error message unavailable");
  EXPECT_EQ(QmrApiStr(184), nullptr);
  EXPECT_EQ(NoQmrApiStr(184), nullptr);
  EXPECT_EQ(ApiNameTrace(7, 1, 2), 7);
}

/* Reads what fn prints on standard output, with standard input taken from
 * input (a pipe that is closed after the text). Returns the output; what
 * was left unread of the input goes to *rest. */
static std::string run_with_stdio(const std::string &input, void (*fn)(),
                                  std::string *rest) {
  int in_pipe[2];
  EXPECT_EQ(pipe(in_pipe), 0);
  // Nothing reads the pipe yet, so the input must be small enough for the pipe's buffer or this
  // write would block.
  EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), (ssize_t)input.size());
  close(in_pipe[1]);
  char out_name[] = "/tmp/hydb_frame_out_XXXXXX";
  int out_fd = mkstemp(out_name);
  EXPECT_GE(out_fd, 0);
  // Text buffered earlier must go to the real output, not into the captured file.
  fflush(stdout);
  int saved_in = dup(0), saved_out = dup(1);
  dup2(in_pipe[0], 0);
  dup2(out_fd, 1);
  // An end of file met in an earlier run stays set in stdin until it is cleared.
  clearerr(stdin);
  fn();
  // Flushed while descriptor 1 is still the file; later the text would reach the restored output.
  fflush(stdout);
  /* Whatever the reporter left unread stays in stdin's buffer or pipe. */
  std::string left;
  // Reading to the end also empties stdin's buffer, so no input leaks into the next run.
  int ch;
  while ((ch = getchar()) != EOF) left += (char)ch;
  clearerr(stdin);
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  close(in_pipe[0]);
  std::string out;
  char buf[512];
  ssize_t n;
  // The duplicated descriptors share one offset, which printing moved to the end.
  lseek(out_fd, 0, SEEK_SET);
  while ((n = read(out_fd, buf, sizeof(buf))) > 0) out.append(buf, (size_t)n);
  close(out_fd);
  unlink(out_name);
  if (rest != nullptr) *rest = left;
  return out;
}

TEST(ErrorsDefaultHandler, PrintsAndWaitsForReturn) {
  errno = 0;
  std::string rest;
  std::string out = run_with_stdio("abc\nnext line\n", [] {
    EXPECT_EQ(d_dberr(S_INVSET), S_INVSET);
  }, &rest);
  EXPECT_EQ(out,
            "PROGRAMMER/USER error: -2\ninvalid set\nC errno = 0\n"
            "press <return> to continue ");
  // The handler consumes the whole line abc, newline included, and nothing of the next.
  EXPECT_EQ(rest, "next line\n");
  /* At end of input it returns at once. */
  out = run_with_stdio("", [] { EXPECT_EQ(d_dberr(S_INVREC), S_INVREC); }, nullptr);
  EXPECT_NE(out.find("press <return> to continue "), std::string::npos);
}
