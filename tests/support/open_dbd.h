/*
 * open_dbd.h: small dictionaries for the open/close scenario tests, written
 * as ".dbd" bytes (16-bit integers in host order, tables back to back).
 *
 * Two databases of different shapes, so that renumbering after a close is
 * visible in every table:
 *   alpha  2 files (data, key), a system record owning set 0 whose members
 *          are "person" records (name: unique key, age); timestamped person.
 *   beta   3 files (data, key, data), record "item" (code: duplicate key,
 *          qty) owning and member of a sorted set by code; record "note"
 *          (a compound key over text); no system record.
 */
#ifndef HYDB_TEST_OPEN_DBD_H
#define HYDB_TEST_OPEN_DBD_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace open_dbd {

struct File { std::string name; char type; int16_t slots, slot_size, page_size, flags; };
struct Rec { int16_t file, slot_len, data_offset, first_field, field_count, flags; };
struct Fld {
  char key, type;
  int16_t len, d0, d1, d2, keyfile, keyno, offset, rec, flags;
};
struct Set { int16_t order, owner, link_offset, first_member, member_count, flags; };
struct Mem { int16_t rec, link_offset, first_sort, sort_count; };
struct Sort { int16_t field, set; };
struct Key { int16_t field, component, offset, order; };

struct Dict {
  int16_t page_size = 512;
  std::vector<File> files;
  std::vector<Rec> recs;
  std::vector<Fld> flds;
  std::vector<Set> sets;
  std::vector<Mem> mems;
  std::vector<Sort> sorts;
  std::vector<Key> keys;
};

inline void put_bytes(std::vector<unsigned char> &out, const void *p, size_t n)
{
  const unsigned char *b = (const unsigned char *)p;
  for (size_t i = 0; i < n; i++)
    out.push_back(b[i]);
}

inline void put16(std::vector<unsigned char> &out, int16_t v) { put_bytes(out, &v, 2); }

inline std::vector<unsigned char> bytes(const Dict &d)
{
  std::vector<unsigned char> out;
  const char version[6] = {'V', '3', '.', '0', '0', 0x1a};
  put_bytes(out, version, 6);
  for (int16_t v : {d.page_size, (int16_t)d.files.size(), (int16_t)d.recs.size(),
                    (int16_t)d.flds.size(), (int16_t)d.sets.size(),
                    (int16_t)d.mems.size(), (int16_t)d.sorts.size(),
                    (int16_t)d.keys.size()})
    put16(out, v);
  for (const File &f : d.files) {
    unsigned char name[48] = {0};
    memcpy(name, f.name.c_str(), f.name.size() < 47 ? f.name.size() : 47);
    put_bytes(out, name, 48);
    put16(out, 0);
    out.push_back('c');
    out.push_back((unsigned char)f.type);
    for (int16_t v : {f.slots, f.slot_size, f.page_size, f.flags})
      put16(out, v);
  }
  for (const Rec &r : d.recs)
    for (int16_t v : {r.file, r.slot_len, r.data_offset, r.first_field, r.field_count, r.flags})
      put16(out, v);
  for (const Fld &f : d.flds) {
    out.push_back((unsigned char)f.key);
    out.push_back((unsigned char)f.type);
    for (int16_t v : {f.len, f.d0, f.d1, f.d2, f.keyfile, f.keyno, f.offset, f.rec, f.flags})
      put16(out, v);
  }
  for (const Set &s : d.sets)
    for (int16_t v : {s.order, s.owner, s.link_offset, s.first_member, s.member_count, s.flags})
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

/* alpha: system record (owner of set 0) and timestamped "person". */
inline Dict alpha()
{
  Dict d;
  d.page_size = 512;
  d.files = {{"alpha.dat", 'd', 11, 44, 512, 0}, {"alpha.key", 'k', 19, 26, 512, 0}};
  d.recs = {
      {0, 18, 18, 0, -1, 0},        /* system: header 6, set link 6..18 */
      {0, 42, 26, 0, 2, 0x01},      /* person: header 14, member link 14..26 */
  };
  d.flds = {
      {'u', 'c', 12, 12, 0, 0, 1, 0, 26, 1, 0},   /* 1000 name */
      {'n', 'i', 4, 0, 0, 0, 0, 0, 38, 1, 0},     /* 1001 age */
  };
  d.sets = {{'l', 0, 6, 0, 1, 0}};
  d.mems = {{1, 14, 0, 0}};
  return d;
}

/* beta: "item" in a sorted set owned by "item"; "note" with a compound
 * key; a second data file. */
inline Dict beta()
{
  Dict d;
  d.page_size = 256;
  d.files = {{"beta.dat", 'd', 6, 40, 256, 0},
             {"beta.key", 'k', 8, 30, 256, 0},
             {"beta2.dat", 'd', 8, 30, 256, 0}};
  d.recs = {
      {0, 40, 30, 0, 2, 0},         /* item: header 6, set link, member link */
      {2, 26, 6, 2, 3, 0x10},       /* note: text, serial, compound key */
  };
  d.flds = {
      {'d', 'c', 8, 8, 0, 0, 1, 0, 30, 0, 0x01},  /* 0 item.code (sort) */
      {'n', 's', 2, 0, 0, 0, 0, 0, 38, 0, 0},     /* 1 item.qty */
      {'n', 'c', 16, 16, 0, 0, 0, 0, 6, 1, 0x10}, /* 1000 note.text */
      {'n', 'i', 4, 0, 0, 0, 0, 0, 22, 1, 0x10},  /* 1001 note.serial */
      {'u', 'k', 20, 0, 0, 0, 1, 1, 0, 1, 0},     /* 1002 note.compound */
  };
  d.sets = {{'a', 0, 6, 0, 1, 0}};
  d.mems = {{0, 18, 0, 1}};
  d.sorts = {{0, 0}};
  d.keys = {{4, 2, 0, 'a'}, {4, 3, 16, 'd'}};
  return d;
}

/* Writes dir/name.dbd. Returns true on success. */
inline bool write(const std::string &dir, const std::string &name, const Dict &d)
{
  std::vector<unsigned char> b = bytes(d);
  std::string path = dir + "/" + name + ".dbd";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

}  // namespace open_dbd

#endif
