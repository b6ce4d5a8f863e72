/*
 * trx_fixture.h: a one-user database of accounts on real files in a
 * private directory, with a small in-memory TAF operation vector standing
 * in for the transaction activity file, for the transaction, log and
 * recovery tests.
 *
 * "trx": one record type account (id unique key, balance, pad so that a
 * few accounts fill a 512-byte page) in "trx.d01", keys in "trx.k01".
 */
#ifndef HYDB_TEST_TRX_FIXTURE_H
#define HYDB_TEST_TRX_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "os/os.h"
#include "os_faults.h"
#include "trx/log.h"
#include "trx/taf_ops.h"
#include "scratch_db.h"
#include "compile_schema.h"

namespace trxtest {

inline const char *kTrxSchema = R"(
database trx {
  page 512;
  data file accounts "trx.d01";
  key file keys "trx.k01";

  record account {
    int32 id unique key;
    int32 balance;
    char  pad[100];
  }
}
)";

enum { ACCOUNT = 10000, F_ID = 0, F_BALANCE = 1 };

inline std::vector<int> g_errors;
inline void trx_error(int code, const char *) { g_errors.push_back(code); }

/* The TAF stand-in: the listed log names, calls counted, and a hook run
 * right after a log is listed (the moment a crash leaves it for
 * recovery). */
struct FakeTaf {
  std::vector<std::string> listed;
  int adds = 0, dels = 0, accesses = 0, releases = 0;
  int fail_add = 0;
  std::function<void(void)> after_add;
};
inline FakeTaf g_taf;

inline std::string base_of(const char *path)
{
  const char *s = strrchr(path, '/');
  return s != nullptr ? s + 1 : path;
}

inline int32_t fake_none(void) { return 0; }
inline int32_t fake_access(int32_t)
{
  g_taf.accesses++;
  return 0;
}
inline int32_t fake_release(void)
{
  g_taf.releases++;
  return 0;
}
inline int32_t fake_add(const char *path)
{
  g_taf.adds++;
  if (g_taf.fail_add)
    return S_TAFIO;
  g_taf.listed.push_back(base_of(path));
  if (g_taf.after_add)
    g_taf.after_add();
  return 0;
}
inline int32_t fake_del(const char *path)
{
  g_taf.dels++;
  auto it = std::find(g_taf.listed.begin(), g_taf.listed.end(), base_of(path));
  if (it != g_taf.listed.end())
    g_taf.listed.erase(it);
  return 0;
}
inline const TAF_OPS kFakeTafOps = {fake_none, fake_none, fake_none, fake_none,
                                    fake_access, fake_release, fake_add, fake_del};

inline std::vector<char> file_bytes(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

class TrxDb : public hydbtest::ScratchDb {
protected:
  const TAF_OPS *saved_ops = nullptr;

  void SetUp() override
  {
    g_errors.clear();
    g_taf = FakeTaf();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_trx_", trx_error));
    saved_ops = db_global.taf_ops;
    db_global.taf_ops = &kFakeTafOps;
    os_fault_reset();
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kTrxSchema));
  }

  void TearDown() override
  {
    expect_no_holds();
    os_fault_reset();
    d_close();
    os_fault_uninstall();
    db_global.taf_ops = saved_ops;
    leave_scratch();
  }

  /* Opens "trx" (mode "o"); fresh = 1 initialises its files. */
  void open_db(int fresh)
  {
    ASSERT_EQ(d_open((dir + "/trx").c_str(), "o"), 0);
    if (fresh) {
      ASSERT_EQ(d_initialize(0), 0);
    }
  }

  /* Creates account id with balance (current database). */
  static int add(int32_t id, int32_t balance)
  {
    char buf[256];
    memset(buf, 0, sizeof(buf));
    char *at = record_buffer(buf);
    memcpy(at + field_offset(F_ID), &id, 4);
    memcpy(at + field_offset(F_BALANCE), &balance, 4);
    return d_fillnew(ACCOUNT, buf, 0);
  }

  /* Balance of account id, or -1 when it is not found. */
  static int32_t balance(int32_t id)
  {
    int32_t b = -1;
    if (d_keyfind(F_ID, &id, 0) != 0)
      return -1;
    if (d_crread(F_BALANCE, &b, 0) != 0)
      return -1;
    return b;
  }

  static int set_balance(int32_t id, int32_t b)
  {
    int st = d_keyfind(F_ID, &id, 0);
    return st != 0 ? st : d_crwrite(F_BALANCE, &b, 0);
  }

  /* n accounts 1..n with balance 100 * id, committed to the files. */
  void load(int n)
  {
    for (int i = 1; i <= n; i++)
      ASSERT_EQ(add(i, 100 * i), 0) << i;
    ASSERT_EQ(d_close(), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(0));
  }

  std::string log_path() const { return dir + "/zolta.log"; }

  /* Copies the database files and the log into dir/<to> (what a crash at
   * this moment leaves on disk: everything here has been synced). */
  void snapshot(const std::string &to) const
  {
    std::filesystem::create_directory(dir + "/" + to);
    for (const char *f : {"trx.d01", "trx.k01", "zolta.log"})
      std::filesystem::copy_file(dir + "/" + f, dir + "/" + to + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
  }

  /* Puts the files of dir/<from> back (the engine closed). */
  void restore(const std::string &from) const
  {
    for (const char *f : {"trx.d01", "trx.k01", "zolta.log"})
      std::filesystem::copy_file(dir + "/" + from + "/" + f, dir + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
  }

  /* Runs a committed transaction over accounts 1..n (balance -id) and 40
   * new accounts 1000.., with a crash image taken when its log is listed. */
  void commit_with_crash_image(int n)
  {
    g_taf.after_add = [this] { snapshot("crash"); };
    ASSERT_EQ(d_trbegin("t"), 0);
    for (int i = 1; i <= n; i++)
      ASSERT_EQ(set_balance(i, -i), 0);
    for (int i = 1000; i < 1040; i++)
      ASSERT_EQ(add(i, i), 0);
    ASSERT_EQ(d_trend(), 0);
    g_taf.after_add = nullptr;
  }

  /* Every account of commit_with_crash_image(n) as that commit left it. */
  void expect_committed(int n)
  {
    for (int i = 1; i <= n; i++)
      ASSERT_EQ(balance(i), -i) << i;
    for (int i = 1000; i < 1040; i++)
      ASSERT_EQ(balance(i), i) << i;
  }

  /* Every account as load(n) left it, none of the new ones. */
  void expect_loaded(int n)
  {
    for (int i = 1; i <= n; i++)
      ASSERT_EQ(balance(i), 100 * i) << i;
    for (int i = 1000; i < 1040; i++)
      ASSERT_EQ(balance(i), -1) << i;
  }

private:
  static const FIELD_DEF &field(int fld)
  {
    int32_t fi = 0;
    d_fldnum(&fi, fld, 0);
    return db_global.field_table[fi];
  }
  static const RECORD_DEF &record()
  {
    int32_t ri = 0;
    d_recnum(&ri, ACCOUNT, 0);
    return db_global.record_table[ri];
  }
  static char *record_buffer(char *buf) { return buf; }
  static size_t field_offset(int fld)
  {
    return (size_t)(field(fld).fld_offset - record().rec_data_offset);
  }
};

}  // namespace trxtest

#endif
