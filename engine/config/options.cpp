/*
 * options.cpp: the option calls d_on_opt, d_off_opt and d_def_opt.
 *
 * options / ext_options hold the bits; options_set / ext_options_set
 * remember which bits were set or cleared explicitly, so that the
 * configuration file leaves them alone. An extended option is addressed by
 * its bit plus 0x80000000. While a database is open the bits of
 * OPT_OPEN_LOCKED (main) and EXT_OPEN_LOCKED (extended) cannot change
 * (-48). Main bits 28 to 30 without bit 31 are accepted and change nothing.
 */
#include "frame.h"

static const uint32_t EXT_FLAG = 0x80000000u;
static const uint32_t HIGH_NIBBLE = 0xF0000000u;

/* -48 when a database is open and bits (main or, with ext, extended)
 * contain a bit that must not change then; else 0. */
static int32_t check_locked(uint32_t bits, int ext) {
  if (db_global.open_mode == OPEN_MODE_NONE)
    return 0;
  uint32_t locked = ext ? (uint32_t)EXT_OPEN_LOCKED : (uint32_t)OPT_OPEN_LOCKED;
  return (bits & locked) != 0 ? S_DBNOTCLOSED : 0;
}

/* Turns bits on (on != 0) or off. Requires the frame entered. Returns 0,
 * -48 (raised) or the country table's failure. */
static int32_t change_options(uint32_t bits, int on) {
  TASK *t = &db_global;
  if (bits & EXT_FLAG) {
    bits &= ~EXT_FLAG;
    if (check_locked(bits, 1) != 0)
      return dberr(S_DBNOTCLOSED);
    if (on)
      t->ext_options |= bits;
    else
      t->ext_options &= ~bits;
    t->ext_options_set |= bits;
  } else if ((bits & HIGH_NIBBLE) == 0) {
    if (check_locked(bits, 0) != 0)
      return dberr(S_DBNOTCLOSED);
    if (bits & ARCLOGGING)
      t->arc_logging = on ? 1 : 0;
    if (bits & IGNORECASE) {
      int32_t status = on ? ctbl_ignorecase() : ctbl_usecase();
      if (status != 0)
        return status;
    }
    if (on)
      t->options |= bits;
    else
      t->options &= ~bits;
    t->options_set |= bits;
  }
  db_status = 0;
  return 0;
}

extern "C" {

HYDB_API int d_on_opt(uint32_t bits) {
  int32_t status = db_enter(API_D_ON_OPT, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(change_options(bits, 1));
}

HYDB_API int d_off_opt(uint32_t bits) {
  int32_t status = db_enter(API_D_OFF_OPT, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(change_options(bits, 0));
}

HYDB_API int d_def_opt(uint32_t bits) {
  TASK *t = &db_global;
  int32_t status = db_enter(API_D_DEF_OPT, DBN_NONE);
  if (status != 0)
    return status;
  if (bits & EXT_FLAG) {
    if (check_locked(bits & ~EXT_FLAG, 1) != 0)
      return db_exit(dberr(S_DBNOTCLOSED));
    /* No extended option is on by default. */
    status = d_off_opt((bits & t->ext_options) | EXT_FLAG);
    if (status == 0)
      status = d_on_opt(EXT_FLAG);
    if (status == 0)
      t->ext_options_set &= ~bits;
  } else if ((bits & HIGH_NIBBLE) == 0) {
    if (check_locked(bits, 0) != 0)
      return db_exit(dberr(S_DBNOTCLOSED));
    status = d_off_opt(bits & t->options & ~(uint32_t)OPT_DEFAULTS);
    if (status == 0)
      status = d_on_opt(bits & ~t->options & (uint32_t)OPT_DEFAULTS);
    if (status == 0)
      t->options_set &= ~bits;
  }
  if (status == 0)
    db_status = 0;
  return db_exit(status);
}

}  /* extern "C" */
