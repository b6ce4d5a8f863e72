/*
 * From schema text to initialised files: the schema compiler writes the
 * dictionary, the engine opens it and initialises every file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "hydb.h"
#include "hydbc.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

void ignore_error(int, const char *) {}

const char DEPOT[] = R"(
database depot {
  page 512;
  data file stock "depot.dat";
  key file idx "depot.key";
  system in stock;
  record part in stock {
    char code[8] unique key in idx;
    int32 qty;
  }
  set parts first {
    owner system;
    member part;
  }
}
)";

TEST(OpenSchema, CompiledDatabaseOpensAndInitialises)
{
  const std::string dir = make_scratch_dir("hydb_open_schema_");
  ASSERT_FALSE(dir.empty());
  const std::string old = fs::current_path().string();
  fs::current_path(dir);

  std::ostringstream errors;
  ASSERT_EQ(hydbc_compile_text(DEPOT, "depot.hdb", dir, errors), HYDBC_OK) << errors.str();
  ASSERT_EQ(d_set_dberr(ignore_error), 0);
  ASSERT_EQ(d_on_opt(IGNOREENV), 0);
  ASSERT_EQ(d_open("depot", "o"), 0);
  EXPECT_EQ(d_dbnum("depot"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_close(), 0);
  /* the data file holds the system record: page zero and page 1 */
  EXPECT_EQ(fs::file_size(dir + "/depot.dat"), 2u * 512);
  EXPECT_EQ(fs::file_size(dir + "/depot.key"), 2u * 512);
  ASSERT_EQ(d_open("depot", "o"), 0);
  ASSERT_EQ(d_close(), 0);

  fs::current_path(old);
  remove_scratch_dir(dir);
}

}  // namespace
