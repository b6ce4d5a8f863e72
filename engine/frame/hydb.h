/*
 * hydb.h: the public interface of libhydb, the embedded network-model
 * database engine.
 *
 * Conventions of every call declared here:
 *   - The result is a status, also left in db_status: 0 success, 1 .. 10
 *     ordinary outcomes (S_EOS .. S_SETCLASH), negative values errors
 *     (-1 .. -54 programmer/user, -900 .. -947 system, -9001 .. -9030
 *     internal; internal errors reach the application as -901). The
 *     error callback sees the same value in db_status. Exceptions, each
 *     said at its declaration: d_dbnum returns a database number (and
 *     leaves 0), and the helpers that do not enter the engine (d_alloc,
 *     d_free, d_errstr, QmrErrStr, d_qmrver, d_encode_dba, d_decode_dba,
 *     CalcAlignment, open_x, os_commit).
 *   - Calls that act on one database take its number last (dbn): 0 ..
 *     number of open databases - 1, or -1 for the database selected with
 *     d_setdb. Calls that act on the task as a whole take none.
 *   - Record types are numbered 10000 + position in their database, set
 *     types 20000 + position, fields record position x 1000 + field
 *     position.
 *   - Errors are delivered to the callback installed with d_set_dberr when
 *     the outermost call returns (a few at once). WITHOUT A CALLBACK THE
 *     ENGINE PRINTS THE MESSAGE ON STANDARD OUTPUT AND THEN WAITS UNTIL A
 *     LINE (ENTER) IS READ FROM STANDARD INPUT: a program without a
 *     terminal stops there, so install a callback. The outcomes 1 .. 10
 *     are never delivered; d_errstr gives the text of any status.
 *   - Codes every call may return besides those its comment lists: -947
 *     when called from an error callback while an error is delivered in
 *     the middle of a call; -901 for an internal error (the message names
 *     it; damaged files show this way); -904 when memory runs out. Calls
 *     that take dbn: -1 (no database open) and -4 (dbn names none). Calls
 *     that read or write database files ("I/O errors"): -900 out of disk
 *     space, -902 every cache page held, -905 a data or key file cannot be
 *     opened, -912, -914 a read failed or came short, -919 a write failed,
 *     -939 an update under the READONLY option.
 *   - Calls whose comment says "Not built yet" return -54 ("option is not
 *     implemented in this version") today: transactions, recovery, locks
 *     and record lock bits.
 *   - Buffers passed in belong to the caller, except the currency buffer of
 *     d_rdcurr, which d_wrcurr takes back and frees.
 *   - The engine is single-threaded: one task per process.
 *
 * The header is C99-clean and usable from C and C++.
 */
#ifndef HYDB_H
#define HYDB_H

#include <stdint.h>

#if defined(HYDB_BUILDING)
#define HYDB_API __attribute__((visibility("default")))
#else
#define HYDB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Types
 * ------------------------------------------------------------------------ */

/* Database address: file number (relative to the database's first file) in
 * the high 8 bits, slot number (from 1) in the low 24 bits; 0 is null. */
typedef uint32_t DBA;

/* One lock request of d_lock: item is a record type (10000 + r), a set type
 * (20000 + s) or a key (30000 + task-wide field index); type is the lock
 * letter 'r', 'w', 'x' or 'k'. */
typedef struct LOCK_REQ {
  int32_t item;
  char type;
} LOCK_REQ;

/* Error callback: receives the code and the complete message text. */
typedef void (*DBERR_HANDLER)(int code, const char *text);

/* Message-text hook: fills buffer (size bytes) with the text of code. */
typedef int (*QMR_ERRSTR_FN)(char *buffer, int code, int size);

/* ------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------ */

/* Success and ordinary outcomes. */
#define S_OKAY          0     /* success */
#define S_EOS           1     /* end of set */
#define S_NOTFOUND      2     /* record or key value not found */
#define S_DUPLICATE     3     /* unique key value already exists */
#define S_KEYSEQ        4     /* no current key value to read */
#define S_UNAVAIL       5     /* lock refused, files held in a conflicting way */
#define S_DELETED       6     /* the record has been deleted */
#define S_UPDATED       7     /* updated since its stamp was taken */
#define S_LOCKED        8     /* record lock bit set */
#define S_UNLOCKED      9     /* record lock bit not set */
#define S_SETCLASH      10    /* current member not in current owner's set */

/* Programmer and user errors. */
#define S_DBOPEN        (-1)  /* database not opened */
#define S_INVSET        (-2)  /* invalid set */
#define S_INVREC        (-3)  /* invalid record */
#define S_INVDB         (-4)  /* can not open dictionary / unknown database */
#define S_INVFLD        (-5)  /* invalid field name */
#define S_INVADDR       (-6)  /* invalid database address */
#define S_NOCR          (-7)  /* no current record */
#define S_NOCO          (-8)  /* set has no current owner */
#define S_NOCM          (-9)  /* set has no current member */
#define S_KEYREQD       (-10) /* key value required */
#define S_BADTYPE       (-11) /* invalid lock value */
#define S_HASMEM        (-12) /* record is owner of non-empty set(s) */
#define S_ISMEM         (-13) /* record is member of set(s) */
#define S_ISOWNED       (-14) /* member already owned */
#define S_ISCOMKEY      (-15) /* field is a compound key */
#define S_NOTCON        (-16) /* record not connected to set */
#define S_NOTKEY        (-17) /* field is not a valid key */
#define S_INVOWN        (-18) /* record not legal owner of set */
#define S_INVMEM        (-19) /* record not legal member of set */
#define S_SETPAGES      (-20) /* d_setpages() must come before the open */
#define S_INCOMPAT      (-21) /* incompatible dictionary file */
#define S_DELSYS        (-22) /* illegal attempt to delete/add system record */
#define S_NOTFREE       (-23) /* attempt to lock locked set/record */
#define S_NOTLOCKED     (-24) /* attempt to access unlocked set/record */
#define S_TRANSID       (-25) /* transaction ID not supplied */
#define S_TRACTIVE      (-26) /* transaction already active */
#define S_TRNOTACT      (-27) /* transaction not active */
#define S_BADPATH       (-28) /* directory string is invalid */
#define S_TRFREE        (-29) /* cannot free locks within a transaction */
#define S_RECOVERY      (-30) /* automatic recovery about to occur */
#define S_NOTRANS       (-31) /* cannot update outside a transaction */
#define S_EXCLUSIVE     (-32) /* exclusive access required */
#define S_STATIC        (-33) /* locks not allowed on static files */
#define S_USERID        (-34) /* unspecified user id */
#define S_NAMELEN       (-35) /* database path or file name too long */
#define S_RENAME        (-36) /* invalid file number passed to d_renfile */
#define S_NOTOPTKEY     (-37) /* field is not an optional key field */
#define S_BADFIELD      (-38) /* field not defined in current record type */
#define S_COMKEY        (-39) /* record/field has/in a compound key */
#define S_INVNUM        (-40) /* invalid record or set number */
#define S_TIMESTAMP     (-41) /* record/set not timestamped */
#define S_BADUSERID     (-42) /* bad DBUSERID */
#define S_LMCINIT       (-43) /* lock-manager communication set-up error */
#define S_BADLMNAME     (-44) /* bad Lock Manager name */
#define S_UNUSED45      (-45) /* (no text) */
#define S_NOCRTYPE      (-46) /* no current record type */
#define S_BADCTBSORT    (-47) /* invalid country table sort string */
#define S_DBNOTCLOSED   (-48) /* database not closed */
#define S_INVPTR        (-49) /* invalid pointer */
#define S_INVID         (-50) /* invalid internal ID */
#define S_INVLMCTYPE    (-51) /* invalid lockmgr communication type */
#define S_INVTASK       (-52) /* invalid task */
#define S_NOLMC         (-53) /* Lock Manager Communication not initialized */
#define S_NOTIMPL       (-54) /* option is not implemented in this version */

