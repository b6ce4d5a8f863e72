/*
 * key.h: B-tree key files, key currency and the key API.
 *
 * Design notes
 *
 * What this subsystem owns
 *   - The node format of key files (below) and every change of a key file's
 *     pages other than page zero: search, ordered scan, insertion with node
 *     and root splits, deletion with borrowing, merging and root collapse.
 *     Nodes are allocated and freed through page zero (dio_pzalloc,
 *     dio_pzdel); pages are read and written only through the page cache.
 *   - The key currencies: the task table key_curr (key_curr_count entries,
 *     one KEY_CURRENCY per key field of every open database, indexed by the
 *     field's global key number fld_keyno) and the task buffer key_slot
 *     (the slot found by the last search or scan; as long as the largest
 *     key-file slot of the open databases).
 *   - The search context key_ctx: the key field of the last key_init and
 *     everything derived from it. Valid from key_init to the end of the
 *     operation; d_keyread reads the value of the field it names.
 *   - Compound keys in stored form (descending components complemented or
 *     negated) and the exported d_key* functions.
 *   - The tree checker key_check (key_check.cpp), for tests and tools.
 *
 * Files
 *   key_node.cpp     node accessors, open_slots/close_slots, keycmp,
 *                    node_search, key_found
 *   key_curr.cpp     key_open, key_close, key_init, key_reset
 *   key_search.cpp   key_locpos, key_boundary, key_scan
 *   key_insert.cpp   key_insert, expand, split_node, split_root
 *   key_delete.cpp   key_delete and the node-level removal (node_remove)
 *   key_compound.cpp key_bldcom, chk_desc_key, key_cmpcpy, key_acpy,
 *                    key_fldval, key_valcpy
 *   key_api.cpp      d_keyfind, d_keyfrst, d_keylast, d_keynext, d_keyprev,
 *                    d_keyread, d_curkey
 *   key_optkey.cpp   d_keystore, d_keydel, d_keyexist
 *   key_build.cpp    d_keybuild
 *   key_check.cpp    key_check
 *
 * Node (one page of a key file; integers in host byte order):
 *
 *   OFFSET              SIZE            DESCRIPTION
 *   0                   4               page header: time of last write
 *   4                   2               slot count n (signed)
 *   6                   n x slot_len    slots 0 .. n-1
 *   6 + n x slot_len    4               final child pointer
 *
 *   The child pointer of position p (0 <= p <= n) is always the 4 bytes at
 *   6 + p x slot_len: the child pointer of slot p for p < n, the final
 *   pointer for p = n. Child p leads to the entries that sort between slot
 *   p - 1 and slot p.
 *
 * Slot (slot_len = the key file's slot size):
 *
 *   OFFSET        SIZE     DESCRIPTION
 *   0             4        child pointer (page number), -1 = none
 *   4             2        key prefix: the field's key number within its
 *                          database (fld_keyno - db_first_keyno)
 *   6             key_len  key value in stored form (key_len = the owning
 *                          field's fld_len, at most 256)
 *   6 + key_len   4        database address of the record
 *   10 + key_len  rest     zero
 *
 *   The bytes from offset 4 to the end of the slot are the slot's body;
 *   only the first KEY_BODY_MAX bytes of a body can be non-zero.
 *
 * Invariants of a key file (key_check verifies all of them)
 *   K1  The root is page 1; an empty tree is a root with n = 0 and final
 *       pointer -1. Every leaf has -1 in all n + 1 child pointers; every
 *       internal node has n >= 1 and valid pages in all n + 1.
 *   K2  In-order, the entries strictly increase by (prefix as signed 16-bit,
 *       value by fldcmp of the prefix's field, address by ADDRcmp).
 *   K3  At rest every node holds at most max_slots - 1 entries (max_slots
 *       only inside a split). Every node but the root holds at least
 *       mid_slot - 1 entries (mid_slot = max_slots / 2): a merge or borrow
 *       restores mid_slot whenever one applies, and a split of an even
 *       max_slots leaves mid_slot - 1 on the right.
 *   K4  All leaves lie at the same depth. Every page from 1 to next - 1 is
 *       either reachable from the root exactly once or on the delete chain
 *       (and then has n = 0), never both.
 *   K5  Every entry names a live record of the record type that owns the
 *       prefix's field, whose key value in stored form equals the entry's,
 *       and every live record has exactly one entry per key field (optional
 *       keys: exactly while its optional-key bit is set).
 *
 * Key currency (KEY_CURRENCY) status, and what moves it:
 *
 *   status  meaning                       entered by
 *   -1      no current key (end, empty)   key_locpos on an empty tree,
 *                                         key_boundary/key_scan at the end
 *    0      not positioned                key_open, key_boundary(KEY_CLEAR)
 *    1      on an entry, path valid       key_locpos found, key_scan
 *    2      between entries, path valid   key_locpos not found
 *    3      on (or at) the remembered     key_reset after any change of the
 *           value and address; the path   file, key_boundary first/last,
 *           must be re-established        d_curkey
 *   From 3 the next key_scan locates value and address again: found, it
 *   continues from that entry; not found (the entry was deleted), it
 *   continues from the place where it would be.
 *
 * Operation bracket
 *   Descents (key_locpos, key_boundary, key_scan) read nodes without holds,
 *   so a descent pins no page. A change reads the node it changes with a
 *   hold and ends every hold it takes on every path: expand holds the node
 *   (and during a split the new nodes), node_remove holds the node, its
 *   parent and the sibling (at most three pages at a time). A failure
 *   inside a split or merge leaves the tree as far as it was changed (the
 *   enclosing transaction is expected to be aborted).
 *
 * Decisions
 *   - max_levels (the path capacity) is the smallest k >= 1 with
 *     max(2, mid_slot)^k >= 16,777,215, plus 2. It bounds the height of any
 *     tree the algorithms build in a file of at most 16,777,213 pages, since
 *     every non-root node has at least mid_slot children (2 when max_slots
 *     is 3). A bound derived from max_slots alone would refuse (-9003) deep
 *     but sound trees, as ascending inserts into small pages build them.
 *   - A split moves the middle slot's body (prefix, value, address) to the
 *     parent as it is, so no switch of the search context is needed for an
 *     entry of another key field sharing the file.
 *   - A key_locpos that finds nothing remembers the value and address that
 *     were searched (not the neighbouring slot) in the key currency, so that
 *     a later re-location (status 3) continues at exactly that place, in
 *     both directions, and never adopts an entry of another key field.
 *   - d_keybuild inserts an optional key only for records whose optional-key
 *     bit is set, so that after a rebuild the key files and the bits agree
 *     (the bits are the only record of which optional keys were stored).
 *   - d_keystore checks a unique optional key for a clash by locating the
 *     value it built (already in stored form) directly, not through
 *     d_keyfind, which would convert a compound value a second time.
 *   - d_keystore and d_keydel make sure, before the entry changes, that
 *     both the record's data file and the key file may be written (in
 *     shared mode: a transaction and write locks, -31 / -24 otherwise). The
 *     bit is written after the entry; a refusal then would leave an entry
 *     without its bit, or a bit without its entry.
 *   - d_keydel and d_keyexist, like d_keystore, refuse a missing current
 *     record with -7 "no current record".
 *   - key_insert and key_delete leave the changed field positioned on the
 *     entry they inserted or deleted (status 3) in every case, also after
 *     the first insert into an empty tree.
 *   - The record stamp refreshed by the key navigation calls is read from
 *     the record's slot without the shared-mode lock check, as record reads
 *     do: stamps exist to detect changes without locking the record.
 *   - The search context (key_ctx) keeps the field of the last key_init as
 *     key_ctx.fldno (-1 before any key operation and after the databases
 *     are closed); closing another database renumbers it.
 *   - node_search compares plain scalar keys (signed or unsigned 16/32-bit
 *     integers) and one-dimensional signed strings without a country table
 *     inline, in exactly fldcmp's order; every other field (arrays, groups,
 *     compound keys with descending components, reals, unsigned strings,
 *     any field while a country table is active) goes through fldcmp.
 *   - node_search of an integer field searches for the lower bound of
 *     (prefix, value, address) instead of stopping at an equal slot: with
 *     entries strictly increasing (K2) it is the same position in every
 *     case, and when a node's first and last slot carry the searched
 *     prefix (a file of one key field) each step is one comparison of
 *     (value, address) as a 64-bit number.
 *   - key_field (key_api.cpp) remembers the API field number and database
 *     entry it derived the context from (api_fld, api_db) and skips the
 *     field-number checks for the same field while the context stands;
 *     key_init and key_close clear the memo whenever the context changes.
 *   - The integer comparison kind of the field is derived by key_init
 *     (int_kind); the string kind still depends on the country table at
 *     the time of the search and is decided per search.
 *   - The ordered scan asks the cache to have the processor fetch the data
 *     slot of the entry two places ahead on the leaf (dio_prefetch_slot):
 *     a hint only, which counts no lookup and changes no mark, hint or
 *     status. Records created in another order than the key's lie on
 *     pages far apart, and the fetch overlaps the current record's work.
 *   - Leaf step: key_scan remembers in the key currency the cache entry
 *     of the leaf it ended on and the cache generation (db_cache.gen) it
 *     was read at. The next key_scan of that currency, on an entry
 *     (status 1) at that level of that page and at the same generation,
 *     takes the neighbouring slot of the same leaf straight from the
 *     remembered buffer: by the cache's generation invariant the entry
 *     still holds that page of that file, unchanged, and page zero (the
 *     bound) is unchanged, so key_node_read would find the same buffer and
 *     refuse nothing. It still applies the shared-mode read rule (locks
 *     change without a cache change) and counts the node read's hit
 *     (dio_count_key_hit), so statistics, marks and the key hint are those
 *     of the node read it skips. A step off the leaf's end, any other
 *     status, another page or level, or any cache change takes the full
 *     step. The step is one inline definition (key_step.h) that
 *     d_keynext/d_keyprev try before calling key_scan, and key_scan's own
 *     first choice for status 1.
 *   - Descents and node reads take page zero's bound inline when page
 *     zero is loaded (dio_pznext_loaded); dio_pznext would load nothing
 *     and report nothing then.
 *   - d_fillnew's and d_makenew's unique-value check is key_unique_taken:
 *     the nested d_keyfind it replaces without that call's frame and field
 *     checks (same descent, currency, record read of a found entry and
 *     status).
 *   - A descent reads the page-zero bound of the key file once, not once
 *     per level: nothing changes the file during a descent.
 *   - key_insert of a unique field reuses the path of the key_locpos that
 *     just found its value absent (the unique check before a record is
 *     created) when that was the last descent of the same outermost API
 *     call, for the same value, and the field is still between entries: no
 *     entry equals the value, so the address never decides a comparison
 *     and a second descent would take the same path. Any other descent,
 *     scan or change of the file (status 2 -> 3) ends the reuse.
 *   - Values arriving in ascending order: key_insert notes in the field's
 *     currency (right_edge) whether the entry went to the end of its leaf;
 *     while it did, d_fillnew's unique check (key_locate_new) compares
 *     every node's last slot first, and a value above it has the lower
 *     bound n at once, which the full search would give too. The descent
 *     reads the same nodes and returns the same position, so no validity
 *     rule is needed: a wrong hint costs one comparison per node, never a
 *     result, a statistic or a tree shape.
 *   - key_locpos chooses the integer comparison kind once per descent and
 *     runs the node search and node read of every level inline
 *     (key_isearch.h, key_step.h).
 *   - key_init keeps the context when it already describes the field; a
 *     close of any database clears cfld_ptr, so it is re-derived then.
 *   - Tree faults found on the way (a child pointer outside the file, a slot
 *     count outside 0 .. max_slots, a descent deeper than max_levels) are
 *     refused with -9003 "b-tree malformed" and never followed.
 */
