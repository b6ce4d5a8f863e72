/*
 * layout_test.cpp: a database made through the public API, closed, and its
 * dictionary, data file and key file read back by a small reader of its own
 * that knows only the byte layouts (no engine structures or accessors).
 * Every stored integer is in the host's byte order; on a big-endian host
 * the test also checks the bytes of known values literally, high byte
 * first.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hydb.h"
#include "compile_schema.h"
#include "scratch_dir.h"

namespace {

const char *kSchema = R"(
database lay {
  page 256;
  data file main "lay.d01";
  key file keys "lay.k01";
  record item in main { int32 val unique key; char tag[8]; }
}
)";

enum { ITEM = 10000, VAL = 0 };

struct Item {
  int32_t val;
  char tag[8];
};

const int32_t kValues[] = {0x01020304, 0x11121314, 0x21222324};

/* The reader: bytes of a file and host-order integers assembled by shifts. */
using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t u32(const Bytes &b, size_t at)
{
  EXPECT_LE(at + 4, b.size());
  if (at + 4 > b.size())
    return 0;
  if (std::endian::native == std::endian::big)
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
  return (uint32_t)b[at + 3] << 24 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 1] << 8 | b[at];
}

int32_t i32(const Bytes &b, size_t at) { return (int32_t)u32(b, at); }

int16_t i16(const Bytes &b, size_t at)
{
  EXPECT_LE(at + 2, b.size());
  if (at + 2 > b.size())
    return 0;
  if (std::endian::native == std::endian::big)
    return (int16_t)(b[at] << 8 | b[at + 1]);
  return (int16_t)(b[at + 1] << 8 | b[at]);
}

