/*
 * config.h: configuration of the task from API setters, environment
 * variables and the configuration file "qmr.ini"; the buffered line reader
 * that reads the configuration file and the country table.
 *
 * Design notes
 *   Precedence: values set through the API (setters, option calls) beat
 *   environment variables, which beat the configuration file. A setting
 *   that is already present is never overwritten by a later source: a
 *   character setting counts as set while its first byte is not 0, an
 *   option while its bit is marked in options_set / ext_options_set, a
 *   numeric limit while it differs from its default.
 *
 *   Entry: database open calls cfg_read_config(), which runs the hook
 *   initFromIniFile (default DoInitFromIniFile; NoInitFromIniFile skips the
 *   file). DoInitFromIniFile first runs the hook initenv (DoInitEnv) unless
 *   IGNOREENV is on, then applies the keys of sections "qmr" and (when
 *   use_lockmgr is set) "lockmgr" in a fixed order. The walk does not stop
 *   at a failing key; every failure is reported and the first one is the
 *   result.
 *
 *   Configuration file: qmrini holds its full path; empty means "./qmr.ini"
 *   and a first byte 0xFF means that no file is read. Format:
 *     [section]            "[" in column 1, name, "]" (name in any case)
 *     key=value            key in column 1 (any case), optional blanks,
 *                          "=", blanks skipped, value to the end of line
 *   Other lines are ignored; a CR before the newline is dropped; the first
 *   matching line of the section counts. A key matches only its exact name
 *   (followed by blanks or "="): "dbtmpx=..." does not answer "dbtmp".
 *   Values longer than a setting allows are refused with -35; lines longer
 *   than the reader's buffer (1024 bytes) are cut, and a value cut that way
 *   is always too long for a string setting.
 *
 *   Decisions
 *     - d_dbtmp("") clears the setting (the default "/tmp/" applies at the
 *       next configuration read) instead of storing "/".
 *     - vstrtoi saturates at 2147483647 instead of wrapping on the last
 *       digit.
 *     - Integer keys are read as 32-bit values (qmrGetIniShort truncates to
 *       16 bits for callers that ask for it).
 *     - d_lockmgr refuses with -44 a name that is empty once the blanks
 *       around it are removed.
 */
#ifndef HYDB_FRAME_CONFIG_H
#define HYDB_FRAME_CONFIG_H

#include <stdint.h>
#include "hydb.h"
#include "os/breader.h"

enum {
  CFG_INI_BUFFER = 1024,     /* reader buffer of the configuration file */
  CFG_PATH_ELEMENT_MAX = 221,/* directory with its "/" */
  CFG_DIR_MAX = 222,         /* limit ("under") of directory parts */
  CFG_USERID_MAX = 15,
  CFG_DEFAULT_LOCK_TIMEOUT = 10,
  CFG_DEFAULT_NET_TIMEOUT = 30,
  CFG_DEFAULT_MAX_FILES = 8
};

/* The configuration hooks (declared for applications in hydb.h). */
typedef QMR_INIT_FN CFG_HOOK;

#ifdef __cplusplus
extern "C" {
#endif

/* Completes the configuration before a (non-incremental) open: runs the
 * initFromIniFile hook. Returns 0 or the first failure (-34, -35, -42,
 * -44, -49, -51, -905, setter errors). */
int32_t cfg_read_config(void);

/* Environment, then the configuration file (design notes). Same codes as
 * cfg_read_config. */
HYDB_API int DoInitFromIniFile(void);
/* Environment and built-in defaults only. Returns the status of initenv. */
HYDB_API int NoInitFromIniFile(void);
/* Environment variables DBTMP, QMRINI, DBLOG, DBTAF, LOCKMGR, DBDPATH,
 * DBFPATH, CTBPATH, DBUSERID for settings not yet set. 0, a setter's error,
 * or -34 when a lock manager is used and no user id is set anywhere. */
HYDB_API int DoInitEnv(void);

/* Opens the configuration file (d_qmrini("./") first when qmrini is
 * empty). A missing file is no error. Returns 0 or -905 (reported). */
int32_t qmrIniFileOpen(void);
/* Closes the configuration file (nothing when none is open). */
void qmrIniFileClose(void);
/* Value of key in section of the open configuration file, or null. The text
 * lives in the reader's buffer until the next lookup. */
char *qmrIniFileRead(const char *section, const char *key);
/* The value as a 16-bit integer (vstrtoi), or def when missing. */
int16_t qmrGetIniShort(const char *section, const char *key, int16_t def);
/* Copies the value (or def when missing) into buffer, cut to size - 1
 * characters. Returns the number of characters copied. */
int32_t qmrGetIniString(const char *section, const char *key, const char *def,
                        char *buffer, int32_t size);


#ifdef __cplusplus
}
#endif

#endif
