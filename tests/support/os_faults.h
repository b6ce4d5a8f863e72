/*
 * os_faults.h: a fault injector for tests, installed under the engine's
 * file layer through its table of system calls (engine/os/os_ops.h).
 *
 * os_fault_set arms a fault for one kind of system call: starting at the
 * nth call of that kind from now (1 = the next one), `count` calls (-1 =
 * every call from then on: persistent; 1 = once) fail. A failing call
 * either returns -1 with errno = errno_value (short_count < 0) or, for
 * reads and writes, really transfers only short_count bytes and returns
 * that count (a short transfer; short_count >= 0). A faulted open, fsync,
 * seek or sleep always returns -1. os_fault_calls counts the calls of a
 * kind (faulted ones included). os_fault_nap_skip(1) makes the engine's
 * sleeps record their duration instead of sleeping, so that retry paths
 * run without waiting. os_fault_reset clears every armed fault and counter
 * and installs the injector; os_fault_uninstall puts the C library's table
 * back.
 *
 * Kinds and the calls they cover:
 *   OS_FAULT_OPEN   open, creat        OS_FAULT_FSYNC  fsync, fdatasync
 *   OS_FAULT_READ   read, pread        OS_FAULT_SEEK   lseek
 *   OS_FAULT_WRITE  write, pwrite      OS_FAULT_NAP    nanosleep
 * Every other call passes straight to the C library.
 *
 * The nth-call decision itself is nth_fault.h's, shared with the
 * crash-simulating injector of fault_fs.h (crash points, power-loss
 * shadows). To add a kind, route the entry of the table through hit();
 * keep each entry a thin wrapper over os_default_ops so that the file
 * layer's contract (os.h) is unchanged. Single-threaded, as the engine.
 */
#ifndef HYDB_TEST_OS_FAULTS_H
#define HYDB_TEST_OS_FAULTS_H

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "nth_fault.h"
#include "os/os_ops.h"

enum OS_FAULT_KIND {
  OS_FAULT_OPEN = 0,
  OS_FAULT_READ = 1,
  OS_FAULT_WRITE = 2,
  OS_FAULT_FSYNC = 3,
  OS_FAULT_SEEK = 4,
  OS_FAULT_NAP = 5,
  OS_FAULT_KINDS = 6
};

namespace os_faults_detail {

struct State {
  NthFault faults[OS_FAULT_KINDS];
  int32_t calls[OS_FAULT_KINDS];
  int32_t nap_skip, naps, nap_total, nap_last;
};

inline State state;

/* Counts a call of kind and tells whether it is to fail: 0 no, 1 fail with
 * -1 (errno set), 2 transfer only *short_count bytes. */
inline int hit(int kind, int32_t *short_count)
{
  return nth_fault_hit(&state.faults[kind], &state.calls[kind], short_count);
}

/* A transfer of kind: fails, shortens len, or passes. */
inline int transfer(int kind, size_t *len)
{
  int32_t sc = 0;
  int h = hit(kind, &sc);
  if (h == 2 && (size_t)sc < *len)
    *len = (size_t)sc;
  return h == 1;
}

inline const OS_OPS &real() { return os_default_ops; }

inline int f_open(const char *p, int fl, mode_t m)
{
  return hit(OS_FAULT_OPEN, nullptr) ? -1 : real().open(p, fl, m);
}
inline int f_creat(const char *p, mode_t m)
{
  return hit(OS_FAULT_OPEN, nullptr) ? -1 : real().creat(p, m);
}
inline ssize_t f_read(int fd, void *b, size_t n)
{
  return transfer(OS_FAULT_READ, &n) ? -1 : real().read(fd, b, n);
}
inline ssize_t f_pread(int fd, void *b, size_t n, off_t o)
{
  return transfer(OS_FAULT_READ, &n) ? -1 : real().pread(fd, b, n, o);
}
inline ssize_t f_write(int fd, const void *b, size_t n)
{
  return transfer(OS_FAULT_WRITE, &n) ? -1 : real().write(fd, b, n);
}
inline ssize_t f_pwrite(int fd, const void *b, size_t n, off_t o)
{
  return transfer(OS_FAULT_WRITE, &n) ? -1 : real().pwrite(fd, b, n, o);
}
inline off_t f_lseek(int fd, off_t o, int w)
{
  return hit(OS_FAULT_SEEK, nullptr) ? -1 : real().lseek(fd, o, w);
}
inline int f_fsync(int fd)
{
  return hit(OS_FAULT_FSYNC, nullptr) ? -1 : real().fsync(fd);
}
inline int f_fdatasync(int fd)
{
  return hit(OS_FAULT_FSYNC, nullptr) ? -1 : real().fdatasync(fd);
}
inline int f_nanosleep(const struct timespec *want, struct timespec *left)
{
  if (hit(OS_FAULT_NAP, nullptr))
    return -1;
  if (state.nap_skip) {
    int32_t ms = (int32_t)(want->tv_sec * 1000 + want->tv_nsec / 1000000);
    state.naps++;
    state.nap_total += ms;
    state.nap_last = ms;
    return 0;
  }
  return real().nanosleep(want, left);
}

inline const OS_OPS &table()
{
  static const OS_OPS t = [] {
    OS_OPS o = os_default_ops;
    o.open = f_open;
    o.creat = f_creat;
    o.read = f_read;
    o.pread = f_pread;
    o.write = f_write;
    o.pwrite = f_pwrite;
    o.lseek = f_lseek;
    o.fsync = f_fsync;
    o.fdatasync = f_fdatasync;
    o.nanosleep = f_nanosleep;
    return o;
  }();
  return t;
}

}  // namespace os_faults_detail

/* Clears every armed fault, the call counters and the sleep record (sleeps
 * are real again) and installs the injector. */
inline void os_fault_reset(void)
{
  memset(&os_faults_detail::state, 0, sizeof os_faults_detail::state);
  os_ops_install(&os_faults_detail::table());
}

/* Puts the C library's table back (armed faults stay armed for later). */
inline void os_fault_uninstall(void) { os_ops_install(nullptr); }

/* Arms a fault (top comment) and installs the injector. Returns 0, or -1
 * for an unknown kind. */
inline int32_t os_fault_set(int32_t kind, int32_t nth, int32_t count, int32_t errno_value,
                            int32_t short_count)
{
  if (kind < 0 || kind >= OS_FAULT_KINDS)
    return -1;
  os_ops_install(&os_faults_detail::table());
  nth_fault_arm(&os_faults_detail::state.faults[kind], nth, count, errno_value, short_count);
  return 0;
}

/* Calls of a kind since the last reset (faulted calls included; counted
 * only while the injector is installed). */
inline int32_t os_fault_calls(int32_t kind)
{
  return (kind < 0 || kind >= OS_FAULT_KINDS) ? 0 : os_faults_detail::state.calls[kind];
}

/* on = 1: the engine's sleeps record instead of sleeping. */
inline void os_fault_nap_skip(int32_t on)
{
  os_ops_install(&os_faults_detail::table());
  os_faults_detail::state.nap_skip = on;
}

/* Sleeps since the last reset, and their summed and last durations in ms
 * (after the file layer's 5 s cap). */
inline int32_t os_fault_naps(void) { return os_faults_detail::state.naps; }
inline int32_t os_fault_nap_total_ms(void) { return os_faults_detail::state.nap_total; }
inline int32_t os_fault_nap_last_ms(void) { return os_faults_detail::state.nap_last; }

#endif
