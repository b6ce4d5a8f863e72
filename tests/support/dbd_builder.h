/*
 * dbd_builder.h: writes ".dbd" dictionary files from C++ tables, for tests.
 *
 * A Dbd holds the seven tables with database-relative numbers, exactly as a
 * dictionary file stores them; bytes() lays them out (version "V3.00" +
 * 0x1A, page size, the seven counts, then the tables back to back, 16-bit
 * integers in host order) and write() stores them as a file. The header
 * counts come from the table sizes unless overridden (count_override), so
 * that tests can write dictionaries whose header lies about its tables.
 *
 * sample_shop() and sample_stock() are two small sound dictionaries that
 * pass the loader's validation and the alignment check; tests change one
 * entry of a copy to build a damaged one.
 *
 * Header-only; usable from any test directory (tests/support is on the
 * include path of every hydb_engine_test).
 */
#ifndef HYDB_TEST_DBD_BUILDER_H
#define HYDB_TEST_DBD_BUILDER_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace dbd {

struct File {
  std::string name;        /* at most 47 characters */
  char type;               /* 'd' or 'k' */
  int16_t slots, slot_size, page_size, flags;
  char state = 'c';
  int16_t desc = 0;
};
struct Rec { int16_t file, slot_len, data_offset, first_field, field_count, flags; };
struct Fld {
  char key, type;
  int16_t len, d0, d1, d2, keyfile, keyno, offset, rec, flags;
};
struct Set { int16_t order, owner, link_offset, first_member, member_count, flags; };
struct Mem { int16_t rec, link_offset, first_sort, sort_count; };
struct Sort { int16_t field, set; };
struct Key { int16_t field, component, offset, order; };

/* Header count positions, in file order (for count_override). */
enum { FILES, RECS, FIELDS, SETS, MEMBERS, SORTS, KEYS };
/* count_override value meaning "the table's real size". */
const int32_t NO_OVERRIDE = INT32_MIN;

struct Dbd {
  std::string version = std::string("V3.00\x1a", 6);
  int16_t page_size = 512;
  std::vector<File> files;
  std::vector<Rec> recs;
  std::vector<Fld> flds;
  std::vector<Set> sets;
  std::vector<Mem> mems;
  std::vector<Sort> sorts;
  std::vector<Key> keys;
  int32_t count_override[7] = {NO_OVERRIDE, NO_OVERRIDE, NO_OVERRIDE,
                               NO_OVERRIDE, NO_OVERRIDE, NO_OVERRIDE,
                               NO_OVERRIDE};
};

inline void put16(std::vector<unsigned char> &out, int32_t v)
{
  int16_t s = (int16_t)v;
  unsigned char b[2];
  memcpy(b, &s, 2);
  out.insert(out.end(), b, b + 2);
}

inline std::vector<unsigned char> bytes(const Dbd &d)
{
  std::vector<unsigned char> out(d.version.begin(), d.version.end());
  out.resize(6, 0);
  const size_t sizes[7] = {d.files.size(), d.recs.size(), d.flds.size(),
                           d.sets.size(), d.mems.size(), d.sorts.size(),
                           d.keys.size()};
  put16(out, d.page_size);
  for (int k = 0; k < 7; k++)
    put16(out, d.count_override[k] != NO_OVERRIDE ? d.count_override[k]
                                                  : (int32_t)sizes[k]);
  for (const File &f : d.files) {
    unsigned char name[48] = {0};
    memcpy(name, f.name.data(), f.name.size() < 48 ? f.name.size() : 48);
    out.insert(out.end(), name, name + 48);
    put16(out, f.desc);
    out.push_back((unsigned char)f.state);
    out.push_back((unsigned char)f.type);
    put16(out, f.slots);
    put16(out, f.slot_size);
    put16(out, f.page_size);
    put16(out, f.flags);
  }
  for (const Rec &r : d.recs)
    for (int16_t v : {r.file, r.slot_len, r.data_offset, r.first_field,
                      r.field_count, r.flags})
      put16(out, v);
  for (const Fld &f : d.flds) {
    out.push_back((unsigned char)f.key);
    out.push_back((unsigned char)f.type);
    for (int16_t v : {f.len, f.d0, f.d1, f.d2, f.keyfile, f.keyno, f.offset,
                      f.rec, f.flags})
      put16(out, v);
  }
  for (const Set &s : d.sets)
    for (int16_t v : {s.order, s.owner, s.link_offset, s.first_member,
                      s.member_count, s.flags})
      put16(out, v);
  for (const Mem &m : d.mems)
    for (int16_t v : {m.rec, m.link_offset, m.first_sort, m.sort_count})
      put16(out, v);
  for (const Sort &s : d.sorts)
    for (int16_t v : {s.field, s.set})
      put16(out, v);
  for (const Key &k : d.keys)
    for (int16_t v : {k.field, k.component, k.offset, k.order})
      put16(out, v);
  return out;
}

