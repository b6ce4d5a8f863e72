/*
 * dictnum.cpp: conversion of application record, field and set numbers of
 * a database into global table indexes.
 */
#include "task.h"
#include "frame.h"
#include "dict.h"

HYDB_API int d_recnum(int32_t *index, int rec, int dbn)
{
  int32_t status = db_enter(API_D_RECNUM, dbn);
  if (status != 0)
    return status;
  int32_t idx = 0;
  struct RECORD_DEF *def = NULL;
  status = nrec_check(rec, &idx, &def);
  if (status == 0 && index != NULL)
    *index = idx;
  return db_exit(status);
}

HYDB_API int d_fldnum(int32_t *index, int fld, int dbn)
{
  int32_t status = db_enter(API_D_FLDNUM, dbn);
  if (status != 0)
    return status;
  int32_t rec_idx = 0, fld_idx = 0;
  struct RECORD_DEF *rec_def = NULL;
  struct FIELD_DEF *fld_def = NULL;
  /* An invalid number is raised by the check, returned, and leaves index
   * as it was (a success here would hand the caller a stale index). */
  status = nfld_check(fld, &rec_idx, &fld_idx, &rec_def, &fld_def);
  if (status == 0 && index != NULL)
    *index = fld_idx;
  return db_exit(status);
}

HYDB_API int d_setnum(int32_t *index, int set, int dbn)
{
  int32_t status = db_enter(API_D_SETNUM, dbn);
  if (status != 0)
    return status;
  int32_t idx = 0;
  struct SET_DEF *def = NULL;
  status = nset_check(set, &idx, &def);
  if (status == 0 && index != NULL)
    *index = idx;
  return db_exit(status);
}
