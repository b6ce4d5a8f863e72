/*
 * compare.h: the ordering of field values and the country table.
 *
 * Design notes
 *   Keys, sorted sets and the detection of changed key fields all order
 *   field values through fldcmp, driven by the field's dictionary entry
 *   (FIELD_DEF): by type, element by element over arrays, recursively over
 *   groups and compound keys, signed or unsigned.
 *
 *   Character fields compare byte-wise until a country table exists; from
 *   then on (ctbl_active set) every scalar or one-dimensional character
 *   field compares through ctblcmp, even after ctbl_usecase. The table is
 *   created by d_mapchar, ctbl_ignorecase (option IGNORECASE, the
 *   "ignorecase" line or configuration key) or ctb_init, and freed by
 *   ctbl_free when the last database closes.
 *
 *   Invariants
 *     1. db_global.ctbl is null or points to CTBL_ENTRIES zero-initialised
 *        entries; ctbl_active is 1 exactly while it is not null.
 *     2. Every comparison reads at most the field's length from each value
 *        (ctblcmp treats bytes past its bound as the end of the string).
 *     3. Multi-byte values are read with memcpy (any alignment, host order).
 *
 * Country table entry (one per byte value, CTBL_ENTRIES of them):
 *   OFFSET SIZE FIELD     DESCRIPTION
 *   0      1    ct_map    character to map to (stored, never read here)
 *   1      1    ct_sort1  primary sort character; 0 = the character itself
 *   2      1    ct_sort2  second character of a two-character expansion
 *   3      1    ct_sub    sub-sort value, tie-break of equal primary sort
 *
 * Country-table file "zolta.ctb" in ctbpath (text, one entry per line):
 *   ignorecase           (any case) fold lower-case letters onto upper case
 *   c,m,d,xy             c the character (column 0), m its ct_map (column 2),
 *                        d a digit giving ct_sub (column 4, d - '0'), and
 *                        after the first "," from column 4 on one or two
 *                        sort characters (ct_sort1, ct_sort2). Without that
 *                        "," both sort characters are 0.
 *   Lines shorter than five characters are ignored.
 */
#ifndef HYDB_FRAME_COMPARE_H
#define HYDB_FRAME_COMPARE_H

#include <stdint.h>
#include "hydb.h"

struct FIELD_DEF;

enum { CTBL_ENTRIES = 256 };

typedef struct CTBL {
  uint8_t ct_map;
  uint8_t ct_sort1;
  uint8_t ct_sort2;
  uint8_t ct_sub;
} CTBL;

#ifdef __cplusplus
extern "C" {
#endif

/* Compares the values at a and b of the field described by fld (an entry
 * of db_global.field_table for groups and compound keys, whose elements and
 * components are found through the task's field and key tables). Returns
 * negative, 0 or positive. An unknown type raises -9013 and returns 0. */
int32_t fldcmp(const struct FIELD_DEF *fld, const void *a, const void *b);

/* -1, 0, 1 for two 16-bit signed values at any alignment. */
int32_t SHORTcmp(const void *a, const void *b);
/* Two DBA values at any alignment: the difference of the file parts when
 * they differ, else -1, 0, 1 by the slot parts. */
int32_t ADDRcmp(const void *a, const void *b);
/* -1, 0, 1 for two unsigned 32-bit values at any alignment. */
int32_t ulong_cmp(const void *a, const void *b);
/* Difference of the first unequal bytes (unsigned) among the first n, or 0;
 * with stop set a 0 byte in either value ends the comparison there. */
int32_t uchar_cmp(const void *a, const void *b, int32_t n, int32_t stop);
/* Country-table comparison of two strings of at most n bytes. Requires a
 * country table (db_global.ctbl). */
int32_t ctblcmp(const void *a, const void *b, int32_t n);

/* Reads ctbpath + "zolta.ctb" when it exists. Returns 0 or the status of
 * the first failing line (-47, -904). */
int32_t ctb_init(void);
/* Creates the country table when needed and folds a..z onto A..Z; sets
 * option IGNORECASE. Returns 0 or -904. */
int32_t ctbl_ignorecase(void);
/* Lower-case letters sort as themselves again (the table stays active);
 * clears IGNORECASE. Returns 0. */
int32_t ctbl_usecase(void);
/* Creates and activates an empty country table when none exists. Returns 0
 * or -904 (reported). */
int32_t ctbl_alloc(void);
/* Frees the country table and deactivates it. Returns value. */
int32_t ctbl_free(int32_t value);

/* Case-insensitive comparisons (lower-case letters as upper case); the
 * difference of the first unequal characters as unsigned bytes, or 0.
 * A null a gives -1 (0 when b is null too), a null b gives 1. */
int32_t vstricmp(const char *a, const char *b);
int32_t vstrnicmp(const char *a, const char *b, int32_t n);
/* In-place case conversion; returns s (null for null). */
char *strLower(char *s);
char *strUpper(char *s);

#ifdef __cplusplus
}
#endif

#endif
