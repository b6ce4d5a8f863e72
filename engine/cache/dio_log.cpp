/*
 * dio_log.cpp: the cache's log table (dio_log.h) and its defaults, the
 * behaviour without a log file.
 */
#include <stdint.h>

#include "dio.h"
#include "dio_log.h"
#include "frame.h"

/* The page is written to its own file. */
static int32_t no_log_write(PAGE_ENTRY *pg)
{
  return dio_out(pg);
}

/* No page has an image in the log. */
static int32_t no_log_search(int32_t, int32_t, int32_t *offset)
{
  *offset = 0;
  return 0;
}

/* Nothing to reserve, nothing saved (the page-zero entry stays modified
 * until it is written to its file). */
static int32_t no_log_file(int32_t)
{
  return 0;
}

/* No recorded page count, so every page counts as new. */
static int32_t no_log_pages(int32_t)
{
  return 0;
}

/* No archive log. */
static int32_t no_log_arclog(int32_t, int32_t, const char *, int32_t)
{
  return 0;
}

extern "C" const DIO_LOG_OPS dio_log_defaults = {
    no_log_write, no_log_search, no_log_file, no_log_file, no_log_pages,
    no_log_arclog};

const DIO_LOG_OPS *dio_log = &dio_log_defaults;

void dio_log_install(const DIO_LOG_OPS *ops)
{
  dio_log = ops != NULL ? ops : &dio_log_defaults;
}
