/*
 * dict.h: the dictionary tables of the open databases and their loader.
 *
 * Design notes
 *
 * What this subsystem owns
 *   - The seven global dictionary tables of the task (file_table ..
 *     key_table, with their counts), one table per kind for all open
 *     databases together, appended to at every open and shrunk only by close.
 *   (The per-file statistics table and the descriptor map belong to the
 *   page cache, the currency tables to open (initcurr, open_curr.cpp): open
 *   grows them after the load, load_tables.)
 *   - Path composition for dictionaries and database files (get_element,
 *     con_dbd, con_dbf, isabs, remdrv, remfile).
 *   - The alignment check hooks (check_alignment, calc_alignment).
 *
 * Loading (inittab; called only by open, after open has filled db_count and
 * the names of the new DB_ENTRY records):
 *   pass 1  per new database: compose the dictionary path, open it, check
 *           the version against compat_dbd, read the header, assign the
 *           database's first indexes from the running totals;
 *   alloc   alloc_dict grows every table to the new totals;
 *   pass 2  per new database: read the tables straight into place, resolve
 *           the file names, make every database-relative number global,
 *           validate the database (dict_validate), run the alignment hook;
 * On failure inittab returns at once; the tables may hold part of the new
 * databases and open releases them and restores the counts.
 *
 * Invariants after a successful load (dict_validate enforces them for every
 * database; every later module may rely on them without checking again):
 *   V1  Header: page size 68 (DICT_MIN_PAGE_SIZE) .. 32767, at most 255
 *       files, every count >= 0, the counts of all open databases together
 *       at most 32767 per table (and key numbers below 32768), and the file
 *       is exactly as long as its header says (22 + 60F + 12R + 20D + 12S
 *       + 8M + 4T + 8K bytes).
 *   V2  Files: type 'd' or 'k', state 'c', name not empty and terminated
 *       inside its 48 bytes; slots per page >= 1; page size >= 68 (page
 *       zero's initial content) and the page holds its slots:
 *         data file: slot size >= 6 (a slot header) and
 *                    4 + slots x slot size <= page size
 *         key file:  slot size >= 11, slots >= 3 (a split leaves at least
 *                    one entry on each side) and
 *                    6 + slots x slot size + 4 <= page size.
 *       largest_page >= every file's page size.
 *   V3  Record types: rec_file is a data file of the database; slot header
 *       (6 bytes, 14 when timestamped) <= rec_data_offset <= rec_slot_len
 *       <= the file's slot size. rec_field_count is -1 (the system record
 *       type, no fields) or >= 0; rec_first_field .. + count - 1 are fields
 *       of the database, each with fld_rec = this record type (with count
 *       <= 0, rec_first_field still lies in the database's fields or just
 *       past them). A walk "from rec_first_field while fld_rec is r" must
 *       also stop at field_count: it then visits exactly the record's fields.
 *   V4  Fields: fld_type is one of c s i l d f F g k; fld_key is a letter;
 *       fld_len >= 0; every dimension >= 0; fld_rec is a record type of the
 *       database whose field range contains this field. A field other than
 *       'k' lies in its record's data area: rec_data_offset <= fld_offset
 *       and fld_offset + fld_len <= rec_slot_len. An element (flag 0x02) is
 *       neither 'g' nor 'k' and follows its group or another element of
 *       the same record type. An optional-key number k (flags / 1024) has
 *       its bit byte inside the slot: header + (k - 1) / 8 < rec_slot_len.
 *       A key field (fld_key != 'n') names a key file of the database, has
 *       1 <= fld_len <= 256 and fld_len + 10 <= the key file's slot size;
 *       the key fields' numbers minus db_first_keyno are 0 .. (number of key
 *       fields of the database) - 1, each once. A 'k' field is a key field
 *       whose fld_offset is a key entry of the database with kd_field = the
 *       field; a walk of its entries "while kd_field is this field" must
 *       also stop at key_count.
 *   V5  Sets: set_order is one of f l n a d; set_owner is a record type of
 *       the database; the set link (12 bytes, 16 when the set is
 *       timestamped) at set_link_offset lies in the owner's slot after its
 *       header; set_first_member .. + set_member_count - 1 are members of
 *       the database (count >= 0; with count 0 the first lies in the range
 *       or just past it).
 *   V6  Members: mem_rec is a record type of the database; the member link
 *       (12 bytes) at mem_link_offset lies in its slot after the header;
 *       mem_first_sort .. + mem_sort_count - 1 are sort entries of the
 *       database (the same rule for count 0).
 *   V7  Sort entries: sort_field is a field of the database other than
 *       'k'; sort_set is a set of the database. The sort entries of a
 *       member of set s name s and fields of the member's record type.
 *       The k-th sort fields of any two members of one set have the same
 *       fld_type and fld_len (they are compared with one definition).
 *   V8  Key entries: kd_field is a 'k' field and kd_component a field other
 *       than 'k', both of the database and of the same record type;
 *       0 <= kd_offset and kd_offset + the component's fld_len <= the
 *       compound field's fld_len; kd_order is 'a' or 'd'.
 * All indexes named above are global once the load has finished; the checks
 * run on the global values against the database's own ranges.
 *
 * Decisions
 *   - A dictionary that breaks V1..V8 is refused with -21, also when the
 *     file is shorter or longer than its header says (checked before any
 *     table is read, so a truncated file never yields a short read); more
 *     than 255 files stays -946.
 *   - largest_page also covers every file's own page size, so that a
 *     buffer of largest_page bytes always holds a page of any file.
 *   - The system record becomes the database's current record (and
 *     db_system_dba is set) even when no set exists at all.
 *   - The stamp flags start afresh whenever no database was open before,
 *     also when one open names several databases.
 *   - Leaving the current database for the first new one saves its stamp
 *     with its current record, as a database switch of the frame does.
 *   - con_dbd also refuses a name that alone would not fit with ".dbd"
 *     (-35); con_dbf applies dbfpath only to relative names.
 *   - Open and read failures of the dictionary are raised through dberr.
 *   - A replaced check_alignment hook that fails without raising an error
 *     still fails the load with its result.
 *   - d_set_alignment_proc does not enter the frame: it changes nothing.
 *
 * Dictionary file (".dbd"), 16-bit integers in host byte order, tables
 * following one another without gaps:
 *
 *   OFFSET  SIZE    DESCRIPTION
 *   0       6       version "V3.00" + 0x1A (compat_dbd)
 *   6       2       page size
 *   8       2       file count F
 *   10      2       record-type count R
 *   12      2       field count D
 *   14      2       set count S
 *   16      2       member count M
 *   18      2       sort-field count T
 *   20      2       key-table count K
 *   22      60 F    file table (DICT_DISK_FILE_* below)
 *   ...     12 R    record table (RECORD_DEF)
 *   ...     20 D    field table (FIELD_DEF)
 *   ...     12 S    set table (SET_DEF)
 *   ...     8 M     member table (MEMBER_DEF)
 *   ...     4 T     sort table (SORT_DEF)
 *   ...     8 K     key table (KEY_DEF)
 *
 * File table entry on disk (60 bytes):
 *   0   48  file_name (NUL-terminated)
 *   48  2   file_desc       50  1  file_state     51  1  file_type
 *   52  2   file_slots      54  2  file_slot_size 56  2  file_page_size
 *   58  2   file_flags
 * The other six tables are read straight into their in-memory structs,
 * whose layouts are the on-disk ones (sizes asserted below).
 */
