/*
 * scratch_db.h: the common base of the engine fixtures that work on real
 * files. Each test gets a private directory under /tmp that is the working
 * directory while it runs (the engine creates database files there), the
 * engine's error reports go to the fixture's own handler, and the
 * directory is removed afterwards with the engine closed.
 *
 * A fixture derives from ScratchDb, calls enter_scratch() first in SetUp
 * and leave_scratch() last in TearDown. For databases compiled from schema
 * text, see compile_schema.h.
 */
#ifndef HYDB_TEST_SCRATCH_DB_H
#define HYDB_TEST_SCRATCH_DB_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "hydb.h"
#include "frame.h"
#include "cache/dio.h"
#include "scratch_dir.h"

namespace hydbtest {

class ScratchDb : public ::testing::Test {
protected:
  std::string dir, old_cwd;

  /* Makes /tmp/<prefix>XXXXXX, makes it the working directory, installs
   * handler as the error callback and sets the options (by default the
   * environment and the transaction activity file are ignored). */
  void enter_scratch(const char *prefix, DBERR_HANDLER handler,
                     int options = IGNOREENV | NOTAF)
  {
    dir = make_scratch_dir(prefix);
    ASSERT_FALSE(dir.empty());
    old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    ASSERT_EQ(d_set_dberr(handler), 0);
    ASSERT_EQ(d_on_opt(options), 0);
  }

  /* Fails the test when a database is still open with a page held. */
  static void expect_no_holds()
  {
    if (db_global.open_mode != OPEN_MODE_NONE) {
      EXPECT_EQ(dio_holds(), 0) << "a page hold was left behind";
    }
  }

  /* Closes the engine, goes back to the first working directory and
   * removes the test's directory. */
  void leave_scratch()
  {
    d_close();
    if (!old_cwd.empty())
      std::filesystem::current_path(old_cwd);
    remove_scratch_dir(dir);
  }

  /* Opens database name (in dir) alone, mode "o", and initialises its
   * files. */
  void open_new(const std::string &name)
  {
    ASSERT_EQ(d_open((dir + "/" + name).c_str(), "o"), 0);
    ASSERT_EQ(d_initialize(0), 0);
  }
};

}  // namespace hydbtest

#endif
