/*
 * layout_test.cpp: a database made through the public API, closed, and its
 * dictionary, data file and key file read back by a small reader of its own
 * that knows only the byte layouts (no engine structures or accessors); and
 * the log and the TAF of a commit, taken at the moment the TAF lists the
 * log (what a crash then leaves for recovery), read back the same way.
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
#include "task.h"
#include "trx/taf.h"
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

/* On a big-endian host, the two bytes at b[at] are v's, high byte first. */
void expect_high_byte_first16(const Bytes &b, size_t at, uint16_t v)
{
  if (std::endian::native != std::endian::big)
    return;
  ASSERT_LE(at + 2, b.size());
  EXPECT_EQ(b[at], (uint8_t)(v >> 8)) << "at " << at;
  EXPECT_EQ(b[at + 1], (uint8_t)v) << "at " << at;
}

/* Every byte of b[from, to) is zero. */
void expect_zeros(const Bytes &b, size_t from, size_t to)
{
  ASSERT_LE(to, b.size());
  for (size_t i = from; i < to; i++)
    if (b[i] != 0) {
      ADD_FAILURE() << "byte " << i << " is " << (int)b[i];
      return;
    }
}

void record_error(int, const char *) {}

/* The real TAF's operations, with the log and the TAF copied as soon as a
 * log is listed (the listing is written to the TAF before it returns): the
 * commit's log is then complete and synced, and the TAF names it. */
struct Capture {
  std::string log, taf;
  Bytes log_bytes, taf_bytes;
  int listed = 0;
};
Capture g_capture;

int32_t capture_add(const char *path)
{
  int32_t st = qmr_taf_ops.taf_add(path);
  if (st == S_OKAY && g_capture.listed++ == 0) {
    g_capture.log_bytes = read_file(g_capture.log);
    g_capture.taf_bytes = read_file(g_capture.taf);
  }
  return st;
}

const TAF_OPS kCaptureOps = {qmr_taf_ops.taf_login, qmr_taf_ops.taf_logout,
                             qmr_taf_ops.taf_open, qmr_taf_ops.taf_close,
                             qmr_taf_ops.taf_access, qmr_taf_ops.taf_release,
                             capture_add, qmr_taf_ops.taf_del};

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

  /* Opens "lay" (compiled into dir) on fresh files with the three items. */
  void open_with_items()
  {
    ASSERT_EQ(d_dbdpath(dir.c_str()), S_OKAY);
    ASSERT_EQ(d_dbfpath(dir.c_str()), S_OKAY);
    ASSERT_EQ(d_open("lay", "o"), S_OKAY);
    ASSERT_EQ(d_initialize(0), S_OKAY);
    for (int32_t v : kValues) {
      Item it{v, "tag"};
      ASSERT_EQ(d_fillnew(ITEM, &it, 0), S_OKAY);
    }
  }

  void TearDown() override
  {
    d_close();
    db_global.taf_ops = nullptr;
    d_on_opt(NOTAF);
    remove_scratch_dir(dir);
  }
};

/* Three items stored, the second deleted: the dictionary's header, file and
 * record tables, both page zeros, the live and the freed slot and the key
 * file's root node hold what their layouts say. */
TEST_F(Layout, StoredFilesReadBackFieldByField)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema, "lay.hdb"));
  ASSERT_NO_FATAL_FAILURE(open_with_items());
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

/* A commit of one new item over three stored ones, its log and TAF taken
 * while the TAF lists the log: the log's header (file count, page sizes,
 * absolute zero-padded paths), both index records, each file's bit map,
 * index page, page image and saved page zero, and the TAF's counts, names
 * and unused entries hold what their layouts say; the images are the pages
 * the files hold after the commit. */
