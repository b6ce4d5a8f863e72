/*
 * dio_prefetch.cpp: a hint to the processor for a data slot the caller
 * will read soon (the ordered key scan reads the records of the next key
 * entries, which lie on pages far apart when the records were created in
 * another order).
 */
#include <stdint.h>

#include "dio.h"
#include "frame.h"
#include "dict/dict.h"

void dio_prefetch_slot(DBA dba)
{
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  const PAGE_POOL *pool = &db_cache.db_pool;
  int32_t rel = (int32_t)(dba >> 24), slot = (int32_t)(dba & 0xFFFFFF);
  if (db == NULL || t->file_table == NULL || pool->pages == NULL ||
      pool->hash_size <= 0 || rel >= db->db_file_count || slot < 1)
    return;
  int32_t file = db->db_first_file + rel;
  if (file >= t->file_count)
    return;
  const FILE_DEF *fd = &t->file_table[file];
  if (fd->file_type != 'd' || fd->file_slots < 1)
    return;
  int32_t index = (slot - 1) / fd->file_slots;
  int32_t page = index + 1;
  int32_t off = DIO_PAGE_HEADER + ((slot - 1) - index * fd->file_slots) * fd->file_slot_size;
  if (off >= fd->file_page_size)
    return;
  /* The hash chain of the database pool, read only: no lookup is counted,
   * no mark set, no hint moved (a data file's pages live in that pool). */
  uint32_t b = ((uint32_t)file + (uint32_t)page) % (uint32_t)pool->hash_size;
  for (const PAGE_ENTRY *pg = pool->hash[b]; pg != NULL; pg = pg->hash_next)
    if (pg->page == page && pg->file == file) {
      if (pg->buf != NULL)
        __builtin_prefetch(pg->buf + off);
      return;
    }
}
