/*
 * config.cpp: the configuration read: environment variables (DoInitEnv),
 * the configuration file (DoInitFromIniFile, qmrIni*), the replaceable
 * hooks and the built-in defaults (design note in config.h).
 */
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "cache/dio.h"
#include "os/os.h"
#include "compare/compare.h"
#include "config/config.h"
#include "frame.h"
#include "task.h"

// Fills the settings in db_global from several sources in order of precedence. What the
// application has already set stays, then the environment is applied, then the configuration file,
// and built-in defaults fill some of the gaps. cfg_read_config starts this through a replaceable
// hook, and DoInitFromIniFile in turn calls the environment hook before it opens the file. Values
// mostly pass through the public setters, so the same checks apply whatever the source. An
// environment failure ends the read at once, while failures in file keys are noted and the walk
// goes on.
CFG_HOOK initFromIniFile = DoInitFromIniFile;
CFG_HOOK initenv = DoInitEnv;

static const char SECTION_QMR[] = "qmr";
static const char SECTION_LOCKMGR[] = "lockmgr";
// Ends in "/" as d_dbtmp would store it, because the default is copied in without going through
// the setter.
static const char DEFAULT_TMP[] = "/tmp/";
static const char DEFAULT_TAF[] = "zolta.taf";
static const char DEFAULT_LOCKMGR[] = "lockmgr";
static const char DEFAULT_LMC_TYPE[] = "LMC_NONE";

/* Names of the lock-manager communication types, by type number. */
static const char *const LMC_NAMES[] = {
  "LMC_NONE", "LMC_USER", "LMC_NETBIOS", "LMC_INTERNAL", "LMC_GENERAL",
  "LMC_SPX", "LMC_TCP", "LMC_IP", "LMC_SEMAPHORE", "LMC_VMS", "LMC_QNX",
  "LMC_LANMAN", "LMC_NOVELL"
};

/* The open configuration file; null while none is open or none exists. */
static B_STREAM *ini_stream;

int32_t cfg_read_config(void)
{
  // A null hook switches the configuration read off and counts as success.
  CFG_HOOK hook = initFromIniFile;
  return hook != NULL ? hook() : 0;
}

/* ---- environment ---- */

typedef struct ENV_ENTRY {
  const char *name;
  int (*setter)(const char *);
  // Lets one loop test any setting for being unset, so it has to name a character array in TASK,
  // whose first byte is 0 while empty.
  size_t field;             /* offset of the setting in TASK */
  // Entries with 1 are skipped unless the lock manager is in use.
  int32_t lockmgr_only;
} ENV_ENTRY;

static const ENV_ENTRY ENV_TABLE[] = {
  {"DBTMP", d_dbtmp, offsetof(TASK, dbtmp), 0},
  {"QMRINI", d_qmrini, offsetof(TASK, qmrini), 0},
  {"DBLOG", d_dblog, offsetof(TASK, log_name), 0},
  {"DBTAF", d_dbtaf, offsetof(TASK, dbtaf), 0},
  {"LOCKMGR", d_lockmgr, offsetof(TASK, lockmgr_name), 1},
  {"DBDPATH", d_dbdpath, offsetof(TASK, dbdpath), 0},
  {"DBFPATH", d_dbfpath, offsetof(TASK, dbfpath), 0},
  {"CTBPATH", d_ctbpath, offsetof(TASK, ctbpath), 0},
  {"DBUSERID", d_dbuserid, offsetof(TASK, dbuserid), 1},
};

int DoInitEnv(void)
{
  for (size_t i = 0; i < sizeof ENV_TABLE / sizeof ENV_TABLE[0]; i++) {
    const ENV_ENTRY *e = &ENV_TABLE[i];
    if (e->lockmgr_only && !db_global.use_lockmgr)
      continue;
    // A setting that already has a value wins over the environment. This covers the 0xFF mark left
    // by d_qmrini(NULL), so QMRINI can't bring the file back.
    if (((const char *)&db_global)[e->field] != '\0')
      continue;
    const char *value = os_getenv(e->name);
    if (value == NULL)
      continue;
    // The first rejected variable ends the loop, and the entries after it are not applied.
    int32_t status = e->setter(value);
    if (status != 0)
      return status;
  }
  // Checked after the loop so that DBUSERID has had its chance; the walk over the file has no key
  // for the user id.
  if (db_global.use_lockmgr && db_global.dbuserid[0] == '\0')
    return dberr(S_USERID);
  return 0;
}

