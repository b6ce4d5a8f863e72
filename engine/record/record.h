/*
 * record.h: field access, record creation, reading, writing and deletion,
 * and the sequential scan.
 *
 * Design notes
 *
 * What this subsystem owns
 *   - What a data slot holds (layout in slots/slots.h) and every change of
 *     its fields, keys and life other than the links (sets), the
 *     delete-chain link (page zero, dio_pzdel) and the record lock bit (lock
 *     layer, dio_wrlb).
 *   - The field routines every record and set operation uses: r_gfld,
 *     r_chkfld, r_pfld (which keeps keys and sorted sets in step, so it
 *     sits above keys and sets), r_delrec.
 *   - The record API: d_fillnew, d_setkey/d_makenew (with the task's
 *     setkey_list and sk_free), d_recread, d_recwrite, d_crread, d_crwrite,
 *     d_delete, and the scan API d_recfrst .. d_recset over the per-database
 *     scan positions (scan_table, cur_scan; SCAN_POS in task.h).
 *   - Module state: struct_key_chk (set except while r_pfld stores the
 *     elements of a group one by one), zap_dba (a null address) and
 *     scan_memo (the record the last scan step found: see "Scan memo"
 *     below).
 *
 * Files
 *   rec_field.cpp   r_gfld, r_chkfld, r_pfld (key upkeep, sorted-set moves),
 *                   r_unique_taken
 *   curfield.cpp    d_csmread, d_csoread, d_csmwrite, d_csowrite (a field
 *                   of a set's current member or owner)
 *   rec_create.cpp  d_fillnew, d_setkey, d_makenew, sk_free
 *   rec_rw.cpp      d_recread, d_recwrite, d_crread, d_crwrite
 *   rec_delete.cpp  r_delrec, d_delete
 *   rec_disdel.cpp  d_disdel (disconnect from every set, then delete)
 *   rec_scan.cpp    d_recfrst, d_reclast, d_recnext, d_recprev, d_recset
 *
 * The slot layout and the database address are the slots layer's
 * (slots/slots.h); the slot-level routines r_gset .. r_read_nolock live
 * there.
 *
 * Invariants
 *   R1  A live slot's type word (lock bit cleared) names a record type of
 *       its database whose file is the slot's file, and its own-DBA field
 *       is the slot's address. A deleted slot's type word is negative.
 *   R2  Every key field of a live record that is not optional, and every
 *       optional key whose bit is set, has exactly one entry (value, DBA)
 *       in its key file; no other entry names the record.
 *   R3  A new record's optional-key bits are clear: optional keys enter
 *       the key files only through d_keystore.
 *   R4  Every page hold taken here is ended on every path (read with hold
 *       -> dio_write/dio_release with release); a failed dio_write has
 *       already dropped the hold and is never followed by a release.
 *   R5  Reads made "without lock check" (d_recread, d_crread, the scan)
 *       skip the cache's lock check for that read only
 *       (dio_unchecked_begin/end); open_mode never changes for it.
 *
 * Scan memo (scan_memo, set by every scan step that finds a record)
 *   The step has checked what d_recread checks again: the address (a data
 *   file of the database, slot 1 .. next - 1) and the slot's type word
 *   (live, of the scanned type, whose file is the slot's file), and knows
 *   the slot's page entry and place. While the cache's generation is the
 *   memo's and the current database is the memo's, neither the address's
 *   page zero nor the page, its place or its contents have changed
 *   (invariant 13 of the cache: a change inside a buffer is covered from
 *   the dio_write/dio_touch that marks it, and no hold lasts between API
 *   calls), so d_recread of that address reuses what the step found. It
 *   still counts the hit of its read and checks the slot's own address.
 *   The next step from that record reads the neighbouring slot of the
 *   same page in place the same way (its hit counted).
 *   The memo also keeps what stays fixed while the scan stays on that
 *   page: the relative type, the slot size, the type's data area and
 *   stamp flag, and in each direction the last slot of the stretch the
 *   full step would visit next without leaving the page or its scan range
 *   (worked out from the page zero when a step enters the page; a page-zero
 *   change raises the generation, so the bounds hold while the memo does).
 *   A step whose scan position and type are the memo's record and type
 *   reads that stretch in place (scan_step_in_page) and rewrites only the
 *   memo's address, slot and place; a stretch with no record of the type
 *   leaves everything to the full step, uncounted.
 *   A generation of 0 marks the memo empty.
 *
 * Record life (state of one slot)
 *   never used --dio_pzalloc (d_fillnew/d_makenew)--> live
 *   live --d_recwrite/d_crwrite/r_pfld--> live (new values, keys moved)
 *   live --d_delete -> r_delrec (keys removed, stamps renewed,
 *          dio_pzdel)--> deleted (on the delete chain)
 *   deleted --dio_pzalloc with DCHAINUSE--> live (reused)
 *
 * Scan position (per database, SCAN_POS in scan_table)
 *   no scan (type -1) --d_recfrst/d_reclast/d_recset--> scanning
 *   scanning --d_recnext/d_recprev found--> scanning (scan_dba moves)
 *   scanning --ran off an end (status 2)--> past end (scan_dba 0)
 *   past end --d_recnext/d_recprev--> scanning again from that end
 *
 * Failure before change. Every failure that can be known before anything
 * is changed is checked first, so that the call then changes nothing:
 *   - d_fillnew/d_makenew: record type, system record, null buffer, every
 *     unique key value (d_keyfind), every key value d_makenew needs (-10),
 *     and in shared mode write access to the data file and to every key
 *     file the new record's keys go to (-24/-31), all before a slot is
 *     allocated.
 *   - d_recwrite/d_crwrite: deleted record, wrong record type, unique
 *     clashes (r_chkfld, an element's group key included), and in shared
 *     mode write access to the data file, to the key file of every key
 *     value that changes and the owner locks of the sorted sets a changed
 *     sort field moves the record in (-24).
 *   - d_delete: set membership (-12/-13) and, in shared mode, write access
 *     to the data file and the key files of its stored keys.
 * What remains, and only a transaction can undo: a failure of the key file
 * itself (I/O, -904, -909 file full, -910/-9003 damaged tree) or of a set
 * move in the middle of r_pfld or d_recwrite. r_pfld puts the old key entry
 * back when inserting the new one fails, so a single field stays in step
 * with its key in one-user mode too; d_recwrite may still leave the fields
 * it had already stored changed in the cached page (the slot's hold is
 * dropped without writing the page) with their keys moved. A creation that
 * fails after its slot was allocated removes the record again (its keys and
 * its slot), so no half-created record remains.
 *
 * Decisions
 *   - r_delrec treats an absent key entry (key_delete status 2) as already
 *     deleted: deleting a record is never blocked by a key file that lacks
 *     its entry, and the same routine removes a half-created record whose
 *     later keys were never inserted.
 *   - The record stamp after a read or scan is taken from the slot read,
 *     which is what d_utscr would read again.
 *   - The unique-key look-ups (d_keyfind) save and restore record_stamp
 *     together with cur_record, so that a refused call leaves the current
 *     record's stamp as it was.
 *   - d_setkey of a null value pointer and the record-buffer calls with a
 *     null buffer are refused with -49 "invalid pointer".
 *   - d_recset without a current record is refused with -7.
 *   - d_fillnew copies with string semantics the string field that ends the
 *     data area (the last field by offset): compound keys, which follow the
 *     fields in the table and take no bytes, do not hide it.
 *   - r_pfld pads a caller's string to the field length before it reaches
 *     the key layer, which reads whole field values; a caller's string
 *     value need only be terminated. Other values are read for the field's
 *     full length.
 *   - A slot whose type word names no record type of the current database
 *     stored in the slot's file (a damaged slot) is refused with -6 by
 *     d_recread, d_recwrite and d_delete; such a word is never used as a
 *     table index.
 *   - r_chkfld of a group element written alone (d_crwrite, d_csmwrite,
 *     d_csowrite) also checks the group's unique key with the group value
 *     the element would make: r_pfld moves that key too, and the key layer
 *     does not refuse a second record with the same value. While a whole
 *     group value is checked, its elements are not checked this way (the
 *     group's key was checked with the whole value).
 *   - setkey_list entries (SK_ENTRY below) are searched from the head; a
 *     second d_setkey of the same field overwrites the entry's value.
 *   - Sorted-set moves go through r_sortmove, which the sets layer
 *     provides (it moves the member and restores the set's currency).
 *   - The scan reads a page's slots after the first one it visits in
 *     place (rec_scan.cpp, scan_slots), and the data hint's page through
 *     dio_hint_slot, counting one cache hit per slot: the statistics,
 *     referenced marks and descriptor use marks are those of one cache
 *     access per slot visited. d_recread reads without a hold, since
 *     nothing between its read and its copy calls the cache.
 */
