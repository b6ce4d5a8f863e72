/*
 * frame.h: the runtime frame of the engine: API entry and exit, the task's
 * initialisation, option bits, error recording and delivery, and the small
 * shared utilities (lists, bounded strings, bit maps, number checks).
 *
 * Design notes
 *
 * What the frame owns
 *   - The task context db_global (task.h): its initialisation (taskinit,
 *     init_opts), the frame fields (api_depth, in_err_handler, api_calls),
 *     the options, the pending-error record and the error callback.
 *   - db_status (status of the last call) and db_glob_init.
 *   - The message tables of every status code (errtab.cpp) and the
 *     delivery of errors (dberr.cpp).
 *
 * Entry and exit (frame.cpp)
 *   Every exported d_ function that touches state runs
 *       if ((status = db_enter(API_D_x, dbn)) != 0) return status;
 *       ... work ...
 *       return db_exit(status);
 *   db_enter initialises the task and the cache on the very first call,
 *   sets db_status to 0, raises api_depth, refuses re-entry from an error
 *   callback (-947), and for a database number other than -3 checks that a
 *   database is open (-1) and that the number names one (-4), switching the
 *   current database (and its saved current record and stamp) when it
 *   differs. A non-zero result of db_enter has already left the frame.
 *   db_exit lowers the depth and, when the outermost call leaves, delivers
 *   the pending error.
 *   Inline forms: db_enter_fast/db_exit_fast do what db_enter/db_exit do
 *   for an outermost call on the current database of an open task. A leaf
 *   call (db_fast_ok, the call's work, db_leaf_done) is one that passed
 *   db_fast_ok's test and whose work raises no error, enters no engine
 *   call and reads neither api_depth nor db_status: by F1 and F2 its
 *   frame reduces to one more call counted and db_status set to its
 *   result (F6); the depth stays 0 throughout. A path that may raise
 *   enters with db_fast_begin (or db_enter) and leaves with db_exit_fast.
 *
 * Invariants
 *   F1  api_depth == 0 between application calls; every db_enter that
 *       returns 0 is matched by exactly one db_exit.
 *   F2  Between application calls the task's pending-error record is clear
 *       (err.err_code == 0, err.err_next == null).
 *   F3  Within one outermost call only the first recorded error is kept
 *       (except the immediately delivered -900, -30, -947, -916 and the
 *       chained -943); later dberr calls still set db_status.
 *   F4  Codes -9030 .. -9001 are recorded as -901 with the internal code as
 *       auxiliary code; the folded code is what the call returns.
 *   F5  in_err_handler is set only while flush_dberr runs a callback; any
 *       API entry then fails with -947, reported once.
 *   F6  Every call leaves db_status equal to its return value, also while
 *       the error callback of db_exit runs: db_exit stores the status it
 *       returns (and stores it again after the callback, which may call
 *       the engine). d_dbnum, which returns a database number, leaves 0.
 *
 * Error state machine (one pending record in the task)
 *   clear --dberr(c<0), depth>0--> pending(c) --outermost db_exit--> clear
 *   clear/pending --dberr(-900|-30|-947|-916)--> delivered at once --> clear
 *   any --dberr(c<0), depth==0--> delivered at once --> clear
 *   pending --dberr(-943)--> pending + chained secondary record
 *
 * Message text (dberr_msg): "<category>: <code>\n<detail>\nC errno = <e>"
 * and, for e > 0, ": <strerror(e)>". Texts are built in DBERR_TEXT_LEN
 * bytes with bounded copies; the reporting path never fails.
 *
 * Decisions
 *   - The error-text function of the lock-manager communication type is
 *     reached through the task field lmc_errtext. While it is null (no type
 *     chosen) the detail of -925 and -43 is "Network error (0x<aux>)", the
 *     auxiliary code in hexadecimal, as the type without a lock manager
 *     writes it.
 *   - A fresh task has no TAF vector and no locking operation (null):
 *     the open layer installs the TAF module's defaults at the first open
 *     unless a communication type installed its own (trx/taf.h).
 *   - nfld_check rejects with -5 a field offset that lies beyond the record
 *     type's own fields (it would otherwise select a field of a later
 *     record type).
 *   - d_internals ids 35 and 43 give -1 "database not opened" when no
 *     database is open.
 *   - d_def_opt refuses locked bits while a database is open with -48 as
 *     d_on_opt and d_off_opt do.
 */
