/*
 * task.h: the task context, the one record that holds all run-time state of
 * the process (db_global).
 *
 * Design notes
 *   - One task per process; the engine is single-threaded and nothing locks.
 *   - The record is plain and of fixed size: taskinit() zero-fills it and then
 *     sets the few non-zero defaults. Tables hang off it as pointers that the
 *     engine grows and shrinks with d_alloc/d_free; each belongs to the task
 *     and is freed at close or by d_freeall.
 *   - Fields are grouped by the layer that owns them, low to high as in
 *     docs/architecture.md. A layer adds the fields it needs to its own
 *     group only and is the only one that changes them, except where a
 *     group's heading names other writers; other layers read them.
 *   - The pending-error record stands first (the error reporter relies on it).
 *   - DB_ENTRY and SCAN_POS (one per open database) are defined here since
 *     the frame's entry switches the current database; every other table
 *     element type is declared by the layer that owns it (dict.h, dio.h,
 *     ...) and only named here.
 *
 * What is not in the task, and why
 *   - Process-wide objects read directly by tools, tests and d_internals:
 *     db_cache (the page cache, cache/dio.h) and dio_stats (its counters),
 *     dbstat_counters (open/open.h), key_ctx (the key search context,
 *     key/key.h); db_status and db_glob_init (hydb.h); tafbuf, taf_count
 *     and taf_stats (trx/taf.h: the process's TAF image, one per process
 *     like the file it stands for, with the lock state beside it in
 *     taf_file.cpp).
 *   - Application-replaceable hooks (hydb.h): initFromIniFile, initenv,
 *     check_alignment, calc_alignment. Tables of operations: os_ops (os),
 *     dio_log (cache), and the constant seam tables of trx/ and lock/.
 *   - Module scratch with no meaning between calls, each in its file:
 *     ini_stream (config.cpp, open only during a configuration read),
 *     dir_buf and element_buf (dictpath.cpp, static results), parts
 *     (version.cpp), key_slot_bytes and locate_hint (key), struct_key_chk
 *     and whole_group_check (rec_field.cpp), recovery_rec, next_note and
 *     reentry_delivering (dberr.cpp, error delivery), vrand_seed (os.cpp),
 *     no_ofd (os_lock.cpp).
 */
#ifndef HYDB_TASK_H
#define HYDB_TASK_H

#include <stdint.h>
#include <stddef.h>
#include "hydb.h"

struct FILE_DEF;
struct RECORD_DEF;
struct FIELD_DEF;
struct SET_DEF;
struct MEMBER_DEF;
struct SORT_DEF;
struct KEY_DEF;
struct KEY_CURRENCY;
struct PAGE_TAG;
struct PAGE_ENTRY;
struct FD_ENTRY;
struct LOCK_DESC;
struct CTBL;
/* Per set (set_walk, sized with cur_member by initcurr): the walk that
 * set navigation is on (invariant N1 of set/set.h). */
typedef struct SET_WALK {
  DBA owner;                /* occurrence of the walk */
  DBA at;                   /* member the last step yielded */
  int32_t steps;            /* members yielded since the walk began */
  int32_t limit;            /* the owner's count when it began */
  int32_t back;             /* 1 when walking towards the first member */
  /* Memo of at's slot as the step that yielded it read and checked it
   * (invariant N2 of set/set.h); valid only while gen == db_cache.gen and
   * db is the current database. gen 0: none. */
  uint64_t gen;
  const struct DB_ENTRY *db;
  struct PAGE_ENTRY *pg;    /* cache entry holding at's slot */
  DBA next, prev;           /* at's links in the set */
  /* A type word (lock bit cleared) and a file of the address stored in a
   * slot that name a member entry of the set, and where that entry's link
   * lies (set/set.h, N2) */
  int32_t link_off;
  int16_t type;
  int16_t type_file;
} SET_WALK;
struct PAGE_ZERO;
struct LL_LIST_;
struct TAF_OPS;