/* System and operating-system errors. */
#define S_NOSPACE       (-900) /* out of disk space */
#define S_SYSERR        (-901) /* system error (internal errors fold here) */
#define S_FAULT         (-902) /* page fault */
#define S_NOPROBE       (-903) /* cannot access dbProbe dictionary */
#define S_NOMEMORY      (-904) /* out of memory */
#define S_NOFILE        (-905) /* error opening data or key file */
#define S_NOTAFFILE     (-906) /* unable to open lfg, taf, dbl or log file */
#define S_TAFIO         (-907) /* error reading/writing TAF or DBL file */
#define S_BADLOCKS      (-908) /* inconsistent database locks */
#define S_RECLIMIT      (-909) /* file record limit exceeded */
#define S_KEYERR        (-910) /* key file inconsistency */
#define S_NOTTS         (-911) /* transaction tracking not available */
#define S_BADSEEK       (-912) /* file seek error */
#define S_LOGIO         (-913) /* error reading/writing LOG file */
#define S_BADREAD       (-914) /* error reading from a data or key file */
#define S_LMSYNC        (-915) /* lock manager synchronization error */
#define S_DEBUG         (-916) /* debug check interrupt */
#define S_NETERR        (-917) /* network communications error */
#define S_UNUSED918     (-918) /* (no text) */
#define S_BADWRITE      (-919) /* error writing to a data or key file */
#define S_NOLOCKMGR     (-920) /* no lock manager is installed */
#define S_DUPUSERID     (-921) /* DBUSERID is already being used */
#define S_LMFULL        (-922) /* the lock manager table(s) are full */
#define S_DISCARDED     (-923) /* attempt to lock discarded memory */
#define S_SEMERR        (-924) /* semaphore error */
#define S_LMCERROR      (-925) /* lock-manager communication error */
#define S_UNUSED926     (-926) /* (no text) */
#define S_MSGQUEUE      (-927) /* fail to create message queue */
#define S_TOKENFILE     (-928) /* fail to open token file */
#define S_TOKENKEY      (-929) /* fail to get KEY for token file */
#define S_SOCKET        (-930) /* fail to create socket */
#define S_SEND          (-931) /* fail at send */
#define S_RECV          (-932) /* fail at receive */
#define S_LOGIN         (-933) /* fail at LOGIN */
#define S_LOGOUT        (-934) /* fail at LOGOUT */
#define S_TAFCREATE     (-935) /* fail to create taf file */
#define S_TAFREOPEN     (-936) /* fail to re-open taf file */
#define S_CLOSE         (-937) /* error closing file */
#define S_PROBELINK     (-938) /* dbProbe not linked */
#define S_READONLY      (-939) /* unable to update file: READONLY option */
#define S_FILEINUSE     (-940) /* file in use */
#define S_NOSHARE       (-941) /* SHARE not loaded */
#define S_PROTMODE      (-942) /* must run in protected mode */
#define S_RECFAIL       (-943) /* recovery failed */
#define S_TAFSYNC       (-944) /* TAF-lockmgr synchronization error */
#define S_TAFLOCK       (-945) /* fail to lock taf file */
#define S_ALIGNMENT     (-946) /* dictionary alignment does not match */
#define S_REENTER       (-947) /* entered re-entrantly */

/* Internal errors (recorded and returned as S_SYSERR, the code kept as the
 * auxiliary code of the message). */
#define S_BADNEST       (-9001) /* bad nesting level */
#define S_BADOWNER      (-9002) /* illegal owner record */
#define S_BTREE         (-9003) /* b-tree malformed */
#define S_KEYEXISTS     (-9004) /* key value already exists */
#define S_BADHANDLE     (-9005) /* free of invalid handle */
#define S_LOCKPKT       (-9006) /* lock packet array exceeded */
#define S_SHAREDTAB     (-9007) /* accessing shared table */
#define S_EMPTYTAB      (-9008) /* attempt to free empty table */
#define S_OPTKEYIDX     (-9009) /* calculating optkey index */
#define S_SETTIME       (-9010) /* unable to set system time */
#define S_IXCACHE       (-9011) /* ix-cache not reset after trans */
#define S_LOGPAGE       (-9012) /* invalid page in log file */
#define S_BADFLDTYPE    (-9013) /* illegal field type */
#define S_BADSORT       (-9014) /* illegal sort ordering */
#define S_REOPEN        (-9015) /* bad reopen status */
#define S_PAGETAG       (-9016) /* invalid page tag */
#define S_HOLDCOUNT     (-9017) /* bad hold count */
#define S_HASHCYCLE     (-9018) /* cycle detected in hash chain */
#define S_LRUPAGE       (-9019) /* invalid lru page */
#define S_CACHEPAGE     (-9020) /* invalid cache page */
#define S_TAGCOUNT      (-9021) /* bad page tag page count */
#define S_PAGESIZE      (-9022) /* invalid cache page size */
#define S_PZACCESS      (-9023) /* invalid access to page zero */
#define S_WRONGPAGE     (-9024) /* wrong page */
#define S_EXTEND        (-9025) /* illegal attempt to extend file */
#define S_READFAULT     (-9026) /* bad read */
#define S_PZNEXT        (-9027) /* bad pznext */
#define S_DCHAIN        (-9028) /* bad dchain */
#define S_PASTEOF       (-9029) /* attempt to write past EOF */
#define S_MODIFIED      (-9030) /* locked file was modified by another user */

