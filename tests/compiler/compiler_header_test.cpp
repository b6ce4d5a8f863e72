/*
 * The generated C header: it compiles as C99, C11 and C++ with warnings as
 * errors, its layout checks fire when the struct and the dictionary
 * disagree, and (included here, compiled at build time from shop.hdb) its
 * structs and constants match the dictionary.
 */
#include <cstdlib>

#include "compile_helpers.h"
#include "scratch_dir.h"
#include "shop.h"

namespace {

// Checks the generated C header by running real compilers on it and by comparing its structs and
// constants with the dictionary. Two tests generate headers into a scratch directory, add small
// sources that include them, and call this helper, which returns the raw status of std::system: 0
// when the compiler succeeded, nonzero otherwise. Compiler messages go to a .log file beside the
// source, where a caller can read them for its failure text. The last test runs no compiler and
// uses the shop.h included above.
int compile_with(const std::string &compiler, const std::string &flags,
                 const ScratchDir &dir, const std::string &source)
{
  // The flags stay unquoted so that the shell splits them into separate options, while paths are
  // quoted as single words. The -I directory is where the sources find the generated header.
  std::string cmd = "'" + compiler + "' " + flags + " -I'" + dir.path() + "' -c '" +
                    dir.file(source) + "' -o '" + dir.file(source + ".o") + "' >'" +
                    dir.file(source + ".log") + "' 2>&1";
  int st = std::system(cmd.c_str());
  return st;
}

// Built both as C and as C++, so it must stay valid in both. It touches a struct and a record, a
// field and a set constant, and a header lacking one of them fails to compile.
const char use_c[] =
  "#include \"shop.h\"\n"
  "int use(void) { struct customer c; c.age = 1; return (int)sizeof c + REC_ORDER + "
  "FLD_ORDER_NOTE + SET_PLACED + c.age; }\n";

TEST(CompilerHeader, CompilesAsC99C11AndCxx)
{
  ScratchDir dir;
  std::ostringstream e;
  for (const char *db : {"shop", "library", "tiny"}) {
    ASSERT_EQ(hydbc_compile_file(std::string(HYDBC_SCHEMA_DIR) + "/" + db + ".hdb",
                                 dir.path(), e),
              HYDBC_OK)
      << e.str();
    dir.write(std::string(db) + ".c", std::string("#include \"") + db + ".h\"\n");
    dir.write(std::string(db) + ".cpp", std::string("#include \"") + db + ".h\"\n");
  }
  dir.write("use.c", use_c);
  dir.write("use.cpp", use_c);
  const struct {
    std::string compiler, flags, source;
  } builds[] = {
    {HYDBC_CC, "-std=c99 -Wall -Wextra -Werror -pedantic", "use.c"},
    {HYDBC_CC, "-std=c11 -Wall -Wextra -Werror -pedantic", "use.c"},
    {HYDBC_CXX, "-std=c++11 -Wall -Wextra -Werror -pedantic", "use.cpp"},
    {HYDBC_CXX, "-std=c++20 -Wall -Wextra -Werror", "use.cpp"},
  };
  for (const auto &b : builds) {
    // The first builds use use.c or use.cpp, which covers shop.h; the inner loop takes the same
    // extension, so "library" becomes library.c or library.cpp.
    EXPECT_EQ(compile_with(b.compiler, b.flags, dir, b.source), 0)
      << b.flags << "\n" << read_text(dir.file(b.source + ".log"));
    /* Every example header on its own, in the same mode. */
    std::string ext = b.source.substr(b.source.find('.'));
    for (const char *db : {"library", "tiny"})
      EXPECT_EQ(compile_with(b.compiler, b.flags, dir, db + ext), 0)
        << db << " " << b.flags << "\n" << read_text(dir.file(db + ext + ".log"));
  }
}

/* A header whose struct no longer matches its recorded offsets must not
 * compile, in every language mode. */
TEST(CompilerHeader, LayoutChecksCatchAMismatch)
{
  ScratchDir dir;
  std::ostringstream e;
  ASSERT_EQ(hydbc_compile_file(std::string(HYDBC_SCHEMA_DIR) + "/shop.hdb", dir.path(), e),
            HYDBC_OK);
  std::string h = read_text(dir.file("shop.h"));
  size_t at = h.find("  uint16_t age;\n");
  ASSERT_NE(at, std::string::npos);
  // 16 is the exact length of the line searched for, its two leading spaces and newline included.
  // The new pad fills bytes 36 and 37.
  h.replace(at, 16, "  char pad[2]; uint16_t age;\n");  /* age moves to 38 */
  // The recorded offset must still say 36 after the edit, otherwise struct and check would agree
  // again and the builds below would prove nothing.
  ASSERT_NE(h.find("offsetof(struct customer, age) == 36"), std::string::npos);
  dir.write("shop.h", h);
  dir.write("use.c", use_c);
  dir.write("use.cpp", use_c);
  // A nonzero status shows that the build failed, not why. The test above, which builds the same
  // source with the unedited header, is what ties the failure to the moved field.
  EXPECT_NE(compile_with(HYDBC_CC, "-std=c99", dir, "use.c"), 0);
  EXPECT_NE(compile_with(HYDBC_CC, "-std=c11", dir, "use.c"), 0);
  EXPECT_NE(compile_with(HYDBC_CXX, "-std=c++20", dir, "use.cpp"), 0);
}

TEST(CompilerHeader, StructsAndConstantsMatchTheDictionary)
{
  std::string bytes = read_text(std::string(HYDBC_GEN_DIR) + "/shop.dbd");
  dbdtest::Dbd d;
  ASSERT_EQ(dbdtest::read(std::vector<unsigned char>(bytes.begin(), bytes.end()), d), "");
  // A field constant is the record index times 1000 plus the field's place in that record, so 2003
  // would mean record 2, field 3. Fields of all records share one table, hence the first_field
  // base.
  auto field = [&](int api) -> const dbdtest::Field & {
    int rec = api / 1000;
    return d.fields[d.records[rec].first_field + api % 1000];
  };
  // Dictionary offsets count from the start of the slot, so the record's data offset is taken off
  // to get a value comparable with offsetof.
  auto at = [&](int api) {
    const dbdtest::Field &f = field(api);
    return static_cast<size_t>(f.offset - d.records[f.rec].data_offset);
  };
  EXPECT_EQ(REC_SYSTEM - 10000, 0);
  EXPECT_EQ(d.records[REC_SYSTEM - 10000].field_count, -1);
  EXPECT_EQ(at(FLD_CUSTOMER_NAME), offsetof(struct customer, name));
  EXPECT_EQ(at(FLD_CUSTOMER_ID), offsetof(struct customer, id));
  EXPECT_EQ(at(FLD_CUSTOMER_BALANCE), offsetof(struct customer, balance));
  EXPECT_EQ(at(FLD_CUSTOMER_ADDRESS), offsetof(struct customer, address));
  // Group elements carry offsets relative to the record, not to the group, so the group's own
  // offset is subtracted first.
  EXPECT_EQ(at(FLD_CUSTOMER_LAT) - at(FLD_CUSTOMER_ADDRESS),
            offsetof(struct customer_address, lat));
  EXPECT_EQ(at(FLD_CUSTOMER_PHONE), offsetof(struct customer, phone));
  EXPECT_EQ(field(FLD_CUSTOMER_BY_AGE_NAME).type, 'k');
  EXPECT_EQ(field(FLD_ORDER_NOTE).len, static_cast<int>(sizeof(((struct order *)0)->note)));
  EXPECT_EQ(at(FLD_ORDER_NOTE), offsetof(struct order, note));
  EXPECT_EQ(at(FLD_COUNTRY_NAME), offsetof(struct country, name));
  EXPECT_EQ(field(FLD_COUNTRY_CODE).key, 'u');
  /* Data areas: the struct covers the data area, tail padding aside. */
  const dbdtest::Record &c = d.records[REC_CUSTOMER - 10000];
  EXPECT_EQ(c.slot_len - c.data_offset, 180);
  // The dictionary stores no tail padding, but the compiler rounds 180 up to 184, a multiple of 8.
  // Code that copies sizeof(struct customer) bytes therefore covers 4 more than the data area.
  EXPECT_EQ(sizeof(struct customer), 184u);
  const dbdtest::Record &o = d.records[REC_ORDER - 10000];
  EXPECT_EQ(static_cast<size_t>(o.slot_len - o.data_offset), sizeof(struct order));
  /* Sets by number. */
  EXPECT_EQ(d.sets[SET_CUSTOMERS - 20000].owner, REC_SYSTEM - 10000);
  EXPECT_EQ(d.sets[SET_PLACED - 20000].order, 'a');
  EXPECT_EQ(d.sets[SET_CATALOGUE - 20000].order, 'd');
}

}  // namespace