/* Pending-error record; one at the start of the task, one static for -943. */
typedef struct DBERR_REC {
  struct DBERR_REC *err_next;
  int32_t err_code;
  int32_t err_aux;
  int32_t err_errno;
  /* what the error is about, appended to the message's detail (a file name,
   * say); empty for most errors (dberr_note) */
  char err_note[288];
} DBERR_REC;

/* Singly linked list: the list does not own what its nodes point to. */
typedef struct LL_NODE {
  struct LL_NODE *next;
  void *data;
} LL_NODE;

typedef struct LL_LIST {
  LL_NODE *head;
  LL_NODE *tail;
  LL_NODE *cursor;
} LL_LIST;

/* Sizes of the name and path fields (terminating NUL included). */
enum {
  TASK_USERID_LEN = 16,
  TASK_PATH_LEN = 512,
  TASK_NAME_LEN = 256,
  TASK_DBTMP_LEN = 223,
  TASK_TRANS_ID_LEN = 21
};

enum {
  DB_PATH_LEN = 223,        /* directory part with its "/" (NUL included) */
  DB_NAME_LEN = 32          /* database name (NUL included) */
};

/* One open database (db_table); open creates it, inittab fills it. */
typedef struct DB_ENTRY {
  int16_t db_file_count;
  int16_t db_first_file;
  int16_t db_record_count;
  int16_t db_first_record;
  int16_t db_field_count;
  int16_t db_first_field;
  int16_t db_set_count;
  int16_t db_first_set;
  int16_t db_member_count;
  int16_t db_first_member;
  int16_t db_sort_count;
  int16_t db_first_sort;
  int16_t db_key_count;
  int16_t db_first_key;
  int16_t db_first_keyno;   /* global key number of its first key field */
  int16_t db_page_size;
  DBA db_system_dba;        /* slot 1 of the system record's file, or 0 */
  DBA db_saved_record;      /* currency save slots of the frame */
  uint32_t db_saved_stamp;
  char db_path[DB_PATH_LEN];
  char db_name[DB_NAME_LEN];
} DB_ENTRY;

/* Scan position of one open database (scan_table; the sequential scan
 * reads and moves it, open starts it, initcurr). */
typedef struct SCAN_POS {
  int16_t scan_type;        /* record type being scanned (relative), -1 none */
  DBA scan_dba;             /* record found last, 0 when none */
} SCAN_POS;

/* Open mode of the task (open_mode). */
enum OPEN_MODE {
  OPEN_MODE_NONE = 0,       /* no database open */
  OPEN_MODE_SHARED = 1,     /* shared ('s'): lock checks apply */
  OPEN_MODE_EXCLUSIVE = 2   /* exclusive ('x') or one-user ('o'): no locks */
};

enum { LMC_MSG_SLOTS = 17 };

