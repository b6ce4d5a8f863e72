/*
 * curfield.cpp: reading and writing one field of a set's current member or
 * current owner.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"
#include "record/record.h"

/* d_csmread (member 1) and d_csoread (member 0). */
static int csread(int32_t api, int set, int fld, void *buf, int dbn,
                  int32_t member)
{
  int32_t status = db_enter(api, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t s = 0, rec = 0, field = 0;
  FIELD_DEF *fd = NULL;
  char *slot = NULL;
  DBA dba = 0;
  if ((status = nset_check(set, &s, NULL)) != 0 ||
      (status = nfld_check(fld, &rec, &field, NULL, &fd)) != 0)
    goto done;
  if (buf == NULL) {
    status = dberr(S_INVPTR);
    goto done;
  }
  // s is the index nset_check resolved for the set, and it serves the currency tables and the
  // stamp tables alike. Zero means the set has no such current record, reported as S_NOCM for a
  // member and S_NOCO for an owner.
  dba = member ? t->cur_member[s] : t->cur_owner[s];
  if (dba == 0) {
    status = dberr(member ? S_NOCM : S_NOCO);
    goto done;
  }
  if ((status = check_dba(dba)) != 0 || (status = set_peek(dba, &slot)) != 0)
    goto done;
  // r_gfld copies the field's full fld_len bytes, so buf must have room for them, and it adds no
  // terminator to a string that fills its field. It refuses a deleted slot with S_DELETED and a
  // field of another record type with S_INVFLD.
  if ((status = r_gfld(fd, slot, buf)) != 0)
    goto done;
  // Stamps are refreshed only after a successful read, so a refused read leaves them as they were.
  if (t->records_stamped) {
    uint32_t *table = member ? t->member_stamp : t->owner_stamp;
    if (table != NULL && (status = set_refresh_ustamp(dba, &table[s])) != 0)
      goto done;
  }
  if ((status = set_refresh_setstamp(s)) != 0)
    goto done;
  status = db_status = 0;
done:
  return db_exit(status);
}

/* d_csmwrite (member 1) and d_csowrite (member 0). */
static int cswrite(int32_t api, int set, int fld, const void *value, int dbn,
                   int32_t member)
{
  int32_t status = db_enter(api, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t s = 0, rec = 0, field = 0;
  FIELD_DEF *fd = NULL;
  RECORD_DEF *rd = NULL;
  DBA dba = 0;
  uint32_t stamp = 0;
  if ((status = nset_check(set, &s, NULL)) != 0 ||
      (status = nfld_check(fld, &rec, &field, &rd, &fd)) != 0)
    goto done;
  // Tested before value, so a field that may not be written gives its own error even when value is
  // null as well.
  if ((status = r_field_writable(fd)) != 0)
    goto done;
  if (value == NULL) {
    status = dberr(S_INVPTR);
    goto done;
  }
  dba = member ? t->cur_member[s] : t->cur_owner[s];
  if (dba == 0) {
    status = dberr(member ? S_NOCM : S_NOCO);
    goto done;
  }
  if ((status = check_dba(dba)) != 0 ||
      (status = r_write_field(field, fd, rd, dba, value, &stamp)) != 0)
    goto done;
  // The stamp comes back from r_write_field, so no set_refresh_ustamp call is needed as in csread.
  // For a type without REC_FLAG_STAMPED the table entry is left alone.
  if ((rd->rec_flags & REC_FLAG_STAMPED) && t->records_stamped) {
    uint32_t *table = member ? t->member_stamp : t->owner_stamp;
    if (table != NULL)
      table[s] = stamp;
  }
  status = db_status = 0;
done:
  return db_exit(status);
}

extern "C" {

HYDB_API int d_csmread(int set, int fld, void *buf, int dbn)
{
  return csread(API_D_CSMREAD, set, fld, buf, dbn, 1);
}

HYDB_API int d_csoread(int set, int fld, void *buf, int dbn)
{
  return csread(API_D_CSOREAD, set, fld, buf, dbn, 0);
}

HYDB_API int d_csmwrite(int set, int fld, const void *value, int dbn)
{
  return cswrite(API_D_CSMWRITE, set, fld, value, dbn, 1);
}

HYDB_API int d_csowrite(int set, int fld, const void *value, int dbn)
{
  return cswrite(API_D_CSOWRITE, set, fld, value, dbn, 0);
}

}  /* extern "C" */
