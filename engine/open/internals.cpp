/*
 * internals.cpp: d_internals, the introspection call that copies pieces of
 * the task's state into a caller's buffer.
 *
 * d_internals(topic, id, element, buffer, size):
 *   topic 0       the task item named by id (table below); strings are
 *                 copied with vstrnzcpy (at most size - 1 characters and a
 *                 NUL), everything else as raw bytes
 *   topic 1       the first size bytes of the task context
 *   topics 2..18  entry element of a task table (file, record, set,
 *                 member, sort, field and key tables, db_table, the lock
 *                 descriptors, the per-file lock counters, the currency
 *                 tables, the descriptor map)
 *   topic 19      page zero of file element (cache module)
 * Decisions:
 *   - Raw copies never read past the item asked for: at most the item's
 *     own width is copied, the rest of the buffer is left as it was.
 *   - An element outside its table gives -50, like an unknown id.
 *   - Items whose tables belong to modules not built yet (lock
 *     descriptors) copy nothing. The log's offsets (11 to 13) are copied
 *     as the 32-bit values its fields hold, an ov_index entry (14) in the
 *     16-byte form of the log's index record.
 *   - Ids 35 and 43 (the current database's name and entry) give -1 when
 *     no database is open.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "open/open.h"
#include "compare/compare.h"
#include "cache/dio.h"
#include "key/key.h"
#include "trx/log.h"

namespace {

enum { TOPIC_ITEM = 0, TOPIC_TASK = 1, TOPIC_LAST = 19 };

struct Copy {
  void *buffer;
  int32_t size;
};

int32_t copy_raw(const Copy &c, const void *src, size_t width) {
  if (src == NULL)
    return 0;
  size_t n = (size_t)c.size < width ? (size_t)c.size : width;
  if (n == 0)
    return 0;
  memcpy(c.buffer, src, n);
  return 0;
}

int32_t copy_string(const Copy &c, const char *src) {
  vstrnzcpy((char *)c.buffer, src, c.size);
  return 0;
}

/* Entry element of a table of count entries of width bytes (nothing when
 * the table does not exist; -50 for an element outside it). */
int32_t copy_entry(const Copy &c, const void *table, int32_t count,
                   size_t width, int32_t element) {
  if (table == NULL)
    return 0;
  if (element < 0 || element >= count)
    return S_INVID;
  return copy_raw(c, (const char *)table + (size_t)element * width, width);
}

/* Unit element of a packet of bytes bytes cut into units of width. */
int32_t copy_unit(const Copy &c, const void *packet, int32_t bytes,
                  size_t width, int32_t element) {
  if (packet == NULL)
    return 0;
  if (element < 0 || (int64_t)(element + 1) * (int64_t)width > bytes)
    return S_INVID;
  return copy_raw(c, (const char *)packet + (size_t)element * width, width);
}

#define RAW(field) copy_raw(c, &t->field, sizeof(t->field))

/* Ids 69 to 72: pool sizes and the lookups and hits of all page tags;
 * nothing before the cache has been created. */
int32_t cache_item(const Copy &c, int32_t id) {
  if (db_cache.db_pool.pages == NULL)
    return 0;
  int32_t v;
  if (id == 69 || id == 70) {
    v = id == 69 ? db_cache.db_pool.page_count : db_cache.ov_pool.page_count;
  } else {
    uint32_t sum = 0;
    for (int32_t i = 0; db_cache.tags != NULL && i < db_cache.tag_count; i++)
      if (db_cache.tags[i].hand != -1)
        sum += id == 71 ? db_cache.tags[i].lookups : db_cache.tags[i].hits;
    v = (int32_t)sum;
  }
  return copy_raw(c, &v, sizeof v);
}

/* Topic 19: the 12 bytes of file's page zero. An entry that is not in
 * memory is read for the call and left unloaded again. */
