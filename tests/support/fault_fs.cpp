/*
 * fault_fs.cpp: the injector's decisions and its power-loss shadow (design
 * note and model rules in fault_fs.h).
 *
 * Shadow: for every regular file written while tracking, `durable` holds
 * the bytes that would survive a power loss (the file's content when it
 * was first touched, brought forward at each successful sync) and
 * `pending` the writes and truncations since, in order. A power loss puts
 * `durable` back and, when torn, replays a prefix of `pending`. `lost`
 * marks bytes whose write a failed sync left unsafe: a later sync keeps
 * their durable bytes until they are written again.
 *
 * The nth-call faults are nth_fault.h's, the same decision os_faults.h
 * makes.
 */
#include "fault_fs.h"
#include "nth_fault.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace faultfs {

namespace {

struct Pending {
  bool trunc = false;
  off_t off = 0;            /* write offset, or the truncation length */
  std::vector<char> data;   /* written bytes */
};

struct Shadow {
  std::string path;
  std::vector<char> durable;
  std::vector<Pending> pending;
  std::vector<bool> lost;   /* per byte of the current file */
};

using FileId = std::pair<dev_t, ino_t>;

struct State {
  RealOps real{};
  bool have_real = false;
  NthFault faults[kKinds] = {};
  int32_t calls[kKinds] = {};
  int32_t faults_hit = 0;
  int32_t durable = 0;
  int32_t crash_at = 0;     /* 0: no crash armed */
  PowerLoss crash_loss = kKeepAll;
  CrashMode crash_mode = kExitProcess;
  uint32_t seed = 1;
  bool crashed = false;
  bool tracking = false;
  bool real_syncs = false;
  bool skip_syncs = false;
  bool skip_sleeps = false;
  std::map<FileId, Shadow> shadows;
  /* Names added to a directory since its last sync (model rule 4), by the
   * directory's identity. */
  std::map<FileId, std::vector<std::string>> new_names;
  std::map<int, int> fd_flags;          /* open flags of descriptors we saw */
  std::map<int, std::string> fd_paths;
};

State &st()
{
  static State s;
  return s;
}

const char *const kNames[kKinds] = {"open", "read", "write", "sync", "truncate",
                                    "close", "unlink", "rename", "seek"};

uint32_t next_rand(uint32_t &x)
{
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

bool regular(int fd, FileId *id)
{
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))
    return false;
  if (id != nullptr)
    *id = FileId(sb.st_dev, sb.st_ino);
  return true;
}

/* Identity of the directory that holds path. */
bool dir_of(const std::string &path, FileId *id)
{
  std::string dir = ".";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat sb;
  if (stat(dir.c_str(), &sb) != 0)
    return false;
  *id = FileId(sb.st_dev, sb.st_ino);
  return true;
}

/* path now names a file that a power loss takes away unless its
 * directory is synced first. Names are kept absolute: the process may
 * change its working directory. */
void note_new_name(const char *path)
{
  FileId dir;
  if (path == nullptr || !dir_of(path, &dir))
    return;
  std::string full = path;
  if (full[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr)
      full = std::string(cwd) + "/" + full;
  }
  st().new_names[dir].push_back(full);
}

void forget_name(const char *path)
{
  FileId dir;
  if (path == nullptr || !dir_of(path, &dir))
    return;
  auto it = st().new_names.find(dir);
  if (it == st().new_names.end())
    return;
  std::string base = path;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos)
    base = base.substr(slash + 1);
  std::vector<std::string> &v = it->second;
  for (size_t i = 0; i < v.size(); i++)
    if (v[i].substr(v[i].rfind('/') + 1) == base) {
      v.erase(v.begin() + (long)i);
      break;
    }
}

std::string fd_path(int fd)
{
  auto it = st().fd_paths.find(fd);
  if (it != st().fd_paths.end())
    return it->second;
  char link[64], buf[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0)
    return std::string();
  buf[n] = 0;
  return buf;
}

/* Reads the whole file behind fd (through a fresh read-only descriptor,
 * so that a write-only descriptor works too). */
