/*
 * dio_hint.h: a data slot read through the data hint alone, for readers
 * that visit many slots in a row (the scan by record type).
 *
 * dio_hint_slot is the hint hit of dio_read_pg for a slot given by its
 * task-wide file and slot number: the same place of the slot in its page,
 * the same trust rule for the hint (invariant 9: its file and page
 * compared, the entry inside the database pool), the same shared-mode
 * read rule and the same bookkeeping (dio_count_hit). When the
 * hint does not name the slot's page it answers null and counts nothing,
 * and the caller reads through dio_read_pg, which then finds the page (or
 * loads it) with its own lookup. So a read made here is exactly the read
 * dio_read_pg would have made, without the call and the address decoding.
 */
#ifndef HYDB_CACHE_DIO_HINT_H
#define HYDB_CACHE_DIO_HINT_H

#include <stdint.h>

#include "cache/dio.h"

/* The entry of the page holding slot (>= 1) of global data file file when
 * the data hint names it and the read may go ahead (outside shared mode,
 * inside a read without lock check, or the file readable): the hit
 * counted, db_status 0, *at set to the slot. Null otherwise (nothing
 * counted, *at untouched). Requires file to be a data file of an open
 * database: the dictionary check has then made its geometry sound (at
 * least one slot per page, every slot inside its page), so the place
 * checks of dio_read_pg cannot fail and are not repeated. Takes no hold:
 * the pointer is valid until the next cache call. */
static inline PAGE_ENTRY *dio_hint_slot(int32_t file, int32_t slot, char **at)
{
  TASK *t = &db_global;
  PAGE_ENTRY *pg = t->last_data_page;
  if (pg == NULL || pg->file != file || slot < 1 || t->pz_table == NULL)
    return NULL;
  const FILE_DEF *fd = &t->file_table[file];
  int32_t index = (slot - 1) / fd->file_slots;
  if (pg->page != index + 1 || !dio_in_pool(&db_cache.db_pool, pg) ||
      !(t->open_mode != OPEN_MODE_SHARED || t->read_unchecked ||
        dio_may_read(file) == 0))
    return NULL;
  dio_count_hit(pg, file, t->data_tag, &db_cache.db_stats);
  db_status = 0;
  *at = pg->buf + DIO_PAGE_HEADER +
        ((slot - 1) - index * fd->file_slots) * fd->file_slot_size;
  return pg;
}

#endif
