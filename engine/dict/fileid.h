/*
 * fileid.h: the file-identity name table: path names turned into small,
 * stable numbers for the lock manager, and back.
 *
 * Design notes
 *
 * What this module owns
 *   - FILEID_TABLE: an array of entries (index = the number handed out)
 *     and one string pool. A path is stored as a directory entry (the text
 *     up to and including its last "/") plus a name entry (the rest) whose
 *     fe_parent is the directory entry, so the files of one directory share
 *     one copy of the directory string. A path that ends with "/" or has no
 *     "/" is one entry without parent. Directory entries never have a
 *     parent, so the tree is at most two levels deep.
 *   - Reference counts: every fileid_insert of a path adds one use to its
 *     entry and one to its directory entry; every fileid_del removes them.
 *     An entry with fe_refs 0 is free and its number may be reused.
 *   - The lock-manager core (engine/lockmgr/lm.h) keeps the identities of
 *     open files and the names of users' logs here.
 *
 * Files
 *   fileid.cpp       the table: init/deinit, lookup, insert, delete,
 *                    compaction, path assembly, signature, stored form
 *   fileid_path.cpp  fileid_canonical: the one path form of a file
 *
 * Entry (FILEID_ENTRY), and its stored form (16 bytes, host byte order):
 *
 *   OFFSET  SIZE  FIELD       DESCRIPTION
 *   0       4     fe_offset   offset of the entry's string in fi_pool
 *   4       4     fe_hash     signature of the string (below)
 *   8       2     fe_parent   directory entry, 0xFFFF none
 *   10      2     fe_refs     use count, 0 = free
 *   12      1     fe_len      string length including its NUL (2..255)
 *   13      3     -           zero
 *
 * Table counters, stored form (20 bytes): 0-3 fi_used; 4-5 fi_count; 6-7
 * zero; 8-11 fi_size; 12-15 fi_free; 16-19 the reserved word. The entries
 * (16 x fi_count) and the whole pool (fi_size, holes included) follow.
 *
 * Signature: sum over the string's bytes b(i) (folded to upper case, as
 * unsigned) of b(i) x P(i mod 13) in 32-bit arithmetic, P = 22037, 21031,
 * 19013, 16943, 14939, 12959, 11027, 9127, 7237, 5441, 3673, 2027, 2. Names
 * are equal when they are equal ignoring case, so the signature folds case
 * too: "A.D01" and "a.d01" have one signature and one entry.
 *
 * Invariants (fileid_check verifies them)
 *   N1  fi_used <= fi_size <= FILEID_POOL_MAX, fi_count <= FILEID_ENTRY_MAX,
 *       fi_free == fi_size - (bytes of the live strings).
 *   N2  A live entry (fe_refs > 0) has 2 <= fe_len <= 255, its string lies
 *       in [0, fi_used) with its NUL at fe_offset + fe_len - 1, no NUL
 *       before it, and its signature is fe_hash. Live strings do not
 *       overlap.
 *   N3  A live entry's parent is 0xFFFF or a live directory entry (string
 *       ending with "/", no parent of its own); a name entry contains no
 *       "/". A directory's count is at least the sum of its names' counts.
 *   N4  No two live entries with the same parent are equal ignoring case.
 *
 * Limits and refusals (fileid_insert returns FILEID_NONE, table unchanged)
 *   - a path of more than 255 characters, an empty path, a component
 *     (directory part or name) of more than 254 characters (fe_len holds
 *     the length with its NUL in 8 bits);
 *   - more than FILEID_ENTRY_MAX entries, a pool beyond FILEID_POOL_MAX
 *     bytes, no memory;
 *   - a use count that would pass FILEID_REFS_MAX (fe_refs is 16-bit
 *     signed) on the entry or its directory.
 *   A directory entry added for a name that then cannot be stored is
 *   released again, so a refused insert leaves every count as it was.
 *   FILEID_NONE (0xFFFF) is never a valid number: callers must test for it
 *   before storing a result anywhere (the lock manager uses 0xFFFF as its
 *   free-slot and "no log" marker).
 *
 * Decisions
 *   - fileid_del of a number that is out of range or already free does
 *     nothing (it neither counts the string as free space twice nor
 *     releases the directory of an entry it does not hold).
 */
#ifndef HYDB_DICT_FILEID_H
#define HYDB_DICT_FILEID_H

#include <stdint.h>