std::vector<char> read_all(int fd)
{
  std::vector<char> out;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  int r = st().real.open(link, O_RDONLY, 0);
  if (r < 0)
    return out;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = st().real.pread(r, buf, sizeof buf, at);
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
    at += n;
  }
  st().real.close(r);
  return out;
}

/* The shadow of fd's file, created (content taken as durable) on first
 * touch. */
Shadow *shadow_of(int fd, const FileId &id)
{
  State &s = st();
  auto it = s.shadows.find(id);
  if (it != s.shadows.end())
    return &it->second;
  Shadow sh;
  sh.path = fd_path(fd);
  sh.durable = read_all(fd);
  sh.lost.assign(sh.durable.size(), false);
  return &s.shadows.emplace(id, std::move(sh)).first->second;
}

void note_write(Shadow *sh, off_t off, const void *buf, size_t n, bool sync_now)
{
  size_t end = (size_t)off + n;
  if (sh->lost.size() < end)
    sh->lost.resize(end, false);
  for (size_t i = (size_t)off; i < end; i++)
    sh->lost[i] = false;
  if (sync_now) {
    if (sh->durable.size() < end)
      sh->durable.resize(end, 0);
    memcpy(sh->durable.data() + off, buf, n);
    return;
  }
  Pending p;
  p.off = off;
  p.data.assign((const char *)buf, (const char *)buf + n);
  sh->pending.push_back(std::move(p));
}

void note_truncate(Shadow *sh, off_t len, bool sync_now)
{
  sh->lost.resize((size_t)len, false);
  if (sync_now) {
    sh->durable.resize((size_t)len, 0);
    return;
  }
  Pending p;
  p.trunc = true;
  p.off = len;
  sh->pending.push_back(std::move(p));
}

/* A successful sync: the file's current bytes become durable, except bytes
 * a failed sync lost and nothing has written since. */
void note_synced(int fd, Shadow *sh)
{
  std::vector<char> now = read_all(fd);
  for (size_t i = 0; i < now.size() && i < sh->lost.size(); i++)
    if (sh->lost[i])
      now[i] = i < sh->durable.size() ? sh->durable[i] : 0;
  sh->durable = std::move(now);
  sh->pending.clear();
}

/* A failed sync: every pending byte becomes lost. */
void note_sync_failed(Shadow *sh)
{
  for (const Pending &p : sh->pending) {
    if (p.trunc)
      continue;
    size_t end = (size_t)p.off + p.data.size();
    if (sh->lost.size() < end)
      sh->lost.resize(end, false);
    for (size_t i = (size_t)p.off; i < end; i++)
      sh->lost[i] = true;
  }
  sh->pending.clear();
}

void apply(std::vector<char> &img, const Pending &p, size_t keep)
{
  if (p.trunc) {
    img.resize((size_t)p.off, 0);
    return;
  }
  size_t end = (size_t)p.off + keep;
  if (img.size() < end)
    img.resize(end, 0);
  memcpy(img.data() + p.off, p.data.data(), keep);
}

void restore(const std::string &path, const std::vector<char> &img)
{
  if (path.empty())
    return;
  int fd = st().real.open(path.c_str(), O_WRONLY, 0);
  if (fd < 0)
    return;
  size_t at = 0;
  while (at < img.size()) {
    ssize_t n = st().real.pwrite(fd, img.data() + at, img.size() - at, (off_t)at);
    if (n <= 0)
      break;
    at += (size_t)n;
  }
  (void)st().real.ftruncate(fd, (off_t)img.size());
  st().real.close(fd);
}