#ifndef HYDB_KEY_H
#define HYDB_KEY_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include "hydb.h"
#include "frame.h"

struct FIELD_DEF;

/* ---- node and slot format ---- */
enum {
  KEY_NODE_COUNT = 4,       /* offset of the 16-bit slot count */
  KEY_NODE_SLOTS = 6,       /* offset of slot 0 */
  KEY_NODE_EXTRA = 10,      /* header 4 + count 2 + final pointer 4 */
  KEY_SLOT_CHILD = 0,       /* offsets inside a slot */
  KEY_SLOT_PREFIX = 4,
  KEY_SLOT_VALUE = 6,       /* key_data: offset of the value */
  KEY_SLOT_EXTRA = 10,      /* child 4 + prefix 2 + address 4 */
  KEY_MAX_LEN = 256,        /* longest key value */
  KEY_BODY_MAX = 2 + KEY_MAX_LEN + 4,
  KEY_ROOT = 1,             /* page number of every root */
  KEY_NO_CHILD = -1,
  KEY_PAGE_LIMIT = 16777215 /* sizes the path capacity */
};

/* ---- key currency status ---- */
enum {
  KEY_ST_NONE = -1,         /* no current key */
  KEY_ST_UNSET = 0,         /* not positioned */
  KEY_ST_ON = 1,            /* on an entry */
  KEY_ST_BETWEEN = 2,       /* between entries */
  KEY_ST_RELOCATE = 3       /* re-locate from value and address */
};

