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
#include "scratch_db.h"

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

namespace {

/* A schema written from the schema language's documentation alone, used
 * through the public API: every dictionary feature the compiler lays out
 * (timestamps, groups, byte arrays, optional and compound keys with a
 * descending component, sorted and timestamped sets owned by the system
 * record and by a record type) must work with the engine's record, set and
 * key code. */
const char LENDING[] = R"(
database lending {
  page 512;
  data file people "lending.d01";
  data file things "lending.d02";
  key file  idx    "lending.k01";

  system in people;

  record member in people timestamped {
    char   name[24] unique key;
    int32  card unique key;
    uint16 visits;
    group addr { char city[16]; int16 zip; };
    compound by_city (city, name desc) duplicate key;
    char   email[32] optional unique key;
  }

  record book in things {
    char   title[40] key;
    long   isbn unique key;
    double price;
    byte   code[6];
  }

  set members ascending { owner system; member member by name; }
  set loans last timestamped { owner member; member book; }
}
)";

/* The numbers and structs the generated header gives this schema. */
enum {
  REC_MEMBER = 10001, REC_BOOK = 10002,
  FLD_MEMBER_NAME = 1000, FLD_MEMBER_CARD = 1001, FLD_MEMBER_BY_CITY = 1007,
  FLD_MEMBER_EMAIL = 1006, FLD_BOOK_ISBN = 2001,
  SET_MEMBERS = 20000, SET_LOANS = 20001
};
struct member_addr {
  char city[16];
  int16_t zip;
};
struct member {
  char name[24];
  int32_t card;
  uint16_t visits;
  struct member_addr addr;
  char email[32];
};
struct book {
  char title[40];
  int32_t isbn;
  double price;
  unsigned char code[6];
};

std::vector<int> api_errors;

class CompiledApi : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    api_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch(
        "hydb_dictapi_", [](int code, const char *) { api_errors.push_back(code); },
        IGNOREENV));
  }

  void TearDown() override { leave_scratch(); }

  void add_member(const char *name, int32_t card, const char *city)
  {
    struct member m;
    memset(&m, 0, sizeof m);
    strcpy(m.name, name);
    m.card = card;
    strcpy(m.addr.city, city);
    ASSERT_EQ(d_fillnew(REC_MEMBER, &m, 0), 0);
    ASSERT_EQ(d_connect(SET_MEMBERS, 0), 0);
  }
};

