/* currency.c: which calls move the current record, owner and member
 * (docs/navigation.md, "Currency"). */
#include "guide.h"

int main(void)
{
  DBA tolkien, hobbit, silm, dba;

  open_fresh();
  /* After the open the system record is the current record and the
   * current owner of every set it owns. */
  tolkien = add_author("Tolkien, J. R. R.", 1892);

  /* d_fillnew makes the new record current; d_setor makes the current
   * record the current owner of "written" (and clears its member). */
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  add_book("9780261103252", "The Lord of the Rings", 1954);
  hobbit = add_book("9780261102217", "The Hobbit", 1937);
  silm = add_book("9780261102736", "The Silmarillion", 1977);

  /* d_connect makes the new member the set's current member. */
  EXPECT(d_csmget(SET_WRITTEN, &dba, 0), S_OKAY);
  if (dba != silm)
    return 10;

  /* d_keyfind moves only the current record: the set's current member is
   * still the last book connected. */
  EXPECT(d_keyfind(FLD_BOOK_ISBN, "9780261102217", 0), S_OKAY);
  EXPECT(d_crget(&dba, 0), S_OKAY);
  if (dba != hobbit)
    return 11;
  EXPECT(d_csmget(SET_WRITTEN, &dba, 0), S_OKAY);
  if (dba != silm)
    return 12;
  printf("found by key: %s\n", current_title());

  /* d_setmr makes the current record the current member (and its owner the
   * current owner); navigation goes on from there. */
  EXPECT(d_setmr(SET_WRITTEN, 0), S_OKAY);
  EXPECT(d_findnm(SET_WRITTEN, 0), S_OKAY);
  printf("next by year: %s\n", current_title());

  /* d_findco: the owner of the current record becomes the current owner
   * and the current record. */
  EXPECT(d_findco(SET_WRITTEN, 0), S_OKAY);
  EXPECT(d_crget(&dba, 0), S_OKAY);
  if (dba != tolkien)
    return 13;

  /* With no current member, d_findnm starts at the first member. */
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  EXPECT(d_csmget(SET_WRITTEN, &dba, 0), S_NOCM);
  EXPECT(d_findnm(SET_WRITTEN, 0), S_OKAY);
  printf("first by year: %s\n", current_title());

  d_close();
  return 0;
}