/* key_boundary kinds and key_scan directions */
enum {
  KEY_CLEAR = 0,
  KEY_FIRST = 3,
  KEY_LAST = 4,
  KEY_NEXT = 1,
  KEY_PREV = 2
};

/* One level of a key path: node page and position in it. */
typedef struct KEY_PATH {
  int32_t node;
  int16_t slot;
  int16_t pad;
} KEY_PATH;

/* Position of one key field (key_curr[keyno]). value and path point into
 * one block allocated by key_open for this entry. */
typedef struct KEY_CURRENCY {
  int16_t level;            /* depth of the position (0 = root) */
  int16_t max_levels;       /* capacity of path */
  int16_t status;           /* KEY_ST_* */
  int16_t field;            /* global field index */
  int16_t file;             /* global key file number */
  int16_t prefix;           /* key number within its database */
  DBA dba;                  /* address of the current entry */
  int16_t leaf_level;       /* level of leaf_pg (below) */
  char *value;              /* slot_len bytes: value of the current entry */
  KEY_PATH *path;           /* max_levels entries */
  /* The leaf the last key_scan ended on (see "Decisions", the leaf step):
   * its cache entry and the cache generation it was read at (0: none). */
  struct PAGE_ENTRY *leaf_pg;
  uint64_t leaf_gen;
  /* 1 when the last entry key_insert added to this field went to the end
   * of its leaf, as values arriving in ascending order do: the next
   * key_locate_new compares every node's last slot first. A hint only; no
   * result, statistic or node read depends on it. */
  int32_t right_edge;
  int32_t spare;            /* unused: 64-byte entries index with a shift */
} KEY_CURRENCY;