void lose_power(PowerLoss loss, uint32_t seed)
{
  State &s = st();
  if (loss == kKeepAll)
    return;
  for (auto &kv : s.new_names)
    for (const std::string &name : kv.second)
      s.real.unlink(name.c_str());
  s.new_names.clear();
  uint32_t r = seed * 2654435761u + 1u;
  for (auto &kv : s.shadows) {
    Shadow &sh = kv.second;
    std::vector<char> img = sh.durable;
    if (loss == kTorn && !sh.pending.empty()) {
      next_rand(r);
      size_t cut = next_rand(r) % (sh.pending.size() + 1);
      for (size_t i = 0; i < cut; i++)
        apply(img, sh.pending[i], sh.pending[i].data.size());
      if (cut < sh.pending.size() && !sh.pending[cut].trunc) {
        const Pending &p = sh.pending[cut];
        /* 512-byte boundaries of the file strictly inside the write. */
        off_t first = (p.off / 512 + 1) * 512;
        off_t end = p.off + (off_t)p.data.size();
        int32_t choices = first < end ? (int32_t)((end - 1 - first) / 512 + 1) : 0;
        int32_t pick = (int32_t)(next_rand(r) % (uint32_t)(choices + 1));
        if (pick > 0)
          apply(img, p, (size_t)(first + (off_t)(pick - 1) * 512 - p.off));
      }
    }
    restore(sh.path, img);
    sh.durable = img;
    sh.pending.clear();
    sh.lost.assign(img.size(), false);
  }
}

/* Counts a durable operation; true when the process is to stop here. */
bool crash_point()
{
  State &s = st();
  if (s.crashed)
    return true;
  s.durable++;
  if (s.crash_at == 0 || s.durable != s.crash_at)
    return false;
  lose_power(s.crash_loss, s.seed);
  if (s.crash_mode == kExitProcess)
    _exit(kCrashExit);
  s.crashed = true;
  return true;
}

/* Counts a call of kind; true when an armed fault fails it (errno set).
 * *short_bytes receives the short count of a short transfer, else -1. */
bool fault(int kind, int32_t *short_bytes)
{
  State &s = st();
  if (short_bytes != nullptr)
    *short_bytes = -1;
  int h = nth_fault_hit(&s.faults[kind], &s.calls[kind], short_bytes);
  if (h != 0)
    s.faults_hit++;
  return h == 1;
}

ssize_t refuse()
{
  errno = EIO;
  return -1;
}

ssize_t do_write(int fd, const void *buf, size_t len, off_t off, bool positioned)
{
  State &s = st();
  FileId id;
  if (!regular(fd, &id))
    return positioned ? s.real.pwrite(fd, buf, len, off) : s.real.write(fd, buf, len);
  if (crash_point())
    return refuse();
  int32_t short_bytes;
  if (fault(kWrite, &short_bytes))
    return -1;
  if (short_bytes >= 0 && (size_t)short_bytes < len)
    len = (size_t)short_bytes;
  if (!positioned)
    off = s.real.lseek(fd, 0, SEEK_CUR);
  /* The shadow takes the file's bytes before the write as durable. */
  Shadow *sh = s.tracking && off >= 0 ? shadow_of(fd, id) : nullptr;
  ssize_t n = positioned ? s.real.pwrite(fd, buf, len, off) : s.real.write(fd, buf, len);
  if (n > 0 && sh != nullptr) {
    auto fl = s.fd_flags.find(fd);
    bool sync_now = fl != s.fd_flags.end() && (fl->second & (O_SYNC | O_DSYNC));
    note_write(sh, off, buf, (size_t)n, sync_now);
  }
  return n;
}

ssize_t do_read(int fd, void *buf, size_t len, off_t off, bool positioned)
{
  State &s = st();
  if (!regular(fd, nullptr))
    return positioned ? s.real.pread(fd, buf, len, off) : s.real.read(fd, buf, len);
  if (s.crashed)
    return refuse();
  int32_t short_bytes;
  if (fault(kRead, &short_bytes))
    return -1;
  if (short_bytes >= 0 && (size_t)short_bytes < len)
    len = (size_t)short_bytes;
  return positioned ? s.real.pread(fd, buf, len, off) : s.real.read(fd, buf, len);
}