/* On a big-endian host, the four bytes at b[at] are v's, high byte first. */
void expect_high_byte_first(const Bytes &b, size_t at, uint32_t v)
{
  if (std::endian::native != std::endian::big)
    return;
  ASSERT_LE(at + 4, b.size());
  const uint8_t want[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  EXPECT_EQ(memcmp(&b[at], want, 4), 0) << "at " << at;
}

void record_error(int, const char *) {}

class Layout : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override
  {
    dir = make_scratch_dir("hydb_layout_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(d_set_dberr(record_error), S_OKAY);
    ASSERT_EQ(d_on_opt(IGNOREENV | NOTAF), S_OKAY);
  }

  void TearDown() override
  {
    d_close();
    remove_scratch_dir(dir);
  }
};

/* Three items stored, the second deleted: the dictionary's header, file and
 * record tables, both page zeros, the live and the freed slot and the key
 * file's root node hold what their layouts say. */
TEST_F(Layout, StoredFilesReadBackFieldByField)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema, "lay.hdb"));
  ASSERT_EQ(d_dbdpath(dir.c_str()), S_OKAY);
  ASSERT_EQ(d_dbfpath(dir.c_str()), S_OKAY);
  ASSERT_EQ(d_open("lay", "o"), S_OKAY);
  ASSERT_EQ(d_initialize(0), S_OKAY);
  for (int32_t v : kValues) {
    Item it{v, "tag"};
    ASSERT_EQ(d_fillnew(ITEM, &it, 0), S_OKAY);
  }
  ASSERT_EQ(d_keyfind(VAL, &kValues[1], 0), S_OKAY);
  ASSERT_EQ(d_delete(0), S_OKAY);
  ASSERT_EQ(d_close(), S_OKAY);

  /* Dictionary: "V3.00" 0x1A, page size, eight counts, then the tables. */
  Bytes dbd = read_file(dir + "/lay.dbd");
  ASSERT_GE(dbd.size(), 22u + 2 * 60 + 12 + 20);
  EXPECT_EQ(memcmp(dbd.data(), "V3.00\x1a", 6), 0);
  EXPECT_EQ(i16(dbd, 6), 256);
  EXPECT_EQ(i16(dbd, 8), 2);    /* files */
  EXPECT_EQ(i16(dbd, 10), 1);   /* record types */
  EXPECT_EQ(i16(dbd, 12), 2);   /* fields */
  if (std::endian::native == std::endian::big) {
    EXPECT_EQ(dbd[6], 0x01);
    EXPECT_EQ(dbd[7], 0x00);
  }
  const size_t files = 22, data_entry = files, key_entry = files + 60;
  EXPECT_STREQ((const char *)&dbd[data_entry], "lay.d01");
  EXPECT_EQ(dbd[data_entry + 51], 'd');
  EXPECT_STREQ((const char *)&dbd[key_entry], "lay.k01");
  EXPECT_EQ(dbd[key_entry + 51], 'k');
  const int16_t per_page = i16(dbd, data_entry + 52), slot_size = i16(dbd, data_entry + 54);
  const int16_t page = i16(dbd, data_entry + 56), key_slot = i16(dbd, key_entry + 54);
  EXPECT_EQ(page, 256);
  ASSERT_GT(slot_size, 0);
  EXPECT_GE(4 + per_page * slot_size, 4);
  EXPECT_LE(4 + per_page * slot_size, page);
  EXPECT_GE(key_slot, 10 + 4);
  const size_t record = files + 2 * 60;
  EXPECT_EQ(i16(dbd, record), 0);                  /* rec_file */
  EXPECT_EQ(i16(dbd, record + 2), slot_size);      /* rec_slot_len */
  const int16_t data_offset = i16(dbd, record + 4);
  EXPECT_GE(data_offset, 6);
  EXPECT_EQ(i16(dbd, record + 8), 2);              /* rec_field_count */

  /* Data file page zero: chain head = the freed slot 2, next = 4, file
   * timestamp 1; bytes 16..19 zero, the version text at 20. */
  Bytes d = read_file(dir + "/lay.d01");
  ASSERT_GE(d.size(), (size_t)page * 2);
  EXPECT_EQ(i32(d, 0), 2);
  EXPECT_EQ(i32(d, 4), 4);
  EXPECT_EQ(i32(d, 8), 1);
  expect_high_byte_first(d, 0, 2);
  expect_high_byte_first(d, 4, 4);
  EXPECT_EQ(u32(d, 16), 0u);
  EXPECT_EQ(memcmp(&d[20], "hydb", 4), 0) << std::string((const char *)&d[20], 16);

  /* Slots 1 and 3: type word 0, own address (file 0, slot s), the fields
   * at the data offset. Slot 2: type word ~0, previous chain head 0. */
  auto slot_at = [&](int32_t s) {
    return (size_t)page * (size_t)((s - 1) / per_page + 1) + 4 + (size_t)((s - 1) % per_page) * slot_size;
  };
  for (int32_t s : {1, 3}) {
    SCOPED_TRACE(s);
    size_t at = slot_at(s);
    EXPECT_EQ(i16(d, at), 0);
    EXPECT_EQ(u32(d, at + 2), (uint32_t)s);
    expect_high_byte_first(d, at + 2, (uint32_t)s);
    EXPECT_EQ(i32(d, at + data_offset), kValues[s - 1]);
    expect_high_byte_first(d, at + data_offset, (uint32_t)kValues[s - 1]);
    EXPECT_STREQ((const char *)&d[at + data_offset + 4], "tag");
  }
  size_t freed = slot_at(2);
  EXPECT_EQ(i16(d, freed), -1);
  if (std::endian::native == std::endian::big) {
    EXPECT_EQ(d[freed], 0xFF);
    EXPECT_EQ(d[freed + 1], 0xFF);
  }
  EXPECT_EQ(u32(d, freed + 2), 0u);

  /* Key file page zero: empty chain -1, next 2 (only the root in use);
   * the root, page 1: two entries (-1 child, prefix 0, value, address),
   * the final child -1. */
  Bytes k = read_file(dir + "/lay.k01");
  ASSERT_GE(k.size(), (size_t)page * 2);
  EXPECT_EQ(i32(k, 0), -1);
  EXPECT_EQ(i32(k, 4), 2);
  expect_high_byte_first(k, 4, 2);
  const size_t root = (size_t)page;
  ASSERT_EQ(i16(k, root + 4), 2);
  const int32_t live[] = {1, 3};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    size_t at = root + 6 + (size_t)i * key_slot;
    EXPECT_EQ(i32(k, at), -1);
    EXPECT_EQ(i16(k, at + 4), 0);
    EXPECT_EQ(i32(k, at + 6), kValues[live[i] - 1]);
    expect_high_byte_first(k, at + 6, (uint32_t)kValues[live[i] - 1]);
    EXPECT_EQ(u32(k, at + 10), (uint32_t)live[i]);
    expect_high_byte_first(k, at + 10, (uint32_t)live[i]);
  }
  EXPECT_EQ(i32(k, root + 6 + 2 * (size_t)key_slot), -1);
}

}  // namespace
