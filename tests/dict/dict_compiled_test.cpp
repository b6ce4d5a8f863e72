/*
 * Dictionaries made by the schema compiler: every schema of the compiler's
 * test set, compiled, loads through inittab, passes the validation pass and
 * the alignment check, and loads again behind another database with its
 * numbers made global.
 */
#include "dict_fixture.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "hydbc.h"

namespace {

using DictCompiled = DictTest;

std::vector<std::string> schema_files()
{
  std::vector<std::string> out;
  std::string dirname = std::string(HYDB_SOURCE_DIR) + "/tests/compiler/schemas";
  DIR *d = opendir(dirname.c_str());
  if (d == nullptr)
    return out;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".hdb")
      out.push_back(dirname + "/" + n);
  }
  closedir(d);
  return out;
}

TEST_F(DictCompiled, CompiledSchemasLoadAndPassTheChecks)
{
  std::vector<std::string> schemas = schema_files();
  ASSERT_FALSE(schemas.empty());
  for (const std::string &file : schemas) {
    SCOPED_TRACE(file);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    hydbc_output out;
    std::stringstream errors;
    ASSERT_EQ(hydbc_compile_string(text.str(), file, out, errors), HYDBC_OK)
        << errors.str();
    ASSERT_TRUE(dbd::write_bytes(path("first.dbd"), out.dbd));
    ASSERT_TRUE(dbd::write_bytes(path("second.dbd"), out.dbd));

    free_all();
    ASSERT_EQ(load_here({"first"}), 0);
    EXPECT_EQ(CheckAlignment(0), 0);

    /* The same dictionary behind a different one: its numbers move up. */
    free_all();
    put("stock", dbd::sample_stock());
    ASSERT_EQ(load_here({"stock", "second"}), 0);
    EXPECT_EQ(dict_validate(1), 0);
    EXPECT_EQ(CheckAlignment(1), 0);
    EXPECT_EQ(db_global.db_table[1].db_first_keyno, 2);
  }
}

/* Random changes of single 16-bit values of the richest compiled
 * dictionary (groups, optional keys, compound keys, sorted sets with
 * several members): each mutant loads into safe tables or is refused. */
TEST_F(DictCompiled, MutatedCompiledDictionaryLoadsSafelyOrIsRefused)
{
  std::ifstream in(std::string(HYDB_SOURCE_DIR) + "/tests/compiler/schemas/shop.hdb");
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  hydbc_output out;
  std::stringstream errors;
  ASSERT_EQ(hydbc_compile_string(text.str(), "shop.hdb", out, errors), HYDBC_OK)
      << errors.str();
  const int16_t interesting[] = {-1, 0, 1, 2, 3, 4, 7, 8, 12, 16, 100, 255,
                                 256, 1023, 1024, 32767};
  Rng rng{77u};
  int loaded = 0;
  for (int iter = 0; iter < 1500; iter++) {
    SCOPED_TRACE("mutation " + std::to_string(iter));
    std::vector<unsigned char> b = out.dbd;
    size_t at = 22 + 2 * rng.below((uint32_t)(b.size() - 22) / 2);
    int16_t v = interesting[rng.below(16)];
    if (rng.below(4) == 0) {
      int16_t old;
      memcpy(&old, &b[at], 2);
      v = (int16_t)(old + (int16_t)rng.below(5) - 2);
    }
    memcpy(&b[at], &v, 2);
    ASSERT_TRUE(dbd::write_bytes(path("m.dbd"), b));
    free_all();
    int32_t status = load_here({"m"});
    ASSERT_LE(status, 0);
    if (status == 0) {
      loaded++;
      EXPECT_EQ(dict_validate(0), 0);
      EXPECT_EQ(CheckAlignment(0), 0);
      expect_references_inside(&db_global, 0);
      if (HasFatalFailure())
        return;
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
