/*
 * util.cpp: small helpers of the comparison benchmark, and the counter of
 * synchronisation calls.
 *
 * Counting syncs: this program defines fsync, fdatasync, msync,
 * sync_file_range and syncfs itself; the executable's definitions come
 * first in symbol lookup, so every library loaded with it (libhydb,
 * SQLite, LMDB, Berkeley DB) calls these, which count and forward to the
 * C library's own through dlsym(RTLD_NEXT). The executable is linked with
 * -rdynamic so that the definitions are visible to those libraries.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "bench.h"

namespace {
std::atomic<uint64_t> syncs{0};

template <typename Fn>
Fn next_symbol(const char *name)
{
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {

int fsync(int fd)
{
  static auto real = next_symbol<int (*)(int)>("fsync");
  syncs++;
  return real(fd);
}

int fdatasync(int fd)
{
  static auto real = next_symbol<int (*)(int)>("fdatasync");
  syncs++;
  return real(fd);
}

int msync(void *addr, size_t len, int flags)
{
  static auto real = next_symbol<int (*)(void *, size_t, int)>("msync");
  if ((flags & MS_SYNC) != 0)
    syncs++;
  return real(addr, len, flags);
}

int sync_file_range(int fd, off_t off, off_t len, unsigned int flags)
{
  static auto real = next_symbol<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range");
  syncs++;
  return real(fd, off, len, flags);
}

int syncfs(int fd)
{
  static auto real = next_symbol<int (*)(int)>("syncfs");
  syncs++;
  return real(fd);
}

}  // extern "C"

namespace bench {

uint64_t sync_calls() { return syncs.load(); }

bool Engine::fail(const std::string &what)
{
  error_ = what;
  unavailable_.clear();
  return false;
}

bool Engine::not_available(const std::string &why)
{
  error_ = why;
  unavailable_ = why;
  return false;
}

void fill_payload(uint8_t *p, size_t len, int32_t key)
{
  uint32_t x = (uint32_t)key * 2654435761u + 12345u;
  for (size_t i = 0; i < len; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = (uint8_t)x;
  }
}

double now_seconds()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void remove_tree(const std::string &dir)
{
  DIR *d = opendir(dir.c_str());
  if (d != nullptr) {
    while (struct dirent *e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
        continue;
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_tree(path);
      else
        unlink(path.c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

bool fresh_dir(const std::string &dir)
{
  remove_tree(dir);
  return mkdir(dir.c_str(), 0755) == 0;
}

}  // namespace bench