/* ------------------------------------------------------------------------
 * Option bits (d_on_opt, d_off_opt, d_def_opt). Extended options carry bit
 * 0x80000000.
 * ------------------------------------------------------------------------ */
#define DCHAINUSE       0x00000001u /* reuse deleted slots (default on) */
#define TRLOGGING       0x00000002u /* transaction logging (default on) */
#define ARCLOGGING      0x00000004u /* archive logging */
#define IGNORECASE      0x00000008u /* compare characters ignoring case */
#define CLOSEFILES      0x00000020u /* close files after each transfer */
#define DELETELOG       0x00000080u /* delete the log at the last close */
#define SYNCFILES       0x00000100u /* synchronise written files */
#define NOVELLTRX       0x00000200u /* no archive-log hook for pages */
#define IGNOREENV       0x00000400u /* do not read environment variables */
#define READONLY        0x00000800u /* files read-only, updates refused */
#define TXTEST          0x00001000u /* test aid: -916 once the log is done */
#define NOTAF           0x00002000u /* no TAF login, no recovery check */
#define TRUNCATELOG     0x00008000u /* truncate the log when initialised */
#define PREALLOC_CACHE  0x00020000u /* allocate all cache pages at once */
#define ALIGNMENT_CHECK 0x00080000u /* check dictionary alignment (on) */
#define TRUENAME        0x80000001u /* extended: stored only */
#define PORTABLE        0x80000002u /* extended: portable TAF/DBL locking */
#define DELNAME         0x80000004u /* extended: stored only */

/* ------------------------------------------------------------------------
 * d_dbstat kind 0: the task's counters, DBSTAT_TASK_WORDS 32-bit unsigned
 * words in host byte order. Read them as
 *     uint32_t v[DBSTAT_TASK_WORDS];
 *     d_dbstat(0, 0, v, (int)sizeof v);
 *     printf("%u pages read\n", (unsigned)v[DBSTAT_PAGE_READS]);
 * Byte counters wrap at 2^32. The two *_PAGES_IN_USE words hold a 16-bit
 * count in their first two bytes (read them as int16_t at byte offset
 * 4 * index).
 * ------------------------------------------------------------------------ */
#define DBSTAT_TASK_WORDS          67
#define DBSTAT_API_CALLS           0  /* outermost API calls */
#define DBSTAT_DB_MEM_BYTES        1  /* database pool: bytes of pages now */
#define DBSTAT_DB_MEM_PEAK         2  /*   most bytes at one time */
#define DBSTAT_DB_MEM_ALLOCS       3  /*   page buffer allocations */
#define DBSTAT_OV_MEM_BYTES        4  /* overflow pool: the same three */
#define DBSTAT_OV_MEM_PEAK         5
#define DBSTAT_OV_MEM_ALLOCS       6
#define DBSTAT_DB_LOOKUPS          7  /* database pool: page lookups */
#define DBSTAT_DB_HITS             8  /*   lookups found in the cache */
#define DBSTAT_DB_PAGES_IN_USE     9  /*   pages in use (16-bit) */
#define DBSTAT_OV_LOOKUPS          10 /* overflow pool: the same three */
#define DBSTAT_OV_HITS             11
#define DBSTAT_OV_PAGES_IN_USE     12
#define DBSTAT_FILE_OPENS          13 /* opens of database files */
#define DBSTAT_PZ_READS            14 /* page-zero reads and their bytes */
#define DBSTAT_PZ_READ_BYTES       15
#define DBSTAT_PZ_WRITES           16 /* page-zero writes and their bytes */
#define DBSTAT_PZ_WRITE_BYTES      17
#define DBSTAT_PAGE_READS          18 /* page reads and their bytes */
#define DBSTAT_PAGE_READ_BYTES     19
#define DBSTAT_PAGE_WRITES         20 /* page writes and their bytes */
#define DBSTAT_PAGE_WRITE_BYTES    21
#define DBSTAT_RLB_READS           22 /* record-header (lock bit) transfers */
#define DBSTAT_RLB_READ_BYTES      23
#define DBSTAT_RLB_WRITES          24
#define DBSTAT_RLB_WRITE_BYTES     25
#define DBSTAT_FILE_EXTENSIONS     26 /* files extended */
#define DBSTAT_LOG_OPENS           27 /* log file opens and transfers */
#define DBSTAT_LOG_READS           28
#define DBSTAT_LOG_READ_BYTES      29
#define DBSTAT_LOG_WRITES          30
#define DBSTAT_LOG_WRITE_BYTES     31
#define DBSTAT_TAF_OPENS           32 /* transaction activity file: opens, */
#define DBSTAT_TAF_READS           33 /*   reads, read bytes, writes, write */
#define DBSTAT_TAF_READ_BYTES      34 /*   bytes */
#define DBSTAT_TAF_WRITES          35
#define DBSTAT_TAF_WRITE_BYTES     36
#define DBSTAT_DBL_OPENS           37 /* lock-manager DBL file: the same five */
#define DBSTAT_DBL_READS           38
#define DBSTAT_DBL_READ_BYTES      39
#define DBSTAT_DBL_WRITES          40
#define DBSTAT_DBL_WRITE_BYTES     41
#define DBSTAT_OPEN_FILES          42 /* file descriptors open now */
#define DBSTAT_PEAK_OPEN_FILES     43 /* most open at one time */
#define DBSTAT_TRX_BEGUN           44 /* transactions begun, committed, */
#define DBSTAT_TRX_COMMITTED       45 /*   aborted, and committed with */
#define DBSTAT_TRX_ABORTED         46 /*   pages written to the log */
#define DBSTAT_TRX_LOGGED          47
#define DBSTAT_LOCKS               48 /* 14 lock counters: 48 .. 61 */
#define DBSTAT_LOCK_COUNT          14
#define DBSTAT_MESSAGES            62 /* lock-manager messages, summed: */
#define DBSTAT_MSG_SENDS           63 /*   count, sends, bytes sent, */
#define DBSTAT_MSG_SEND_BYTES      64 /*   receives, bytes received */
#define DBSTAT_MSG_RECEIVES        65
#define DBSTAT_MSG_RECEIVE_BYTES   66

/* ------------------------------------------------------------------------
 * Exported data
 * ------------------------------------------------------------------------ */

