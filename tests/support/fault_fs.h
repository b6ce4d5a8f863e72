/*
 * fault_fs.h: a fault-injecting, crash-simulating file system for tests.
 *
 * The injector sits between the engine's file layer and the real system
 * calls (fault_fs_ops.cpp installs it as the layer's table of system
 * calls, os/os_ops.h) and decides, call by call,
 * whether the call runs, fails or ends the process. It models three things:
 *
 *   faults      the nth call of one kind (open, read, write, sync, ...)
 *               fails with an errno, or a read/write transfers only a short
 *               count; once, or for that call and every later one of its
 *               kind (persistent); the decision is nth_fault.h's, shared
 *               with os_faults.h;
 *   crash       at the nth durable operation (a write, sync, truncation,
 *               unlink or rename of a regular file) the process stops: that
 *               operation does not happen, and the process either _exit()s
 *               with kCrashExit (the usual form: a forked child runs the
 *               workload and its parent reopens the files as a fresh process
 *               would) or, in refuse mode, every later call fails with EIO;
 *   power loss  every write to a regular file is shadowed by the bytes it
 *               overwrote, per file, until the file is synced. At the crash
 *               the unsynced writes of every file are dropped, or a random
 *               prefix of them is kept with the last kept write torn at a
 *               512-byte boundary of the file (each file independently, as a
 *               disk that reorders writes between syncs would).
 *
 * Model rules (what the simulation takes as durable):
 *   1. A successful fsync/fdatasync makes every earlier write of that file
 *      (by any descriptor) durable. With simulated syncs (the default while
 *      tracking) the real sync call is skipped: the machine does not really
 *      lose power, the shadow does.
 *   2. A failed sync (injected) leaves the file's pending writes unsafe for
 *      good: a later successful sync does not make them durable, as on a
 *      kernel that drops dirty pages after a write-back error.
 *   3. A write through a descriptor opened with O_SYNC or O_DSYNC is
 *      durable when it returns (and counts as one durable operation); while
 *      syncs are simulated the descriptor is opened without the flag.
 *   4. A name that a create, link or rename adds to a directory is
 *      durable once that directory is synced (fsync of a descriptor of the
 *      directory); a power loss before that removes the name (the file's
 *      other names, if any, stay). Unlinks are durable at once.
 *   5. Only regular files (and, for rule 4, directories synced) are
 *      counted, faulted or shadowed. Only the
 *      engine's calls reach the injector: a test's own file handling
 *      (copies, the pipe a child talks to its parent through) does not.
 *
 * Use: reset() in the child (or test), then arm faults and/or a crash,
 * track(true) for power-loss shadows; run the workload; counters tell what
 * happened. Not thread-safe (the engine is single-threaded per process).
 */
#ifndef HYDB_TEST_FAULT_FS_H
#define HYDB_TEST_FAULT_FS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace faultfs {

/* Kinds of file-system calls. */
enum Kind {
  kOpen = 0,     /* open, creat */
  kRead,         /* read, pread */
  kWrite,        /* write, pwrite */
  kSync,         /* fsync, fdatasync */
  kTruncate,     /* ftruncate, open with O_TRUNC of an existing file */
  kClose,
  kUnlink,
  kRename,       /* rename, link */
  kSeek,
  kKinds
};

const char *kind_name(int kind);

/* Exit status of a process that crashed at an armed crash point. */
constexpr int kCrashExit = 77;

/* What happens to unsynced writes at a crash. */
enum PowerLoss {
  kKeepAll = 0,   /* process crash only: the OS keeps every write */
  kDropUnsynced,  /* power loss: every unsynced write is gone */
  kTorn           /* power loss: a random prefix survives, torn at 512 */
};

/* What a crash does to the process. */
enum CrashMode {
  kExitProcess = 0,  /* _exit(kCrashExit) */
  kRefuseAfter       /* keep running; every later call fails with EIO */
};

/* One armed fault: starting at the nth call of kind (1 = the next call),
 * that call fails, and with persistent every later call of the kind too.
 * err is the errno of a failing call; short_bytes >= 0 makes a read or
 * write transfer only that many bytes (and return the count) instead. */
struct Fault {
  int kind = kWrite;
  int32_t nth = 1;
  bool persistent = false;
  int err = 5; /* EIO */
  int32_t short_bytes = -1;
};

/* Clears every fault, crash point, shadow and counter; syncs real again;
 * sleeps real again. */
void reset();

/* Arms f (one fault per kind; a second arm of the same kind replaces it). */
void arm(const Fault &f);

/* Arms a crash before the nth durable operation from now (1 = the next).
 * seed chooses the torn prefixes. Turns tracking on when loss is not
 * kKeepAll. */
void arm_crash(int32_t nth, PowerLoss loss, uint32_t seed = 1,
               CrashMode mode = kExitProcess);

/* on: shadow unsynced writes (needed for power loss). Syncs are simulated
 * while tracking unless real_syncs(true). */
void track(bool on);
void real_syncs(bool on);

/* on: syncs succeed without the real call and without tracking. For
 * process-kill tests: a killed process loses nothing the OS holds, so the
 * flushes to the device only cost time. */
void skip_syncs(bool on);

/* on: sleeps (nanosleep) return at once, so retry naps cost nothing. */
void skip_sleeps(bool on);

/* Applies a power loss now, as at a crash (for tests that end a child
 * without a crash point, e.g. after a fault). */
void power_loss(PowerLoss loss, uint32_t seed = 1);

/* Counters since the last reset. */
int32_t calls(int kind);           /* calls of a kind (faulted ones too) */
int32_t faults_hit();              /* calls that an armed fault failed */
int32_t durable_ops();             /* durable operations done or refused */
bool crashed();                    /* refuse mode: the crash happened */
int32_t unsynced_writes();         /* writes still pending in the shadow */

/* ---- the operations behind the binding ---- */

/* The calls the injector passes on to (the file layer's default table). */
struct RealOps {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void *buf, size_t len);
  ssize_t (*pread)(int fd, void *buf, size_t len, off_t off);
  ssize_t (*write)(int fd, const void *buf, size_t len);
  ssize_t (*pwrite)(int fd, const void *buf, size_t len, off_t off);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t len);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*unlink)(const char *path);
  int (*rename)(const char *from, const char *to);
  int (*link)(const char *from, const char *to);
  int (*nanosleep)(const struct timespec *want, struct timespec *left);
};

/* Installed once by the binding. */
void set_real(const RealOps &ops);

/* Injected forms of the calls; same contracts as the system calls. */
int op_open(const char *path, int flags, mode_t mode);
int op_close(int fd);
ssize_t op_read(int fd, void *buf, size_t len);
ssize_t op_pread(int fd, void *buf, size_t len, off_t off);
ssize_t op_write(int fd, const void *buf, size_t len);
ssize_t op_pwrite(int fd, const void *buf, size_t len, off_t off);
int op_fsync(int fd);
int op_fdatasync(int fd);
int op_ftruncate(int fd, off_t len);
off_t op_lseek(int fd, off_t off, int whence);
int op_unlink(const char *path);
int op_rename(const char *from, const char *to);
int op_link(const char *from, const char *to);
int op_nanosleep(const struct timespec *want, struct timespec *left);

}  // namespace faultfs

#endif
