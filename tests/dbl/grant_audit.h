/*
 * grant_audit.h: the grant audit of the stress tests. Every worker process
 * writes a grant log of its own: "G <kind> <ns>" once d_lock has granted a
 * lock of kind 'r' or 'w', "F <ns>" just before it frees it (CLOCK_MONOTONIC
 * nanoseconds, one clock for every process). The audit reads every log
 * after the run and counts the pairs of grants of different processes that
 * overlap in time while one of them writes: a lock manager that keeps its
 * rules gives none.
 */
#ifndef HYDB_TESTS_GRANT_AUDIT_H
#define HYDB_TESTS_GRANT_AUDIT_H

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace dbltest {

inline int64_t audit_clock_ns()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* One worker's grant log (plain write calls: safe in a forked child). */
class GrantLog {
public:
  explicit GrantLog(const std::string &path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
  {
  }
  ~GrantLog()
  {
    if (fd_ >= 0)
      close(fd_);
  }
  GrantLog(const GrantLog &) = delete;
  GrantLog &operator=(const GrantLog &) = delete;

  void granted(char kind)
  {
    char text[64];
    put(text, snprintf(text, sizeof text, "G %c %lld\n", kind, (long long)audit_clock_ns()));
  }
  void freeing()
  {
    char text[64];
    put(text, snprintf(text, sizeof text, "F %lld\n", (long long)audit_clock_ns()));
  }

private:
  void put(const char *text, int n)
  {
    if (fd_ >= 0 && n > 0)
      (void)!write(fd_, text, (size_t)n);
  }
  int fd_;
};

struct Grant {
  int proc;
  char kind;
  int64_t from, to;
};

struct GrantLogFile {
  int proc;          /* grants of one proc never conflict with each other */
  std::string path;
  int64_t ended = 0; /* the worker was killed: a grant without its free
                        ends here (a time its locks were surely still
                        held); 0: it must have freed every grant */
};

struct AuditResult {
  std::vector<Grant> grants;
  int conflicts = 0;  /* overlapping pairs, one of them a write */
  int writes = 0;
  int unfinished = 0; /* a grant never freed by a worker that was not killed */
};

inline AuditResult audit_grants(const std::vector<GrantLogFile> &logs)
{
  AuditResult r;
  for (const GrantLogFile &log : logs) {
    std::ifstream in(log.path);
    std::string tag;
    Grant open_grant{log.proc, 0, 0, 0};
    bool holding = false;
    while (in >> tag) {
      long long t = 0;
      if (tag == "G") {
        in >> open_grant.kind >> t;
        open_grant.from = t;
        holding = true;
      } else if (tag == "F") {
        in >> t;
        if (holding)
          r.grants.push_back({log.proc, open_grant.kind, open_grant.from, (int64_t)t});
        holding = false;
      }
    }
    if (holding && log.ended == 0)
      r.unfinished++;
    else if (holding)
      r.grants.push_back({log.proc, open_grant.kind, open_grant.from, log.ended});
  }
  std::sort(r.grants.begin(), r.grants.end(),
            [](const Grant &a, const Grant &b) { return a.from < b.from; });
  for (size_t i = 0; i < r.grants.size(); i++) {
    r.writes += r.grants[i].kind == 'w';
    for (size_t j = i + 1; j < r.grants.size() && r.grants[j].from < r.grants[i].to; j++)
      if (r.grants[j].proc != r.grants[i].proc &&
          (r.grants[i].kind == 'w' || r.grants[j].kind == 'w'))
        r.conflicts++;
  }
  return r;
}

}  // namespace dbltest

#endif
