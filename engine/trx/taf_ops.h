/*
 * taf_ops.h: the task's TAF operation vector.
 *
 * The engine reaches the transaction activity file only through this
 * vector (db_global.taf_ops). The TAF module provides the default vector of
 * qmr_taf_* functions; a lock-manager communication type may install its
 * own. Login and logout at open and close call the TAF module's functions
 * directly, so that they always work on the TAF file itself.
 */
#ifndef HYDB_TRX_TAF_OPS_H
#define HYDB_TRX_TAF_OPS_H

#include <stdint.h>

typedef struct TAF_OPS {
  int32_t (*taf_login)(void);
  int32_t (*taf_logout)(void);
  int32_t (*taf_open)(void);
  int32_t (*taf_close)(void);
  /* wait 1: wait until fewer than 9 logs are listed */
  int32_t (*taf_access)(int32_t wait);
  int32_t (*taf_release)(void);
  int32_t (*taf_add)(const char *log_path);
  /* the caller holds the access (taf_access .. taf_release) */
  int32_t (*taf_del)(const char *log_path);
} TAF_OPS;

#endif
