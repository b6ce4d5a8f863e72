/*
 * ctbl.cpp: the country table: creation, d_mapchar, case folding, the
 * "zolta.ctb" reader and the country-table string comparison (design note
 * in compare.h).
 */
#include <string.h>

#include "compare/compare.h"
#include "os/breader.h"
#include "frame.h"
#include "task.h"

// Builds and consults a table, indexed by byte value, that changes how characters sort. Entries
// are filled by d_mapchar, called directly or by ctb_init for the lines of a text file, while the
// case-folding functions rewrite the primary sort of a to z. Whichever of these needs the table
// first creates it through ctbl_alloc, and from then on ctbl_active steers fldcmp to ctblcmp. Line
// order in the file matters, since a later line replaces what an earlier one set for the same
// character.
static const char CTB_FILE_NAME[] = "zolta.ctb";
enum { CTB_READ_BUFFER = 512 };

int32_t ctbl_alloc(void)
{
  // An existing table keeps its mappings. A new one is zeroed, and since a ct_sort1 of 0 stands
  // for the character itself, it sorts by plain byte value.
  if (db_global.ctbl == NULL) {
    CTBL *t = (CTBL *)d_alloc(CTBL_ENTRIES * sizeof(CTBL));
    if (t == NULL)
      return dberr(S_NOMEMORY);
    memset(t, 0, CTBL_ENTRIES * sizeof(CTBL));
    db_global.ctbl = t;
  }
  db_global.ctbl_active = 1;
  return 0;
}

int32_t ctbl_free(int32_t value)
{
  d_free(&db_global.ctbl);
  db_global.ctbl_active = 0;
  return value;
}

int32_t ctbl_ignorecase(void)
{
  int32_t status = ctbl_alloc();
  if (status != 0)
    return status;
  // Entry 'a' (97) gets 'A' (65), and so on. ct_sort2 and ct_sub stay, so an expansion or
  // tie-break set earlier survives the folding.
  for (int c = 'a'; c <= 'z'; c++)
    db_global.ctbl[c].ct_sort1 = (uint8_t)(c - 'a' + 'A');
  db_global.options |= IGNORECASE;
  return 0;
}

int32_t ctbl_usecase(void)
{
  // Each letter is set to itself, so a ct_sort1 that d_mapchar gave it before is not brought back.
  if (db_global.ctbl != NULL)
    for (int c = 'a'; c <= 'z'; c++)
      db_global.ctbl[c].ct_sort1 = (uint8_t)c;
  db_global.options &= ~IGNORECASE;
  return 0;
}

int d_mapchar(unsigned char ch, unsigned char map, const char *sort, unsigned char sub)
{
  int32_t status = db_enter(API_D_MAPCHAR, DBN_NONE);
  if (status != 0)
    return status;
  if (sort == NULL)
    sort = "";
  // Checked before ctbl_alloc, so a rejected call neither creates nor activates a table.
  if (strlen(sort) > 2)
    return db_exit(dberr(S_BADCTBSORT));
  status = ctbl_alloc();
  if (status != 0)
    return db_exit(status);
  CTBL *e = &db_global.ctbl[ch];
  e->ct_map = map;
  e->ct_sort1 = (uint8_t)sort[0];
  // sort[1] may be read only when sort[0] is not the terminator.
  e->ct_sort2 = sort[0] != '\0' ? (uint8_t)sort[1] : 0;
  e->ct_sub = sub;
  return db_exit(0);
}

/* One line of the country-table file; lines too short for a definition
 * are skipped. */
static int32_t ctb_line(const char *line)
{
  size_t len = strlen(line);
  size_t word = len;
  while (word > 0 && (line[word - 1] == ' ' || line[word - 1] == '\t'))
    word--;
  if (word == 10 && vstrnicmp(line, "ignorecase", 10) == 0)
    return ctbl_ignorecase();
  if (len < 5)
    return 0;
  // The search starts at column 4 to pass the separators in columns 1 and 3. The line "#,H,3,ha"
  // maps '#' to 'H' with ct_sub 3 and sorts it as "ha".
  const char *comma = strchr(line + 4, ',');
  const char *sort = comma != NULL ? comma + 1 : "";
  return d_mapchar((unsigned char)line[0], (unsigned char)line[2], sort,
                   (unsigned char)(line[4] - '0'));
}

int32_t ctb_init(void)
{
  char path[TASK_NAME_LEN + sizeof CTB_FILE_NAME];
  int32_t status = 0;

  size_t dl = strnlen(db_global.ctbpath, TASK_NAME_LEN - 1);
  memcpy(path, db_global.ctbpath, dl);
  // No separator is put in between, so ctbpath has to end in "/", as d_ctbpath stores it. sizeof
  // copies the terminator as well.
  memcpy(path + dl, CTB_FILE_NAME, sizeof CTB_FILE_NAME);

  B_STREAM *in = b_open(path, CTB_READ_BUFFER);
  // The file is optional: when it can't be opened, the table stays as it was and the result is 0.
  if (in == NULL)
    return 0;
  for (char *line = b_gets(in); line != NULL; line = b_gets(in)) {
    status = ctb_line(line);
    if (status != 0)
      break;
  }
  b_close(in);
  return status;
}

/* Byte i of a bounded string: 0 at and past the bound. */
static inline unsigned char at(const unsigned char *s, int32_t i, int32_t n)
{
  return i < n ? s[i] : 0;
}

int32_t ctblcmp(const void *av, const void *bv, int32_t n)
{
  const unsigned char *a = (const unsigned char *)av;
  const unsigned char *b = (const unsigned char *)bv;
  const CTBL *t = db_global.ctbl;
  int32_t ia = 0, ib = 0, left = n;

  if (t == NULL)
    return uchar_cmp(a, b, n, 1);
#define S1(c) (t[c].ct_sort1 != 0 ? (int32_t)t[c].ct_sort1 : (int32_t)(c))
#define S2(c) ((int32_t)t[c].ct_sort2)
#define SUB(c) ((int32_t)t[c].ct_sub)
  while (left > 0 && at(a, ia, n) != 0 && at(b, ib, n) != 0) {
    unsigned char ca = a[ia], cb = b[ib];
    if (S1(ca) != S1(cb))
      return S1(ca) - S1(cb);
    int32_t s2a = S2(ca), s2b = S2(cb);
    if (s2a != 0 && s2b != 0) {
      if (s2a != s2b)
        return s2a - s2b;
    } else {
      if (s2a != 0) {
        /* a's expansion stands against the next character of b */
        cb = at(b, ++ib, n);
        // If 'x' expands to "ae", then "x" against "ae" matches 'a' first and 'e' here. Against
        // "a" alone, cb is 0 and the result is positive.
        if (s2a != S1(cb))
          return s2a - S1(cb);
      }
      if (s2b != 0) {
        ca = at(a, ++ia, n);
        if (S1(ca) != s2b)
          return S1(ca) - s2b;
      }
      // The tie-break decides at this position, before later characters are looked at. It is not
      // consulted when both characters expand.
      if (SUB(ca) != SUB(cb))
        return SUB(ca) - SUB(cb);
    }
    ia++;
    ib++;
    left--;
  }
#undef S1
#undef S2
#undef SUB
  if (left == 0)
    return 0;
  // At least one string has ended without a difference, so the one with characters left is the
  // greater.
  unsigned char ea = at(a, ia, n), eb = at(b, ib, n);
  if (ea != 0)
    return 1;
  if (eb != 0)
    return -1;
  return 0;
}