/* Status of the last engine call. */
extern HYDB_API int32_t db_status;
/* 0 until the first API call has initialised the task and the cache. */
extern HYDB_API int32_t db_glob_init;
/* The task context (layout internal to the engine). */
extern HYDB_API struct TASK db_global;
/* Message-text hook used by the error reporter (default QmrErrStr). */
extern HYDB_API QMR_ERRSTR_FN qmr_errstr;

/* ------------------------------------------------------------------------
 * Frame, options, errors, memory
 * ------------------------------------------------------------------------ */

/* Turns option bits on (the bits of the option list below; bits 28-30 alone
 * change nothing). 0; -48 for a bit that cannot change while a database is
 * open; -904 when IGNORECASE cannot build its table. */
HYDB_API int d_on_opt(uint32_t bits);
/* Turns option bits off. 0, -48 (as d_on_opt), -904. */
HYDB_API int d_off_opt(uint32_t bits);
/* Returns option bits to their defaults and forgets that they were set,
 * so the configuration file may set them again. 0, -48. */
HYDB_API int d_def_opt(uint32_t bits);
/* Raises code through the engine's error reporting (delivered to the
 * callback when the call returns) and returns it: a negative code as given
 * (-9030 .. -9001 as -901); 0 and the outcomes are returned unreported. */
HYDB_API int d_dberr(int code);
/* Installs the error callback handler(code, text), which receives each
 * error with its complete message text; null restores the default, which
 * prints the text on standard output and then waits until a line (Enter)
 * is read from standard input (a program without a terminal stops there).
 * 0; -947 when called from a callback during a delivery inside a call. */
HYDB_API int d_set_dberr(DBERR_HANDLER handler);
/* Raises code as the engine's modules do; outside any call the error is
 * delivered at once. Returns the status (as d_dberr). */
HYDB_API int dberr_ex(int code);
/* Copies at most size bytes of internal state (topic, id, element) into
 * buffer, for diagnostics. 0; -50 for an unknown topic, id or element;
 * -1 for items that need an open database; -49 for a null buffer. */
HYDB_API int d_internals(int topic, int id, int element, void *buffer,
                         int size);
/* Allocates size bytes (uninitialised); null when out of memory. */
HYDB_API void *d_alloc(uint32_t size);
/* Frees *pointer (pointer is the address of a pointer) and sets it null. */
HYDB_API void d_free(void *pointer);
/* Copies the message text of an error code into buffer (size bytes), at
 * most size - 1 characters and a terminator. For 0, the outcomes 1 .. 10
 * and codes outside the error tables it leaves buffer untouched (use
 * d_errstr for those). Always 0. */
HYDB_API int QmrErrStr(char *buffer, int code, int size);
/* The message text of any status: "success" for 0, a short text for each
 * outcome 1 .. 10 ("end of set", "not found", "duplicate key value", ...),
 * the engine's message for an error code (the same text the error callback
 * receives as its second line), "unrecognized status code" for a value
 * that is no status. Never null; the text is static and must not be
 * freed or changed. Does not enter the engine and leaves db_status alone. */
HYDB_API const char *d_errstr(int status);
/* Table-less message text: only -30 has its own text. 0. */
HYDB_API int NoQmrErrStr(char *buffer, int code, int size);
/* Name of an API number; no name table is present: null. */
HYDB_API const char *QmrApiStr(int api_number);
/* Table-less API-name lookup: null. */
HYDB_API const char *NoQmrApiStr(int api_number);
/* Tracing hook: returns value unchanged. */
HYDB_API int ApiNameTrace(int value, int a, int b);

/* ------------------------------------------------------------------------
 * Configuration, paths, version, comparison
 * ------------------------------------------------------------------------ */

/* Dictionary path list (";"-separated directories, the i-th for the
 * i-th database of a d_open). 0; -1 while a database is open; -49 null;
 * -35 an element or the whole list too long. */
HYDB_API int d_dbdpath(const char *path);
/* Database-file path list, as d_dbdpath. 0, -1, -49, -35. */
HYDB_API int d_dbfpath(const char *path);
/* Directory of the country table (null or empty: unchanged). 0, -1, -35. */
HYDB_API int d_ctbpath(const char *path);
/* Name or directory (ending in "/") of the transaction activity file.
 * 0, -1, -49, -35. */
HYDB_API int d_dbtaf(const char *name);
/* Directory for temporary files. 0, -1, -49, -35. */
HYDB_API int d_dbtmp(const char *path);
/* Log file name or directory. 0, -1, -49, -35. */
HYDB_API int d_dblog(const char *name);
/* User id (letters, digits, "_", at most 15; empty: unset). 0, -1, -49,
 * -35 (16 or more characters), -42 (another character). */
HYDB_API int d_dbuserid(const char *userid);
/* Directory of "qmr.ini" (null: no configuration file is read; empty:
 * the current directory). 0, -35. */
HYDB_API int d_qmrini(const char *path);
/* Lock time-out in seconds, sent to the lock manager in shared mode.
 * 0, -1 (no database open), -904, lock-manager errors. */
HYDB_API int d_timeout(int32_t seconds);
/* Whether a user id is free at the lock manager of the configured
 * communication type: 0 free, 3 in use; -1 while a database is open, -49,
 * -42 (not returned to the error callback), configuration and
 * lock-manager errors. */
HYDB_API int d_checkid(const char *userid);
/* Chooses the lock-manager communication type (0-12) while no database
 * is open. 0 provides no lock manager (shared and exclusive opens then
 * fail with -53). 3, "LMC_INTERNAL", keeps the lock manager inside this
 * process: it serves the tasks of one process only. A second process with
 * its own in-process lock manager on the same databases is not seen, and
 * two such writers would both be granted every lock and corrupt the files;
 * use it for one writing process (other processes may read). A second
 * task with the same user id on the same TAF is refused with -921. 0, -1
 * (a database is open), -51 (a type not provided). */
HYDB_API int d_lockcomm(int type);
/* Sets the lock manager's name. 0, -1, -49, -44, -35. */
HYDB_API int d_lockmgr(const char *name);
/* Releases every lock of a dead user at lock manager `lockmgr` (empty:
 * the configured one) of communication type `type` (0: the configured
 * one), redoing its committing log first. 0, 5 (types 3 and 4: the user
 * could not be cleared), -34 (empty user id), -921 (this task's own id
 * while a database is open), -1 (another lock manager while a database is
 * open), -51, configuration and lock-manager errors. */
HYDB_API int d_lmclear(const char *userid, const char *lockmgr, int type);
/* Defines one country-table entry (character ch sorts as map, sort
 * string of at most two characters, sub). 0, -47, -904. */
HYDB_API int d_mapchar(unsigned char ch, unsigned char map, const char *sort,
                       unsigned char sub);