#ifndef HYDB_DICT_H
#define HYDB_DICT_H

#include <stdint.h>
#include <stddef.h>
#include "hydb.h"
#include "task.h"

/* ---- sizes and limits ---- */
enum {
  DICT_VERSION_LEN = 6,      /* version bytes at offset 0 */
  DICT_HEADER_LEN = 22,      /* version + eight 16-bit values */
  DICT_DISK_FILE_LEN = 60,   /* file table entry on disk */
  DICT_DISK_NAME_LEN = 48,   /* file name on disk */
  DICT_FILE_NAME_LEN = 256,  /* resolved name in FILE_DEF (NUL included) */
  DICT_PATH_LEN = 256,       /* buffers for composed paths (NUL included) */
  DICT_MAX_FILES = 255,      /* a DBA has 8 bits for the file */
  DICT_MIN_PAGE_SIZE = 68,   /* page zero's initial content (allocation
                                state, creation time, version text) */
  DICT_MAX_PAGE_SIZE = 32767,
  DICT_MAX_KEY_LEN = 256,    /* key values are built in 256-byte buffers */
  DICT_KEY_SLOT_EXTRA = 10,  /* child pointer 4 + prefix 2 + address 4 */
  DICT_KEY_NODE_EXTRA = 10,  /* page header 4 + slot count 2 + final ptr 4 */
  DICT_MIN_KEY_SLOTS = 3,
  DICT_PAGE_HEADER_LEN = 4,  /* time of last write at the start of a page */
  DICT_SET_LINK_LEN = 12,    /* owner's set link: count, first, last */
  DICT_SET_LINK_STAMPED = 16,/* ... and the set stamp (timestamped sets) */
  DICT_MEMBER_LINK_LEN = 12, /* member link: owner, previous, next */
  DICT_SLOT_HEADER = 6,      /* type word + own address */
  DICT_SLOT_HEADER_STAMPED = 14, /* ... + creation and update stamps */
  FILE_STATS_LEN = 124       /* one per-file statistics entry */
};