int32_t page_zero(const Copy &c, int32_t file) {
  TASK *t = &db_global;
  if (t->pz_table == NULL || file < 0 || file >= t->file_count ||
      file >= db_cache.pz_count)
    return 0;
  PAGE_ZERO *pz = &t->pz_table[file];
  int32_t loaded = pz->next != 0;
  if (!loaded) {
    int32_t status = dio_pzread(file);
    if (status != 0)
      return status;
  }
  char b[12];
  memcpy(b, &pz->dchain, 4);
  memcpy(b + 4, &pz->next, 4);
  memcpy(b + 8, &pz->timestamp, 4);
  if (!loaded)
    pz->next = 0;
  return copy_raw(c, b, sizeof b);
}


int32_t task_item(const Copy &c, int32_t id, int32_t element) {
  TASK *t = &db_global;
  static const int32_t zero_word = 0;
  switch (id) {
  case -1: return copy_raw(c, &db_status, sizeof(db_status));
  case 0: return RAW(open_mode);
  case 1: return copy_string(c, t->dbuserid);
  case 2: return copy_string(c, t->dbdpath);
  case 3: return copy_string(c, t->dbfpath);
  case 4: return RAW(ov_pages_written);
  case 6: return RAW(key_curr_count);
  case 7:
    return copy_entry(c, t->key_curr, t->key_curr_count, sizeof(KEY_CURRENCY),
                      element);
  case 8: return RAW(key_slot);
  case 9: return RAW(lmc_error);
  case 10: return RAW(options);
  case 11: case 12: case 13: {
    /* the log's offsets, as its 32-bit fields hold them */
    int64_t v = id == 11 ? t->ov_area_start
                         : id == 12 ? t->ov_index_offset : t->ov_next_free;
    int32_t v32 = (int32_t)v;
    return copy_raw(c, &v32, sizeof(v32));
  }
  case 14: {
    /* entry element of ov_index in its 16-byte record form */
    const OV_INDEX *e = log_entry(element);
    if (t->ov_index == NULL)
      return 0;
    if (e == NULL)
      return S_INVID;
    int32_t rec[4] = {e->pages, (int32_t)e->base, e->pz_saved, 0};
    return copy_raw(c, rec, sizeof(rec));
  }
  case 15: return RAW(ren_list);
  case 16: return RAW(largest_page);
  case 17: return RAW(cur_record);
  case 18: return RAW(ov_file);
  case 19: return RAW(file_count);
  case 20: return RAW(record_count);
  case 21: return RAW(set_count);
  case 22: return RAW(member_count);
  case 23: return RAW(sort_count);
  case 24: return RAW(field_count);
  case 25: return RAW(key_count);
  case 26: case 27: return copy_raw(c, &zero_word, sizeof(zero_word));
  case 28: return RAW(setkey_list);
  case 29: return RAW(err_handler);
  case 31: return t->ctbl != NULL ? copy_raw(c, t->ctbl, sizeof(CTBL)) : 0;
  case 32: return RAW(ctbl_active);
  case 33: return copy_string(c, t->ctbpath);
  case 35:
    if (t->open_mode == OPEN_MODE_NONE || t->cur_db_entry == NULL)
      return S_DBOPEN;
    return copy_string(c, t->cur_db_entry->db_name);
  case 36: return RAW(record_stamp);
  case 37:
    return copy_entry(c, t->owner_stamp, t->set_count, sizeof(uint32_t), element);
  case 38:
    return copy_entry(c, t->member_stamp, t->set_count, sizeof(uint32_t), element);
  case 39:
    return copy_entry(c, t->set_stamp, t->set_count, sizeof(uint32_t), element);
  case 40: return RAW(records_stamped);
  case 41: return RAW(sets_stamped);
  case 42: return RAW(cur_db);
  case 43:
    if (t->open_mode == OPEN_MODE_NONE || t->cur_db_entry == NULL)
      return S_DBOPEN;
    return copy_raw(c, t->cur_db_entry, sizeof(DB_ENTRY));
  case 44: return RAW(selected_db);
  case 45: return RAW(db_count);
  case 46:
    return copy_entry(c, t->scan_table, t->db_count, sizeof(SCAN_POS), element);
  case 47: return RAW(cur_scan);
  case 55: return copy_string(c, t->trans_id);
  case 56: return copy_string(c, t->log_name);
  case 58: return RAW(lm_busy_wait);
  case 59: return RAW(lock_timeout);
  case 60: return RAW(use_lockmgr);
  case 61: return RAW(key_lock_count);
  case 62: return RAW(lock_pkt_size);
  case 63: return RAW(free_pkt_size);
  case 64: return copy_unit(c, t->lock_pkt, t->lock_pkt_size, 6, element);
  case 65: return copy_unit(c, t->free_pkt, t->free_pkt_size, 4, element);
  case 66:
    return copy_entry(c, t->lm_file_id, t->file_count, sizeof(*t->lm_file_id),
                      element);
  case 67: return RAW(lm_session_open);
  case 68: return RAW(max_open_files);
  case 69: case 70: case 71: case 72:
    return cache_item(c, id);
  case 73: return RAW(lmc_type);
  case 74: return RAW(ext_options);
  case 75: return copy_string(c, t->dbtaf);
  case 76: return copy_string(c, t->lockmgr_name);
  default: return S_INVID;
  }
}

