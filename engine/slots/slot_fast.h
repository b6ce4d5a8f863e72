/*
 * slot_fast.h: inline forms of the slot checks on the paths that run once
 * per record read (d_recread, the scan by record type).
 *
 * Each function answers the common case in place and hands every other
 * case to the out-of-line routine it stands for, which then decides,
 * raises and sets db_status exactly as it always did:
 *   check_dba_fast     check_dba      when the answer is "valid"
 *   slot_type_fast     r_slot_type    when the slot is live and sound
 *   slot_ustamp_fast   r_slot_ustamp  always (a table read)
 * So a fast path here can only say yes to what the slow routine says yes
 * to, with the same side effects (db_status 0); every no comes from the
 * slow routine.
 *
 * Requires an open database (cur_db_entry and the dictionary tables) for
 * slot_type_fast and slot_ustamp_fast, as their routines do.
 */
#ifndef HYDB_SLOTS_SLOT_FAST_H
#define HYDB_SLOTS_SLOT_FAST_H

#include <stdint.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "cache/dio_recent.h"
#include "slots/slots.h"

/* check_dba for an address whose file's page zero is loaded: the same
 * conditions (a data file of the current database, slot 1 .. next - 1),
 * read straight from the tables. An unloaded page zero (next 0) or any
 * failed condition goes to check_dba, which loads, raises and reports.
 * Requires an API call entered on a database (db_enter or db_enter_fast
 * returned 0): an open database is then current, with its dictionary
 * tables, which is what check_dba's numcheck_db verifies. Returns 0 or
 * check_dba's status. */
static inline int32_t check_dba_fast(DBA dba)
{
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  int32_t file = dba_file(dba), slot = dba_slot(dba);
  if (t->file_table != NULL && t->pz_table != NULL && file < db->db_file_count &&
      slot != 0) {
    int32_t global = db->db_first_file + file;
    if (global >= 0 && global < t->file_count && global < db_cache.pz_count &&
        t->file_table[global].file_type == 'd') {
      int32_t next = t->pz_table[global].next;
      if (next != 0 && slot < next) {
        db_status = 0;
        return 0;
      }
    }
  }
  return check_dba(dba);
}

/* r_slot_type for a live slot whose type word names a record type of the
 * current database stored in dba's file: *rec set, db_status 0, 0
 * returned. A deleted or damaged slot goes to r_slot_type (6, or -6
 * raised). */
static inline int32_t slot_type_fast(DBA dba, const char *slot, int32_t *rec)
{
  const DB_ENTRY *db = db_global.cur_db_entry;
  int16_t type = rs_rtype(slot);
  if (type >= 0 && type < db->db_record_count) {
    int32_t r = db->db_first_record + type;
    if (db_global.record_table[r].rec_file == db->db_first_file + dba_file(dba)) {
      *rec = r;
      db_status = 0;
      return 0;
    }
  }
  return r_slot_type(dba, slot, rec);
}

/* r_slot_ustamp: the update stamp of the slot for global record type rec,
 * 0 for a type that is not timestamped. */
static inline uint32_t slot_ustamp_fast(int32_t rec, const char *slot)
{
  if (!(db_global.record_table[rec].rec_flags & REC_FLAG_STAMPED))
    return 0;
  return rs_get32(slot, RS_UPDATE_STAMP);
}

#endif