enum {
  FILEID_NONE = 0xFFFF,
  FILEID_ENTRY_MAX = 4095,
  FILEID_POOL_MAX = 65535,
  FILEID_PATH_MAX = 255,      /* longest path accepted */
  FILEID_COMPONENT_MAX = 254, /* longest directory part or name */
  FILEID_REFS_MAX = 32767,
  FILEID_GROW_ENTRIES = 32,
  FILEID_GROW_POOL = 1024,
  FILEID_COUNTERS_SIZE = 20,  /* stored counters */
  FILEID_ENTRY_SIZE = 16,     /* stored entry */
};

typedef struct FILEID_ENTRY {
  uint32_t fe_offset;
  uint32_t fe_hash;
  uint16_t fe_parent;
  int16_t fe_refs;
  uint8_t fe_len;
} FILEID_ENTRY;

typedef struct FILEID_TABLE {
  FILEID_ENTRY *fi_entries;
  char *fi_pool;
  uint32_t fi_used;
  uint16_t fi_count;
  uint32_t fi_size;
  uint32_t fi_free;
  uint32_t fi_reserved;
} FILEID_TABLE;

/* Grows the entry array to `entries` (new entries zeroed) and the pool to
 * `pool_size` bytes, keeping the contents; a value not above the current
 * one leaves that part alone. Returns 0, or -904 (more than 4095 entries, a
 * pool above 65535 bytes, no memory) with the table unchanged. */
int32_t fileid_init(FILEID_TABLE *table, uint32_t entries, uint32_t pool_size);
/* Frees the entries and the pool and zeroes the header. */
void fileid_deinit(FILEID_TABLE *table);

/* Adds one use of `path` (zero-terminated) and returns its number, or
 * FILEID_NONE when it cannot be stored (limits above; table unchanged). */
uint16_t fileid_add(FILEID_TABLE *table, const char *path);
/* fileid_add with the path's length given (the path need not be
 * terminated). */
uint16_t fileid_insert(FILEID_TABLE *table, const char *path, int32_t length);
/* The number of `path`, or FILEID_NONE when it is not in the table. */
uint16_t fileid_fnd(const FILEID_TABLE *table, const char *path);
/* fileid_fnd with the path's length given. */
uint16_t fileid_lookup(const FILEID_TABLE *table, const char *path, int32_t length);
/* Releases one use of entry `number` and of its directory. Does nothing for
 * a number out of range or an entry already free. */
void fileid_del(FILEID_TABLE *table, uint16_t number);
/* The full path of entry `number` (zero-terminated), or "" for FILEID_NONE,
 * a number out of range or a free entry. Points into the pool or into a
 * module buffer; valid until the next call. */
const char *fileid_get(const FILEID_TABLE *table, uint16_t number);
/* Writes the path of entry `number` into buffer (FILEID_PATH_MAX + 1 bytes:
 * stored paths are never longer) zero-terminated; returns its length
 * without the NUL (0, and "", for a free or unknown number). */
int32_t fileid_string(const FILEID_TABLE *table, uint16_t number, char *buffer);
/* Use count of entry `number` (0 when free or out of range). */
int32_t fileid_refs(const FILEID_TABLE *table, uint16_t number);
/* Signature of `length` bytes (case folded), into *signature. */
void fileid_hash(const char *bytes, int32_t length, uint32_t *signature);
/* Moves the live strings to the start of the pool in their order, keeping
 * every entry's number; fi_used becomes the live bytes. */
void fileid_compress(FILEID_TABLE *table);
/* Bytes of the table's stored form: counters, entries and the whole pool. */
uint32_t fileid_stored_size(const FILEID_TABLE *table);
/* Writes the stored form into out (size bytes). Returns the bytes written,
 * or 0 when size is too small. */
uint32_t fileid_store(const FILEID_TABLE *table, uint8_t *out, uint32_t size);
/* Replaces the table with the stored form in `in` (size bytes). Returns 0;
 * -904 (no memory); or -9007 when the image is short, beyond the limits or
 * breaks an invariant. On failure the table is left as it was. */
int32_t fileid_load(FILEID_TABLE *table, const uint8_t *in, uint32_t size);
/* Writes the canonical identity of `path` into buffer (size bytes): the
 * real absolute path of its directory (relative to the working directory;
 * symbolic links, "." and ".." resolved), "/" and the file name as given
 * (fileid_path.cpp). Returns its length; -35 when it is longer than
 * FILEID_PATH_MAX or the buffer; -905 when the directory cannot be
 * resolved. */
int32_t fileid_canonical(const char *path, char *buffer, uint32_t size);
/* Verifies N1-N4. Returns 0, or the number of the first invariant found
 * broken. */
int32_t fileid_check(const FILEID_TABLE *table);

#endif