/* Formats the engine's identification into buffer (size bytes, always
 * terminated): each %-code of format is replaced by a part of it, other
 * characters are copied:
 *   %n  name ("hydb")         %v  version ("0.1.0")
 *   %b  build ("[build 0.1.0, <date>]")
 *   %V  name, version and build, separated by blanks
 *   %c  notice ("Copyright (c) 2026")  %w  owner ("Halcyra")
 *   %r  rights ("All rights reserved")
 *   %C  notice, owner and rights, separated by ", "
 * "%" before any other character gives that character; a final lone "%"
 * ends the text. Does not enter the engine. Always 0. */
HYDB_API int d_qmrver(const char *format, char *buffer, int size);

/* Configuration hooks, replaceable by the application: initFromIniFile
 * completes the settings before an open (default DoInitFromIniFile:
 * environment, then "qmr.ini"; NoInitFromIniFile: environment and built-in
 * defaults only); initenv reads the environment (default DoInitEnv). Each
 * returns a status. */
typedef int (*QMR_INIT_FN)(void);
extern HYDB_API QMR_INIT_FN initFromIniFile;
extern HYDB_API QMR_INIT_FN initenv;
HYDB_API int DoInitFromIniFile(void);
HYDB_API int NoInitFromIniFile(void);
HYDB_API int DoInitEnv(void);
/* Opens (creating it if needed) a file read-write; the descriptor or -1. */
HYDB_API int16_t open_x(const char *path);
/* Flushes an open file to disk: 1 on success, 0 on failure. */
HYDB_API int os_commit(int16_t fd);

/* ------------------------------------------------------------------------
 * Open, close, files, selection, statistics
 * ------------------------------------------------------------------------ */

/* Opens the ";"-separated databases (dictionaries NAME.dbd found through
 * d_dbdpath) in mode "o" (one user; "s" shared and "x" exclusive need a
 * lock manager: -53). Reads the configuration first (environment,
 * "qmr.ini"). 0; -4 a dictionary cannot be opened; -21 a damaged
 * dictionary; -914 one shorter than its header says; -946; -35; -48 a
 * database already open or named twice; -53; -904; configuration errors
 * (the first error of the call is the one delivered). On failure nothing
 * of this call stays open. */
HYDB_API int d_open(const char *names, const char *mode);
/* Opens further databases in the mode of those open. 0, -1 (none open),
 * and the codes of d_open; the databases already open stay as they were. */
HYDB_API int d_iopen(const char *names);
/* Closes every database, writing what the cache holds (0 when none is
 * open). 0, I/O errors (-919, -937). */
HYDB_API int d_close(void);
/* Closes database dbn; later databases are renumbered. 0, -1, -4, I/O
 * errors. */
HYDB_API int d_iclose(int dbn);
/* Number of the open database called name (with or without its
 * directory), as the result; db_status is 0. -4 when none (not
 * reported), -49, -35. */
HYDB_API int d_dbnum(const char *name);
/* Registers a new file name for file number fileno of database dbname
 * before it is opened (applied by the next open; -36 then when fileno is
 * not one of its files). 0, -1 (a database is open), -49, -35, -904. */
HYDB_API int d_renfile(const char *dbname, int fileno, const char *newname);
/* Drops every registered rename. 0. */
HYDB_API int d_renclean(void);
/* Initialises file number file (within the database) to empty, and syncs
 * the file and its directory entry before it returns. 0, -1, -4, -905 (no
 * such file), -939 (READONLY), -919 (a failed sync), I/O errors. */
HYDB_API int d_initfile(int file, int dbn);
/* Initialises every file of the database to empty: the data files hold
 * the system record only. 0, -1, -4, -32 (shared mode without exclusive
 * access), -939, I/O errors. */
HYDB_API int d_initialize(int dbn);
/* Deletes every file of the open database dbname and closes it. 0, -1,
 * -4 (not open), -49, -32, -940 (a file could not be deleted; the others
 * are deleted and the database is closed all the same). */
HYDB_API int d_destroy(const char *dbname);
/* Closes every file descriptor and the log; databases stay open and
 * the cache keeps its pages. 0, -937. */
HYDB_API int d_closeall(void);
/* Frees all locks (shared mode; nothing to do in one-user mode). 0, -1,
 * -29 (inside a transaction). */
HYDB_API int d_freeall(void);
/* Selects the database that dbn -1 names. 0, -1, -4. */
HYDB_API int d_setdb(int dbn);
/* Copies a statistics record into buffer (at most size bytes): kind 0,
 * the task's counters (DBSTAT_TASK_WORDS 32-bit words, indexes DBSTAT_
 * below); kind 2, page tag index (lookups, hits, 16-bit pages loaded);
 * kind 3, file index's counters; kind 4, message type index. 0, -49, -50
 * (unknown kind or index). */
HYDB_API int d_dbstat(int kind, int index, void *buffer, int size);
/* Asks the lock manager for a user's state (0 in one-user mode). 0, -1,
 * -49, -904, lock-manager errors. */
HYDB_API int d_lmstat(const char *userid, int16_t *state);
/* Sets the page pool sizes (database pages, overflow pages) before the
 * cache exists. 0, -40 (more than the limit), -20 (the cache exists: a
 * database is open). */
HYDB_API int d_setpages(int dbpages, int ovpages);
/* Sets the limit of open file descriptors (1-255). Every file of the
 * open databases is closed first, whatever the count. 0, -40, -937. */
HYDB_API int d_setfiles(int count);
/* Runs the alignment check of database dbn. 0, -1, -4, -946. */
HYDB_API int d_check_alignment(int dbn);
/* Kept for older callers: changes nothing (assign check_alignment and
 * calc_alignment instead). 0. */
HYDB_API int d_set_alignment_proc(void *check_proc, void *calc_proc);
/* Alignment hooks, replaceable by the application: the check run at open
 * for each database (null: no check) and the per-type rule it uses (null:
 * the check succeeds at once). Defaults CheckAlignment and CalcAlignment. */
typedef int32_t (*CHECK_ALIGNMENT_FN)(int32_t dbn);
typedef int32_t (*CALC_ALIGNMENT_FN)(int32_t *offset, int32_t *size,
                                     int32_t type, const int16_t *dims,
                                     int32_t flags);
extern HYDB_API CHECK_ALIGNMENT_FN check_alignment;
extern HYDB_API CALC_ALIGNMENT_FN calc_alignment;
/* Default check of database dbn (-1: selected). 0, -4, -946. */
HYDB_API int32_t CheckAlignment(int32_t dbn);
/* Rounds *offset up to the type's alignment, *size = element size x the
 * non-zero dimensions. 0, or -5 for an unknown type letter. */