/* ---- configuration file ---- */

int32_t qmrIniFileOpen(void)
{
  // Closes a stream left from an earlier open, so that it isn't lost when ini_stream is
  // overwritten.
  qmrIniFileClose();
  if (db_global.qmrini[0] == '\0')
    d_qmrini("./");
  ini_stream = b_open(db_global.qmrini, CFG_INI_BUFFER);
  // A missing file or directory is no error: ini_stream stays null and qmrIniFileRead then finds
  // no key. errno has to be tested right after b_open, before another call can change it.
  if (ini_stream == NULL && errno != ENOENT && errno != ENOTDIR)
    return dberr(S_NOFILE);
  return 0;
}

void qmrIniFileClose(void)
{
  if (ini_stream != NULL) {
    b_close(ini_stream);
    ini_stream = NULL;
  }
}

// Finds the first section with the given name and returns the text after "=" of the first matching
// key, or null. The pointer leads into the line b_gets returned, so the callers here use or copy
// the value before they read again. Blanks after the value are kept, and a key has to start in
// column 0.
char *qmrIniFileRead(const char *section, const char *key)
{
  if (ini_stream == NULL || section == NULL || key == NULL)
    return NULL;
  // Each lookup starts from the top, so keys may be asked for in any order.
  if (b_lseek(ini_stream, 0, SEEK_SET) != 0)
    return NULL;
  int32_t slen = (int32_t)strlen(section);
  int32_t klen = (int32_t)strlen(key);
  char *line;
  // line[1 + slen] is within the line, because the first slen characters have matched and a
  // shorter line would have differed at its terminator.
  while ((line = b_gets(ini_stream)) != NULL)
    if (line[0] == '[' && vstrnicmp(line + 1, section, slen) == 0 && line[1 + slen] == ']')
      break;
  if (line == NULL)
    return NULL;
  while ((line = b_gets(ini_stream)) != NULL && line[0] != '[') {
    if (vstrnicmp(line, key, klen) != 0)
      continue;
    char *p = line + klen;
    while (*p == ' ' || *p == '\t')
      p++;
    // The comparison above matches a prefix only: key "maxfiles" also matches the line "maxfiles2
    // = 5", where p stops at '2' and the search goes on.
    if (*p != '=')
      continue;             /* a longer name, or no value */
    p++;
    while (*p == ' ' || *p == '\t')
      p++;
    return p;
  }
  return NULL;
}

int16_t qmrGetIniShort(const char *section, const char *key, int16_t def)
{
  const char *v = qmrIniFileRead(section, key);
  return v == NULL ? def : (int16_t)vstrtoi(v);
}

int32_t qmrGetIniString(const char *section, const char *key, const char *def,
                        char *buffer, int32_t size)
{
  if (buffer == NULL || size <= 0)
    return 0;
  const char *v = qmrIniFileRead(section, key);
  if (v == NULL)
    v = def != NULL ? def : "";
  // Cuts a long value to size - 1 characters: with size 8 "LMC_TCP" fits exactly and "LMC_NETBIOS"
  // becomes "LMC_NET". The result is the stored length, so it doesn't reveal the cut.
  size_t len = strnlen(v, (size_t)size - 1);
  memcpy(buffer, v, len);
  buffer[len] = '\0';
  return (int32_t)len;
}

/* ---- applying the keys ---- */

/* The walk keeps the first failure; later keys are still applied. */
typedef struct CFG_WALK {
  int32_t status;
} CFG_WALK;

static void walk_note(CFG_WALK *w, int32_t status)
{
  // Only negative statuses count as failures, and a later one does not replace the first.
  if (status < 0 && w->status == 0)
    w->status = status;
}

/* An integer key: 1 and *value when present. */
static int32_t ini_int(const char *section, const char *key, int32_t *value)
{
  const char *v = qmrIniFileRead(section, key);
  if (v == NULL)
    return 0;
  *value = vstrtoi(v);
  return 1;
}

/* A string setting that is applied only while unset. */
static void apply_string(CFG_WALK *w, const char *key, const char *field,
                         int (*setter)(const char *))
{
  if (field[0] != '\0')
    return;
  const char *v = qmrIniFileRead(SECTION_QMR, key);
  if (v != NULL && v[0] != '\0')
    walk_note(w, setter(v));
}

