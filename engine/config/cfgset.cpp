/*
 * cfgset.cpp: the path and name setters of the configuration (rules in
 * config.h and below). Every setter enters the frame with database number
 * -3; a failing setter leaves its setting as it was (d_dbtmp excepted).
 */
#include <string.h>

#include "config.h"
#include "frame.h"
#include "task.h"

// Checks names and paths given by the application, the environment or the configuration file and
// stores them in db_global, where an empty string means not set. A setter enters the frame through
// db_enter, validates its argument, copies it and leaves through db_exit, so lengths are checked
// before a buffer is written. Except for d_qmrini, the setters refuse to work while a database is
// open. Several store directories with a closing "/", because a file name is later appended
// without a separator.
static const char QMR_INI_NAME[] = "qmr.ini";
static const char TAF_NAME[] = "zolta.taf";

static inline int is_blank(unsigned char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline int is_alnum(unsigned char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* Length of the directory part of name (through its last "/"), 0 when none. */
static size_t dir_part_len(const char *name)
{
  // "/db/x.taf" gives 4, the length of "/db/" with its slash.
  const char *slash = strrchr(name, '/');
  return slash == NULL ? 0 : (size_t)(slash - name) + 1;
}

/* Common entry: -1 while a database is open. Returns 0 to go on, else the
 * status already passed through db_exit. */
static int32_t enter_closed(int32_t api, int32_t *status)
{
  *status = db_enter(api, DBN_NONE);
  // When db_enter fails the frame was not entered, so its status goes back without db_exit. From
  // here on every return has to pass through db_exit.
  if (*status != 0)
    return 1;
  if (db_global.open_mode != OPEN_MODE_NONE) {
    *status = db_exit(dberr(S_DBOPEN));
    return 1;
  }
  return 0;
}

/* Checks a ";"-separated path list. 0 or -35. */
static int32_t check_path_list(const char *list)
{
  // ">=" leaves room for the terminator in a field of TASK_PATH_LEN bytes, which set_path_list
  // relies on when it copies the list.
  if (strlen(list) >= TASK_PATH_LEN)
    return S_NAMELEN;
  const char *start = list;
  for (;;) {
    const char *end = strchr(start, ';');
    size_t len = end != NULL ? (size_t)(end - start) : strlen(start);
    // An element is measured as if it ended in "/": in "data;idx/" both count 5 and 4. The slash
    // is only counted, and the list is stored as given. An empty element counts 1.
    size_t with_slash = len + ((len == 0 || start[len - 1] != '/') ? 1 : 0);
    if (with_slash > CFG_PATH_ELEMENT_MAX)
      return S_NAMELEN;
    if (end == NULL)
      return 0;
    start = end + 1;
  }
}

// field must have room for TASK_PATH_LEN bytes. The copy comes after the last check, so a rejected
// list leaves the old one in place.
static int set_path_list(int32_t api, const char *list, char *field)
{
  int32_t status;
  if (enter_closed(api, &status))
    return status;
  if (list == NULL)
    return db_exit(dberr(S_INVPTR));
  status = check_path_list(list);
  if (status != 0)
    return db_exit(dberr(status));
  memcpy(field, list, strlen(list) + 1);
  return db_exit(0);
}

int d_dbdpath(const char *path)
{
  return set_path_list(API_D_DBDPATH, path, db_global.dbdpath);
}

int d_dbfpath(const char *path)
{
  return set_path_list(API_D_DBFPATH, path, db_global.dbfpath);
}

int d_ctbpath(const char *path)
{
  int32_t status;
  if (enter_closed(API_D_CTBPATH, &status))
    return status;
  // A null or empty path counts as success and keeps the present setting; it does not clear it.
  if (path == NULL || path[0] == '\0')
    return db_exit(0);
  size_t len = strlen(path);
  int slash = path[len - 1] != '/';
  if (len + (size_t)slash > CFG_PATH_ELEMENT_MAX)
    return db_exit(dberr(S_NAMELEN));
  memcpy(db_global.ctbpath, path, len);
  // ctb_init appends its file name directly, so the slash has to be stored here.
  if (slash)
    db_global.ctbpath[len++] = '/';
  db_global.ctbpath[len] = '\0';
  return db_exit(0);
}

int d_dbtaf(const char *name)
{
  int32_t status;
  if (enter_closed(API_D_DBTAF, &status))
    return status;
  if (name == NULL)
    return db_exit(dberr(S_INVPTR));
  size_t len = strlen(name);
  if (len >= TASK_NAME_LEN)
    return db_exit(dberr(S_NAMELEN));
  // A name ending in "/" is a directory and gets the default file name: "/db/" is stored as
  // "/db/zolta.taf". Any other name is kept whole, with a limit on its directory part as well as
  // on its full length.
  if (len > 0 && name[len - 1] == '/') {
    if (len >= CFG_DIR_MAX)
      return db_exit(dberr(S_NAMELEN));
    memcpy(db_global.dbtaf, name, len);
    memcpy(db_global.dbtaf + len, TAF_NAME, sizeof TAF_NAME);
    return db_exit(0);
  }
  if (dir_part_len(name) >= CFG_DIR_MAX)
    return db_exit(dberr(S_NAMELEN));
  // An empty name ends up here and clears the setting, so the configuration read can fill in its
  // default.
  memcpy(db_global.dbtaf, name, len + 1);
  return db_exit(0);
}

int d_dbtmp(const char *path)
{
  int32_t status = db_enter(API_D_DBTMP, DBN_NONE);
  if (status != 0)
    return status;
  if (path == NULL)
    return db_exit(dberr(S_INVPTR));
  if (db_global.open_mode != OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  size_t len = strlen(path);
  if (len >= CFG_DIR_MAX)
    return db_exit(dberr(S_NAMELEN));
  // An empty path clears the setting, which lets the environment, the file or the default supply
  // it again.
  if (len == 0) {
    db_global.dbtmp[0] = '\0';
    return db_exit(0);
  }
  int slash = path[len - 1] != '/';
  // Reached when only the added slash breaks the limit, that is, by a path of CFG_DIR_MAX - 1
  // characters without one. This case clears the old setting, whereas a path rejected by the
  // earlier length test leaves it alone.
  if (len + (size_t)slash >= CFG_DIR_MAX) {
    db_global.dbtmp[0] = '\0';
    return db_exit(dberr(S_NAMELEN));
  }
  memcpy(db_global.dbtmp, path, len);
  if (slash)
    db_global.dbtmp[len++] = '/';
  db_global.dbtmp[len] = '\0';
  return db_exit(0);
}

int d_dblog(const char *name)
{
  int32_t status = db_enter(API_D_DBLOG, DBN_NONE);
  if (status != 0)
    return status;
  if (name == NULL)
    return db_exit(dberr(S_INVPTR));
  if (db_global.open_mode != OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  size_t len = strlen(name);
  if (len >= TASK_NAME_LEN)
    return db_exit(dberr(S_NAMELEN));
  // For a name ending in "/" the directory part is the whole name, so both arms apply the same
  // limit. No file name is appended to a directory here, unlike in d_dbtaf.
  if (len > 0 && name[len - 1] == '/' ? len >= CFG_DIR_MAX
                                      : dir_part_len(name) >= CFG_DIR_MAX)
    return db_exit(dberr(S_NAMELEN));
  memcpy(db_global.log_name, name, len + 1);
  return db_exit(0);
}

int d_dbuserid(const char *userid)
{
  int32_t status;
  if (enter_closed(API_D_DBUSERID, &status))
    return status;
  if (userid == NULL)
    return db_exit(dberr(S_INVPTR));
  size_t len = strlen(userid);
  if (len > CFG_USERID_MAX)
    return db_exit(dberr(S_NAMELEN));
  // An empty id passes the loop and clears the setting; DoInitEnv then reports S_USERID if the
  // lock manager is in use.
  for (size_t i = 0; i < len; i++)
    if (!is_alnum((unsigned char)userid[i]) && userid[i] != '_')
      return db_exit(dberr(S_BADUSERID));
  memcpy(db_global.dbuserid, userid, len + 1);
  return db_exit(0);
}

int d_qmrini(const char *path)
{
  int32_t status = db_enter(API_D_QMRINI, DBN_NONE);
  if (status != 0)
    return status;
  if (path == NULL) {
    // The single byte 0xFF marks that no configuration file is wanted; DoInitFromIniFile tests for
    // it. An empty path instead means unset, and qmrIniFileOpen then falls back to "./".
    db_global.qmrini[0] = (char)0xFF;
    db_global.qmrini[1] = '\0';
    return db_exit(0);
  }
  size_t len = strlen(path);
  if (len == 0) {
    db_global.qmrini[0] = '\0';
    return db_exit(0);
  }
  // The argument is taken as a directory even without a slash: "cfg" is stored as "cfg/qmr.ini".
  int slash = path[len - 1] != '/';
  if (len + (size_t)slash > CFG_DIR_MAX)
    return db_exit(dberr(S_NAMELEN));
  memcpy(db_global.qmrini, path, len);
  if (slash)
    db_global.qmrini[len++] = '/';
  memcpy(db_global.qmrini + len, QMR_INI_NAME, sizeof QMR_INI_NAME);
  return db_exit(0);
}

// Accepts blanks, a name, blanks and an optional "@node", and stores the name alone. For " lm1
// @host" len ends at 4 with the trailing blank, kept at 3, and "lm1" is stored.
int d_lockmgr(const char *name)
{
  int32_t status;
  if (enter_closed(API_D_LOCKMGR, &status))
    return status;
  if (name == NULL || name[0] == '\0')
    return db_exit(dberr(S_INVPTR));
  const unsigned char *p = (const unsigned char *)name;
  while (is_blank(*p))
    p++;
  const unsigned char *start = p;
  size_t len = 0;         /* characters taken, trailing blanks included */
  size_t kept = 0;        /* characters up to the last non-blank */
  for (; *p != '\0' && *p != '@'; p++, len++) {
    if (is_blank(*p))
      continue;
    // kept falls behind len only after a blank, so a further character means the name is split: in
    // "lm 1" the '1' is met with len 3 and kept 2.
    if (kept != len)      /* a blank inside the name */
      return db_exit(dberr(S_BADLMNAME));
    if (!is_alnum(*p) && *p != '.' && *p != ':' && *p != '_')
      return db_exit(dberr(S_BADLMNAME));
    kept = len + 1;
  }
  if (len > TASK_NAME_LEN - 1)
    return db_exit(dberr(S_NAMELEN));
  // The node is measured up to the next blank and then dropped; only an overlong one has an
  // effect.
  if (*p == '@') {
    const unsigned char *node = p + 1;
    while (is_blank(*node))
      node++;
    size_t node_len = 0;
    while (node[node_len] != '\0' && !is_blank(node[node_len]))
      node_len++;
    if (node_len >= TASK_NAME_LEN)
      return db_exit(dberr(S_NAMELEN));
  }
  // Catches input with no name at all, such as blanks only or "@host".
  if (kept == 0)
    return db_exit(dberr(S_BADLMNAME));
  memcpy(db_global.lockmgr_name, start, kept);
  db_global.lockmgr_name[kept] = '\0';
  return db_exit(0);
}
