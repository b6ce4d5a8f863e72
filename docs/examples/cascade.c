/* cascade.c: deleting an owner that still has members, like
 *   DELETE FROM author WHERE name = ?   -- with ON DELETE CASCADE
 * (docs/navigation.md, "Deleting an owner with members"). */
#include "guide.h"

/* Deletes an author with its books and their loans: members first,
 * deepest first, then the owner. Each d_disdel disconnects the record from
 * every set and deletes it; the currency of the sets it was a member of
 * goes back to what it was (the author stays the current owner). */
static void delete_author(DBA author)
{
  EXPECT(d_csoset(SET_WRITTEN, &author, 0), S_OKAY);
  while (d_findfm(SET_WRITTEN, 0) == S_OKAY) {   /* a book is current */
    EXPECT(d_setor(SET_LOANS, 0), S_OKAY);
    while (d_findfm(SET_LOANS, 0) == S_OKAY)     /* a loan is current */
      EXPECT(d_disdel(0), S_OKAY);
    EXPECT(d_findfm(SET_WRITTEN, 0), S_OKAY);    /* the book again */
    EXPECT(d_disdel(0), S_OKAY);
  }
  EXPECT(d_crset(&author, 0), S_OKAY);
  EXPECT(d_disdel(0), S_OKAY);                   /* leaves "authors" too */
}

int main(void)
{
  struct loan l;
  DBA herbert, dune;
  int32_t count;

  open_fresh();
  herbert = add_author("Herbert, Frank", 1920);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  dune = add_book("9780441172719", "Dune", 1965);
  add_book("9780441104024", "Dune Messiah", 1969);
  /* A loan of "Dune". */
  EXPECT(d_crset(&dune, 0), S_OKAY);
  EXPECT(d_setor(SET_LOANS, 0), S_OKAY);
  memset(&l, 0, sizeof l);
  strcpy(l.reader, "Ada");
  l.due = 20270115;
  EXPECT(d_fillnew(REC_LOAN, &l, 0), S_OKAY);
  EXPECT(d_connect(SET_LOANS, 0), S_OKAY);

  /* d_delete refuses an owner of a non-empty occurrence, and a member. */
  EXPECT(d_crset(&herbert, 0), S_OKAY);
  EXPECT(d_delete(0), S_HASMEM);
  EXPECT(d_crset(&dune, 0), S_OKAY);
  EXPECT(d_delete(0), S_HASMEM);                /* it owns the loan */

  /* d_disdel on an owner disconnects its members and deletes the owner:
   * the members stay, as records connected to no owner. Shown on a copy
   * of the situation: a second author with one book. */
  {
    DBA other, orphan;
    other = add_author("Orwell, George", 1903);
    EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
    orphan = add_book("9780451524935", "Nineteen Eighty-Four", 1949);
    EXPECT(d_crset(&other, 0), S_OKAY);
    EXPECT(d_disdel(0), S_OKAY);
    EXPECT(d_keyfind(FLD_BOOK_ISBN, "9780451524935", 0), S_OKAY);
    EXPECT(d_ismember(SET_WRITTEN, 0), S_EOS);  /* 1: connected to nobody */
    EXPECT(d_findco(SET_WRITTEN, 0), S_NOTCON);
    EXPECT(d_crset(&orphan, 0), S_OKAY);
    EXPECT(d_delete(0), S_OKAY);                /* now a plain delete works */
  }

  /* The cascade: members first, deepest first, then the owner. */
  EXPECT(d_crset(&herbert, 0), S_OKAY);
  delete_author(herbert);
  EXPECT(d_keyfind(FLD_BOOK_ISBN, "9780441172719", 0), S_NOTFOUND);
  EXPECT(d_keyfind(FLD_AUTHOR_NAME, "Herbert, Frank", 0), S_NOTFOUND);
  EXPECT(d_recfrst(REC_LOAN, 0), S_NOTFOUND);
  EXPECT(d_recfrst(REC_BOOK, 0), S_NOTFOUND);
  EXPECT(d_members(SET_AUTHORS, &count, 0), S_OKAY);
  printf("authors left: %d\n", (int)count);
  d_close();
  return 0;
}
