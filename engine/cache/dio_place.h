/*
 * dio_place.h: where a data slot lives, for the cache's own readers of
 * slots (dio_access.cpp's reads, dio_prefetch.cpp's hint to the
 * processor). Both must agree exactly on which addresses name a slot:
 * the prefetch memo (dio.h, invariant 15) keeps only places these
 * functions accepted, so that a read through the memo refuses nothing a
 * read through them would have refused.
 */
#ifndef HYDB_CACHE_DIO_PLACE_H
#define HYDB_CACHE_DIO_PLACE_H

#include <stdint.h>

#include "cache/dio.h"
#include "frame.h"
#include "dict/dict.h"

/* Page and in-page offset of slot of global file file; the checks of
 * dio_slot_page. Returns 0 or S_INVADDR (not yet raised). */
static inline int32_t dio_place_slot(int32_t file, int32_t slot,
                                     int32_t *page, int32_t *offset)
{
  TASK *t = &db_global;
  if (t->file_table == NULL || file < 0 || file >= t->file_count || slot < 1)
    return S_INVADDR;
  const FILE_DEF *fd = &t->file_table[file];
  int32_t n = fd->file_slots, size = fd->file_slot_size;
  if (fd->file_type != 'd' || n < 1 || size < 1)
    return S_INVADDR;
  int32_t index = (slot - 1) / n;
  int32_t off = DIO_PAGE_HEADER + ((slot - 1) - index * n) * size;
  if (off + size > fd->file_page_size)
    return S_INVADDR;
  *page = index + 1;
  *offset = off;
  return 0;
}

/* dio_dba_page without raising: global file, page and offset of dba in
 * the current database. Returns 0 or S_INVADDR. */
static inline int32_t dio_place_dba(DBA dba, int32_t *file, int32_t *page,
                                    int32_t *offset)
{
  const DB_ENTRY *db = db_global.cur_db_entry;
  int32_t rel = (int32_t)(dba >> 24);
  if (db == NULL || rel >= db->db_file_count)
    return S_INVADDR;
  *file = db->db_first_file + rel;
  return dio_place_slot(*file, (int32_t)(dba & 0xFFFFFF), page, offset);
}

#endif
