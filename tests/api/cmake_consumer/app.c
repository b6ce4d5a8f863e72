/* Creates a note through the generated header's struct and numbers, finds
 * it by key and reads it back. Run in the directory holding memo.dbd. */
#include <stdio.h>
#include <string.h>

#include <hydb.h>
#include "memo.h"

static void on_error(int code, const char *text)
{
  fprintf(stderr, "hydb error %d:\n%s\n", code, text);
}

int main(void)
{
  struct note n, back;
  memset(&n, 0, sizeof n);
  strcpy(n.title, "first");
  n.stars = 4;
  d_set_dberr(on_error);
  if (d_open("memo", "o") != S_OKAY || d_initialize(0) != S_OKAY)
    return 1;
  if (d_fillnew(REC_NOTE, &n, 0) != S_OKAY || d_connect(SET_NOTES, 0) != S_OKAY)
    return 2;
  if (d_keyfind(FLD_NOTE_TITLE, "first", 0) != S_OKAY || d_recread(&back, 0) != S_OKAY)
    return 3;
  if (back.stars != 4 || d_keyfind(FLD_NOTE_TITLE, "none", 0) != S_NOTFOUND)
    return 4;
  d_close();
  printf("consumer ok: %s, %d stars\n", back.title, back.stars);
  return 0;
}