/* An option key: > 0 on, 0 off, negative or missing leaves the option; an
 * option the application set or cleared is not touched. */
static void apply_option(CFG_WALK *w, const char *key, uint32_t bit)
{
  // The top bit selects which word of set options is looked at and is not itself an option, so it
  // is masked off for the test. The setters get the full value.
  int32_t ext = (bit & 0x80000000u) != 0;
  uint32_t plain = bit & 0x7FFFFFFFu;
  if ((ext ? db_global.ext_options_set : db_global.options_set) & plain)
    return;
  int32_t n;
  if (!ini_int(SECTION_QMR, key, &n) || n < 0)
    return;
  walk_note(w, n > 0 ? d_on_opt(bit) : d_off_opt(bit));
}

static void apply_dblog(CFG_WALK *w)
{
  if (db_global.log_name[0] != '\0')
    return;
  const char *v = qmrIniFileRead(SECTION_QMR, "dblog");
  if (v == NULL || v[0] == '\0')
    return;
  size_t len = strlen(v);
  // The file key names a directory, unlike DBLOG in the environment, which may also name a file.
  // "logs" is passed on as "logs/" so that d_dblog takes it as a directory.
  int slash = v[len - 1] != '/';
  // Leaves room in dir for the slash and the terminator.
  if (len + (size_t)slash >= TASK_DBTMP_LEN) {
    walk_note(w, dberr(S_NAMELEN));
    return;
  }
  char dir[TASK_DBTMP_LEN];
  memcpy(dir, v, len);
  if (slash)
    dir[len++] = '/';
  dir[len] = '\0';
  walk_note(w, d_dblog(dir));
}

static void apply_lockmgr_section(CFG_WALK *w)
{
  if (db_global.lockmgr_name[0] == '\0') {
    const char *v = qmrIniFileRead(SECTION_LOCKMGR, "name");
    if (v != NULL && v[0] != '\0')
      walk_note(w, d_lockmgr(v));
    else
      memcpy(db_global.lockmgr_name, DEFAULT_LOCKMGR, sizeof DEFAULT_LOCKMGR);
  }
  if (db_global.lmc_type == 0) {
    const char *v = qmrIniFileRead(SECTION_LOCKMGR, "Type");
    if (v == NULL)
      v = DEFAULT_LMC_TYPE;
    // The position in LMC_NAMES is the type number: "lmc_tcp" gives 6 in any letter case. A name
    // not in the list stays at -1 and is reported, while a missing key means LMC_NONE.
    int32_t type = -1;
    for (int32_t i = 0; i < (int32_t)(sizeof LMC_NAMES / sizeof LMC_NAMES[0]); i++)
      if (vstricmp(v, LMC_NAMES[i]) == 0)
        type = i;
    walk_note(w, type < 0 ? dberr(S_INVLMCTYPE) : d_lockcomm(type));
  }
  int32_t n;
  // A timeout still equal to its default counts as unset, even if the application chose that very
  // value.
  if (db_global.lock_timeout == CFG_DEFAULT_LOCK_TIMEOUT && ini_int(SECTION_LOCKMGR, "timeout", &n))
    db_global.lock_timeout = n;
  if (db_global.net_timeout == CFG_DEFAULT_NET_TIMEOUT &&
      ini_int(SECTION_LOCKMGR, "net_timeout", &n))
    db_global.net_timeout = n;
}

static void apply_cache_pages(CFG_WALK *w)
{
  DB_CACHE *cache = &db_cache;
  // The file may size the cache only while both pools have their default page counts; a change to
  // either one blocks both keys.
  if (cache == NULL || cache->db_pool.page_count != DIO_DEFAULT_DB_PAGES ||
      cache->ov_pool.page_count != DIO_DEFAULT_OV_PAGES)
    return;
  int32_t db_pages = DIO_DEFAULT_DB_PAGES, ov_pages = DIO_DEFAULT_OV_PAGES, n;
  int32_t given = 0;
  if (ini_int(SECTION_QMR, "maxovpages", &n) && n > 0) {
    ov_pages = n;
    given = 1;
  }
  if (ini_int(SECTION_QMR, "maxcachepages", &n) && n > 0) {
    db_pages = n;
    given = 1;
  }
  // Both sizes go out in one call, so a key that is missing or not positive leaves its pool at the
  // default: "maxcachepages = 200" alone gives 200 and DIO_DEFAULT_OV_PAGES.
  if (given)
    walk_note(w, d_setpages(db_pages, ov_pages));
}