#ifndef HYDB_RECORD_H
#define HYDB_RECORD_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include "hydb.h"
#include "task.h"
#include "slots/slots.h"

struct RECORD_DEF;
struct FIELD_DEF;
struct SET_DEF;

/* One d_setkey value (setkey_list entry data). */
typedef struct SK_ENTRY {
  int32_t field;            /* global field index */
  char *value;              /* fld_len + 1 bytes */
} SK_ENTRY;

/* Module state (rec_field.cpp): see the design note. */
extern int32_t struct_key_chk;
extern const DBA zap_dba;
/* The scan memo (design note): valid while gen equals db_cache.gen and db
 * is the current database entry. */
struct SCAN_MEMO {
  uint64_t gen;             /* db_cache.gen at the step; 0: empty */
  const DB_ENTRY *db;       /* the database the step ran in */
  DBA dba;                  /* the record found */
  int32_t file;             /* its global data file */
  int32_t rec;              /* its global record type */
  struct PAGE_ENTRY *pg;    /* the entry holding its page (data pool) */
  char *slot;               /* the slot inside pg's buffer */
  int32_t at;               /* its place in the page, 0 .. file_slots - 1 */
  /* Fixed while the step stays on this page (set by the step that entered
   * it): */
  int16_t type;             /* rec relative to db (the scan position's) */
  int16_t stamped;          /* rec is timestamped */
  int32_t size;             /* file_slot_size of file */
  int32_t fwd_end;          /* last slot a forward step reads in place */
  int32_t bwd_end;          /* last slot a backward step reads in place */
  int32_t data_off;         /* rec_data_offset of rec */
  int32_t data_len;         /* rec_slot_len - rec_data_offset of rec */
};
extern SCAN_MEMO scan_memo;