HYDB_API int32_t CalcAlignment(int32_t *offset, int32_t *size, int32_t type,
                               const int16_t *dims, int32_t flags);
/* Stores the task-wide index of record type rec. 0, -1, -4, -3. */
HYDB_API int d_recnum(int32_t *index, int rec, int dbn);
/* Stores the task-wide index of field fld. 0, -1, -4, -5 (index left
 * unchanged). */
HYDB_API int d_fldnum(int32_t *index, int fld, int dbn);
/* Stores the task-wide index of set type set. 0, -1, -4, -2 (index left
 * unchanged). */
HYDB_API int d_setnum(int32_t *index, int set, int dbn);

/* ------------------------------------------------------------------------
 * Database addresses, records, scans
 * ------------------------------------------------------------------------ */

/* Builds a DBA from file and slot; no frame, no status. 0. */
HYDB_API int d_encode_dba(int16_t file, int32_t slot, DBA *dba);
/* Splits a DBA into file and slot; no frame, no status. 0. */
HYDB_API int d_decode_dba(DBA dba, int16_t *file, int32_t *slot);
/* Creates a record of type rec from buf, the record's data as the
 * generated header's struct lays it out, with its keys (optional keys
 * are not stored), and makes it current. 0; 3 a unique key value exists
 * (nothing is created); -3; -22 the system record; -49; -909 the file is
 * full; I/O errors. */
HYDB_API int d_fillnew(int rec, const void *buf, int dbn);
/* Gives one key value for the next d_makenew (a string is copied as a
 * string of the field's length). 0, -5, -17 (not a key), -49, -904. */
HYDB_API int d_setkey(int fld, const void *value, int dbn);
/* Creates a record of type rec holding only the d_setkey values and
 * makes it current. 0, 3, -3, -10 (a key value missing), -22, -39 (the
 * type has compound keys), -909, I/O errors. */
HYDB_API int d_makenew(int rec, int dbn);
/* Copies the current record into buf. buf must hold the whole record
 * of the current record's type: the engine cannot know its size, and
 * reading a record of a larger type than buf writes past it. Read into
 * the generated header's struct of the type (check it with d_crtype when
 * it can vary). 0, 6 (deleted), -7, -6, -49, I/O errors. */
HYDB_API int d_recread(void *buf, int dbn);
/* Rewrites the current record from buf (a buffer of its type, as for
 * d_recread), changing its keys and moving it in sorted sets. 0, 3 (a
 * unique key value exists; nothing changes), 6, -7, -6, -49, -939, I/O
 * errors. */
HYDB_API int d_recwrite(const void *buf, int dbn);
/* Copies field fld of the current record into buf (the field's length).
 * 0, 6, -5 (no such field, or a field of another record type), -7, -6. */
HYDB_API int d_crread(int fld, void *buf, int dbn);
/* Writes field fld of the current record from value (a string field
 * takes at most its length: see docs/schema.md), keeping keys and sorted
 * sets in step. 0, 3, 6, -5, -7, -15 (a compound key), -39 (a component
 * of one), -939, I/O errors. */
HYDB_API int d_crwrite(int fld, const void *value, int dbn);
/* Deletes the current record and its keys. 0, 6, -7, -12 (owner of a
 * non-empty set: delete or disconnect the members first), -13 (member
 * of a set: d_disdel disconnects and deletes), -22, I/O errors. */
HYDB_API int d_delete(int dbn);
/* First record of type rec in storage order; it becomes current and the
 * type's scan position. 0, 2 (none), -3. */
HYDB_API int d_recfrst(int rec, int dbn);
/* Last record of type rec in storage order. 0, 2, -3. */
HYDB_API int d_reclast(int rec, int dbn);
/* Next record of the scanned type. 0, 2 (no more), -46 (no scan). */
HYDB_API int d_recnext(int dbn);
/* Previous record of the scanned type. 0, 2, -46. */
HYDB_API int d_recprev(int dbn);
/* Sets the scan position of type rec to the current record. 0, -7, -3. */
HYDB_API int d_recset(int rec, int dbn);

/* ------------------------------------------------------------------------
 * Sets and navigation
 * ------------------------------------------------------------------------ */

/* Connects the current record to the current owner's occurrence, at
 * the place the set's order gives; it becomes the current member. 0, -2,
 * -7, -8, -14 (already connected), -19 (not a member type), -18, I/O
 * errors. */
HYDB_API int d_connect(int set, int dbn);
/* Disconnects the set's current member; the current record becomes it
 * and the current member its successor. 0, 1 (no successor), 10 (the
 * member is in another owner's occurrence), -2, -8, -9, -16. */
HYDB_API int d_discon(int set, int dbn);
/* Disconnects the current record from every set (an owner's members
 * stay, connected to nobody) and deletes it. 0, 6, -7, -22, I/O errors. */
HYDB_API int d_disdel(int dbn);
/* 0 when the current record is connected in the set, 1 when not; -2,
 * -7, -19. */
HYDB_API int d_ismember(int set, int dbn);
/* 0 when the current record owns a non-empty occurrence of the set, 1
 * when its occurrence is empty; -2, -7, -18. */
HYDB_API int d_isowner(int set, int dbn);
/* Stores the member count of the current owner's occurrence. 0, -2,
 * -8, -49. */
HYDB_API int d_members(int set, int32_t *count, int dbn);
/* First member of the current owner's occurrence: current record and
 * current member. 0, 1 (empty), -2, -8. */
HYDB_API int d_findfm(int set, int dbn);
/* Last member of the current owner's occurrence. 0, 1, -2, -8. */
HYDB_API int d_findlm(int set, int dbn);
/* Next member after the current member (with none: the first). 0, 1
 * (end of set: the current member is cleared), 10, -2, -8. */
HYDB_API int d_findnm(int set, int dbn);
/* Previous member before the current member (with none: the last). 0,
 * 1, 10, -2, -8. */
HYDB_API int d_findpm(int set, int dbn);
/* Owner of the current record in the set: it becomes the current owner
 * and the current record, the record the current member. 0, -2, -7, -16
 * (not connected), -19. */
HYDB_API int d_findco(int set, int dbn);

/* ------------------------------------------------------------------------
 * Currency
 * ------------------------------------------------------------------------ */

/* Stores the current record's address. 0; -7 when there is none
 * (returned, not reported); -49. */
HYDB_API int d_crget(DBA *dba, int dbn);
/* Makes *dba the current record (null pointer or null address: none).
 * 0, 6 (deleted: none then), -6, -49. */
