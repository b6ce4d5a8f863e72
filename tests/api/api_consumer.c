/* A program built against an installed libhydb through pkg-config. */
#include <hydb.h>
#include <stdio.h>

static int last_code;

static void on_error(int code, const char *text) {
  (void)text;
  last_code = code;
}

int main(void) {
  char version[64];
  /* Each failing step returns its own exit status, 1 to 4, which tells them apart. */
  if (d_set_dberr(on_error) != S_OKAY)
    return 1;
  if (d_on_opt(PORTABLE) != S_OKAY)
    return 2;
  /* Needs on_error registered above: last_code must already hold the code when d_dberr returns. */
  if (d_dberr(S_INVSET) != S_INVSET || last_code != S_INVSET)
    return 3;
  if (d_qmrver("%v", version, (int)sizeof(version)) != 0)
    return 4;
  printf("consumer ok: %s\n", version);
  return 0;
}