/* Offsets of the dictionary header values. */
enum {
  DICT_OFF_VERSION = 0,
  DICT_OFF_PAGE_SIZE = 6,
  DICT_OFF_FILE_COUNT = 8,
  DICT_OFF_RECORD_COUNT = 10,
  DICT_OFF_FIELD_COUNT = 12,
  DICT_OFF_SET_COUNT = 14,
  DICT_OFF_MEMBER_COUNT = 16,
  DICT_OFF_SORT_COUNT = 18,
  DICT_OFF_KEY_COUNT = 20
};

/* Offsets inside a 60-byte file table entry on disk. */
enum {
  DICT_DISK_FILE_NAME = 0,
  DICT_DISK_FILE_DESC = 48,
  DICT_DISK_FILE_STATE = 50,
  DICT_DISK_FILE_TYPE = 51,
  DICT_DISK_FILE_SLOTS = 52,
  DICT_DISK_FILE_SLOT_SIZE = 54,
  DICT_DISK_FILE_PAGE_SIZE = 56,
  DICT_DISK_FILE_FLAGS = 58
};

/* file_flags */
enum {
  FILE_FLAG_NEEDS_SYNC = 0x01, /* run-time (cache): written since synced */
  FILE_FLAG_STATIC = 0x02,   /* no locks needed */
  FILE_FLAG_TS_CURRENT = 0x04, /* run-time (cache): file stamp raised */
  FILE_FLAG_PROBE = 0x08,    /* set on every file of "db_probe" */
  FILE_FLAG_PRIVATE = 0x20,  /* not shared through the lock manager */
  FILE_FLAG_RT_100 = 0x100,  /* run-time state (log) */
  FILE_FLAG_SYNC_FAILED = 0x200 /* run-time (cache): an fsync failed; every
                                   later flush reports it (never stored) */
};

/* rec_flags */
enum {
  REC_FLAG_STAMPED = 0x01,
  REC_FLAG_STATIC = 0x02,
  REC_FLAG_COMPOUND = 0x10
};

/* fld_flags; the top six bits (flags / 1024) are the optional-key number. */
enum {
  FLD_FLAG_SORT = 0x01,
  FLD_FLAG_ELEMENT = 0x02,
  FLD_FLAG_UNSIGNED = 0x04,
  FLD_FLAG_COMPONENT = 0x10,
  FLD_OPTKEY_SHIFT = 10
};

/* set_flags */
enum { SET_FLAG_STAMPED = 0x01 };

/* In-memory file entry: the resolved name, then the on-disk fields. */
typedef struct FILE_DEF {
  char file_name[DICT_FILE_NAME_LEN];
  int16_t file_desc;
  char file_state;          /* 'c' closed, 'o' open */
  char file_type;           /* 'd' data, 'k' key, 'o' log (run time) */
  int16_t file_slots;
  int16_t file_slot_size;
  int16_t file_page_size;
  int16_t file_flags;
} FILE_DEF;

typedef struct RECORD_DEF {
  int16_t rec_file;
  int16_t rec_slot_len;
  int16_t rec_data_offset;
  int16_t rec_first_field;
  int16_t rec_field_count;  /* -1: the system record type */
  int16_t rec_flags;
} RECORD_DEF;

typedef struct FIELD_DEF {
  char fld_key;             /* 'n' not a key, 'u' unique, other: duplicates */
  char fld_type;
  int16_t fld_len;
  int16_t fld_dims[3];
  int16_t fld_keyfile;
  int16_t fld_keyno;
  int16_t fld_offset;       /* 'k': first key-table entry */
  int16_t fld_rec;
  int16_t fld_flags;
} FIELD_DEF;

typedef struct SET_DEF {
  int16_t set_order;        /* 'f' 'l' 'n' 'a' 'd' */
  int16_t set_owner;
  int16_t set_link_offset;
  int16_t set_first_member;
  int16_t set_member_count;
  int16_t set_flags;
} SET_DEF;

typedef struct MEMBER_DEF {
  int16_t mem_rec;
  int16_t mem_link_offset;
  int16_t mem_first_sort;
  int16_t mem_sort_count;
} MEMBER_DEF;

typedef struct SORT_DEF {
  int16_t sort_field;
  int16_t sort_set;
} SORT_DEF;

typedef struct KEY_DEF {
  int16_t kd_field;
  int16_t kd_component;
  int16_t kd_offset;
  int16_t kd_order;         /* 'a' or 'd' */
} KEY_DEF;

