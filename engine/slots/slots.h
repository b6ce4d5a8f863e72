/*
 * slots.h: the bytes of a data slot and the database address, the set and
 * member links, the optional-key bits, small record-type helpers, the
 * number checks of the API and the initialisation of a file's first pages.
 *
 * Design notes
 *
 * What this layer owns
 *   - The layout of a data slot (below) and the routines that read and
 *     write its parts in place: r_gset/r_pset, r_gmem/r_pmem, the
 *     optional-key bits, the type word. Slots are reached only through the
 *     page cache, by database address; the record layer (record/record.h)
 *     decides what is stored, the set layer which links change.
 *   - The database-address check every call taking an address makes
 *     (check_dba; the number checks are the dictionary's, numcheck.cpp).
 *   - The first pages of a file (initdb.cpp): page zero, a key file's empty
 *     root node, the system record's slot (layouts in initdb.cpp).
 *   It sits above the page cache and below keys, sets and records, which
 *   all read slots; it calls nothing above the cache.
 *
 * Files
 *   rec_slot.cpp    DBA encoding, set and member links, optional-key bits,
 *                   small record-type helpers, reads without lock check
 *   dbacheck.cpp    check_dba, null_dba
 *   slot_fast.h     inline common cases of check_dba, r_slot_type and
 *                   r_slot_ustamp for the per-record read paths
 *   initdb.cpp      d_initfile, d_initialize, initfile
 *
 * Database address (DBA, 32 bits unsigned):
 *   bits 31..24  file number relative to the database's first file
 *   bits 23..0   slot number, from 1; the address 0 is "no record"
 *
 * Data slot (offsets from the start of the slot; integers host order):
 *
 *   OFFSET        SIZE   DESCRIPTION
 *   0             2      type word: record type relative to the database's
 *                        first record type; bit 0x4000 record lock bit;
 *                        negative: deleted slot (~(type & ~0x4000))
 *   2             4      own DBA (deleted slot: delete-chain link)
 *   6             4      creation stamp        (timestamped types only)
 *   10            4      update stamp          (timestamped types only)
 *   6 | 14        n      optional-key bits, optional key k (1..63) in byte
 *                        (k-1)/8, mask 0x80 >> (k-1)%8
 *   set_link_off  12|16  SET_LINK per set the type owns (below)
 *   mem_link_off  12     MEMBER_LINK per set the type is a member of
 *   data_offset   ..     the fields, each at its fld_offset
 *
 *   SET_LINK                        MEMBER_LINK
 *   OFFSET SIZE DESCRIPTION         OFFSET SIZE DESCRIPTION
 *   0      4    member count        0      4    owner (0: not connected)
 *   4      4    first member        4      4    previous member
 *   8      4    last member         8      4    next member
 *   12     4    set stamp (timestamped sets only)
 *
 * Invariants
 *   S1  Every multi-byte part of a slot is read and written with memcpy
 *       (slots have no alignment), in host byte order.
 *   S2  A routine here never takes a page hold it does not end, except
 *       r_read_nolock, whose hold the caller ends (record.h, R4).
 *   S3  Reads made "without lock check" skip the shared-mode lock check of
 *       the cache for that one read only (r_read_nolock).
 */
#ifndef HYDB_SLOTS_H
#define HYDB_SLOTS_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include "hydb.h"
#include "task.h"

struct RECORD_DEF;
struct FIELD_DEF;
struct SET_DEF;

/* ---- slot layout ---- */
enum {
  RS_TYPE = 0,              /* type word */
  RS_OWN_DBA = 2,           /* own address */
  RS_CREATE_STAMP = 6,      /* timestamped types only */
  RS_UPDATE_STAMP = 10,
  RS_OPTKEY = 6,            /* optional-key bits, untimestamped type */
  RS_OPTKEY_STAMPED = 14,   /* optional-key bits, timestamped type */
  RS_RLB = 0x4000,          /* record lock bit of the type word */
  RS_OPTKEY_SHIFT = 10,     /* fld_flags >> 10 = optional-key number */
  SETLINK_COUNT = 0,
  SETLINK_FIRST = 4,
  SETLINK_LAST = 8,
  SETLINK_STAMP = 12,
  SET_LINK_LEN = 12,
  SET_LINK_STAMPED_LEN = 16,
  MEMLINK_OWNER = 0,
  MEMLINK_PREV = 4,
  MEMLINK_NEXT = 8,
  MEMBER_LINK_LEN = 12,
  REC_TYPE_BASE = 10000,    /* API record numbers */
  SET_TYPE_BASE = 20000,    /* API set numbers */
  FLD_REC_MULT = 1000       /* API field numbers: record x 1000 + field */
};

/* Set link of an owner slot, in slot order (12 bytes, 16 with the stamp). */
typedef struct SET_LINK {
  int32_t count;
  DBA first;
  DBA last;
  uint32_t stamp;
} SET_LINK;

/* Member link of a member slot, in slot order (12 bytes). */
typedef struct MEMBER_LINK {
  DBA owner;
  DBA prev;
  DBA next;
} MEMBER_LINK;