HYDB_API int d_crset(const DBA *dba, int dbn);
/* Stores the current record's type (10000 + position). 0, 6, -7, -49. */
HYDB_API int d_crtype(int *rec, int dbn);
/* Stores the set's current member. 0, -2, -9 (none; not reported). */
HYDB_API int d_csmget(int set, DBA *dba, int dbn);
/* Stores the set's current owner. 0, -2, -8 (none; not reported). */
HYDB_API int d_csoget(int set, DBA *dba, int dbn);
/* Stores the type of the set's current member. 0, -2, -9. */
HYDB_API int d_cmtype(int set, int *rec, int dbn);
/* Stores the type of the set's current owner. 0, -2, -8. */
HYDB_API int d_cotype(int set, int *rec, int dbn);
/* Makes *dba the set's current member and its owner the current owner
 * (null: no current member). 0, 6, -2, -6, -16 (not connected), -19. */
HYDB_API int d_csmset(int set, const DBA *dba, int dbn);
/* Makes *dba the set's current owner and clears its current member
 * (null: neither). 0, 6, -2, -6, -18. */
HYDB_API int d_csoset(int set, const DBA *dba, int dbn);
/* Reads field fld of the set's current member. 0, 6, -2, -5, -9. */
HYDB_API int d_csmread(int set, int fld, void *buf, int dbn);
/* Reads field fld of the set's current owner. 0, 6, -2, -5, -8. */
HYDB_API int d_csoread(int set, int fld, void *buf, int dbn);
/* Writes field fld of the set's current member (as d_crwrite). 0, 3,
 * -2, -5, -9, -15, -39, -939, I/O errors. */
HYDB_API int d_csmwrite(int set, int fld, const void *value, int dbn);
/* Writes field fld of the set's current owner. 0, 3, -2, -5, -8, -15,
 * -39, -939, I/O errors. */
HYDB_API int d_csowrite(int set, int fld, const void *value, int dbn);
/* Target's current member := source's current member (its owner the
 * target's current owner). 0, -2, -9, -16, -19. */
HYDB_API int d_setmm(int target, int source, int dbn);
/* Target's current member := source's current owner. 0, -2, -8, -16,
 * -19. */
HYDB_API int d_setmo(int target, int source, int dbn);
/* Set's current member := current record (its owner the current owner).
 * 0, -2, -7, -16, -19. */
HYDB_API int d_setmr(int set, int dbn);
/* Target's current owner := source's current member; no current member.
 * 0, -2, -9, -18. */
HYDB_API int d_setom(int target, int source, int dbn);
/* Target's current owner := source's current owner; no current member.
 * 0, -2, -8, -18. */
HYDB_API int d_setoo(int target, int source, int dbn);
/* Set's current owner := current record; no current member. 0, -2, -7,
 * -18. */
HYDB_API int d_setor(int set, int dbn);
/* Current record := set's current member. 0, -2, -9. */
HYDB_API int d_setrm(int set, int dbn);
/* Current record := set's current owner. 0, -2, -8. */
HYDB_API int d_setro(int set, int dbn);
/* Saves the database's whole currency in a new buffer (*buf, *size),
 * which d_wrcurr takes back. 0, -49, -904. */
HYDB_API int d_rdcurr(void **buf, int *size, int dbn);
/* Refills the currency buffer *buf from the present currency. 0, -49. */
HYDB_API int d_rerdcurr(void **buf, int dbn);
/* Restores the currency saved in buf and frees buf (null: nothing). 0. */
HYDB_API int d_wrcurr(void *buf, int dbn);

/* ------------------------------------------------------------------------
 * Timestamps
 * ------------------------------------------------------------------------ */

/* Creation stamp of the current record (0 for a type without stamps).
 * 0, 6, -7. */
HYDB_API int d_ctscr(uint32_t *stamp, int dbn);
/* Creation stamp of the set's current member. 0, 6, -2, -9. */
HYDB_API int d_ctscm(int set, uint32_t *stamp, int dbn);
/* Creation stamp of the set's current owner. 0, 6, -2, -8. */
HYDB_API int d_ctsco(int set, uint32_t *stamp, int dbn);
/* Update stamp of the current record. 0, 6, -7. */
HYDB_API int d_utscr(uint32_t *stamp, int dbn);
/* Update stamp of the set's current member. 0, 6, -2, -9. */
HYDB_API int d_utscm(int set, uint32_t *stamp, int dbn);
/* Update stamp of the set's current owner. 0, 6, -2, -8. */
HYDB_API int d_utsco(int set, uint32_t *stamp, int dbn);
/* Stamp of the current owner's occurrence of the set. 0, 6, -2, -8. */
HYDB_API int d_utscs(int set, uint32_t *stamp, int dbn);
/* Stamp remembered for the current record. 0, -7, -41 (no record type
 * of the open databases is timestamped). */
HYDB_API int d_gtscr(uint32_t *stamp, int dbn);
/* Stamp remembered for the set's current member. 0, -2, -9, -41. */
HYDB_API int d_gtscm(int set, uint32_t *stamp, int dbn);
/* Stamp remembered for the set's current owner. 0, -2, -8, -41. */
HYDB_API int d_gtsco(int set, uint32_t *stamp, int dbn);
/* Stamp remembered for the set occurrence. 0, -2, -8, -41. */
HYDB_API int d_gtscs(int set, uint32_t *stamp, int dbn);
/* Sets the stamp remembered for the current record. 0, -7, -41. */
HYDB_API int d_stscr(uint32_t stamp, int dbn);
/* Sets the stamp remembered for the set's current member. 0, -2, -9,
 * -41. */
HYDB_API int d_stscm(int set, uint32_t stamp, int dbn);
/* Sets the stamp remembered for the set's current owner. 0, -2, -8,
 * -41. */
HYDB_API int d_stsco(int set, uint32_t stamp, int dbn);
/* Sets the stamp remembered for the set occurrence. 0, -2, -8, -41. */
HYDB_API int d_stscs(int set, uint32_t stamp, int dbn);
/* Current record changed since its remembered stamp? 0 no, 6 deleted,
 * 7 updated; -7, -41. Stamps advance once per update cycle (one-user
 * mode: per open), so a change in the same cycle does not show. */
HYDB_API int d_crstat(int dbn);
/* Set's current member changed since seen? 0, 6, 7, -2, -9, -41. */
HYDB_API int d_cmstat(int set, int dbn);
/* Set's current owner changed since seen? 0, 6, 7, -2, -8, -41. */
HYDB_API int d_costat(int set, int dbn);
/* Set occurrence changed (members connected or disconnected) since
 * seen? 0, 7, -2, -8, -41. */
