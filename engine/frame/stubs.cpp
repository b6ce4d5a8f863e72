/*
 * stubs.cpp: weak defaults of the exported functions whose subsystems are
 * not part of this build yet, and of a few internal hooks the frame calls.
 *
 * Every default d_ function enters the frame with its own API number and
 * reports -54 "option is not implemented in this version"; the few that do
 * not enter the frame return -54 directly. A subsystem that implements a
 * function defines it normally: its strong definition replaces the default
 * at link time (the shared object and the tests link the engine's object
 * files directly, never through an archive, so the strong one always wins).
 */
#include <string.h>

#include "frame.h"

#define HYDB_WEAK extern "C" HYDB_API __attribute__((weak))
#define FRAME_WEAK extern "C" __attribute__((weak))

/* ---- internal hooks ---- */

/* Page cache descriptor set-up: the cache module's. */
FRAME_WEAK void cacheinit(struct DB_CACHE *) {}

/* TAF and communication vectors of a fresh task: the TAF module's. */
FRAME_WEAK void taf_taskinit(TASK *) {}

/* Country-table switches: the comparison module's. */
FRAME_WEAK int32_t ctbl_ignorecase(void) { return 0; }
FRAME_WEAK int32_t ctbl_usecase(void) { return 0; }

/* Page zero's next slot: the cache module's. Without it check_dba cannot
 * bound the slot number. */
FRAME_WEAK int32_t dio_pznext(int16_t, int32_t *) { return S_NOTIMPL; }

/* ---- exported API ---- */

