/*
 * lmc_devname.cpp: the machine-independent name of the file system that
 * holds a file (type 6's file identity, lmc_net.h).
 *
 * The mount table is /proc/self/mountinfo. A file's device number is
 * matched against each entry's major:minor field, never by stat of the
 * mount points (a stat of a dead NFS server's mount point hangs). Several
 * entries can carry one device (bind mounts); the one whose mount point is
 * the longest prefix of the file's real path wins. The name is computed
 * afresh for every file: no cache, so a file's identity never depends on
 * which file was named before it.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "frame.h"
#include "lmc_net.h"
#include "os/os.h"

namespace {

enum { LINE_SIZE = 4096, NAME_SIZE = 1024 };

/* Undoes mountinfo's octal escapes (\040 for a blank) in place. */
void unescape(char *s)
{
  char *out = s;
  for (char *in = s; *in != '\0'; in++) {
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '7' && in[2] >= '0' && in[2] <= '7' &&
        in[3] >= '0' && in[3] <= '7') {
      *out++ = (char)((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 3;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

/* Is mount point m a prefix of path at a component boundary? */
bool covers(const char *m, const char *path)
{
  size_t n = strlen(m);
  if (n == 1 && m[0] == '/')
    return path[0] == '/';
  return strncmp(m, path, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/* Splits a mountinfo line into its fields; returns the number found. */
int split(char *line, char **field, int max)
{
  int n = 0;
  char *save = nullptr;
  for (char *tok = strtok_r(line, " \n", &save); tok != nullptr && n < max;
       tok = strtok_r(nullptr, " \n", &save))
    field[n++] = tok;
  return n;
}

}  // namespace

int32_t lmc_device_name(const char *path, struct stat *st, char *name, const char *mountinfo)
{
  if (path == nullptr || name == nullptr || os_stat(path, st) != 0)
    return -1;
  char real[PATH_MAX];
  if (os_realpath(path, real) == nullptr)
    return -1;
  FILE *f = fopen(mountinfo != nullptr ? mountinfo : "/proc/self/mountinfo", "re");
  if (f == nullptr)
    return -1;
  char line[LINE_SIZE];
  char best_mount[NAME_SIZE] = "", best_source[NAME_SIZE] = "";
  size_t best_len = 0;
  bool found = false;
  unsigned int maj = major(st->st_dev), min = minor(st->st_dev);
  while (fgets(line, sizeof line, f) != nullptr) {
    char *field[32];
    int n = split(line, field, 32);
    if (n < 7)
      continue;
    unsigned int a, b;
    if (sscanf(field[2], "%u:%u", &a, &b) != 2 || a != maj || b != min)
      continue;
    int dash = 6;
    while (dash < n && strcmp(field[dash], "-") != 0)
      dash++;
    if (dash + 2 >= n)
      continue;
    unescape(field[4]);
    size_t len = strlen(field[4]);
    if (!covers(field[4], real) || (found && len <= best_len) || len >= NAME_SIZE)
      continue;
    snprintf(best_mount, sizeof best_mount, "%s", field[4]);
    unescape(field[dash + 2]);
    snprintf(best_source, sizeof best_source, "%s", field[dash + 2]);
    best_len = len;
    found = true;
  }
  fclose(f);
  if (!found)
    return -1;

  char dir[NAME_SIZE], host[NAME_SIZE];
  char *colon = strchr(best_source, ':');
  char *at = strchr(best_source, '@');
  if (colon != nullptr) {
    /* host:directory (NFS and its kin) */
    *colon = '\0';
    snprintf(host, sizeof host, "%s", best_source);
    snprintf(dir, sizeof dir, "%s", colon + 1);
  } else if (at != nullptr) {
    /* directory@host */
    *at = '\0';
    snprintf(dir, sizeof dir, "%s", best_source);
    snprintf(host, sizeof host, "%s", at + 1);
  } else {
    /* A local device, or a source without a host (tmpfs, overlay). */
    if (gethostname(host, sizeof host) != 0)
      return -1;
    host[sizeof host - 1] = '\0';
    if (strcmp(best_mount, "/") == 0) {
      /* The first component of the real path: "/u" for /u/db/a.d01. */
      size_t k = 1;
      while (real[k] != '\0' && real[k] != '/')
        k++;
      snprintf(dir, sizeof dir, "%.*s", (int)k, real);
    } else {
      snprintf(dir, sizeof dir, "%s", best_mount);
    }
  }
  if (dir[0] == '\0' || host[0] == '\0')
    return -1;
  char whole[2 * NAME_SIZE + 2];
  snprintf(whole, sizeof whole, "%s@%s", dir, host);
  size_t len = strnlen(whole, LMC_DEVNAME_SIZE - 1);
  memset(name, 0, LMC_DEVNAME_SIZE);
  memcpy(name, whole, len);
  return 0;
}
