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

/* TAF and communication vectors of a fresh task: the TAF module's. */
FRAME_WEAK void taf_taskinit(TASK *) {}

/* ---- exported API ---- */

HYDB_WEAK int d_checkid(const char *) {
  int32_t status = db_enter(API_D_CHECKID, DBN_NONE);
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
