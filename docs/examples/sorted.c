/* sorted.c: a sorted set keeps its order when a sort field is written
 * (docs/navigation.md, "Sorted sets"). */
#include "guide.h"

/* The titles of the current owner's books, first to last. */
static const char *titles(void)
{
  static char out[256];
  int status;
  out[0] = '\0';
  for (status = d_findfm(SET_WRITTEN, 0); status == S_OKAY;
       status = d_findnm(SET_WRITTEN, 0)) {
    if (out[0] != '\0')
      strcat(out, ", ");
    strcat(out, current_title());
  }
  EXPECT(status, S_EOS);
  return out;
}

int main(void)
{
  DBA lem, solaris;
  int32_t year = 1990;

  open_fresh();
  lem = add_author("Lem, Stanislaw", 1921);
  EXPECT(d_setor(SET_WRITTEN, 0), S_OKAY);
  solaris = add_book("1", "Solaris", 1961);
  add_book("2", "Fiasco", 1986);
  add_book("3", "His Master's Voice", 1968);
  printf("by year: %s\n", titles());
  if (strcmp(titles(), "Solaris, His Master's Voice, Fiasco") != 0)
    return 10;

  /* Writing the sort field moves the member to its new place (the year
   * is wrong on purpose: Solaris is from 1961). */
  EXPECT(d_crset(&solaris, 0), S_OKAY);
  EXPECT(d_crwrite(FLD_BOOK_YEAR, &year, 0), S_OKAY);
  EXPECT(d_csoset(SET_WRITTEN, &lem, 0), S_OKAY);
  printf("after the write: %s\n", titles());
  if (strcmp(titles(), "His Master's Voice, Fiasco, Solaris") != 0)
    return 11;

  /* d_recwrite moves it just the same. */
  {
    struct book b;
    EXPECT(d_crset(&solaris, 0), S_OKAY);
    EXPECT(d_recread(&b, 0), S_OKAY);
    b.year = 1961;
    EXPECT(d_recwrite(&b, 0), S_OKAY);
  }
  EXPECT(d_csoset(SET_WRITTEN, &lem, 0), S_OKAY);
  printf("after the rewrite: %s\n", titles());
  if (strcmp(titles(), "Solaris, His Master's Voice, Fiasco") != 0)
    return 12;
  d_close();
  return 0;
}