#ifndef HYDB_FRAME_H
#define HYDB_FRAME_H

#include <stdint.h>
#include <stddef.h>
#include "hydb.h"
#include "task.h"

struct RECORD_DEF;
struct FIELD_DEF;
struct SET_DEF;

/* API numbers passed to db_enter (the frame itself does not use them). */
enum {
  API_D_CHECK_ALIGNMENT = 100,
  API_D_CHECKID = 101,
  API_D_CLOSE = 102,
  API_D_CLOSEALL = 103,
  API_D_CMSTAT = 104,
  API_D_CMTYPE = 105,
  API_D_CONNECT = 106,
  API_D_COSTAT = 107,
  API_D_COTYPE = 108,
  API_D_CRGET = 109,
  API_D_CRREAD = 110,
  API_D_CRSET = 111,
  API_D_CRSTAT = 112,
  API_D_CRTYPE = 113,
  API_D_CRWRITE = 114,
  API_D_CSMGET = 115,
  API_D_CSMREAD = 116,
  API_D_CSMSET = 117,
  API_D_CSMWRITE = 118,
  API_D_CSOGET = 119,
  API_D_CSOREAD = 120,
  API_D_CSOSET = 121,
  API_D_CSOWRITE = 122,
  API_D_CSSTAT = 123,
  API_D_CTBPATH = 124,
  API_D_CTSCM = 125,
  API_D_CTSCO = 126,
  API_D_CTSCR = 127,
  API_D_CURKEY = 128,
  API_D_DBDPATH = 129,
  API_D_DBERR = 130,
  API_D_DBFPATH = 131,
  API_D_DBLOG = 132,
  API_D_DBNUM = 133,
  API_D_DBSTAT = 134,
  API_D_DBTAF = 135,
  API_D_DBTMP = 136,
  API_D_DBUSERID = 137,
  API_D_DEF_OPT = 138,
  API_D_DELETE = 139,
  API_D_DESTROY = 140,
  API_D_DISCON = 141,
  API_D_DISDEL = 142,
  API_D_FILLNEW = 143,
  API_D_FINDCO = 144,
  API_D_FINDFM = 145,
  API_D_FINDLM = 146,
  API_D_FINDNM = 147,
  API_D_FINDPM = 148,
  API_D_FLDNUM = 149,
  API_D_FREEALL = 150,
  API_D_GTSCM = 151,
  API_D_GTSCO = 152,
  API_D_GTSCR = 153,
  API_D_GTSCS = 154,
  API_D_ICLOSE = 155,
  API_D_INITFILE = 156,
  API_D_INITIALIZE = 157,
  API_D_INTERNALS = 158,
  API_D_IOPEN = 159,
  API_D_ISMEMBER = 160,
  API_D_ISOWNER = 161,
  API_D_KEYBUILD = 162,
  API_D_KEYDEL = 163,
  API_D_KEYEXIST = 164,
  API_D_KEYFIND = 165,
  API_D_KEYFREE = 166,
  API_D_KEYFRST = 167,
  API_D_KEYLAST = 168,
  API_D_KEYLOCK = 169,
  API_D_KEYLSTAT = 170,
  API_D_KEYNEXT = 171,
  API_D_KEYPREV = 172,
  API_D_KEYREAD = 173,
  API_D_KEYSTORE = 174,
  API_D_LMSTAT = 175,
  API_D_LOCK = 176,
  API_D_LOCKCOMM = 177,
  API_D_LOCKMGR = 178,
  API_D_MAKENEW = 179,
  API_D_MAPCHAR = 180,
  API_D_MEMBERS = 181,
  API_D_OFF_OPT = 182,
  API_D_ON_OPT = 183,
  API_D_OPEN = 184,
  API_D_RDCURR = 185,
  API_D_QMRINI = 186,
  API_D_RECFREE = 187,
  API_D_RECFRST = 188,
  API_D_RECLAST = 189,
  API_D_RECLOCK = 190,
  API_D_RECLSTAT = 191,
  API_D_RECNEXT = 192,
  API_D_RECNUM = 193,
  API_D_RECOVER = 194,
  API_D_RECPREV = 195,
  API_D_RECREAD = 196,
  API_D_RECSET = 197,
  API_D_RECSTAT = 198,
  API_D_RECWRITE = 199,
  API_D_RENCLEAN = 200,
  API_D_RENFILE = 201,
  API_D_RERDCURR = 202,
  API_D_RLBCLR = 203,
  API_D_RLBSET = 204,
  API_D_RLBTST = 205,
  API_D_SET_ALIGNMENT_PROC = 206,
  API_D_SET_DBERR = 207,
  API_D_SETDB = 208,
  API_D_SETFILES = 209,
  API_D_SETFREE = 210,
  API_D_SETKEY = 211,
  API_D_SETLOCK = 212,
  API_D_SETLSTAT = 213,
  API_D_SETMM = 214,
  API_D_SETMO = 215,
  API_D_SETMR = 216,
  API_D_SETNUM = 217,
  API_D_SETOM = 218,
  API_D_SETOO = 219,
  API_D_SETOR = 220,
  API_D_SETPAGES = 221,
  API_D_SETRM = 222,
  API_D_SETRO = 223,
  API_D_STSCM = 224,
  API_D_STSCO = 225,
  API_D_STSCR = 226,
  API_D_STSCS = 227,
  API_D_TIMEOUT = 228,
  API_D_TRABORT = 229,
  API_D_TRBEGIN = 230,
  API_D_TREND = 231,
  API_D_UTSCM = 232,
  API_D_UTSCO = 233,
  API_D_UTSCR = 234,
  API_D_UTSCS = 235,
  API_D_WRCURR = 236,
  API_D_LMCLEAR = 241,
  API_LOCKCOMM_GENERAL = 306,
  API_LOCKCOMM_OTHER = 308
};

