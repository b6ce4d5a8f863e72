/*
 * log_fuzz_test.cpp: the log reader against damaged logs. A sound log left
 * by a crash is mutated at random (bytes overwritten, the file cut short or
 * grown); every redo must return 0 or an error, never crash, and a redo
 * that fails must leave the database files exactly as they were. A fixed
 * count runs in CI; HYDB_DEEP=1 runs many more.
 */
#include "trx_fixture.h"

#include <random>

namespace trxtest {
namespace {

int rounds()
{
  const char *deep = getenv("HYDB_DEEP");
  return deep != nullptr && deep[0] == '1' ? 20000 : 300;
}

void write_file(const std::string &path, const std::vector<char> &b)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), (std::streamsize)b.size());
}

TEST_F(TrxDb, MutatedLogsRedoSoundlyOrChangeNothing)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(40));
  ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(40));
  ASSERT_EQ(d_close(), 0);
  const std::vector<char> good = file_bytes(dir + "/crash/zolta.log");
  const std::vector<char> data0 = file_bytes(dir + "/crash/trx.d01");
  const std::vector<char> keys0 = file_bytes(dir + "/crash/trx.k01");
  std::mt19937 rng(20261225);
  int refused = 0;
  for (int r = 0; r < rounds(); r++) {
    std::vector<char> bad = good;
    int kind = (int)(rng() % 4);
    if (kind == 0) {
      bad.resize(rng() % good.size());
    } else if (kind == 1) {
      bad.resize(good.size() + rng() % 4096, (char)rng());
    } else {
      /* a few bytes, mostly in the header, records and index areas where
       * every field is checked */
      int n = 1 + (int)(rng() % 8);
      size_t span = kind == 2 ? std::min<size_t>(good.size(), 4096) : good.size();
      for (int i = 0; i < n; i++)
        bad[rng() % span] = (char)rng();
    }
    write_file(dir + "/zolta.log", bad);
    write_file(dir + "/trx.d01", data0);
    write_file(dir + "/trx.k01", keys0);
    g_errors.clear();
    int st = d_recover("zolta.log");
    if (st != 0) {
      refused++;
      ASSERT_EQ(file_bytes(dir + "/trx.d01"), data0) << "round " << r << " status " << st;
      ASSERT_EQ(file_bytes(dir + "/trx.k01"), keys0) << "round " << r;
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace trxtest