HYDB_API int d_csstat(int set, int dbn);
/* Record at dba changed since stamp? 0, 6, 7, -6, -41. */
HYDB_API int d_recstat(DBA dba, uint32_t stamp, int dbn);

/* ------------------------------------------------------------------------
 * Keys
 * ------------------------------------------------------------------------ */

/* Finds value in key field fld; the record found becomes current (set
 * currency does not change). Not found: 2, and the position is where the
 * value would be, so d_keynext gives the next greater entry. A null value
 * clears the position (d_keynext then gives the first). 0, 2, -5, -17
 * (not a key). */
HYDB_API int d_keyfind(int fld, const void *value, int dbn);
/* First entry of key field fld; its record becomes current. 0, 2
 * (empty), -5, -17. */
HYDB_API int d_keyfrst(int fld, int dbn);
/* Last entry of key field fld. 0, 2, -5, -17. */
HYDB_API int d_keylast(int fld, int dbn);
/* Next entry of key field fld. 0, 2 (no more), -5, -17. */
HYDB_API int d_keynext(int fld, int dbn);
/* Previous entry of key field fld. 0, 2, -5, -17. */
HYDB_API int d_keyprev(int fld, int dbn);
/* Copies the value of the last key entry found into buf (the key's
 * length). 0, 4 (no current key value), -49. */
HYDB_API int d_keyread(void *buf, int dbn);
/* Stores the current record's optional key fld. 0, 3 (unique value
 * exists), -5, -7, -37 (not optional), -939, I/O errors. */
HYDB_API int d_keystore(int fld, int dbn);
/* Deletes the current record's optional key fld. 0, 2 (not stored),
 * -5, -7, -37, -939, I/O errors. */
HYDB_API int d_keydel(int fld, int dbn);
/* 0 when the current record's optional key fld is stored, 2 when not;
 * -5, -7, -37. */
HYDB_API int d_keyexist(int fld, int dbn);
/* Positions every key field of the current record's type on the
 * record. 0, -6, -7. */
HYDB_API int d_curkey(int dbn);
/* Rebuilds every key file of the database from its records. 0, -1, -4,
 * -32 (shared mode without exclusive access), -939, I/O errors. */
HYDB_API int d_keybuild(int dbn);

/* ------------------------------------------------------------------------
 * Transactions and recovery
 * ------------------------------------------------------------------------ */

/* Begins a transaction named id (its first 20 characters are kept): the
 * cache is flushed first. 0, -1, -25 (no id), -26 (a transaction is active,
 * or this task's committed transaction still waits to be finished), -939,
 * -35 / -906 / -913 (the log file), or the flush's write error. */
HYDB_API int d_trbegin(const char *id);
/* Commits the transaction: its pages into the log, the log synced and
 * listed in the TAF, the pages into the database files, each file synced,
 * the log unlisted. 0 once all of that is done; -27; or the failing step's
 * error (the transaction stays active; once the log is listed it is
 * committed, and the next d_trend or d_trabort finishes it from the log). */
HYDB_API int d_trend(void);
/* Aborts the transaction: its changes are dropped. A transaction whose log
 * is already listed (a d_trend that failed after that point) is finished
 * from the log instead. 0, -27, or the finishing step's error. */
HYDB_API int d_trabort(void);
/* Archive-logging hook before a commit; does nothing. 0. Does not enter
 * the engine. */
HYDB_API int d_trmark(void);
/* Archive-logging hook after a commit; does nothing. 0. Does not enter
 * the engine. */
HYDB_API int d_trbound(void);
/* Archive-logging hook for every page written; does nothing. 0. Does
 * not enter the engine. */
HYDB_API int d_trlog(int16_t file, int32_t page, const void *buf, int size);
/* Redoes the transaction kept in log file logname (looked for in the
 * directory of the task's log; the directory part of logname is ignored)
 * and syncs the files it wrote. 0 (also when the log does not exist), or
 * -913 (a damaged log: nothing is written), -905, -906, -940, I/O errors. */
HYDB_API int d_recover(const char *logname);

/* ------------------------------------------------------------------------
 * Locks and record lock bits
 * ------------------------------------------------------------------------ */

/* Processes count lock requests as one packet, in shared mode: all are
 * granted or none (a refusal restores every item's state). Items: 10000 +
 * record type, 20000 + set type, 30000 + task-wide index of a key field.
 * 0, 5 (refused or timed out), -2, -3, -11, -17, -23, -24, -31, -33, -40,
 * -49, lock-manager errors; 0 at once in modes "x" and "o". */
HYDB_API int d_lock(int count, LOCK_REQ *requests, int dbn);
/* Locks record type rec ("r", "w", "x", "k"). 0, 5, -3, -11, -23, -24,
 * -31, -33; 0 for any letter in modes "x" and "o". */
HYDB_API int d_reclock(int rec, const char *lock, int dbn);
/* Locks set type set. 0, 5, -2, -11, -23, -24, -31. */
HYDB_API int d_setlock(int set, const char *lock, int dbn);
/* Locks the key of field fld. 0, 5, -5, -11, -17, -23, -24, -31. */
HYDB_API int d_keylock(int fld, const char *lock, int dbn);
/* Frees the lock of record type rec. 0, -3, -24 (not locked), -29
 * (inside a transaction). */
HYDB_API int d_recfree(int rec, int dbn);
/* Frees the lock of set type set. 0, -2, -24, -29. */
HYDB_API int d_setfree(int set, int dbn);
/* Frees the lock of the key of field fld. 0, -5, -17, -24, -29. */
HYDB_API int d_keyfree(int fld, int dbn);
/* Stores the lock state of record type rec ('f' 'r' 'w' 'x', 's' static;
 * 'f' outside shared mode). 0, -3, -49. */
HYDB_API int d_reclstat(int rec, char *state, int dbn);
/* Stores the lock state of set type set. 0, -2, -49. */
HYDB_API int d_setlstat(int set, char *state, int dbn);
/* Stores the lock state of the key of field fld. 0, -5, -17, -49. */
HYDB_API int d_keylstat(int fld, char *state, int dbn);
/* Sets the current record's lock bit (0x4000 of its type word, in the data
 * file). 0, 8 (already set), 5, -7. */
HYDB_API int d_rlbset(int dbn);
/* Clears the current record's lock bit. 0, 9 (not set), 5, -7, -24 (in a
 * transaction without a write or exclusive lock on the file). */
HYDB_API int d_rlbclr(int dbn);
/* Tests the current record's lock bit: 8 set, 9 not set; -7. */
HYDB_API int d_rlbtst(int dbn);

#ifdef __cplusplus
}
#endif

#endif