/* Special database numbers. */
enum {
  DBN_SELECTED = -1,        /* the database chosen with d_setdb */
  DBN_ALL = -2,             /* selected; all databases inside open/close */
  DBN_NONE = -3             /* the call needs no open database */
};

/* Option masks. */
enum {
  OPT_EXTENDED = (int32_t)0x80000000u, /* marks an extended option */
  OPT_DEFAULTS = 0x84013,   /* default of options */
  OPT_OPEN_LOCKED = 0x22f16,/* main bits that cannot change while open */
  EXT_OPEN_LOCKED = 0x3     /* extended bits that cannot change while open */
};

enum {
  DBERR_TEXT_LEN = 512,     /* message text buffer of the reporter */
  DBERR_DETAIL_LEN = 80     /* detail part of a message */
};

/* Bounded string over a caller's buffer: never writes past capacity and
 * keeps the text NUL-terminated. */
typedef struct DB_STRING {
  char *buf;
  int32_t capacity;         /* bytes, terminating NUL included */
  int32_t length;
} DB_STRING;

extern "C" {

/* ---- frame (frame.cpp) ---- */

/* Enters an API call: first-call initialisation, depth, database checks and
 * switch. Returns 0 to go on; any other status has already left through
 * db_exit and must be returned at once (-947, -9001, -1, -4). */
int32_t db_enter(int32_t api_id, int32_t dbn);

/* Leaves an API call: lowers the depth (-9001 raised when not positive),
 * stores status in db_status (invariant F6) and delivers the pending error
 * when the outermost call leaves. Returns status unchanged. */
int32_t db_exit(int32_t status);

/* The test of db_enter_fast's inline entry alone: 1 when the call is an
 * outermost call on the current database of an open task (dbn that
 * number, or DBN_SELECTED naming it), else 0. Changes nothing. */
static inline int32_t db_fast_ok(int32_t dbn)
{
  TASK *t = &db_global;
  int32_t d = dbn == DBN_SELECTED ? t->selected_db : dbn;
  return t->api_depth == 0 && d >= 0 && d == t->cur_db && db_glob_init != 0 &&
         t->open_mode != OPEN_MODE_NONE && d < t->db_count && t->db_table != NULL;
}

/* The inline entry once db_fast_ok said 1: what db_enter does for that
 * case (db_status 0, depth 1, one more call counted). Returns 0. */
static inline int32_t db_fast_begin(void)
{
  TASK *t = &db_global;
  db_status = 0;
  t->api_depth = 1;
  t->api_calls++;
  return 0;
}

/* db_enter for the common case, inline: an outermost call on the current
 * database of an open task (dbn that number, or DBN_SELECTED naming it).
 * Does exactly what db_enter does for that case (db_status 0, depth 1, one
 * more call counted); anything else goes through db_enter. Returns as
 * db_enter. */
static inline int32_t db_enter_fast(int32_t api_id, int32_t dbn)
{
  TASK *t = &db_global;
  int32_t d = dbn == DBN_SELECTED ? t->selected_db : dbn;
  if (t->api_depth == 0 && d >= 0 && d == t->cur_db && db_glob_init != 0 &&
      t->open_mode != OPEN_MODE_NONE && d < t->db_count && t->db_table != NULL) {
    db_status = 0;
    t->api_depth = 1;
    t->api_calls++;
    return 0;
  }
  return db_enter(api_id, dbn);
}

/* A leaf call: the whole frame of a call for which db_fast_ok said 1 and
 * whose work neither raised an error (no dberr), nor entered the engine
 * again, nor read api_depth or db_status. db_enter_fast followed by
 * db_exit_fast would then count one call, leave the depth at 0 where it
 * was (F1) and find the error record clear, as it is between calls (F2),
 * so there is nothing to deliver: what remains is the count and db_status
 * (F6), done here. Returns status. */
static inline int32_t db_leaf_done(int32_t status)
{
  db_global.api_calls++;
  db_status = status;
  return status;
}

/* db_exit for the common case, inline: the outermost call leaves with no
 * error pending (nothing to deliver). Does exactly what db_exit does then;
 * anything else goes through db_exit. Returns status unchanged. */
static inline int32_t db_exit_fast(int32_t status)
{
  TASK *t = &db_global;
  if (t->api_depth == 1 && t->err.err_code >= 0 && t->err.err_next == NULL) {
    t->api_depth = 0;
    db_status = status;
    return status;
  }
  return db_exit(status);
}

/* The whole body of an exported call whose subsystem is not built yet:
 * enters the frame as api_id for database dbn, reports -54 (S_NOTIMPL)
 * and leaves. Returns -54 or the status of a refused entry. */
int32_t db_notbuilt(int32_t api_id, int32_t dbn);

/* Replaces *table by a zero-filled block of count entries of size bytes
 * whose first min(count, kept) entries are copied from the old block, which
 * is freed. count 0 frees the table (null). Returns 0 or -904 (raised; the
 * old table is kept then). */
int32_t d_grow(void **table, int32_t count, int32_t kept, size_t size);

/* Entry blocking of the frame: does nothing, returns 0. */
int32_t block_entry(void);
/* Counterpart of block_entry: does nothing. */
void unblock_entry(void);

/* Zero-fills task and sets the initial values of every group (options via
 * init_opts). */
void taskinit(TASK *task);

/* Sets the options to their defaults and forgets explicit settings; sets
 * db_status to 0. */
void init_opts(TASK *task);


/* Allocates the zero-filled block of a lock manager's table pointers
 * (size bytes) and stores it in *holder. Returns 0 or -904. */
int32_t init_gptr(void **holder, int32_t size);

/* ---- errors (dberr.cpp) ---- */

/* Records or delivers code and sets db_status. Returns the status the
 * caller must continue with: code, or -901 for an internal code, or 0 for
 * -916 raised inside a call. */
int32_t dberr(int32_t code);

/* dberr(code) with note (what the error is about, e.g. a file's path; cut
 * to the record's note field) appended to the message's detail as
 * "<detail>: <note>" when this call records the error. Returns as dberr. */
int32_t dberr_note(int32_t code, const char *note);

/* Delivers the pending error at once, from inside a call. */
void flush_dberr(void);

/* Builds the message text of rec into text (size bytes, NUL-terminated).
 * Returns rec. */
DBERR_REC *dberr_msg(DBERR_REC *rec, char *text, int32_t size);

/* Delivers one record (callback, or print and wait for a newline on
 * standard input) and clears it. Returns the record's err_next (null for a
 * null record). */
DBERR_REC *dberr_handler(DBERR_HANDLER handler, DBERR_REC *rec,
                         const char *text);

/* Announces automatic recovery: reports -30 at once, then db_status = 0.
 * Returns value. */
int32_t dbautorec(int32_t value);

/* Delivers the chain starting at rec (a copy of the pending record), each
 * record with a negative code through dberr_handler. */
void dberr_deliver(DBERR_REC *rec);

/* ---- country table switches (comparison module) ---- */

/* Folds lower-case letters onto upper case in comparisons. 0 or -904. */
int32_t ctbl_ignorecase(void);
/* Back to case-sensitive comparisons. 0. */
int32_t ctbl_usecase(void);

/* ---- lists (lists.cpp) ---- */

/* 1 when the list has nodes, else 0; clears the cursor. */
int32_t ll_access(LL_LIST *list);
/* Address of the first node's data word (null when empty); cursor there. */
void **ll_first(LL_LIST *list);
/* Address of the next node's data word (the first when the cursor is
 * null); null at the end. */
void **ll_next(LL_LIST *list);
/* Adds a node holding data at the tail; cursor at it. 0 or -904. */
int32_t ll_append(LL_LIST *list, void *data);
/* Adds a node holding data at the head; cursor at it. 0 or -904. */
int32_t ll_prepend(LL_LIST *list, void *data);
/* Clears the cursor. */
void ll_deaccess(LL_LIST *list);
/* Frees every node (not the data) and empties the list. */
void ll_free(LL_LIST *list);

/* ---- bounded strings (dbstring.cpp) ---- */

/* Takes buffer (capacity bytes) with its current text, cut to capacity - 1
 * characters. Returns buffer. */
char *DB_STRING_init(DB_STRING *s, char *buffer, int32_t capacity);
/* Replaces the contents by text (cut when full). Returns the buffer. */
char *DB_STRING_cpy(DB_STRING *s, const char *text);
/* Appends text (cut when full). Returns the buffer. */
char *DB_STRING_cat(DB_STRING *s, const char *text);
/* Appends ch when room is left. Returns the buffer. */
char *DB_STRING_ccat(DB_STRING *s, char ch);
/* Characters that still fit: capacity - length - 1. */
int32_t DB_STRING_avail(const DB_STRING *s);

/* Copies at most n - 1 characters of src and NUL-terminates dst (n bytes).
 * Returns dst. Nothing happens for n < 1. */
char *vstrnzcpy(char *dst, const char *src, int32_t n);
/* Appends src to dst within n bytes; nothing when dst already holds n
 * characters or more. Returns dst. */
char *vstrnzcat(char *dst, const char *src, int32_t n);

/* ---- bit maps (bitmap.cpp): bit n is byte n / 8, mask 0x80 >> n % 8 ---- */

/* Sets bit n (n >= 0, inside the map). */
void bit_set(unsigned char *map, int32_t n);
/* Clears bit n (n >= 0, inside the map). */
void bit_clr(unsigned char *map, int32_t n);
/* 1 when bit n is set, else 0. */
int32_t is_bit_set(const unsigned char *map, int32_t n);
/* Clears the first bytes bytes of the map (nothing for bytes <= 0). */
void map_zero(unsigned char *map, int32_t bytes);
/* 1 when every byte is 0. */
int32_t is_map_zero(const unsigned char *map, int32_t bytes);
/* Number of set bits among the first nbits. */
int32_t count_bits(const unsigned char *map, int32_t nbits);
/* Index of the first set bit among the first nbits, or nbits. */
int32_t first_bit_set(const unsigned char *map, int32_t nbits);
/* dst |= src, bytewise. */
void bit_or(unsigned char *dst, const unsigned char *src, int32_t bytes);


}  /* extern "C" */

#endif