/* The search context: set by key_init for one key field. */
typedef struct KEY_CTX {
  int32_t fldno;            /* global field index, -1 = none */
  const struct FIELD_DEF *cfld_ptr;
  int32_t keyno;            /* global key number */
  int32_t first_keyno;      /* key number of prefix 0 of its database */
  int16_t prefix;
  int16_t key_len;
  int32_t keyfile;          /* global file number */
  int32_t slot_len;
  int32_t max_slots;
  int32_t mid_slot;
  int32_t page_size;
  int32_t unique;           /* 1 for a unique key */
  KEY_CURRENCY *curkey;
  /* The API field number and database entry key_field last checked for
   * this context (api_db null: none); key_init clears them whenever it
   * derives a new context. */
  int32_t api_fld;
  const void *api_db;
  /* node_search's integer comparison kind of the field (key_int_kind),
   * derived by key_init with the rest; 0 = none. */
  int32_t int_kind;
} KEY_CTX;

extern "C" {

/* The search context (module state of the key layer). */
extern KEY_CTX key_ctx;

/* The key number and outermost API call of the last key_locpos that ended
 * between entries (status 2); keyno -1 when the last descent or scan of
 * any field ended otherwise (key_search.cpp, key_step.h). Within one API
 * call no other process changes the file, and any change of it by this
 * task moves status 2 to 3. */
typedef struct KEY_LOCATE_HINT {
  int32_t keyno;
  int32_t api_calls;
} KEY_LOCATE_HINT;
extern KEY_LOCATE_HINT key_locate_hint;

/* ---- currencies and context (key_curr.cpp) ---- */

/* Builds the key currencies of the databases prev_db_count .. db_count - 1
 * (status 0, level 0, address 0) and grows key_slot. Requires their
 * dictionaries loaded. Returns 0 or -904 (nothing added then). */
int32_t key_open(void);

/* Frees the key currencies of database dbn (later entries move down, their
 * field and file numbers lowered by dbn's counts) or, for -2, all of them
 * and key_slot. Requires dbn's tables still loaded. Returns 0. */
int32_t key_close(int32_t dbn);

/* Sets the search context for global field index field. Returns 0 or -17
 * "field is not a valid key" (raised). */
int32_t key_init(int32_t field);

/* Gives status 3 to every key currency of global key file file whose
 * status is 1 or 2; file == file_count resets every key currency. */
void key_reset(int32_t file);

/* ---- tree access (key_search.cpp); require key_init ---- */

/* Positions the current key field at value (stored form) and, when *dba is
 * not 0, that exact address; with *dba 0 duplicates are found at their
 * leftmost entry and *dba receives the found address. Returns 0 (found,
 * status 1), 2 (not found: status 2, or -1 on an empty tree), -9003 or a
 * cache status. */
int32_t key_locpos(const void *value, DBA *dba);

/* key_locpos(value, dba) for the value of a record about to be created
 * (the unique-value check): the same descent, nodes and result; while
 * the field's values arrive in ascending order (the last entry inserted
 * went to the end of its leaf, KEY_CURRENCY right_edge) every node's last
 * slot is compared first. Returns as key_locpos. */
int32_t key_locate_new(const void *value, DBA *dba);

/* key_locpos(value, &dba) for an insertion of (value, dba). When the last
 * descent of this outermost API call was a key_locpos of the same unique
 * field for the same value without address that found nothing, and the
 * field is still between entries (nothing changed the file since), its
 * path is the insertion path and no second descent is made (the
 * unique-value check before a record is created followed by its insertion).
 * Returns as key_locpos. */
int32_t key_locate_insert(const void *value, DBA dba);

/* kind 0: clears the position (status 0), returns 0. kind 3 / 4: first /
 * last entry of the field into key_slot and the currency (status 3), its
 * address into *dba (may be null). Returns 0, 2 (the field has no entry,
 * status -1), -9003 or a cache status. */
int32_t key_boundary(int32_t kind, DBA *dba);

/* Next (1) or previous (2) entry of the field from its currency. Returns 0
 * (status 1, *dba set when dba is not null), 2 (no further entry, status
 * -1), -9003 or a cache status. */
int32_t key_scan(int32_t direction, DBA *dba);

/* Checks API field number fld of the current database as a key field:
 * *field and *def receive its global index and definition. Returns 0, -5
 * or -17 (raised). */
int32_t key_api_field(int32_t fld, int32_t *field, struct FIELD_DEF **def);

/* The unique-value check before a record is created (key_api.cpp): looks
 * value (application form) up in global key field field of the current
 * database exactly as a d_keyfind nested in the caller's API call would
 * (the field's currency moves to the entry found, or between entries),
 * keeping cur_record and record_stamp. Requires an API frame entered and
 * field a key field of the current database. Returns S_DUPLICATE when the
 * value exists, 0 when not, or the look-up's negative status (raised). */
int32_t key_unique_taken(int32_t field, const void *value);

/* ---- changes (key_insert.cpp, key_delete.cpp) ---- */

/* Adds the entry (value in stored form, dba) to global key field field and
 * positions its currency on it; every other position in the file gets
 * status 3. Returns 0, -17, -9004 "key value already exists" (the exact
 * pair is present), -910, -904, -909, -9003 or a cache status. */
int32_t key_insert(int32_t field, const void *value, DBA dba);

/* Removes the entry (value in stored form, dba) of global key field field;
 * every position in the file gets status 3. Returns 0, 2 (no such entry),
 * -17, -9003 or a cache status. */
int32_t key_delete(int32_t field, const void *value, DBA dba);

/* ---- node level (key_node.cpp); require key_init ---- */

/* Slot count, child pointer at position p (0 .. n), slot address, a
 * slot's prefix and address: inline, since every search step reads them. */
static inline int32_t node_count(const char *node)
{
  int16_t n;
  memcpy(&n, node + KEY_NODE_COUNT, 2);
  return n;
}

static inline void node_set_count(char *node, int32_t n)
{
  int16_t v = (int16_t)n;
  memcpy(node + KEY_NODE_COUNT, &v, 2);
}

static inline char *node_slot(char *node, int32_t p)
{
  return node + KEY_NODE_SLOTS + p * key_ctx.slot_len;
}

static inline const char *node_cslot(const char *node, int32_t p)
{
  return node + KEY_NODE_SLOTS + p * key_ctx.slot_len;
}

static inline int32_t node_child(const char *node, int32_t p)
{
  int32_t c;
  memcpy(&c, node_cslot(node, p), 4);
  return c;
}

static inline void node_set_child(char *node, int32_t p, int32_t page)
{
  memcpy(node_slot(node, p), &page, 4);
}

static inline int16_t slot_prefix(const char *slot)
{
  int16_t p;
  memcpy(&p, slot + KEY_SLOT_PREFIX, 2);
  return p;
}

static inline DBA slot_dba(const char *slot)
{
  DBA d;
  memcpy(&d, slot + KEY_SLOT_VALUE + key_ctx.key_len, 4);
  return d;
}

/* Ordering of (key_ctx.prefix, value, dba) against slot: negative, 0 or
 * positive. dba 0 compares prefix and value only. */
int32_t keycmp(const void *value, const char *slot, DBA dba);

/* The integer comparison kind node_search specialises for field fld (a
 * plain signed or unsigned 16- or 32-bit scalar, whose order depends on
 * nothing but the definition), or 0. */
int32_t key_int_kind(const struct FIELD_DEF *fld);

/* Binary search of node for (value, dba): *pos the position (leftmost
 * equal for duplicates searched without address, else the insertion
 * position), *offset = pos x slot_len, *child the child pointer at pos.
 * Returns 0 when an equal slot was found, else 2. */
int32_t node_search(const char *node, const void *value, DBA dba,
                    int32_t *pos, int32_t *offset, int32_t *child);

/* Shifts the slots and final pointer from byte offset (relative to slot 0)
 * up (open_slots) or down (close_slots) by count whole slots, adjusting n. */
void open_slots(char *node, int32_t offset, int32_t count);
void close_slots(char *node, int32_t offset, int32_t count);

/* Copies value and address of key_slot into the current currency; *dba
 * (when not null) receives the address. */
void key_found(DBA *dba);

/* Reads node page of the current key file (hold 0 or 1) and checks its
 * slot count. Returns 0, -9003 (page outside the file, bad count; a hold
 * taken is released again) or a cache status. */
int32_t key_node_get(int32_t page, char **node, int32_t hold);

/* key_node_get without a hold for descents: *next is the file's page-zero
 * bound, loaded on the first call of a descent (pass -1) and reused for
 * the later levels (nothing changes the file during a descent). Returns 0,
 * -9003 or a cache status. */
int32_t key_node_read(int32_t page, char **node, int32_t *next);

/* Puts page at path position level of ck (slot unchanged) after checking
 * that the descent may go there: level below max_levels and page on no
 * shallower level of the path (a child pointer naming its own node or an
 * ancestor would make a descent revisit it, and a change alias two path
 * levels). Returns 0 or -9003 (raised). Inline: every level of every
 * descent runs it. */
static inline int32_t key_path_enter(KEY_CURRENCY *ck, int32_t level, int32_t page)
{
  if (level < 0 || level >= ck->max_levels)
    return dberr(S_BTREE);
  for (int32_t l = 0; l < level; l++)
    if (ck->path[l].node == page)
      return dberr(S_BTREE);
  ck->path[level].node = page;
  return 0;
}

/* ---- compound keys and values (key_compound.cpp) ---- */

/* Builds the compound value of global 'k' field field from a record's data
 * area rec (the bytes from rec_data_offset, as in a record buffer) into buf
 * (fld_len bytes, zero elsewhere); transform 1 converts descending
 * components to stored form. */
void key_bldcom(int32_t field, const char *rec, char *buf, int32_t transform);

/* Converts an application compound value of global 'k' field field
 * (definition fld) to stored form in buf (fld_len bytes). Returns 0. */
int32_t chk_desc_key(int32_t field, const struct FIELD_DEF *fld,
                     const void *value, char *buf);

/* Complementing copies: key_cmpcpy every byte; key_acpy up to the NUL of a
 * string (stored as 0, rest 0) within len bytes. */
void key_cmpcpy(char *dst, const char *src, int32_t len);
void key_acpy(char *dst, const char *src, int32_t len);

/* Stored value of global key field field of a record: from its data area
 * rec (as key_bldcom) into buf (fld_len bytes). A single string is copied
 * with string semantics (zero after its NUL). */
void key_fldval(int32_t field, const char *rec, char *buf);

/* Copies a key value of field fld from src to dst (fld_len bytes): string
 * semantics for a single string, byte for byte otherwise. */
void key_valcpy(const struct FIELD_DEF *fld, char *dst, const char *src);

/* ---- checker (key_check.cpp) ---- */

enum {
  KEY_CHECK_RECORDS = 0x1,  /* also match entries against the records */
  KEY_CHECK_TEXT_LEN = 160
};

typedef struct KEY_CHECK_REPORT {
  int32_t entries;          /* entries in the tree */
  int32_t nodes;            /* nodes reachable from the root */
  int32_t free_nodes;       /* nodes on the delete chain */
  int32_t depth;            /* levels (1 = root only) */
  int32_t fault_page;       /* page of the first fault, 0 none */
  int32_t fault_slot;       /* its slot position, -1 none */
  char text[KEY_CHECK_TEXT_LEN]; /* description of the first fault */
} KEY_CHECK_REPORT;

/* Walks global key file file against invariants K1-K4 (and K5 with
 * KEY_CHECK_RECORDS) and fills rep. Requires an open database owning the
 * file and read access to its files. Reports nothing through dberr.
 * Returns 0 (sound), -910 (a fault, described in rep), -904 or a cache
 * status. */
int32_t key_check(int32_t file, int32_t flags, KEY_CHECK_REPORT *rep);

}  /* extern "C" */

#endif