/* Writes raw bytes to path. Returns true on success. */
inline bool write_bytes(const std::string &path,
                        const std::vector<unsigned char> &b)
{
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr)
    return false;
  bool ok = fwrite(b.data(), 1, b.size(), fp) == b.size();
  return fclose(fp) == 0 && ok;
}

inline bool write(const std::string &path, const Dbd &d)
{
  return write_bytes(path, bytes(d));
}

/*
 * "shop": a system record owning set 0 ("customers", order last) whose
 * member is the timestamped record customer; customer owns set 1 (orders,
 * ascending by amount) whose member is order. Keys: customer.name (unique),
 * order.code (duplicates) and order.code_qty, a compound key over code and
 * qty. Files: 0 data, 1 key.
 *
 *   record 0 system    slot 18: header 6, set-0 link at 6
 *   record 1 customer  slot 62: header 14 (stamped), member link of set 0
 *                      at 14, set-1 link at 26, data at 38:
 *                      field 0 name c[20] @38 (key u), 1 id i @58
 *   record 2 order     slot 28: header 6, member link of set 1 at 6, data
 *                      at 18: field 2 amount l @18 (sort field of set 1),
 *                      3 code c[3] @22 (key d), 4 qty s @26,
 *                      5 code_qty k (len 6: code @0, qty @4)
 */
inline Dbd sample_shop(const std::string &stem = "shop")
{
  Dbd d;
  d.page_size = 512;
  d.files = {{stem + ".d01", 'd', 8, 62, 512, 0},
             {stem + ".k01", 'k', 16, 30, 512, 0}};
  d.recs = {{0, 18, 18, 0, -1, 0},
            {0, 62, 38, 0, 2, 0x01},
            {0, 28, 18, 2, 4, 0x10}};
  d.flds = {{'u', 'c', 20, 20, 0, 0, 1, 0, 38, 1, 0},
            {'n', 'i', 4, 0, 0, 0, 0, 0, 58, 1, 0},
            {'n', 'l', 4, 0, 0, 0, 0, 0, 18, 2, 0x01},
            {'d', 'c', 3, 3, 0, 0, 1, 1, 22, 2, 0x10},
            {'n', 's', 2, 0, 0, 0, 0, 0, 26, 2, 0x10},
            {'u', 'k', 6, 0, 0, 0, 1, 2, 0, 2, 0}};
  d.sets = {{'l', 0, 6, 0, 1, 0}, {'a', 1, 26, 1, 1, 0}};
  d.mems = {{1, 14, 0, 0}, {2, 6, 0, 1}};
  d.sorts = {{2, 1}};
  d.keys = {{5, 3, 0, 'a'}, {5, 4, 4, 'a'}};
  return d;
}

/*
 * "stock": no system record, one set. item (data file 0) owns set 0 of
 * lot records (data file 2, next order); key file 1 holds item.sku
 * (unique) and lot.batch (duplicates). The set is timestamped.
 *
 *   record 0 item  slot 34: header 6, set-0 link (16, stamped) at 6, data
 *                  at 22: field 0 sku c[8] @22 (key u), 1 price f @30
 *   record 1 lot   slot 28: header 6, member link at 6, data at 18:
 *                  field 2 batch i @18 (key d), 3 note c[6] @22
 */
inline Dbd sample_stock(const std::string &stem = "stock")
{
  Dbd d;
  d.page_size = 1024;
  d.files = {{stem + ".d01", 'd', 16, 34, 1024, 0},
             {stem + ".k01", 'k', 20, 18, 1024, 0},
             {stem + ".d02", 'd', 16, 28, 1024, 0}};
  d.recs = {{0, 34, 22, 0, 2, 0}, {2, 28, 18, 2, 2, 0}};
  d.flds = {{'u', 'c', 8, 8, 0, 0, 1, 0, 22, 0, 0},
            {'n', 'f', 4, 0, 0, 0, 0, 0, 30, 0, 0},
            {'d', 'i', 4, 0, 0, 0, 1, 1, 18, 1, 0},
            {'n', 'c', 6, 6, 0, 0, 0, 0, 22, 1, 0}};
  d.sets = {{'n', 0, 6, 0, 1, 0x01}};
  d.mems = {{1, 6, 0, 0}};
  return d;
}

}  // namespace dbd

#endif
