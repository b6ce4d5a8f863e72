/*
 * open_dbd.h: small dictionaries for the open/close scenario tests, written
 * as ".dbd" files with dbd_builder.h.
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

#include <string>

#include "dbd_builder.h"

namespace open_dbd {

/* The tables and their bytes are those of dbd_builder.h. */
using Dict = dbd::Dbd;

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
  return dbd::write(dir + "/" + name + ".dbd", d);
}

}  // namespace open_dbd

#endif