int DoInitFromIniFile(void)
{
  CFG_WALK walk = {0};
  int32_t status;

  db_status = 0;
  if (!(db_global.options & IGNOREENV)) {
    CFG_HOOK env = initenv;
    status = env != NULL ? env() : 0;
    // Returns before the file is opened, so there is no stream to close.
    if (status != 0)
      return status;
  }
  // The cast is needed where char is signed: there the stored byte reads as -1 and would not equal
  // 0xFF.
  if ((unsigned char)db_global.qmrini[0] == 0xFF)
    return 0;
  status = qmrIniFileOpen();
  if (status != 0)
    return status;

  apply_string(&walk, "dbdpath", db_global.dbdpath, d_dbdpath);
  apply_string(&walk, "dbfpath", db_global.dbfpath, d_dbfpath);
  apply_option(&walk, "dchainuse", DCHAINUSE);
  apply_string(&walk, "ctbpath", db_global.ctbpath, d_ctbpath);
  apply_option(&walk, "ignorecase", IGNORECASE);
  apply_option(&walk, "truename", TRUENAME);
  apply_string(&walk, "dbtmp", db_global.dbtmp, d_dbtmp);
  // Tested after the file key, so the default applies only when no earlier source left a value.
  if (db_global.dbtmp[0] == '\0')
    memcpy(db_global.dbtmp, DEFAULT_TMP, sizeof DEFAULT_TMP);
  apply_string(&walk, "dbtaf", db_global.dbtaf, d_dbtaf);
  if (db_global.dbtaf[0] == '\0')
    memcpy(db_global.dbtaf, DEFAULT_TAF, sizeof DEFAULT_TAF);
  apply_dblog(&walk);
  if (db_global.use_lockmgr)
    apply_lockmgr_section(&walk);

  int32_t n;
  if (db_global.max_open_files == CFG_DEFAULT_MAX_FILES && ini_int(SECTION_QMR, "maxfiles", &n) &&
      n > 0)
    walk_note(&walk, d_setfiles(n));
  // Unlike the other options, a missing key switches this one off instead of leaving it, unless
  // the application has set or cleared it. n is read only after ini_int has filled it.
  if (!(db_global.options_set & ARCLOGGING)) {
    int32_t on = ini_int(SECTION_QMR, "arclogging", &n) && n >= 1;
    walk_note(&walk, on ? d_on_opt(ARCLOGGING) : d_off_opt(ARCLOGGING));
  }
  apply_option(&walk, "portable", PORTABLE);
  apply_option(&walk, "delname", DELNAME);
  apply_option(&walk, "syncfiles", SYNCFILES);
  apply_option(&walk, "readonly", READONLY);
  apply_option(&walk, "deletelog", DELETELOG);
  apply_option(&walk, "novelltrx", NOVELLTRX);
  apply_option(&walk, "trlogging", TRLOGGING);
  apply_option(&walk, "txtest", TXTEST);
  apply_option(&walk, "closefiles", CLOSEFILES);
  apply_option(&walk, "truncatelog", TRUNCATELOG);
  apply_option(&walk, "alignment_check", ALIGNMENT_CHECK);
  apply_cache_pages(&walk);
  apply_option(&walk, "prealloc_cache", PREALLOC_CACHE);

  qmrIniFileClose();
  // db_status and the result both carry the first failure, even when later keys went through.
  db_status = walk.status;
  return walk.status;
}

// Has the hook's signature and can replace DoInitFromIniFile to do without a file: the environment
// is still read, then defaults are filled in. An environment failure doesn't stop the defaults and
// is returned at the end.
int NoInitFromIniFile(void)
{
  int32_t status = 0;
  if (!(db_global.options & IGNOREENV)) {
    CFG_HOOK env = initenv;
    status = env != NULL ? env() : 0;
  }
  if (db_global.dbtaf[0] == '\0')
    memcpy(db_global.dbtaf, DEFAULT_TAF, sizeof DEFAULT_TAF);
  if (db_global.use_lockmgr) {
    if (db_global.lockmgr_name[0] == '\0')
      memcpy(db_global.lockmgr_name, DEFAULT_LOCKMGR, sizeof DEFAULT_LOCKMGR);
    if (db_global.lmc_type == 0)
      d_lockcomm(0);
  }
  return status;
}
