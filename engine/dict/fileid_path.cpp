/*
 * fileid_path.cpp: the canonical form of a database file's path, the form
 * its identity takes in the name table (fileid.h).
 *
 * One file reached as "db/a.d01" from /srv, as "/srv/db/a.d01" or through
 * a symbolic link to the directory must have one identity, or two writers
 * could lock "different" files and change the same one. The directory is
 * resolved to its real absolute path; the file name is kept as it is (the
 * file need not exist yet).
 */
#include <limits.h>
#include <string.h>

#include "dict/fileid.h"
#include "hydb.h"
#include "os/os.h"

int32_t fileid_canonical(const char *path, char *buffer, uint32_t size)
{
  if (path == nullptr || buffer == nullptr || size == 0 || path[0] == '\0')
    return S_NOFILE;
  size_t n = strnlen(path, PATH_MAX);
  if (n >= PATH_MAX)
    return S_NAMELEN;
  const char *slash = strrchr(path, '/');
  const char *name = slash != nullptr ? slash + 1 : path;
  char dir[PATH_MAX];
  if (slash == nullptr) {
    memcpy(dir, ".", 2);
  } else if (slash == path) {
    memcpy(dir, "/", 2);
  } else {
    memcpy(dir, path, (size_t)(slash - path));
    dir[slash - path] = '\0';
  }
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    memcpy(dir, path, n + 1);  /* a directory named by its last component */
    name = "";
  }
  char real[PATH_MAX];
  if (os_realpath(dir, real) == nullptr)
    return S_NOFILE;
  size_t rl = strlen(real);
  size_t nl = strlen(name);
  bool sep = rl == 0 || real[rl - 1] != '/';
  size_t total = rl + (sep ? 1 : 0) + nl;
  if (total > FILEID_PATH_MAX || total + 1 > size)
    return S_NAMELEN;
  memcpy(buffer, real, rl);
  if (sep)
    buffer[rl++] = '/';
  memcpy(buffer + rl, name, nl + 1);
  return (int32_t)total;
}