TEST_F(Layout, CommitLogAndTafReadBackFieldByField)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema, "lay.hdb"));
  g_capture = Capture();
  g_capture.log = dir + "/lay.log";
  g_capture.taf = dir + "/lay.taf";
  db_global.taf_ops = &kCaptureOps;
  ASSERT_EQ(d_off_opt(NOTAF), S_OKAY);
  ASSERT_EQ(d_dbtaf(g_capture.taf.c_str()), S_OKAY);
  ASSERT_EQ(d_dblog(g_capture.log.c_str()), S_OKAY);
  ASSERT_NO_FATAL_FAILURE(open_with_items());
  const int32_t added = 0x31323334;
  ASSERT_EQ(d_trbegin("t1"), S_OKAY);
  Item it{added, "new"};
  ASSERT_EQ(d_fillnew(ITEM, &it, 0), S_OKAY);
  ASSERT_EQ(d_trend(), S_OKAY);
  const int32_t lmc_type = db_global.lmc_type;
  const std::string lmname = db_global.lockmgr_name;
  ASSERT_EQ(d_close(), S_OKAY);
  ASSERT_EQ(g_capture.listed, 1);
  const Bytes &log = g_capture.log_bytes, &taf = g_capture.taf_bytes;
  const Bytes d = read_file(dir + "/lay.d01"), k = read_file(dir + "/lay.k01");
  const size_t page = 256;
  ASSERT_GE(d.size(), 2 * page);
  ASSERT_GE(k.size(), 2 * page);

  /* Header: two files, then per file its page size and absolute path. */
  ASSERT_GE(log.size(), 2u + 274 * 2);
  EXPECT_EQ(i16(log, 0), 2);
  expect_high_byte_first16(log, 0, 2);
  const char *names[] = {"/lay.d01", "/lay.k01"};
  for (size_t f = 0; f < 2; f++) {
    SCOPED_TRACE(names[f]);
    const size_t at = 2 + 258 * f;
    EXPECT_EQ(i16(log, at), (int16_t)page);
    expect_high_byte_first16(log, at, (uint16_t)page);
    const char *path = (const char *)&log[at + 2];
    const size_t len = strnlen(path, 256);
    ASSERT_LT(len, 256u);
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(std::string(path).ends_with(names[f])) << path;
    expect_zeros(log, at + 2 + len, at + 258);
  }

  /* Index records, index areas, images and saved page zeros. Both files
   * had page 1 changed; the data file's page zero (its next slot) too. */
  const size_t area = 2 + 274 * 2;
  const Bytes *files[] = {&d, &k};
  for (size_t f = 0; f < 2; f++) {
    SCOPED_TRACE(names[f]);
    const size_t rec = 2 + 258 * 2 + 16 * f;
    const uint32_t pages = u32(log, rec), base = u32(log, rec + 4), pz = u32(log, rec + 8);
    EXPECT_EQ(pages, 256u) << "page count rounded up to one index page";
    expect_high_byte_first(log, rec, 256);
    ASSERT_GE(base, area);
    ASSERT_LE((size_t)base + 4 + 1024 + 12, log.size());
    EXPECT_EQ(u32(log, rec + 12), 0u);
    if (f == 0) {
      EXPECT_EQ(pz, 1u) << "the data file's page zero is saved";
    } else {
      EXPECT_LE(pz, 1u);
    }
    /* One index page (I = 1), so a 4-byte bit map with bit 31 of word 0. */
    EXPECT_EQ(u32(log, base), 0x80000000u);
    expect_high_byte_first(log, base, 0x80000000u);
    if (std::endian::native == std::endian::big) {
      EXPECT_EQ(log[base], 0x80);
    }
    const size_t ix = base + 4;
    const uint32_t image = u32(log, ix);
    ASSERT_GE(image, area);
    ASSERT_LE((size_t)image + page, log.size());
    for (size_t e = 1; e < 256; e++)
      EXPECT_EQ(u32(log, ix + 4 * e), 0u) << "entry " << e;
    /* The first 4 bytes of a page are the time it was written to its own
     * file: the image's and the file's differ when the commit crosses a
     * second. */
    EXPECT_EQ(memcmp(&log[image + 4], &(*files[f])[page + 4], page - 4), 0)
        << "image of page 1";
    if (pz == 1) {
      EXPECT_EQ(memcmp(&log[ix + 1024], files[f]->data(), 12), 0) << "saved page zero";
    }
  }
  /* The data file's saved page zero: empty chain, next slot 5. */
  const size_t data_pz = u32(log, 2 + 258 * 2 + 4) + 4 + 1024;
  EXPECT_EQ(i32(log, data_pz), 0);
  EXPECT_EQ(i32(log, data_pz + 4), 5);
  expect_high_byte_first(log, data_pz + 4, 5);
  /* The new item's value in the data image, high byte first. */
  const size_t data_image = u32(log, u32(log, 2 + 258 * 2 + 4) + 4);
  bool found = false;
  for (size_t i = 0; i + 4 <= page && !found; i++)
    found = i32(log, data_image + i) == added;
  EXPECT_TRUE(found);

  /* TAF: 470 bytes; communication type, one task logged in, lock-manager
   * name, one listed log named by its base name, the other eight unused. */
  ASSERT_EQ(taf.size(), 470u);
  EXPECT_EQ(i16(taf, 0), (int16_t)lmc_type);
  expect_high_byte_first16(taf, 0, (uint16_t)lmc_type);
  EXPECT_EQ(i16(taf, 2), 1);
  expect_high_byte_first16(taf, 2, 1);
  const size_t lmlen = strnlen((const char *)&taf[4], 32);
  ASSERT_LT(lmlen, 32u);
  EXPECT_EQ(std::string((const char *)&taf[4]), lmname);
  EXPECT_EQ(i16(taf, 36), 1);
  expect_high_byte_first16(taf, 36, 1);
  EXPECT_STREQ((const char *)&taf[38], "lay.log");
  expect_zeros(taf, 38 + strlen("lay.log"), 38 + 48);
  expect_zeros(taf, 38 + 48, 470);

  /* After the commit the TAF lists nothing and nobody is logged in. */
  const Bytes after = read_file(g_capture.taf);
  ASSERT_EQ(after.size(), 470u);
  EXPECT_EQ(i16(after, 2), 0);
  EXPECT_EQ(i16(after, 36), 0);
}

}  // namespace