HYDB_WEAK int d_dbdpath(const char *) {
  int32_t status = db_enter(API_D_DBDPATH, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dbfpath(const char *) {
  int32_t status = db_enter(API_D_DBFPATH, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_ctbpath(const char *) {
  int32_t status = db_enter(API_D_CTBPATH, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dbtaf(const char *) {
  int32_t status = db_enter(API_D_DBTAF, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dbtmp(const char *) {
  int32_t status = db_enter(API_D_DBTMP, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dblog(const char *) {
  int32_t status = db_enter(API_D_DBLOG, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dbuserid(const char *) {
  int32_t status = db_enter(API_D_DBUSERID, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_qmrini(const char *) {
  int32_t status = db_enter(API_D_QMRINI, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_timeout(int32_t) {
  int32_t status = db_enter(API_D_TIMEOUT, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_checkid(const char *) {
  int32_t status = db_enter(API_D_CHECKID, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_lockcomm(int) {
  int32_t status = db_enter(API_D_LOCKCOMM, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_lockmgr(const char *) {
  int32_t status = db_enter(API_D_LOCKMGR, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_lmclear(const char *, const char *, int) {
  int32_t status = db_enter(API_D_LMCLEAR, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_mapchar(unsigned char, unsigned char, const char *, unsigned char) {
  int32_t status = db_enter(API_D_MAPCHAR, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_qmrver(const char *, char *, int) {
  return S_NOTIMPL;
}

HYDB_WEAK int d_open(const char *, const char *) {
  int32_t status = db_enter(API_D_OPEN, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_iopen(const char *) {
  int32_t status = db_enter(API_D_IOPEN, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_close(void) {
  int32_t status = db_enter(API_D_CLOSE, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_iclose(int dbn) {
  int32_t status = db_enter(API_D_ICLOSE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dbnum(const char *) {
  int32_t status = db_enter(API_D_DBNUM, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_renfile(const char *, int, const char *) {
  int32_t status = db_enter(API_D_RENFILE, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_renclean(void) {
  int32_t status = db_enter(API_D_RENCLEAN, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_initfile(int, int dbn) {
  int32_t status = db_enter(API_D_INITFILE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_initialize(int dbn) {
  int32_t status = db_enter(API_D_INITIALIZE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_destroy(const char *) {
  int32_t status = db_enter(API_D_DESTROY, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_closeall(void) {
  int32_t status = db_enter(API_D_CLOSEALL, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_freeall(void) {
  int32_t status = db_enter(API_D_FREEALL, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setdb(int dbn) {
  int32_t status = db_enter(API_D_SETDB, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_dbstat(int, int, void *, int) {
  int32_t status = db_enter(API_D_DBSTAT, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_lmstat(const char *, int16_t *) {
  int32_t status = db_enter(API_D_LMSTAT, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setpages(int, int) {
  int32_t status = db_enter(API_D_SETPAGES, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setfiles(int) {
  int32_t status = db_enter(API_D_SETFILES, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_check_alignment(int dbn) {
  int32_t status = db_enter(API_D_CHECK_ALIGNMENT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_set_alignment_proc(void *, void *) {
  int32_t status = db_enter(API_D_SET_ALIGNMENT_PROC, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recnum(int32_t *, int, int dbn) {
  int32_t status = db_enter(API_D_RECNUM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_fldnum(int32_t *, int, int dbn) {
  int32_t status = db_enter(API_D_FLDNUM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setnum(int32_t *, int, int dbn) {
  int32_t status = db_enter(API_D_SETNUM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_encode_dba(int16_t, int32_t, DBA *) {
  return S_NOTIMPL;
}

HYDB_WEAK int d_decode_dba(DBA, int16_t *, int32_t *) {
  return S_NOTIMPL;
}

HYDB_WEAK int d_fillnew(int, const void *, int dbn) {
  int32_t status = db_enter(API_D_FILLNEW, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setkey(int, const void *, int dbn) {
  int32_t status = db_enter(API_D_SETKEY, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_makenew(int, int dbn) {
  int32_t status = db_enter(API_D_MAKENEW, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recread(void *, int dbn) {
  int32_t status = db_enter(API_D_RECREAD, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recwrite(const void *, int dbn) {
  int32_t status = db_enter(API_D_RECWRITE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_crread(int, void *, int dbn) {
  int32_t status = db_enter(API_D_CRREAD, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_crwrite(int, const void *, int dbn) {
  int32_t status = db_enter(API_D_CRWRITE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_delete(int dbn) {
  int32_t status = db_enter(API_D_DELETE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recfrst(int, int dbn) {
  int32_t status = db_enter(API_D_RECFRST, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_reclast(int, int dbn) {
  int32_t status = db_enter(API_D_RECLAST, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recnext(int dbn) {
  int32_t status = db_enter(API_D_RECNEXT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recprev(int dbn) {
  int32_t status = db_enter(API_D_RECPREV, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recset(int, int dbn) {
  int32_t status = db_enter(API_D_RECSET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_connect(int, int dbn) {
  int32_t status = db_enter(API_D_CONNECT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_discon(int, int dbn) {
  int32_t status = db_enter(API_D_DISCON, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_disdel(int dbn) {
  int32_t status = db_enter(API_D_DISDEL, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_ismember(int, int dbn) {
  int32_t status = db_enter(API_D_ISMEMBER, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_isowner(int, int dbn) {
  int32_t status = db_enter(API_D_ISOWNER, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_members(int, int32_t *, int dbn) {
  int32_t status = db_enter(API_D_MEMBERS, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_findfm(int, int dbn) {
  int32_t status = db_enter(API_D_FINDFM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_findlm(int, int dbn) {
  int32_t status = db_enter(API_D_FINDLM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_findnm(int, int dbn) {
  int32_t status = db_enter(API_D_FINDNM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_findpm(int, int dbn) {
  int32_t status = db_enter(API_D_FINDPM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_findco(int, int dbn) {
  int32_t status = db_enter(API_D_FINDCO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_crget(DBA *, int dbn) {
  int32_t status = db_enter(API_D_CRGET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_crset(const DBA *, int dbn) {
  int32_t status = db_enter(API_D_CRSET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_crtype(int *, int dbn) {
  int32_t status = db_enter(API_D_CRTYPE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csmget(int, DBA *, int dbn) {
  int32_t status = db_enter(API_D_CSMGET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csoget(int, DBA *, int dbn) {
  int32_t status = db_enter(API_D_CSOGET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_cmtype(int, int *, int dbn) {
  int32_t status = db_enter(API_D_CMTYPE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_cotype(int, int *, int dbn) {
  int32_t status = db_enter(API_D_COTYPE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csmset(int, const DBA *, int dbn) {
  int32_t status = db_enter(API_D_CSMSET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csoset(int, const DBA *, int dbn) {
  int32_t status = db_enter(API_D_CSOSET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csmread(int, int, void *, int dbn) {
  int32_t status = db_enter(API_D_CSMREAD, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csoread(int, int, void *, int dbn) {
  int32_t status = db_enter(API_D_CSOREAD, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csmwrite(int, int, const void *, int dbn) {
  int32_t status = db_enter(API_D_CSMWRITE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csowrite(int, int, const void *, int dbn) {
  int32_t status = db_enter(API_D_CSOWRITE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setmm(int, int, int dbn) {
  int32_t status = db_enter(API_D_SETMM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setmo(int, int, int dbn) {
  int32_t status = db_enter(API_D_SETMO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setmr(int, int dbn) {
  int32_t status = db_enter(API_D_SETMR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setom(int, int, int dbn) {
  int32_t status = db_enter(API_D_SETOM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setoo(int, int, int dbn) {
  int32_t status = db_enter(API_D_SETOO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setor(int, int dbn) {
  int32_t status = db_enter(API_D_SETOR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setrm(int, int dbn) {
  int32_t status = db_enter(API_D_SETRM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setro(int, int dbn) {
  int32_t status = db_enter(API_D_SETRO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_rdcurr(void **, int *, int dbn) {
  int32_t status = db_enter(API_D_RDCURR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_rerdcurr(void **, int dbn) {
  int32_t status = db_enter(API_D_RERDCURR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_wrcurr(void *, int dbn) {
  int32_t status = db_enter(API_D_WRCURR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_ctscr(uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_CTSCR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_ctscm(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_CTSCM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_ctsco(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_CTSCO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_utscr(uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_UTSCR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_utscm(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_UTSCM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_utsco(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_UTSCO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_utscs(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_UTSCS, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_gtscr(uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_GTSCR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_gtscm(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_GTSCM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_gtsco(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_GTSCO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_gtscs(int, uint32_t *, int dbn) {
  int32_t status = db_enter(API_D_GTSCS, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_stscr(uint32_t, int dbn) {
  int32_t status = db_enter(API_D_STSCR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_stscm(int, uint32_t, int dbn) {
  int32_t status = db_enter(API_D_STSCM, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_stsco(int, uint32_t, int dbn) {
  int32_t status = db_enter(API_D_STSCO, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_stscs(int, uint32_t, int dbn) {
  int32_t status = db_enter(API_D_STSCS, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_crstat(int dbn) {
  int32_t status = db_enter(API_D_CRSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_cmstat(int, int dbn) {
  int32_t status = db_enter(API_D_CMSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_costat(int, int dbn) {
  int32_t status = db_enter(API_D_COSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_csstat(int, int dbn) {
  int32_t status = db_enter(API_D_CSSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recstat(DBA, uint32_t, int dbn) {
  int32_t status = db_enter(API_D_RECSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keyfind(int, const void *, int dbn) {
  int32_t status = db_enter(API_D_KEYFIND, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keyfrst(int, int dbn) {
  int32_t status = db_enter(API_D_KEYFRST, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keylast(int, int dbn) {
  int32_t status = db_enter(API_D_KEYLAST, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keynext(int, int dbn) {
  int32_t status = db_enter(API_D_KEYNEXT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keyprev(int, int dbn) {
  int32_t status = db_enter(API_D_KEYPREV, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keyread(void *, int dbn) {
  int32_t status = db_enter(API_D_KEYREAD, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keystore(int, int dbn) {
  int32_t status = db_enter(API_D_KEYSTORE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keydel(int, int dbn) {
  int32_t status = db_enter(API_D_KEYDEL, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keyexist(int, int dbn) {
  int32_t status = db_enter(API_D_KEYEXIST, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_curkey(int dbn) {
  int32_t status = db_enter(API_D_CURKEY, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keybuild(int dbn) {
  int32_t status = db_enter(API_D_KEYBUILD, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_trbegin(const char *) {
  int32_t status = db_enter(API_D_TRBEGIN, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_trend(void) {
  int32_t status = db_enter(API_D_TREND, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_trabort(void) {
  int32_t status = db_enter(API_D_TRABORT, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_trmark(void) {
  return S_NOTIMPL;
}

HYDB_WEAK int d_trbound(void) {
  return S_NOTIMPL;
}

HYDB_WEAK int d_trlog(int16_t, int32_t, const void *, int) {
  return S_NOTIMPL;
}

HYDB_WEAK int d_recover(const char *) {
  int32_t status = db_enter(API_D_RECOVER, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_lock(int, LOCK_REQ *, int dbn) {
  int32_t status = db_enter(API_D_LOCK, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_reclock(int, const char *, int dbn) {
  int32_t status = db_enter(API_D_RECLOCK, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setlock(int, const char *, int dbn) {
  int32_t status = db_enter(API_D_SETLOCK, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keylock(int, const char *, int dbn) {
  int32_t status = db_enter(API_D_KEYLOCK, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_recfree(int, int dbn) {
  int32_t status = db_enter(API_D_RECFREE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setfree(int, int dbn) {
  int32_t status = db_enter(API_D_SETFREE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keyfree(int, int dbn) {
  int32_t status = db_enter(API_D_KEYFREE, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_reclstat(int, char *, int dbn) {
  int32_t status = db_enter(API_D_RECLSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_setlstat(int, char *, int dbn) {
  int32_t status = db_enter(API_D_SETLSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_keylstat(int, char *, int dbn) {
  int32_t status = db_enter(API_D_KEYLSTAT, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_rlbset(int dbn) {
  int32_t status = db_enter(API_D_RLBSET, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_rlbclr(int dbn) {
  int32_t status = db_enter(API_D_RLBCLR, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

HYDB_WEAK int d_rlbtst(int dbn) {
  int32_t status = db_enter(API_D_RLBTST, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}