TEST_F(CompiledApi, DocumentedSchemaWorksThroughTheEngine)
{
  std::ostringstream errors;
  ASSERT_EQ(hydbc_compile_text(LENDING, "lending.hdb", dir, errors), HYDBC_OK)
      << errors.str();
  ASSERT_EQ(d_open("lending", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_check_alignment(0), 0);

  add_member("carol", 3, "york");
  add_member("alice", 1, "bath");
  add_member("bob", 2, "york");

  /* The sorted set walks in name order. */
  std::vector<std::string> names;
  for (int s = d_findfm(SET_MEMBERS, 0); s == 0; s = d_findnm(SET_MEMBERS, 0)) {
    char name[24];
    ASSERT_EQ(d_crread(FLD_MEMBER_NAME, name, 0), 0);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol"}));

  /* A unique key finds its record; a duplicate value is refused. */
  int32_t card = 2;
  ASSERT_EQ(d_keyfind(FLD_MEMBER_CARD, &card, 0), 0);
  struct member m;
  ASSERT_EQ(d_recread(&m, 0), 0);
  EXPECT_STREQ(m.name, "bob");
  EXPECT_STREQ(m.addr.city, "york");

  /* The compound key: city ascending, then name descending. */
  names.clear();
  for (int s = d_keyfrst(FLD_MEMBER_BY_CITY, 0); s == 0;
       s = d_keynext(FLD_MEMBER_BY_CITY, 0)) {
    ASSERT_EQ(d_recread(&m, 0), 0);
    names.push_back(m.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "carol", "bob"}));

  /* The optional key exists only once stored. */
  ASSERT_EQ(d_keyfind(FLD_MEMBER_CARD, &card, 0), 0);
  strcpy(m.email, "bob@example.org");
  ASSERT_EQ(d_recwrite(&m, 0), 0);
  char email[32] = "bob@example.org";
  EXPECT_EQ(d_keyfind(FLD_MEMBER_EMAIL, email, 0), 2);
  ASSERT_EQ(d_keystore(FLD_MEMBER_EMAIL, 0), 0);
  EXPECT_EQ(d_keyexist(FLD_MEMBER_EMAIL, 0), 0);
  card = 0;
  ASSERT_EQ(d_keyfind(FLD_MEMBER_EMAIL, email, 0), 0);
  ASSERT_EQ(d_crread(FLD_MEMBER_CARD, &card, 0), 0);
  EXPECT_EQ(card, 2);

  /* A book with a byte array, owned by bob in a timestamped set. */
  ASSERT_EQ(d_setor(SET_LOANS, 0), 0);
  struct book b;
  memset(&b, 0, sizeof b);
  strcpy(b.title, "sets and keys");
  b.isbn = 4711;
  b.price = 12.5;
  const unsigned char code[6] = {0x00, 0xff, 0x10, 0x00, 0x7f, 0x80};
  memcpy(b.code, code, sizeof code);
  ASSERT_EQ(d_fillnew(REC_BOOK, &b, 0), 0);
  ASSERT_EQ(d_connect(SET_LOANS, 0), 0);
  int32_t count = 0;
  ASSERT_EQ(d_members(SET_LOANS, &count, 0), 0);
  EXPECT_EQ(count, 1);
  int32_t isbn = 4711;
  ASSERT_EQ(d_keyfind(FLD_BOOK_ISBN, &isbn, 0), 0);
  struct book back;
  ASSERT_EQ(d_recread(&back, 0), 0);
  EXPECT_EQ(memcmp(back.code, code, sizeof code), 0);
  EXPECT_EQ(back.price, 12.5);
  EXPECT_TRUE(api_errors.empty());

  /* Everything is still there after a close and a new open. */
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(d_open("lending", "o"), 0);
  card = 3;
  ASSERT_EQ(d_keyfind(FLD_MEMBER_CARD, &card, 0), 0);
  ASSERT_EQ(d_recread(&m, 0), 0);
  EXPECT_STREQ(m.name, "carol");
  ASSERT_EQ(d_members(SET_MEMBERS, &count, 0), 0);
  EXPECT_EQ(count, 3);
}

}  // namespace

namespace {

using DictCompiledSort = DictTest;

/* Members of two types in one sorted set are ordered by comparing their
 * k-th sort fields with the first one's definition: a dictionary whose
 * k-th sort fields differ in type or length would read past the shorter
 * field, and is refused. */
TEST_F(DictCompiledSort, SortFieldsOfOneSetMustHaveOneShape)
{
  const char schema[] = R"(
database mix {
  data file d "mix.d";
  record o { int32 id; }
  record a { int32 x; char wide[40]; float f; }
  record b { int32 y; }
  set s ascending { owner o; member a by x; member b by y; }
}
)";
  hydbc_output out;
  std::stringstream errors;
  ASSERT_EQ(hydbc_compile_string(schema, "mix.hdb", out, errors), HYDBC_OK)
      << errors.str();
  int16_t h[8];
  memcpy(h, &out.dbd[6], sizeof h);
  /* page, files, records, fields, sets, members, sorts, keys */
  const size_t sort_off = 22 + 60u * h[1] + 12u * h[2] + 20u * h[3] + 12u * h[4] +
                          8u * h[5];
  ASSERT_EQ(h[6], 2);
  const struct {
    const char *name;
    int16_t field;  /* new field of the first sort entry (member a) */
    int32_t want;
  } cases[] = {{"sound (control)", 1, 0}, {"longer field", 2, S_INCOMPAT},
               {"same length, other type", 3, S_INCOMPAT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> b = out.dbd;
    memcpy(&b[sort_off], &c.field, 2);
    ASSERT_TRUE(dbd::write_bytes(path("mix.dbd"), b));
    free_all();
    EXPECT_EQ(load_here({"mix"}), c.want);
  }
}

}  // namespace
