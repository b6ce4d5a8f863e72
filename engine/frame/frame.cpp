#include "task.h"

HYDB_API TASK db_global;
HYDB_API int32_t db_status;
HYDB_API int32_t db_glob_init;
