/*
 * What the in-process lock manager refuses and what the client makes of
 * it: an open that conflicts with another user's exclusive opening, a name
 * table that cannot hold the files of an open or the log of a commit, and
 * identities that must name one file however its path is written.
 */
#include <unistd.h>

#include <filesystem>

#include "session_fixture.h"
#include "dict/fileid.h"

namespace sestest {

using LmciRefusal = SessionDb;

LM_TABLES *manager()
{
  return Lmc_internal_count > 0 ? Lmc_internal_table[0].tables : nullptr;
}

/* Fills the lock manager's name table until it refuses; the numbers
 * taken, for emptying it again. */
std::vector<uint16_t> fill_names()
{
  std::vector<uint16_t> taken;
  for (int i = 0;; i++) {
    std::string name = "/fill/n" + std::to_string(i);
    uint16_t n = fileid_add(&manager()->names, name.c_str());
    if (n == FILEID_NONE)
      break;
    taken.push_back(n);
  }
  return taken;
}

void empty_names(const std::vector<uint16_t> &taken)
{
  for (uint16_t n : taken)
    fileid_del(&manager()->names, n);
}

TEST_F(LmciRefusal, AnOpenThatConflictsWithAnExclusiveOpeningIsUndone)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  /* another task of this process opens the same files in shared mode */
  LM_TABLES *t = manager();
  uint16_t other = enter_user(t, "u9");
  char id[FILEID_PATH_MAX + 1];
  fileid_string(&t->names, t->files[db_global.lm_file_id[0]].name, id);
  /* count, mode, prefix byte 0, then the whole path with its NUL */
  const size_t id_len = strlen(id) + 1;
  std::vector<uint8_t> body(LM_OPEN_IDS + 1 + id_len, 0);
  lm_put16(body.data(), LM_OPEN_COUNT, 1);
  lm_put16(body.data(), LM_OPEN_MODE, 's');
  memcpy(body.data() + LM_OPEN_IDS + 1, id, id_len);
  uint8_t reply[LM_REPLY_FILES + 2];
  EXPECT_EQ(l_dbopen(t, other, body.data(), (uint32_t)body.size(), reply, sizeof reply),
            LM_REFUSED);
  EXPECT_EQ(lm_find_user(t, "u9"), LM_NONE) << "the refused user is released";
  ASSERT_EQ(d_close(), 0);
  EXPECT_EQ(Lmc_internal_count, 0);
}

TEST_F(LmciRefusal, ANameTableThatCannotHoldTheFilesRefusesTheOpenAndUndoesIt)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, R"(
database more {
  data file d "more.d01";
  record thing in d { int32 n; }
}
)"));
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  std::vector<uint16_t> taken = fill_names();
  ASSERT_FALSE(taken.empty());
  const uint16_t files_before = manager()->file_count;
  EXPECT_EQ(d_iopen(path("more").c_str()), S_UNAVAIL);
  EXPECT_EQ(db_global.db_count, 1);
  EXPECT_EQ(manager()->file_count, files_before);
  empty_names(taken);
  EXPECT_EQ(lm_check(manager(), nullptr, 0), 0) << "the refused open left no name behind";
  /* the connection is kept and serves the next open */
  EXPECT_EQ(d_iopen(path("more").c_str()), 0);
  EXPECT_EQ(db_global.db_count, 2);
  EXPECT_EQ(lm_check(manager(), nullptr, 0), 0);
}

TEST_F(LmciRefusal, ACommitWhoseLogNameCannotBeKeptStopsBeforeTheTafListsIt)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  ASSERT_EQ(d_trbegin("t1"), 0);
  int32_t rec[2] = {1, 10};
  ASSERT_EQ(d_fillnew(ACCOUNT, rec, 0), 0);
  std::vector<uint16_t> taken = fill_names();
  g_errors.clear();
  EXPECT_EQ(d_trend(), S_LMFULL);
  EXPECT_EQ(g_errors, std::vector<int>{S_LMFULL});
  EXPECT_EQ(db_global.log_listed, 0);
  EXPECT_EQ(db_global.committing, 0);
  EXPECT_EQ(manager()->users[lm_find_user(manager(), "u1")].log_name, LM_NONE);
  EXPECT_EQ(d_trabort(), 0);
  empty_names(taken);
  /* the record was never stored */
  EXPECT_EQ(d_keyfind(F_ID, &rec[0], 0), S_NOTFOUND);
  EXPECT_EQ(store_account(1, 10), 0);
  EXPECT_EQ(d_keyfind(F_ID, &rec[0], 0), 0);
}

TEST_F(LmciRefusal, OneFileHasOneIdentityHoweverItsPathIsWritten)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  std::filesystem::create_directory(dir + "/db");
  std::filesystem::create_directory_symlink(dir + "/db", dir + "/link");
  std::string real = std::filesystem::canonical(dir).string() + "/db/a.d01";
  for (std::string p : {std::string("db/a.d01"), dir + "/db/a.d01", dir + "/link/a.d01",
                        std::string("./link/../db/a.d01")}) {
    char id[FILEID_PATH_MAX + 1] = "";
    int32_t len = db_global.lmc_fileid(nullptr, p.c_str());
    EXPECT_EQ(db_global.lmc_fileid(id, p.c_str()), len) << p;
    EXPECT_EQ(std::string(id), real) << p;
    EXPECT_EQ(len, (int32_t)real.size() + 1) << p;
  }
  /* a directory that does not exist cannot be identified */
  g_errors.clear();
  EXPECT_EQ(db_global.lmc_fileid(nullptr, "nowhere/a.d01"), -1);
  EXPECT_EQ(g_errors, std::vector<int>{S_NOFILE});
}

}  // namespace sestest
