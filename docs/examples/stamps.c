/* stamps.c: has a record changed since it was read? Like a row-version
 * column checked before an UPDATE (docs/navigation.md, "Timestamps"). */
#include "guide.h"

int main(void)
{
  DBA dune;
  uint32_t seen, created;
  char title[40];

  open_fresh();
  add_author("Herbert, Frank", 1920);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  dune = add_book("9780441172719", "Dune", 1965);

  /* The stamp of the record as a program showed it to a user. */
  EXPECT(d_keyfind(FLD_BOOK_ISBN, "9780441172719", 0), S_OKAY);
  EXPECT(d_utscr(&seen, 0), S_OKAY);
  EXPECT(d_ctscr(&created, 0), S_OKAY);
  printf("created %u, updated %u\n", (unsigned)created, (unsigned)seen);
  EXPECT(d_recstat(dune, seen, 0), S_OKAY);     /* unchanged */

  /* Stamps count update cycles: every change made between two writes of
   * a file's page zero gets the same stamp, so a change in the same cycle
   * does not show. In one-user mode a cycle ends when the database is
   * closed (with transactions, at each commit). */
  memset(title, 0, sizeof title);
  strcpy(title, "Dune (draft)");
  EXPECT(d_crset(&dune, 0), S_OKAY);
  EXPECT(d_crwrite(FLD_BOOK_TITLE, title, 0), S_OKAY);
  EXPECT(d_recstat(dune, seen, 0), S_OKAY);     /* same cycle: not seen */
  EXPECT(d_close(), S_OKAY);
  EXPECT(d_open("library", "o"), S_OKAY);

  /* Later, someone changes the record... */
  strcpy(title, "Dune (revised)");
  EXPECT(d_crset(&dune, 0), S_OKAY);
  EXPECT(d_crwrite(FLD_BOOK_TITLE, title, 0), S_OKAY);

  /* ...and the stamp seen earlier tells: 7, updated since. */
  EXPECT(d_recstat(dune, seen, 0), S_UPDATED);

  /* d_crstat compares with the stamp remembered for the current record:
   * the program's own write refreshed it, so 0; set back the old one to
   * ask about the version the user saw. */
  EXPECT(d_crstat(0), S_OKAY);
  EXPECT(d_stscr(seen, 0), S_OKAY);
  EXPECT(d_crstat(0), S_UPDATED);

  /* A deleted record gives 6. */
  EXPECT(d_crset(&dune, 0), S_OKAY);
  EXPECT(d_disdel(0), S_OKAY);
  EXPECT(d_recstat(dune, seen, 0), S_DELETED);
  printf("after the delete: %s\n", d_errstr(d_recstat(dune, seen, 0)));
  d_close();
  return 0;
}