int do_sync(int fd, bool data_only)
{
  State &s = st();
  FileId id;
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
    if (crash_point())
      return (int)refuse();
    if (fault(kSync, nullptr))
      return -1;
    s.new_names.erase(FileId(sb.st_dev, sb.st_ino));
    return s.real_syncs || (!s.tracking && !s.skip_syncs) ? s.real.fsync(fd) : 0;
  }
  if (!regular(fd, &id))
    return data_only ? s.real.fdatasync(fd) : s.real.fsync(fd);
  if (crash_point())
    return (int)refuse();
  if (fault(kSync, nullptr)) {
    if (s.tracking)
      note_sync_failed(shadow_of(fd, id));
    return -1;
  }
  int rc = 0;
  if (s.real_syncs || (!s.tracking && !s.skip_syncs))
    rc = data_only ? s.real.fdatasync(fd) : s.real.fsync(fd);
  if (rc == 0 && s.tracking) {
    auto it = s.shadows.find(id);
    if (it != s.shadows.end())
      note_synced(fd, &it->second);
  }
  return rc;
}

}  // namespace

const char *kind_name(int kind)
{
  return kind >= 0 && kind < kKinds ? kNames[kind] : "?";
}

void set_real(const RealOps &ops)
{
  st().real = ops;
  st().have_real = true;
}

void reset()
{
  State &s = st();
  RealOps real = s.real;
  bool have = s.have_real;
  s.~State();
  new (&s) State();
  s.real = real;
  s.have_real = have;
}

void arm(const Fault &f)
{
  if (f.kind < 0 || f.kind >= kKinds)
    return;
  nth_fault_arm(&st().faults[f.kind], f.nth, f.persistent ? -1 : 1, f.err, f.short_bytes);
}

void arm_crash(int32_t nth, PowerLoss loss, uint32_t seed, CrashMode mode)
{
  State &s = st();
  s.crash_at = s.durable + (nth < 1 ? 1 : nth);
  s.crash_loss = loss;
  s.crash_mode = mode;
  s.seed = seed;
  if (loss != kKeepAll)
    s.tracking = true;
}

void track(bool on) { st().tracking = on; }
void real_syncs(bool on) { st().real_syncs = on; }
void skip_syncs(bool on) { st().skip_syncs = on; }
void skip_sleeps(bool on) { st().skip_sleeps = on; }

void power_loss(PowerLoss loss, uint32_t seed) { lose_power(loss, seed); }

int32_t calls(int kind) { return kind >= 0 && kind < kKinds ? st().calls[kind] : 0; }
int32_t faults_hit() { return st().faults_hit; }
int32_t durable_ops() { return st().durable; }
bool crashed() { return st().crashed; }

int32_t unsynced_writes()
{
  int32_t n = 0;
  for (const auto &kv : st().shadows)
    n += (int32_t)kv.second.pending.size();
  return n;
}

/* ---- the injected calls ---- */

int op_open(const char *path, int flags, mode_t mode)
{
  State &s = st();
  if (s.crashed)
    return (int)refuse();
  if (fault(kOpen, nullptr))
    return -1;
  bool trunc = (flags & O_TRUNC) && path != nullptr && access(path, F_OK) == 0;
  if (trunc) {
    if (crash_point())
      return (int)refuse();
    s.calls[kTruncate]++;
  }
  /* A truncating open: note the truncation against the old file first. */
  if (trunc && s.tracking) {
    int probe = s.real.open(path, O_RDONLY, 0);
    FileId id;
    if (probe >= 0) {
      if (regular(probe, &id)) {
        Shadow *sh = shadow_of(probe, id);
        if (sh->path.empty())
          sh->path = path;
        note_truncate(sh, 0, false);
      }
      s.real.close(probe);
    }
  }
  /* While syncs are simulated, a synchronous descriptor is simulated too
   * (its writes are durable in the shadow): the device flushes would only
   * cost time. */
  int real_flags = flags;
  if ((s.tracking || s.skip_syncs) && !s.real_syncs)
    real_flags &= ~(O_SYNC | O_DSYNC);
  bool creates = (flags & O_CREAT) && path != nullptr && access(path, F_OK) != 0;
  int fd = s.real.open(path, real_flags, mode);
  if (fd >= 0 && creates && s.tracking)
    note_new_name(path);
  if (fd >= 0) {
    s.fd_flags[fd] = flags;
    s.fd_paths[fd] = path;
  }
  return fd;
}

