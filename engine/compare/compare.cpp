/*
 * compare.cpp: fldcmp and the typed comparison helpers, the
 * case-insensitive string routines (design note in compare.h).
 */
#include "compare.h"

#include <string.h>

#include "dict/dict.h"
#include "frame.h"
#include "task.h"

// Orders two stored field values by the dictionary entry that describes them. fldcmp works out the
// element count and signedness, then hands the raw bytes to a helper picked by type code; groups
// and compound keys call fldcmp again for their parts, and the first unequal part decides.
// Character fields turn to the country table in db_global while one is active, so the same bytes
// can sort differently once that table changes. Numbers are copied out with memcpy because a value
// may sit at any alignment. The string routines at the end stand apart from this and fold ASCII
// letters only.
int32_t SHORTcmp(const void *a, const void *b)
{
  int16_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The top 8 bits are compared first, the low 24 only on a tie: 0x02000005 against 0x01000009 gives
// 2 - 1 = 1 although its low part is smaller.
int32_t ADDRcmp(const void *a, const void *b)
{
  DBA x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  int32_t fx = (int32_t)(x >> 24), fy = (int32_t)(y >> 24);
  if (fx != fy)
    return fx - fy;
  uint32_t sx = x & 0xFFFFFFu, sy = y & 0xFFFFFFu;
  return sx < sy ? -1 : (sx > sy ? 1 : 0);
}

int32_t ulong_cmp(const void *a, const void *b)
{
  uint32_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t uchar_cmp(const void *a, const void *b, int32_t n, int32_t stop)
{
  const unsigned char *p = (const unsigned char *)a;
  const unsigned char *q = (const unsigned char *)b;
  for (int32_t i = 0; i < n; i++) {
    // Testing p[i] alone is enough for the stop: if the bytes were unequal the first condition
    // already held, so here q[i] is 0 too and the result is 0.
    if (p[i] != q[i] || (stop && p[i] == 0))
      return (int32_t)p[i] - (int32_t)q[i];
  }
  return 0;
}

/* Product of the non-zero dimensions (1 for a scalar). */
static int32_t field_elements(const FIELD_DEF *fld)
{
  int32_t e = 1;
  // Dimensions {3, 4, 0} give 12. A negative dimension makes the product 0, so loops over the
  // elements compare nothing.
  for (int i = 0; i < 3 && fld->fld_dims[i] != 0; i++)
    e *= fld->fld_dims[i] < 0 ? 0 : fld->fld_dims[i];
  return e;
}

// The flag changes the order, not just the type: 0xFFFF against 0x0001 gives 1 when unsigned
// (65535) and -1 when signed (-1).
static int32_t cmp_shorts(const unsigned char *a, const unsigned char *b, int32_t e,
                          int32_t uns)
{
  for (int32_t i = 0; i < e; i++, a += 2, b += 2) {
    if (uns) {
      uint16_t x, y;
      memcpy(&x, a, 2);
      memcpy(&y, b, 2);
      if (x != y)
        return x < y ? -1 : 1;
    } else {
      int16_t x, y;
      memcpy(&x, a, 2);
      memcpy(&y, b, 2);
      if (x != y)
        return x < y ? -1 : 1;
    }
  }
  return 0;
}

static int32_t cmp_longs(const unsigned char *a, const unsigned char *b, int32_t e,
                         int32_t uns)
{
  for (int32_t i = 0; i < e; i++, a += 4, b += 4) {
    if (uns) {
      uint32_t x, y;
      memcpy(&x, a, 4);
      memcpy(&y, b, 4);
      if (x != y)
        return x < y ? -1 : 1;
    } else {
      int32_t x, y;
      memcpy(&x, a, 4);
      memcpy(&y, b, 4);
      // Compared rather than subtracted, because a difference such as INT32_MIN - 1 would
      // overflow.
      if (x != y)
        return x < y ? -1 : 1;
    }
  }
  return 0;
}

template <typename T>
static int32_t cmp_reals(const unsigned char *a, const unsigned char *b, int32_t e)
{
  for (int32_t i = 0; i < e; i++, a += sizeof(T), b += sizeof(T)) {
    T x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    if (x < y)
      return -1;
    if (x > y)
      return 1;
  }
  return 0;
}

static int32_t cmp_chars(const FIELD_DEF *fld, const unsigned char *a,
                         const unsigned char *b, int32_t e, int32_t uns)
{
  // With two or more dimensions all e bytes count, including those after a terminator. This test
  // comes before the country table, which therefore has no effect on such fields.
  if (fld->fld_dims[0] != 0 && fld->fld_dims[1] != 0)
    return uns ? uchar_cmp(a, b, e, 0) : memcmp(a, b, (size_t)e);
  if (db_global.ctbl_active && db_global.ctbl != NULL)
    return ctblcmp(a, b, fld->fld_len);
  if (uns)
    return uchar_cmp(a, b, e, 1);
  // strncmp compares bytes as unsigned and stops at a terminator, so only the single character
  // below is ordered as signed, where 0x80 is -128 and sorts before 'A'.
  if (fld->fld_dims[0] != 0)
    return fld->fld_len > 0 ? strncmp((const char *)a, (const char *)b, (size_t)fld->fld_len)
                            : 0;
  return (int32_t)(signed char)a[0] - (int32_t)(signed char)b[0];
}

/* Group: each of the e elements is compared field by field through the
 * element entries that follow the group entry in the field table. */
static int32_t cmp_group(const FIELD_DEF *grp, const unsigned char *a,
                         const unsigned char *b, int32_t e)
{
  const FIELD_DEF *table = db_global.field_table;
  // Members are found by their position after grp, so grp must point into the table itself and not
  // to a copy. The test on e also keeps the division below from dividing by zero.
  if (table == NULL || grp < table || grp >= table + db_global.field_count || e <= 0)
    return 0;
  int32_t elen = grp->fld_len / e;
  int32_t first = (int32_t)(grp - table) + 1;
  for (int32_t i = 0; i < e; i++) {
    // The members are the unbroken run of entries with flag 0x02; the first entry without it ends
    // the group.
    for (int32_t f = first; f < db_global.field_count && (table[f].fld_flags & 0x02); f++) {
      // With fld_len 24 and e 3, elen is 8, so a member 4 bytes into the group is compared at
      // offsets 4, 12 and 20.
      int32_t off = table[f].fld_offset - grp->fld_offset + i * elen;
      int32_t r = fldcmp(&table[f], a + off, b + off);
      if (r != 0)
        return r;
    }
  }
  return 0;
}

/* Compound key: the components listed in the key table from fld_offset on,
 * while they belong to the same compound field. */
static int32_t cmp_compound(const FIELD_DEF *fld, const unsigned char *a,
                            const unsigned char *b)
{
  const KEY_DEF *keys = db_global.key_table;
  // For type 'k' fld_offset is an index into the key table, not a byte offset.
  int32_t k = fld->fld_offset;
  if (keys == NULL || k < 0 || k >= db_global.key_count)
    return 0;
  int16_t owner = keys[k].kd_field;
  for (; k < db_global.key_count && keys[k].kd_field == owner; k++) {
    int32_t c = keys[k].kd_component;
    if (c < 0 || c >= db_global.field_count)
      continue;
    const FIELD_DEF *comp = &db_global.field_table[c];
    /* A component is never itself a compound key; skipping one keeps a
     * damaged dictionary from recursing without end. */
    if (comp->fld_type == 'k')
      continue;
    // kd_offset is counted from the start of the key value, so a and b must point to assembled
    // keys. The component's own entry supplies type, length and signedness.
    int32_t r = fldcmp(comp, a + keys[k].kd_offset, b + keys[k].kd_offset);
    if (r != 0)
      return r;
  }
  return 0;
}

int32_t fldcmp(const struct FIELD_DEF *fld, const void *av, const void *bv)
{
  const unsigned char *a = (const unsigned char *)av;
  const unsigned char *b = (const unsigned char *)bv;
  int32_t e = field_elements(fld);
  int32_t uns = (fld->fld_flags & 0x04) != 0;

  switch (fld->fld_type) {
  case 'c':
    return cmp_chars(fld, a, b, e, uns);
  case 's':
    return cmp_shorts(a, b, e, uns);
  case 'i':
  case 'l':
    return cmp_longs(a, b, e, uns);
  case 'f':
    return cmp_reals<float>(a, b, e);
  case 'F':
    return cmp_reals<double>(a, b, e);
  case 'd':
    for (int32_t i = 0; i < e; i++) {
      int32_t r = ADDRcmp(a + 4 * i, b + 4 * i);
      if (r != 0)
        return r;
    }
    return 0;
  case 'g':
    return cmp_group(fld, a, b, e);
  case 'k':
    return cmp_compound(fld, a, b);
  default:
    // The 0 returned here looks the same as equality; only the error raised through dberr tells
    // them apart.
    dberr(S_BADFLDTYPE);
    return 0;
  }
}

/* ---- case-insensitive strings ---- */

static inline unsigned char upper(unsigned char c)
{
  // Plain ASCII ranges keep the result independent of the locale; bytes above 0x7F pass through
  // unchanged.
  return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

static inline unsigned char lower(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

int32_t vstrnicmp(const char *a, const char *b, int32_t n)
{
  if (a == NULL)
    return b == NULL ? 0 : -1;
  if (b == NULL)
    return 1;
  for (int32_t i = 0; i < n; i++) {
    unsigned char x = upper((unsigned char)a[i]);
    unsigned char y = upper((unsigned char)b[i]);
    if (x != y)
      return (int32_t)x - (int32_t)y;
    // The characters are equal here, so a 0 means both strings ended. Without this break vstricmp,
    // which passes INT32_MAX, would read past the terminators.
    if (x == 0)
      break;
  }
  return 0;
}

int32_t vstricmp(const char *a, const char *b)
{
  return vstrnicmp(a, b, INT32_MAX);
}

char *strLower(char *s)
{
  if (s != NULL)
    for (char *p = s; *p; p++)
      *p = (char)lower((unsigned char)*p);
  return s;
}

char *strUpper(char *s)
{
  if (s != NULL)
    for (char *p = s; *p; p++)
      *p = (char)upper((unsigned char)*p);
  return s;
}