extern "C" {

/* Looks value (application form) up in the unique key field with API
 * number api_fld of the current database, keeping cur_record and
 * record_stamp. Returns 3 when the value exists, 0 when not, or the
 * look-up's negative status. */
int32_t r_unique_taken(int32_t api_fld, const void *value);

/* ---- field access (rec_field.cpp) ---- */

/* Copies field fd of the record in slot into dest (a compound key built
 * from its components). Sets rlb_status 8/9. Returns 0, 6 (deleted slot)
 * or -5 (field of another record type, raised). */
int32_t r_gfld(const struct FIELD_DEF *fd, const char *slot, void *dest);

/* Validates value as the new value of global field field (definition fd)
 * of the record in slot: unique clashes (d_keyfind), group elements
 * recursively, and for an element the unique key of its group. Returns 0, 3 (duplicate), -5 (another record type or a
 * deleted slot, raised) or a look-up error. */
int32_t r_chkfld(int32_t field, const struct FIELD_DEF *fd, const char *slot,
                 const void *value);

/* 1 when value differs from the stored bytes of field fd in slot (strncmp
 * for a string, memcmp otherwise; a compound key never differs here). */
int32_t r_fld_differs(const struct FIELD_DEF *fd, const char *slot,
                      const void *value);

/* Nearest group field before group element field (global index), or -1
 * when field is no element. */
int32_t r_group_of(int32_t field);

/* In shared mode, for a sort field fd (global index field) of the record
 * in slot: every sorted set it is connected in must have its owner's file
 * locked (or static). Returns 0, -24 (raised) or an r_gmem error. */
int32_t r_sortlock_check(int32_t field, const struct FIELD_DEF *fd,
                         const char *slot);

/* Stores value into field field (definition fd) of the record in slot,
 * held by the caller, whose address is *dba: key entries moved, group
 * elements stored one by one, the record moved in the sorted sets of a
 * sort field. Does not write the slot. Returns 0, -24, -910 or a key or
 * set status; on a failure the caller releases the slot. */
int32_t r_pfld(int32_t field, const struct FIELD_DEF *fd, char *slot,
               const void *value, const DBA *dba);

/* ---- writing one field (rec_rw.cpp) ---- */

/* Refuses a write into a compound key (-15) or a compound key's component
 * (-39, both raised); 0 otherwise. */
int32_t r_field_writable(const struct FIELD_DEF *fd);

/* The tail every one-field write shares (d_crwrite, d_csmwrite,
 * d_csowrite): reads the record at dba (a checked address) with a hold,
 * checks value (r_chkfld) and, in shared mode, write access before
 * anything changes, stores it (r_pfld), renews the update stamp of a
 * timestamped type into the slot and *stamp (0 otherwise) and writes the
 * slot. Returns 0 or the first failure, the hold ended on every path. */
int32_t r_write_field(int32_t field, const struct FIELD_DEF *fd,
                      const struct RECORD_DEF *rd, DBA dba, const void *value,
                      uint32_t *stamp);

/* ---- deletion (rec_delete.cpp) ---- */

/* Deletes the key entries of the record of global type rec at dba (the
 * optional ones whose bit is set), renews its stamps, writes the slot and
 * frees it onto the delete chain. Returns 0 or the first failure (the slot
 * is then released). */
int32_t r_delrec(int32_t rec, DBA dba);

/* Frees the d_setkey values (every buffer, entry and the list). */
void sk_free(void);

}  /* extern "C" */

#endif