static_assert(sizeof(RECORD_DEF) == 12, "record entry is 12 bytes on disk");
static_assert(sizeof(FIELD_DEF) == 20, "field entry is 20 bytes on disk");
static_assert(sizeof(SET_DEF) == 12, "set entry is 12 bytes on disk");
static_assert(sizeof(MEMBER_DEF) == 8, "member entry is 8 bytes on disk");
static_assert(sizeof(SORT_DEF) == 4, "sort entry is 4 bytes on disk");
static_assert(sizeof(KEY_DEF) == 8, "key entry is 8 bytes on disk");
static_assert(offsetof(FIELD_DEF, fld_len) == 2, "fld_len at 2");
static_assert(offsetof(FIELD_DEF, fld_flags) == 18, "fld_flags at 18");

/* The open-database entry DB_ENTRY is task state (task.h). */

/* Version strings accepted at offset 0 of a dictionary (NUL-terminated). */
extern "C" HYDB_API const char *const compat_dbd[];
extern "C" HYDB_API const int32_t size_compat;

/* Alignment hooks: exported objects an application may replace (their
 * types are in hydb.h). */
extern "C" HYDB_API CHECK_ALIGNMENT_FN check_alignment;
extern "C" HYDB_API CALC_ALIGNMENT_FN calc_alignment;

extern "C" {

/* Loads the dictionaries of databases prev_db_count .. db_count - 1 (their
 * DB_ENTRY names set by open) into the global tables.
 * Returns 0, -4 (dictionary not openable), -21 (wrong version or damaged
 * dictionary), -946 (> 255 files, alignment), -35 (path too long), -904, or
 * the file layer's read status. Called only by open. */
int32_t inittab(void);

/* Grows the seven dictionary tables to
 * the task's new counts, keeping the entries of databases opened before and
 * zero-filling the rest; records the previous totals (prev_file_count ...).
 * Requires db_table entries prev_db_count .. db_count - 1 to carry their
 * counts. Returns 0 or -904. */
int32_t alloc_dict(void);

/* Checks the loaded (global) tables of database dbn against invariants
 * V1..V8 above. Returns 0, or -21 (raised) for a damaged dictionary. */
int32_t dict_validate(int32_t dbn);

/* Default alignment check of database dbn (-1: selected_db). Returns 0,
 * -4 (no such database) or -946 (layout differs). */
HYDB_API int32_t CheckAlignment(int32_t dbn);

/* Rounds *offset up to the alignment of type and stores in *size the
 * element size times the product of the non-zero dimensions. Returns 0 or
 * -5 for an unknown type letter (nothing changed then). */
HYDB_API int32_t CalcAlignment(int32_t *offset, int32_t *size, int32_t type,
                               const int16_t *dims, int32_t flags);

/* Alignment and element size of a field type letter; 0 for 'g', 'k' and
 * unknown letters. */
int32_t dict_type_align(int32_t type);

/* Element n (from 0) of a ";"-separated path list with a "/" appended, in a
 * static buffer overwritten by the next call; null when the list is null or
 * empty, element n is empty, or (list with ";") n is past the last. */
char *get_element(const char *list, int32_t n);

/* dest (DICT_PATH_LEN bytes) = [dir "/"] base ".dbd". Returns 0 or -35
 * (raised) when the result would not fit. */
int32_t con_dbd(char *dest, const char *base, const char *dir);

/* dest (DICT_PATH_LEN bytes) = file resolved against the directory of base
 * and then dir. Returns 0 or -35 (raised) when a step exceeds 255 chars. */
int32_t con_dbf(char *dest, const char *file, const char *base,
                const char *dir);

/* 1 when path starts with "/", else 0. */
int32_t isabs(const char *path);

/* path unchanged: this platform has no drive letters. */
char *remdrv(char *path);

/* Directory part of path up to and including its last "/" (static buffer),
 * or null when there is none. */
char *remfile(const char *path);

/* ---- number checks (numcheck.cpp); all need an open current database and
 * set db_status to 0 on success ---- */

/* The current database's entry, or null when none is open and current. */
DB_ENTRY *numcheck_db(void);

/* 1 when r is a record position of the current database (index and def
 * then set; either pointer may be null), else 0. */
int32_t rec_okay(int32_t r, int32_t *index, struct RECORD_DEF **def);
/* Record type rec (10000 + r) to global index and definition. 0 or -3. */
int32_t nrec_check(int32_t rec, int32_t *index, struct RECORD_DEF **def);
/* Set type set (20000 + s) to global index and definition. 0 or -2. */
int32_t nset_check(int32_t set, int32_t *index, struct SET_DEF **def);
/* Field number fld (r x 1000 + f) to global record and field indexes and
 * definitions. 0 or -5. */
int32_t nfld_check(int32_t fld, int32_t *rec_index, int32_t *fld_index,
                   struct RECORD_DEF **rec_def, struct FIELD_DEF **fld_def);

}  /* extern "C" */

#endif
