/*
 * os_path.cpp: path resolution for the operating-system layer (os.h).
 */
#include <stdlib.h>

#include "os/os.h"

char *os_realpath(const char *path, char *resolved)
{
  return realpath(path, resolved);
}
