/*
 * numcheck.cpp: conversion of the application's record, set and field
 * numbers into global table indexes (the address check is the slots
 * layer's, slots/dbacheck.cpp).
 *
 * Application numbers are relative to the current database: record type
 * 10000 + r, set type 20000 + s, field r x 1000 + f. The global index adds
 * the current database's first index of that table (DB_ENTRY). A field
 * offset f must lie inside the record type's own fields: an offset beyond
 * them would name a field of another record type and is refused with -5.
 */
#include "frame.h"
#include "dict/dict.h"

enum { REC_BASE = 10000, SET_BASE = 20000, FLD_BASE = 1000 };

/* The current database's entry, or null when none is current. */
DB_ENTRY *numcheck_db(void) {
  TASK *t = &db_global;
  if (t->open_mode == OPEN_MODE_NONE || t->cur_db_entry == NULL || t->record_table == NULL)
    return NULL;
  return t->cur_db_entry;
}

extern "C" {

int32_t rec_okay(int32_t r, int32_t *index, RECORD_DEF **def) {
  DB_ENTRY *db = numcheck_db();
  if (db == NULL || r < 0 || r >= db->db_record_count)
    return 0;
  int32_t global = db->db_first_record + r;
  if (global < 0 || global >= db_global.record_count)
    return 0;
  if (index != NULL)
    *index = global;
  if (def != NULL)
    *def = &db_global.record_table[global];
  return 1;
}

int32_t nrec_check(int32_t rec, int32_t *index, RECORD_DEF **def) {
  /* Compared before subtracting: rec - REC_BASE overflows near INT32_MIN. */
  if (rec < REC_BASE || !rec_okay(rec - REC_BASE, index, def))
    return dberr(S_INVREC);
  db_status = 0;
  return 0;
}

int32_t nset_check(int32_t set, int32_t *index, SET_DEF **def) {
  DB_ENTRY *db = numcheck_db();
  int32_t s = set < SET_BASE ? -1 : set - SET_BASE;  /* no overflow */
  if (db == NULL || db_global.set_table == NULL || s < 0 ||
      s >= db->db_set_count)
    return dberr(S_INVSET);
  int32_t global = db->db_first_set + s;
  if (global < 0 || global >= db_global.set_count)
    return dberr(S_INVSET);
  if (index != NULL)
    *index = global;
  if (def != NULL)
    *def = &db_global.set_table[global];
  db_status = 0;
  return 0;
}

int32_t nfld_check(int32_t fld, int32_t *rec_index, int32_t *fld_index,
                   RECORD_DEF **rec_def, FIELD_DEF **fld_def) {
  DB_ENTRY *db = numcheck_db();
  int32_t r = fld / FLD_BASE;
  int32_t f = fld - r * FLD_BASE;
  int32_t rindex;
  RECORD_DEF *rdef;
  if (db == NULL || db_global.field_table == NULL || !rec_okay(r, &rindex, &rdef))
    return dberr(S_INVFLD);
  if (f < 0 || f >= db->db_field_count || rdef->rec_field_count <= 0 ||
      f >= rdef->rec_field_count)
    return dberr(S_INVFLD);
  int32_t global = rdef->rec_first_field + f;
  if (global < 0 || global >= db_global.field_count)
    return dberr(S_INVFLD);
  if (rec_index != NULL)
    *rec_index = rindex;
  if (fld_index != NULL)
    *fld_index = global;
  if (rec_def != NULL)
    *rec_def = rdef;
  if (fld_def != NULL)
    *fld_def = &db_global.field_table[global];
  db_status = 0;
  return 0;
}

}  /* extern "C" */
