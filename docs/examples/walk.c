/* walk.c: walking a set occurrence, like
 *   SELECT title, year FROM book WHERE author = ? ORDER BY year
 * (docs/navigation.md, "Walking a set"). */
#include "guide.h"

int main(void)
{
  struct book b;
  int status, n = 0;
  int32_t count;

  open_fresh();
  add_author("Austen, Jane", 1775);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  add_book("9780141439518", "Pride and Prejudice", 1813);
  add_book("9780141439662", "Sense and Sensibility", 1811);
  add_book("9780141439808", "Emma", 1815);
  add_author("Bronte, Charlotte", 1816);      /* a second author, no books */

  /* Find the owner by key and make it the current owner. */
  EXPECT(d_keyfind(FLD_AUTHOR_NAME, "Austen, Jane", 0), S_OKAY);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  EXPECT(d_members(SET_WRITTEN, &count, 0), S_OKAY);
  printf("%d books\n", (int)count);

  /* First to last: d_findfm, then d_findnm until S_EOS (end of set). */
  for (status = d_findfm(SET_WRITTEN, 0); status == S_OKAY;
       status = d_findnm(SET_WRITTEN, 0)) {
    EXPECT(d_recread(&b, 0), S_OKAY);
    printf("  %d %s\n", (int)b.year, b.title);
    n++;
  }
  EXPECT(status, S_EOS);
  if (n != 3 || b.year != 1815)
    return 10;

  /* Reaching the end clears the current member: the next d_findpm starts
   * again from the last member (walking backwards). */
  EXPECT(d_findpm(SET_WRITTEN, 0), S_OKAY);
  printf("last again: %s\n", current_title());

  /* An author with no books: the walk ends at once. */
  EXPECT(d_keyfind(FLD_AUTHOR_NAME, "Bronte, Charlotte", 0), S_OKAY);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  EXPECT(d_findfm(SET_WRITTEN, 0), S_EOS);

  /* The system-owned set lists every author, sorted by name. */
  for (status = d_findfm(SET_AUTHORS, 0); status == S_OKAY;
       status = d_findnm(SET_AUTHORS, 0)) {
    char name[33];
    EXPECT(d_crread(FLD_AUTHOR_NAME, name, 0), S_OKAY);
    name[32] = '\0';
    printf("author %s\n", name);
  }
  EXPECT(status, S_EOS);
  d_close();
  return 0;
}
