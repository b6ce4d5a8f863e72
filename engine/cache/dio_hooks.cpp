/*
 * dio_hooks.cpp: defaults of the log-file (overflow) hooks that the cache
 * calls. The log module defines each of them normally; its definition
 * replaces these weak ones at link time. Without a log module every dirty
 * page goes to its own file, no page has an image in the log and no page
 * zero is saved there.
 */
#include <stdint.h>

#include "dio.h"
#include "frame.h"

#define DIO_WEAK extern "C" __attribute__((weak))

/* Default: the page is written to its own file. */
DIO_WEAK int32_t o_write(PAGE_ENTRY *pg)
{
  return dio_out(pg);
}

/* Default: no page has an image in the log. */
DIO_WEAK int32_t o_search(int32_t, int32_t, int32_t *offset)
{
  *offset = 0;
  return 0;
}

/* Default: nothing to reserve. */
DIO_WEAK int32_t o_fileinit(int32_t)
{
  return 0;
}

/* Default: nothing saved; the entry stays modified until written. */
DIO_WEAK int32_t o_pzwrite(int32_t)
{
  return 0;
}

/* Default: no recorded page count, so every page counts as new. */
DIO_WEAK int32_t o_pages(int32_t)
{
  return 0;
}

/* Default: hands the page to the exported archive-log hook, whose result
 * does not concern the cache. */
DIO_WEAK int32_t dio_arclog(int32_t file, int32_t page, const char *buf,
                            int32_t size)
{
  d_trlog((int16_t)file, page, buf, size);
  return 0;
}