#undef RAW

int32_t table_entry(const Copy &c, int32_t topic, int32_t element) {
  TASK *t = &db_global;
  switch (topic) {
  case 2: return copy_entry(c, t->file_table, t->file_count, sizeof(FILE_DEF), element);
  case 3:
    return copy_entry(c, t->record_table, t->record_count, sizeof(RECORD_DEF), element);
  case 4: return copy_entry(c, t->set_table, t->set_count, sizeof(SET_DEF), element);
  case 5:
    return copy_entry(c, t->member_table, t->member_count, sizeof(MEMBER_DEF), element);
  case 6: return copy_entry(c, t->sort_table, t->sort_count, sizeof(SORT_DEF), element);
  case 7: return copy_entry(c, t->field_table, t->field_count, sizeof(FIELD_DEF), element);
  case 8: return copy_entry(c, t->key_table, t->key_count, sizeof(KEY_DEF), element);
  case 9: return copy_entry(c, t->db_table, t->db_count, sizeof(DB_ENTRY), element);
  case 10: case 11: case 12:
    return 0;         /* lock descriptors: the lock module's layout */
  case 13:
    return copy_entry(c, t->file_lock_count, t->file_count,
                      sizeof(*t->file_lock_count), element);
  case 14:
    return copy_entry(c, t->file_excl_count, t->file_count,
                      sizeof(*t->file_excl_count), element);
  case 15:
    return copy_entry(c, t->file_keep_count, t->file_count,
                      sizeof(*t->file_keep_count), element);
  case 16: return copy_entry(c, t->cur_owner, t->set_count, sizeof(DBA), element);
  case 17: return copy_entry(c, t->cur_member, t->set_count, sizeof(DBA), element);
  case 18:
    return copy_entry(c, t->fd_map, t->fd_map != NULL ? t->fd_map_top + 1 : 0,
                      sizeof(FD_ENTRY), element);
  default: return page_zero(c, element);
  }
}

}  // namespace

extern "C" HYDB_API int d_internals(int topic, int id, int element,
                                    void *buffer, int size) {
  int32_t status = db_enter(API_D_INTERNALS, DBN_NONE);
  if (status != 0)
    return status;
  dio_hits_fold();  /* tag counters and use marks as the eager rule has them */
  if (topic < 0 || topic > TOPIC_LAST) {
    status = S_INVID;
  } else if (buffer == NULL && size > 0) {
    status = S_INVPTR;
  } else {
    Copy c = {buffer, size > 0 ? size : 0};
    if (topic == TOPIC_ITEM)
      status = task_item(c, id, element);
    else if (topic == TOPIC_TASK)
      status = copy_raw(c, &db_global, sizeof(db_global));
    else
      status = table_entry(c, topic, element);
  }
  if (status != 0)
    return db_exit(dberr(status));
  return db_exit(0);
}
