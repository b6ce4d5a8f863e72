/* range.c: a key range, like
 *   SELECT title FROM book WHERE year BETWEEN 1950 AND 1969 ORDER BY year
 * (docs/navigation.md, "Key ranges"). */
#include "guide.h"

int main(void)
{
  static const struct { const char *isbn, *title; int32_t year; } books[] = {
      {"1", "Foundation", 1951}, {"2", "Dune", 1965}, {"3", "Neuromancer", 1984},
      {"4", "Solaris", 1961}, {"5", "The Dispossessed", 1974}};
  int32_t from = 1950, to = 1969, year;
  int status, n = 0;
  size_t i;

  open_fresh();
  add_author("Various", 0);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  for (i = 0; i < sizeof books / sizeof books[0]; i++)
    add_book(books[i].isbn, books[i].title, books[i].year);

  /* d_keyfind positions on the first entry >= the value even when it
   * does not find the value itself: S_NOTFOUND, then d_keynext gives the
   * first entry after it. */
  status = d_keyfind(FLD_BOOK_YEAR, &from, 0);
  if (status == S_NOTFOUND)
    status = d_keynext(FLD_BOOK_YEAR, 0);
  for (; status == S_OKAY; status = d_keynext(FLD_BOOK_YEAR, 0)) {
    EXPECT(d_keyread(&year, 0), S_OKAY);   /* the key value, no record read */
    if (year > to)
      break;
    /* The key call made the record current. */
    printf("  %d %s\n", (int)year, current_title());
    n++;
  }
  if (n != 3)
    return 10;

  /* The whole index in order: d_keyfrst, then d_keynext until S_NOTFOUND. */
  n = 0;
  for (status = d_keyfrst(FLD_BOOK_YEAR, 0); status == S_OKAY;
       status = d_keynext(FLD_BOOK_YEAR, 0))
    n++;
  EXPECT(status, S_NOTFOUND);
  if (n != 5)
    return 11;
  d_close();
  return 0;
}
