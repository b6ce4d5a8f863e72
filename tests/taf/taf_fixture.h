/*
 * taf_fixture.h: the TAF tests' fixture and helpers. Each test runs in a
 * private directory holding the database alpha; the TAF is "zolta.taf"
 * there. Teardown checks that the TAF descriptor is closed, that the test
 * left no descriptor open and that the lock is not held, and puts the
 * task's lock settings back.
 */
#ifndef HYDB_TEST_TAF_FIXTURE_H
#define HYDB_TEST_TAF_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "hydb.h"
#include "open_dbd.h"
#include "scratch_db.h"
#include "os/os.h"
#include "os_faults.h"
#include "trx/taf.h"

namespace taftest {

struct Reported {
  int code;
  std::string text;
};

inline std::vector<Reported> g_reported;

inline void record_error(int code, const char *text)
{
  g_reported.push_back({code, text != nullptr ? text : ""});
}

/* Number of descriptors the process has open. */
inline int open_descriptors()
{
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr)
    return -1;
  while (readdir(d) != nullptr)
    n++;
  closedir(d);
  return n;
}

/* A TAF image with the given header and listed logs. */
inline TAF_FILE image(int16_t type, int16_t users, const char *lockmgr,
                      std::initializer_list<const char *> logs = {})
{
  TAF_FILE t;
  memset(&t, 0, sizeof t);
  t.lmc_type = type;
  t.users = users;
  strncpy(t.lockmgr, lockmgr, TAF_LMNAME_LEN - 1);
  for (const char *log : logs)
    memcpy(t.logs[t.log_count++], log, strnlen(log, TAF_LOG_LEN));
  return t;
}

inline std::vector<unsigned char> file_bytes(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string &path, const void *data, size_t n)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), (std::streamsize)n);
}

inline TAF_FILE read_taf(const std::string &path)
{
  TAF_FILE t;
  memset(&t, 0, sizeof t);
  std::vector<unsigned char> b = file_bytes(path);
  memcpy(&t, b.data(), b.size() < sizeof t ? b.size() : sizeof t);
  return t;
}

inline bool exists(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class TafTest : public hydbtest::ScratchDb {
protected:
  int descriptors_before = 0;

  void SetUp() override
  {
    g_reported.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_taf_", record_error, IGNOREENV));
    ASSERT_TRUE(open_dbd::write(dir, "alpha", open_dbd::alpha()));
    ASSERT_EQ(d_dbtaf("zolta.taf"), 0);
    qmr_taf_defaults(&db_global);
    descriptors_before = open_descriptors();
  }

  void TearDown() override
  {
    d_close();
    EXPECT_EQ(db_global.taf_fd, -1) << "the TAF descriptor was left open";
    qmr_taf_close();
    EXPECT_EQ(open_descriptors(), descriptors_before) << "a descriptor was left open";
    db_global.use_lockmgr = 0;
    db_global.lmc_locking = qmr_taf_locking;
    db_global.lockmgr_name[0] = '\0';
    db_global.lmc_type = 0;
    d_off_opt(PORTABLE);
    d_off_opt(READONLY);
    os_fault_reset();
    os_fault_uninstall();
    leave_scratch();
  }

  /* The task locks the TAF for real, as a task with a lock manager does. */
  static void lock_for_real()
  {
    db_global.use_lockmgr = 1;
    db_global.lmc_locking = os_lockf;
  }

  std::string taf() const { return dir + "/zolta.taf"; }

  bool reported(int code) const
  {
    for (const Reported &r : g_reported)
      if (r.code == code)
        return true;
    return false;
  }
};

}  // namespace taftest

#endif
