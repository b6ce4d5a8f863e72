/*
 * Path composition: list elements, dictionary and database file paths.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "task.h"
#include "frame.h"
#include "dict/dict.h"

namespace {

struct ElementCase {
  const char *list;
  int32_t n;
  const char *want;        /* nullptr: no element */
};

TEST(DictPath, GetElementOfPathLists)
{
  const ElementCase cases[] = {
      {nullptr, 0, nullptr},
      {"", 0, nullptr},
      {"a", 0, "a/"},
      {"a", 2, "a/"},            /* no ";": the one element serves every n */
      {"a/", 1, "a/"},
      {"a;b", 0, "a/"},
      {"a;b", 1, "b/"},
      {"a;b", 2, nullptr},       /* with ";": nothing past the last */
      {"a;;c", 1, nullptr},      /* empty element */
      {"a;;c", 2, "c/"},
      {"a;", 1, nullptr},
      {";b", 0, nullptr},
      {"/x/y;/z/", 1, "/z/"},
  };
  for (const ElementCase &c : cases) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(null)") + " #" +
                 std::to_string(c.n));
    const char *got = get_element(c.list, c.n);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.want);
  }
}

TEST(DictPath, RemfileIsabsRemdrv)
{
  EXPECT_STREQ(remfile("/a/b/c"), "/a/b/");
  EXPECT_STREQ(remfile("b/c"), "b/");
  EXPECT_EQ(remfile("c"), nullptr);
  EXPECT_EQ(isabs("/a"), 1);
  EXPECT_EQ(isabs("a/"), 0);
  char p[] = "c:x";
  EXPECT_EQ(remdrv(p), p);
}

struct DbdCase {
  const char *base, *dir, *want;
};

TEST(DictPath, ConDbdJoinsDirectoryAndName)
{
  // A null directory adds nothing, a missing slash is supplied, and an absolute base drops the
  // directory. A relative base keeps its own part below it: d/ and sub/shop give d/sub/shop.dbd.
  const DbdCase cases[] = {
      {"shop", nullptr, "shop.dbd"},
      {"shop", "d/", "d/shop.dbd"},
      {"shop", "d", "d/shop.dbd"},
      {"/abs/shop", "d/", "/abs/shop.dbd"},
      {"sub/shop", "d/", "d/sub/shop.dbd"},
  };
  for (const DbdCase &c : cases) {
    char dest[DICT_PATH_LEN];
    ASSERT_EQ(con_dbd(dest, c.base, c.dir), 0) << c.base;
    EXPECT_STREQ(dest, c.want);
  }
}

struct DbfCase {
  const char *file, *base, *dir, *want;
};

TEST(DictPath, ConDbfResolvesFileNames)
{
  // Only the directory part of base counts: db/shop contributes db/, placed between the path
  // element and the file name. A path that ends in a semicolon gets no slash, hence p;f.d01.
  const DbfCase cases[] = {
      {"f.d01", "shop", nullptr, "f.d01"},
      {"f.d01", "shop", "p/", "p/f.d01"},
      {"f.d01", "shop", "p", "p/f.d01"},
      {"f.d01", "db/shop", "p/", "p/db/f.d01"},
      /* an absolute database directory is final, whatever the path says */
      {"f.d01", "/db/shop", "p/", "/db/f.d01"},
      {"/abs/f.d01", "db/shop", "p/", "/abs/f.d01"},
      {"f.d01", "shop", "p;", "p;f.d01"},
  };
  for (const DbfCase &c : cases) {
    char dest[DICT_PATH_LEN];
    ASSERT_EQ(con_dbf(dest, c.file, c.base, c.dir), 0) << c.file;
    EXPECT_STREQ(dest, c.want);
  }
}

TEST(DictPath, OverlongPathsGiveMinus35)
{
  taskinit(&db_global);
  db_glob_init = 1;
  // The empty handler replaces the default one, which prints and waits for a line of input; an
  // error reported here must not stall the run.
  db_global.err_handler = [](int, const char *) {};
  // The names give the length with the slash: 250 letters and one slash are 251 characters, and
  // 251 + 4 for the suffix is 255.
  std::string d251 = std::string(250, 'd') + "/";
  std::string d252 = std::string(251, 'd') + "/";
  std::string n200(200, 'n');
  char dest[DICT_PATH_LEN];
  /* 251 characters of directory + name is the most that fits with ".dbd" */
  EXPECT_EQ(con_dbd(dest, "", d251.c_str()), 0);
  EXPECT_EQ(strlen(dest), 255u);
  // One character more, 252 + 4 = 256, is refused whether it comes from the name, from the
  // directory or from a base that holds the directory itself.
  EXPECT_EQ(con_dbd(dest, "x", d251.c_str()), S_NAMELEN);
  EXPECT_EQ(con_dbd(dest, "", d252.c_str()), S_NAMELEN);
  EXPECT_EQ(con_dbd(dest, d252.c_str(), nullptr), S_NAMELEN);
  std::string d255(255, 'd');
  EXPECT_EQ(con_dbf(dest, "f", "shop", (std::string(254, 'p') + "/").c_str()),
            S_NAMELEN);
  // Each part fits alone, but the 201 characters of the base's directory and the 200 of the file
  // name make 401.
  EXPECT_EQ(con_dbf(dest, n200.c_str(), (n200 + "/b").c_str(), nullptr), S_NAMELEN);
  // con_dbf adds no suffix, so the file name alone may use all 255 characters; 256 fail.
  EXPECT_EQ(con_dbf(dest, d255.c_str(), "b", nullptr), 0);
  EXPECT_EQ(con_dbf(dest, (d255 + "x").c_str(), "b", nullptr), S_NAMELEN);
}

}  // namespace