int op_close(int fd)
{
  State &s = st();
  bool reg = regular(fd, nullptr);
  s.fd_flags.erase(fd);
  s.fd_paths.erase(fd);
  if (reg) {
    if (fault(kClose, nullptr)) {
      /* A failed close still releases the descriptor, as on Linux. */
      int e = errno;
      s.real.close(fd);
      errno = e;
      return -1;
    }
  }
  return s.real.close(fd);
}

ssize_t op_read(int fd, void *buf, size_t len) { return do_read(fd, buf, len, 0, false); }

ssize_t op_pread(int fd, void *buf, size_t len, off_t off)
{
  return do_read(fd, buf, len, off, true);
}

ssize_t op_write(int fd, const void *buf, size_t len) { return do_write(fd, buf, len, 0, false); }

ssize_t op_pwrite(int fd, const void *buf, size_t len, off_t off)
{
  return do_write(fd, buf, len, off, true);
}

int op_fsync(int fd) { return do_sync(fd, false); }
int op_fdatasync(int fd) { return do_sync(fd, true); }

int op_ftruncate(int fd, off_t len)
{
  State &s = st();
  FileId id;
  if (!regular(fd, &id))
    return s.real.ftruncate(fd, len);
  if (crash_point())
    return (int)refuse();
  if (fault(kTruncate, nullptr))
    return -1;
  Shadow *sh = s.tracking ? shadow_of(fd, id) : nullptr;
  int rc = s.real.ftruncate(fd, len);
  if (rc == 0 && sh != nullptr)
    note_truncate(sh, len, false);
  return rc;
}

off_t op_lseek(int fd, off_t off, int whence)
{
  State &s = st();
  if (!regular(fd, nullptr))
    return s.real.lseek(fd, off, whence);
  if (s.crashed)
    return (off_t)refuse();
  if (fault(kSeek, nullptr))
    return -1;
  return s.real.lseek(fd, off, whence);
}

int op_unlink(const char *path)
{
  State &s = st();
  struct stat sb;
  bool exists = path != nullptr && stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
  if (exists && crash_point())
    return (int)refuse();
  if (fault(kUnlink, nullptr))
    return -1;
  int rc = s.real.unlink(path);
  if (rc == 0 && exists) {
    forget_name(path);
    if (sb.st_nlink <= 1)
      s.shadows.erase(FileId(sb.st_dev, sb.st_ino));
  }
  return rc;
}

int op_rename(const char *from, const char *to)
{
  State &s = st();
  if (crash_point())
    return (int)refuse();
  if (fault(kRename, nullptr))
    return -1;
  struct stat from_sb, to_sb;
  bool have_from = stat(from, &from_sb) == 0;
  bool have_to = stat(to, &to_sb) == 0;
  int rc = s.real.rename(from, to);
  if (rc == 0 && s.tracking) {
    forget_name(from);
    note_new_name(to);
  }
  if (rc == 0) {
    if (have_to)
      s.shadows.erase(FileId(to_sb.st_dev, to_sb.st_ino));
    if (have_from) {
      auto it = s.shadows.find(FileId(from_sb.st_dev, from_sb.st_ino));
      if (it != s.shadows.end())
        it->second.path = to;
    }
  }
  return rc;
}

int op_link(const char *from, const char *to)
{
  State &s = st();
  if (crash_point())
    return (int)refuse();
  if (fault(kRename, nullptr))
    return -1;
  int rc = s.real.link(from, to);
  if (rc == 0 && s.tracking)
    note_new_name(to);
  return rc;
}

int op_nanosleep(const struct timespec *want, struct timespec *left)
{
  if (st().skip_sleeps)
    return 0;
  return st().real.nanosleep(want, left);
}

}  // namespace faultfs
