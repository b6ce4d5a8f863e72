/*
 * recover_cli_test.cpp: `hydb recover` on logs left by a crash, named on
 * the command line or listed in the TAF.
 */
#include "trx_fixture.h"

#include "run_command.h"
#include "trx/taf.h"

namespace trxtest {
namespace {

// Runs the command line tool through the shell, so args is split at spaces. Standard error is
// folded into the captured output because the tests search one text for messages, and the empty
// stdin keeps the tool from waiting on the terminal.
hydbtest::CommandRun hydb(const std::string &args)
{
  return hydbtest::run_command(std::string(HYDB_CLI) + " " + args + " 2>&1 </dev/null");
}

TEST_F(TrxDb, RecoverCommandRedoesNamedAndListedLogs)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(30));
  // Leaves dir/crash holding the files as they were when the log was listed, before the commit
  // finished; each restore("crash") below starts from that state.
  ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(30));
  ASSERT_EQ(d_close(), 0);

  // Exit status 2 marks a misused command line, 1 a redo that failed. A missing log or TAF is no
  // error and gives 0.
  struct Case {
    const char *args;
    int exit_code;
    const char *says;
  } usage[] = {
      {"recover --help", 0, "usage: hydb recover"},
      {"recover --bogus", 2, "unknown option --bogus"},
      {"recover --taf", 2, "--taf needs a file"},
      {"recover --taf x.taf some.log", 2, "not both"},
      {"recover missing.log", 0, "missing.log: not found, nothing to redo"},
      {"recover --taf none.taf", 0, "nothing to redo"},
  };
  for (const Case &c : usage) {
    SCOPED_TRACE(c.args);
    hydbtest::CommandRun r = hydb(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }

  /* a named log */
  restore("crash");
  hydbtest::CommandRun r = hydb("recover " + log_path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find(": redone, "), std::string::npos) << r.out;
  // Opened without initialising, so the balances read are those the command wrote: -1 to -30 for
  // the old accounts, 1000 to 1039 for the new.
  ASSERT_NO_FATAL_FAILURE(open_db(0));
  ASSERT_NO_FATAL_FAILURE(expect_committed(30));
  ASSERT_EQ(d_close(), 0);

  /* a damaged one fails */
  std::vector<char> log = file_bytes(log_path());
  // 100 bytes end inside the first file's path field, which starts at byte 4, well short of the
  // transaction area at 550.
  std::vector<char> bad(log.begin(), log.begin() + 100);
  {
    std::ofstream f(log_path(), std::ios::binary | std::ios::trunc);
    f.write(bad.data(), (std::streamsize)bad.size());
  }
  r = hydb("recover " + log_path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find(": failed: "), std::string::npos) << r.out;

  /* listed in the TAF: redone, unlisted, its owner logged out */
  restore("crash");
  TAF_FILE img;
  // Zeroed first so that the unused log slots are empty; the one user stands for the crashed
  // owner.
  memset(&img, 0, sizeof img);
  img.users = 1;
  img.log_count = 1;
  strcpy(img.logs[0], "zolta.log");
  {
    std::ofstream f(dir + "/zolta.taf", std::ios::binary | std::ios::trunc);
    f.write((const char *)&img, sizeof img);
  }
  r = hydb("recover --taf " + dir + "/zolta.taf");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("zolta.log: redone, "), std::string::npos) << r.out;
  std::vector<char> taf = file_bytes(dir + "/zolta.taf");
  ASSERT_EQ(taf.size(), sizeof img);
  memcpy(&img, taf.data(), sizeof img);
  EXPECT_EQ(img.log_count, 0);
  EXPECT_EQ(img.users, 0);
  ASSERT_NO_FATAL_FAILURE(open_db(0));
  ASSERT_NO_FATAL_FAILURE(expect_committed(30));
  r = hydb("recover --taf " + dir + "/zolta.taf");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("nothing to redo"), std::string::npos) << r.out;

  /* PORTABLE: locked by deleting the lock-flag file, unlocked by creating
   * it again */
  ASSERT_EQ(d_close(), 0);
  { std::ofstream flag(dir + "/zolta.lfg"); }
  // The flag file must exist beforehand, since deleting it takes the lock; finding it again
  // afterwards shows the lock was released.
  r = hydb("recover --portable --taf " + dir + "/zolta.taf");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("nothing to redo"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir + "/zolta.lfg"));
  r = hydb("recover --portable some.log");
  EXPECT_EQ(r.exit_code, 2) << r.out;
}

}  // namespace
}  // namespace trxtest