static_assert(sizeof(SET_LINK) == SET_LINK_STAMPED_LEN, "set link layout");
static_assert(sizeof(MEMBER_LINK) == MEMBER_LINK_LEN, "member link layout");

/* ---- slot accessors (alignment-safe) ---- */

static inline int16_t rs_type(const char *slot)
{
  int16_t v;
  memcpy(&v, slot + RS_TYPE, 2);
  return v;
}

static inline void rs_set_type(char *slot, int16_t v)
{
  memcpy(slot + RS_TYPE, &v, 2);
}

/* The type word with the lock bit cleared; negative for a deleted slot. */
static inline int16_t rs_rtype(const char *slot)
{
  return (int16_t)(rs_type(slot) & ~RS_RLB);
}

static inline uint32_t rs_get32(const char *slot, int32_t off)
{
  uint32_t v;
  memcpy(&v, slot + off, 4);
  return v;
}

static inline void rs_put32(char *slot, int32_t off, uint32_t v)
{
  memcpy(slot + off, &v, 4);
}

static inline DBA rs_dba(const char *slot) { return rs_get32(slot, RS_OWN_DBA); }

/* Builds the address of slot in the file rel_file of its database. */
static inline DBA rs_make_dba(int32_t rel_file, int32_t slot)
{
  return ((DBA)(rel_file & 0xFF) << 24) | ((DBA)slot & 0xFFFFFFu);
}

static inline int32_t dba_file(DBA dba) { return (int32_t)(dba >> 24); }
static inline int32_t dba_slot(DBA dba) { return (int32_t)(dba & 0xFFFFFFu); }

extern "C" {


/* ---- set and member links (rec_slot.cpp) ---- */

/* Copies the SET_LINK of global set set out of / into slot (16 bytes for a
 * timestamped set, else 12: link->stamp is then not touched). Requires the
 * slot's type to be the set's owner type. Returns 0 or -18 (raised). */
int32_t r_gset(int32_t set, const char *slot, SET_LINK *link);
int32_t r_pset(int32_t set, char *slot, const SET_LINK *link);

/* Copies the MEMBER_LINK of global set set out of / into slot, at the
 * member-link offset of the set's member entry for the slot's type.
 * Returns 0 or -19 (raised; also for a deleted slot). */
int32_t r_gmem(int32_t set, const char *slot, MEMBER_LINK *link);
int32_t r_pmem(int32_t set, char *slot, const MEMBER_LINK *link);

/* Optional-key bit of field fd in slot. A field that is not an optional
 * key gives -9009 (raised). r_setopt sets the bit (0); r_clropt clears it
 * (0, db_status untouched); r_tstopt returns and leaves 3 when set, 0 when
 * clear. */
int32_t r_setopt(const struct FIELD_DEF *fd, char *slot);
int32_t r_clropt(const struct FIELD_DEF *fd, char *slot);
int32_t r_tstopt(const struct FIELD_DEF *fd, const char *slot);

/* ---- record-type helpers (rec_slot.cpp); need an open database ---- */

/* Optional-key number (0..63) of a field. */
int32_t r_optkey_no(const struct FIELD_DEF *fd);

/* 1 when field fd of the record in slot has a key entry: it is a key field
 * and either not optional or its optional bit is set. */
int32_t r_has_key(const struct FIELD_DEF *fd, const char *slot);

/* Index one past the last field entry of global record type rec (its
 * fields, group elements and compound keys). */
int32_t r_field_end(int32_t rec);

/* API field number (record position x 1000 + field position) of global
 * field index field in the current database. */
int32_t r_api_field(int32_t field);

/* Update stamp the slot carries for global record type rec (0 when the
 * type is not timestamped). */
uint32_t r_slot_ustamp(int32_t rec, const char *slot);

/* Global record type (*rec) of the slot read at dba. Returns 0, 6 for a
 * deleted slot, or -6 (raised) when the type word names no record type of
 * the current database stored in dba's file (a damaged slot). */
int32_t r_slot_type(DBA dba, const char *slot, int32_t *rec);

/* Reads the slot at dba with a hold and without the shared-mode lock check
 * (dio_unchecked_begin/end around the read). Returns 0 or the cache
 * status. */
int32_t r_read_nolock(DBA dba, char **slot);

/* In shared mode, the write permission of the page cache for global file
 * file (0 outside shared mode). Returns 0, -24 or -31 (raised). */
int32_t r_may_write(int32_t file);

/* ---- address check (dbacheck.cpp) ---- */

/* The address names an existing slot of a data file of the current
 * database. 0 or -6 (raised). */
int32_t check_dba(DBA dba);
/* 1 when dba is the null address. */
int32_t null_dba(DBA dba);

/* ---- file initialisation (initdb.cpp) ---- */

/* Writes the initial pages of global file number file. Requires an open
 * database and the frame entered. Returns 0, -905, -904, -32 or the file
 * layer's write status. */
int32_t initfile(int32_t file);

}  /* extern "C" */

#endif