typedef struct TASK {
  /* ---- pending error (frame, error reporter) ---- */
  DBERR_REC err;

  /* ---- frame: entry depth, error callback, allocation counters ---- */
  int16_t api_depth;
  int16_t in_err_handler;
  int32_t api_calls;
  void (*err_handler)(int code, const char *text);
  /* Error text of the chosen lock-manager communication type: fills buf
   * (size bytes) with the text of the type's code aux; a non-zero result is
   * a status code whose engine message replaces the text. Set when a type
   * is chosen; null = no type (the reporter then writes the generic
   * network-error text). */
  int32_t (*lmc_errtext)(char *buf, int32_t aux, int32_t size);
  uint32_t stat_mem_allocs; /* d_alloc / d_free calls (d_dbstat) */
  uint32_t stat_mem_frees;

  /* ---- file layer (os) ---- */
  double nap_seconds;       /* back-off interval of the lock-wait loops */

  /* ---- options (config; defaults set by the frame's taskinit) ---- */
  uint32_t options;
  uint32_t options_set;
  uint32_t ext_options;
  uint32_t ext_options_set;
  int32_t arc_logging;

  /* ---- names and paths (config) ---- */
  char dbuserid[TASK_USERID_LEN];
  char dbdpath[TASK_PATH_LEN];
  char dbfpath[TASK_PATH_LEN];
  char lockmgr_name[TASK_NAME_LEN];
  char dbtaf[TASK_NAME_LEN];
  char qmrini[TASK_NAME_LEN];
  char dbtmp[TASK_DBTMP_LEN];
  char ctbpath[TASK_NAME_LEN];
  char log_name[TASK_NAME_LEN];

  /* ---- dictionary (dict) ---- */
  struct FILE_DEF *file_table;
  int32_t file_count;
  int32_t old_file_count;
  struct RECORD_DEF *record_table;
  int32_t record_count;
  struct FIELD_DEF *field_table;
  int32_t field_count;
  struct SET_DEF *set_table;
  int32_t set_count;
  struct MEMBER_DEF *member_table;
  int32_t member_count;
  struct SORT_DEF *sort_table;
  int32_t sort_count;
  struct KEY_DEF *key_table;
  int32_t key_count;
  int32_t largest_page;
  /* totals of the databases open before the current load (alloc_dict) */
  int32_t prev_file_count;
  int32_t prev_record_count;
  int32_t prev_field_count;
  int32_t prev_set_count;
  int32_t prev_member_count;
  int32_t prev_sort_count;
  int32_t prev_key_count;

  /* ---- country table (compare) ---- */
  struct CTBL *ctbl;
  int32_t ctbl_active;

  /* ---- page cache, page zero, open files (cache) ---- */
  struct PAGE_ENTRY *last_data_page;
  struct PAGE_ENTRY *last_key_page;
  struct PAGE_ENTRY *last_ov_page;
  int16_t data_tag;         /* page tags: indexes into db_cache.tags */
  int16_t key_tag;
  int16_t ov_tag;
  int16_t read_unchecked;   /* nonzero: page reads skip the shared-mode
                               lock check (dio_unchecked_begin/end) */
  /* the data slot dio_read_pg read last (cache invariant 14) */
  uint64_t last_read_gen;   /* db_cache.gen when taken; 0: none */
  const struct DB_ENTRY *last_read_db; /* current database then */
  struct PAGE_ENTRY *last_read_pg;
  char *last_read_slot;
  DBA last_read_dba;
  int32_t last_read_file;
  struct PAGE_ZERO *pz_table;
  void *file_stats;         /* file_count entries of 124 bytes */
  struct FD_ENTRY *fd_map;
  int32_t max_open_files;
  int32_t open_files;
  int32_t fd_clock;
  int32_t fd_map_top;

  /* ---- currency and timestamps (set; sized by open, moved by record and
   * key too) ---- */
  DBA cur_record;
  uint32_t record_stamp;
  DBA *cur_owner;
  DBA *cur_member;
  uint32_t *owner_stamp;
  uint32_t *member_stamp;
  uint32_t *set_stamp;
  struct SET_WALK *set_walk; /* per set: the walk navigation is on */
  int16_t *file_guard;      /* per file: guard descriptor + 1, 0 none (cache) */
  int32_t records_stamped;
  int32_t sets_stamped;

  /* ---- key currencies (key) and d_setkey values (record) ---- */
  LL_LIST setkey_list;      /* key values given by d_setkey */
  struct KEY_CURRENCY *key_curr;
  int32_t key_curr_count;
  void *key_slot;

  /* ---- locks (lock) ---- */
  int32_t lock_timeout;
  int32_t net_timeout;
  int32_t use_lockmgr;
  int32_t lm_busy_wait;
  int32_t lm_session_open;
  int16_t *lm_file_id;
  int32_t rlb_status;
  int32_t key_lock_count;
  int32_t lock_pkt_size;
  int32_t free_pkt_size;
  void *lock_pkt;
  void *free_pkt;
  struct LOCK_DESC *rec_locks;
  struct LOCK_DESC *set_locks;
  struct LOCK_DESC *key_locks;
  int32_t rec_lock_count;   /* entries of rec_locks and set_locks */
  int32_t set_lock_count;
  int32_t *file_lock_count;
  int32_t *file_excl_count;
  int32_t *file_keep_count;

  /* ---- lock-manager communication (lockmgr; the chosen type's set-up
   * fills the vector, d_lockcomm; trx's qmr_taf_defaults installs the
   * default lmc_locking and lmc_recovery at open) ---- */
  int32_t lmc_type;
  int32_t lmc_error;
  /* the type's connection record, null while no connection exists */
  void *lmc_session;
  /* Communication vector (contracts in lockmgr/lmc.h). Type 0 fills only
   * lmc_open and lmc_close (lmcnone_void); a null entry is never called. */
  int32_t (*lmc_avail)(void);
  int32_t (*lmc_checkid)(const char *userid);
  int32_t (*lmc_open)(void);
  int32_t (*lmc_close)(void);
  int32_t (*lmc_trans)(int32_t type, void *body, int32_t length, void *reply,
                       int32_t reply_length);
  /* locks (op 1) or unlocks (op 0) len bytes from offset 0 of open file fd
   * as lockf does, never waiting; 0 or -1 (the TAF and DBL locks) */
  int32_t (*lmc_locking)(int16_t fd, int32_t op, int32_t len);
  int32_t (*lmc_fileid)(char *buffer, const char *path);
  void *(*lmc_alloc)(int32_t size);
  void (*lmc_free)(void *body);
  /* which TAF vector the type uses (LMC_TAF_COMMON, LMC_TAF_LOGIN_ONLY) */
  int32_t lmc_taf_kind;
  /* what the session and the lock managers need of recovery and the TAF
   * (lockmgr/lmc.h LMC_RECOVERY); installed by the trx layer at open */
  const struct LMC_RECOVERY *lmc_recovery;
  /* messages exchanged with the lock manager: index 0 all messages, 1 to
   * LMC_MSG_SLOTS - 1 by message type (d_dbstat) */
  uint32_t lmc_msg_count[LMC_MSG_SLOTS];
  uint32_t lmc_msg_bytes[LMC_MSG_SLOTS];

  /* ---- transactions, log file and TAF (trx) ---- */
  char trans_id[TASK_TRANS_ID_LEN];
  int16_t committing;
  int32_t ov_pages_written;
  int32_t ov_file;          /* file number of the log, behind the databases */
  void *ov_index;
  int32_t taf_fd;
  /* TAF operation vector (trx/taf_ops.h); null until open sets the TAF
   * module's default before the first login */
  const struct TAF_OPS *taf_ops;
  /* log file (trx/log.h): its resolved name, the header's shape and the
   * next free offset of the transaction area (64-bit, checked against what
   * the log's 32-bit fields address) */
  char log_path[TASK_NAME_LEN];
  int64_t ov_index_offset;
  int64_t ov_area_start;
  int64_t ov_next_free;
  int32_t ov_header_files;  /* n of the header: file_count at set-up */
  int16_t ov_initialised;   /* header written since n last changed */
  int16_t ov_named;         /* log_path formed in this task */
  int16_t log_guard;        /* guard descriptor + 1 on the log while a
                               lock manager is used (o_guard_log), 0 none */
  int16_t log_listed;       /* the TAF lists this task's log (commit) */

  /* ---- open state and open databases (open; the scan position is moved
   * by record) ---- */
  int32_t open_mode;        /* OPEN_MODE_*: set only by open and close */
  char open_mode_letter;
  char open_last_mode;      /* mode letter of the last d_open, 0: null mode */
  LL_LIST ren_list;         /* file-name substitutions of d_renfile */
  int16_t db_count;
  struct DB_ENTRY *db_table;
  int32_t cur_db;
  struct DB_ENTRY *cur_db_entry;
  int32_t selected_db;
  struct SCAN_POS *scan_table;
  struct SCAN_POS *cur_scan;
  int32_t prev_db_count;    /* databases open before the current open */
} TASK;

extern TASK db_global;
extern int32_t db_status;
extern int32_t db_glob_init;

#endif
