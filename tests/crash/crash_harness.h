/*
 * crash_harness.h: running a workload in a child process that crashes,
 * and checking what a fresh process finds afterwards.
 *
 *   run_child(body)   forks; the child runs body(channel) and _exit(0)s
 *                     (or crashes at an armed crash point with
 *                     faultfs::kCrashExit, or is killed); the parent
 *                     collects what the child sent: acknowledged commits,
 *                     texts, counters.
 *   dump_db()         a canonical text of the open database's contents:
 *                     every record (type, address, data bytes) in slot
 *                     order and every set occurrence's members in order.
 *                     Two databases with the same dump hold the same data.
 *   check_db()        the delete-chain, B-tree and set checkers over every
 *                     file and set of the open database; "" when clean.
 *   inspect()         in a child: opens the database in the sweep's mode
 *                     (recovery runs at open), checks and dumps it under
 *                     read locks (modes.h), closes it.
 *
 * The crash runs, the reference runs and the inspections each run in a
 * child, so that the test process's engine state stays pristine and a
 * crash of the engine itself shows as a failed child, not a dead test.
 */
#ifndef HYDB_TEST_CRASH_HARNESS_H
#define HYDB_TEST_CRASH_HARNESS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "set/set.h"
#include "fault_fs.h"
#include "modes.h"

namespace crashtest {

/* True under HYDB_DEEP=1: longer sweeps outside CI. */
inline bool deep()
{
  const char *v = getenv("HYDB_DEEP");
  return v != nullptr && strcmp(v, "1") == 0;
}

/* Messages from a child to its parent. */
enum Tag : int32_t { kAck = 1, kText = 2, kCount = 3 };

/* The child's end of the pipe. Its writes are the test's own, so the
 * injector never sees them (only the engine's file layer goes through
 * it). */
struct Channel {
  int fd = -1;
  bool reference = false;   /* a reference run: dump after each commit */

  void send(int32_t tag, int32_t value, const std::string &text = std::string())
  {
    int32_t head[3] = {tag, value, (int32_t)text.size()};
    put(head, sizeof head);
    put(text.data(), text.size());
  }
  void put(const void *p, size_t n)
  {
    const char *c = (const char *)p;
    while (n > 0) {
      ssize_t w = write(fd, c, n);
      if (w <= 0)
        _exit(99);
      c += w;
      n -= (size_t)w;
    }
  }
};

/* What the parent learnt from one child. */
struct ChildResult {
  int exit_code = -1;       /* exit status, or -1 when killed by a signal */
  int signal = 0;
  std::vector<int32_t> acks;
  std::vector<std::string> ack_texts;   /* reference runs: dump per ack */
  std::vector<std::string> texts;
  std::vector<int32_t> text_codes;      /* the status sent with each text */
  std::vector<int32_t> counts;
};

inline bool read_full(int fd, void *p, size_t n)
{
  char *c = (char *)p;
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r <= 0)
      return false;
    c += r;
    n -= (size_t)r;
  }
  return true;
}

/* Runs body in a child (see the top comment). on_started, when given,
 * runs in the parent after the fork with the child's pid (the kill test
 * uses it). */
inline ChildResult run_child(const std::function<void(Channel &)> &body,
                             const std::function<void(pid_t, int)> &on_started = nullptr)
{
  ChildResult res;
  int p[2];
  if (pipe(p) != 0) {
    ADD_FAILURE() << "pipe failed";
    return res;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    Channel ch;
    ch.fd = p[1];
    body(ch);
    _exit(0);
  }
  close(p[1]);
  if (on_started)
    on_started(pid, p[0]);
  for (;;) {
    int32_t head[3];
    if (!read_full(p[0], head, sizeof head))
      break;
    std::string text((size_t)head[2], '\0');
    if (head[2] > 0 && !read_full(p[0], text.data(), text.size()))
      break;
    if (head[0] == kAck) {
      res.acks.push_back(head[1]);
      res.ack_texts.push_back(text);
    } else if (head[0] == kText) {
      res.texts.push_back(text);
      res.text_codes.push_back(head[1]);
    } else if (head[0] == kCount) {
      res.counts.push_back(head[1]);
    }
  }
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    res.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    res.signal = WTERMSIG(status);
  return res;
}

/* Makes the flat directory dir a copy of from: files overwritten in
 * place, extra files removed (cheaper than a new directory per run). */
inline void copy_dir(const std::string &from, const std::string &dir)
{
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    if (!fs::exists(fs::path(from) / e.path().filename()))
      fs::remove_all(e.path());
  for (const fs::directory_entry &e : fs::directory_iterator(from))
    fs::copy_file(e.path(), fs::path(dir) / e.path().filename(),
                  fs::copy_options::overwrite_existing);
}

/* ---- contents and checkers of the open database (number 0) ---- */

inline std::string hex(const unsigned char *b, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

/* Canonical text of the open database (see the top comment). */
inline std::string dump_db()
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[0];
  std::string out;
  std::vector<unsigned char> buf(65536);
  for (int32_t r = 0; r < db->db_record_count; r++) {
    RECORD_DEF *rd = &t->record_table[db->db_first_record + r];
    if (rd->rec_field_count < 0)
      continue;   /* the system record */
    int rec = 10000 + r;
    size_t len = (size_t)(rd->rec_slot_len - rd->rec_data_offset);
    for (int st = d_recfrst(rec, 0); st == S_OKAY; st = d_recnext(0)) {
      DBA dba = 0;
      d_crget(&dba, 0);
      memset(buf.data(), 0, len);
      int rs = d_recread(buf.data(), 0);
      out += "r" + std::to_string(rec) + "@" + std::to_string(dba) + "=" +
             (rs == S_OKAY ? hex(buf.data(), len) : "status" + std::to_string(rs)) + "\n";
      /* Occurrences this record owns. */
      for (int32_t s = 0; s < db->db_set_count; s++) {
        SET_DEF *sd = &t->set_table[db->db_first_set + s];
        if (sd->set_owner != db->db_first_record + r)
          continue;
        d_crset(&dba, 0);
        if (d_setor(20000 + s, 0) != S_OKAY)
          continue;
        int32_t count = -1;
        d_members(20000 + s, &count, 0);
        out += "  s" + std::to_string(20000 + s) + " n=" + std::to_string(count) + ":";
        for (int ms = d_findfm(20000 + s, 0); ms == S_OKAY; ms = d_findnm(20000 + s, 0)) {
          DBA m = 0;
          d_crget(&m, 0);
          out += " " + std::to_string(m);
        }
        out += "\n";
      }
      d_crset(&dba, 0);
    }
  }
  /* Sets owned by the system record. */
  if (db->db_system_dba != 0) {
    for (int32_t s = 0; s < db->db_set_count; s++) {
      SET_DEF *sd = &t->set_table[db->db_first_set + s];
      RECORD_DEF *od = &t->record_table[sd->set_owner];
      if (od->rec_field_count >= 0)
        continue;
      DBA sys = db->db_system_dba;
      d_crset(&sys, 0);
      d_setor(20000 + s, 0);
      out += "sys s" + std::to_string(20000 + s) + ":";
      for (int ms = d_findfm(20000 + s, 0); ms == S_OKAY; ms = d_findnm(20000 + s, 0)) {
        DBA m = 0;
        d_crget(&m, 0);
        out += " " + std::to_string(m);
      }
      out += "\n";
    }
  }
  return out;
}

/* The checkers over the open database; "" when every file and set is
 * sound, else the first faults found. */
inline std::string check_db()
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[0];
  std::string why;
  for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
    char type = t->file_table[f].file_type;
    if (type != 'd' && type != 'k')
      continue;
    DIO_CHAIN_REPORT cr;
    memset(&cr, 0, sizeof cr);
    int32_t st = dio_chain_check(f, &cr);
    if (st != 0)
      why += std::string(t->file_table[f].file_name) + ": chain " + std::to_string(st) + " " +
             cr.text + "\n";
    if (type == 'k') {
      KEY_CHECK_REPORT kr;
      memset(&kr, 0, sizeof kr);
      st = key_check(f, KEY_CHECK_RECORDS, &kr);
      if (st != 0)
        why += std::string(t->file_table[f].file_name) + ": keys " + std::to_string(st) + " " +
               kr.text + "\n";
    }
  }
  SET_CHECK_REPORT sr;
  memset(&sr, 0, sizeof sr);
  int32_t st = set_check_all(&sr);
  if (st != 0)
    why += "sets " + std::to_string(st) + " " + sr.problem + "\n";
  return why;
}

/* What a fresh process finds in the database `name` of the working
 * directory: the open's status, the checkers' faults and the dump. */
struct Inspection {
  int open_status = 0;
  int lock_status = 0;   /* of the read locks in shared mode */
  std::string faults;
  std::string dump;
  int child_exit = 0;
  int child_signal = 0;
};

/* Opens name in a child in the sweep's mode (with options, and the TAF on
 * so that recovery runs), checks and dumps it, closes it. */
inline Inspection inspect(const std::string &name, uint32_t options = IGNOREENV)
{
  ChildResult r = run_child([&](Channel &ch) {
    faultfs::reset();
    faultfs::skip_syncs(true);
    d_off_opt(NOTAF);
    d_on_opt(options);
    int st = open_in_mode(name.c_str());
    ch.send(kCount, st);
    if (st != S_OKAY)
      return;
    std::string faults, dump;
    int locked = S_OKAY;
    with_read_locks([&] {
      faults = check_db();
      dump = dump_db();
    }, &locked);
    if (locked != S_OKAY)
      faults += "read locks: status " + std::to_string(locked) + "\n";
    ch.send(kCount, locked);
    ch.send(kText, 0, faults);
    ch.send(kText, 0, dump);
    ch.send(kCount, d_close());
  });
  Inspection in;
  in.child_exit = r.exit_code;
  in.child_signal = r.signal;
  in.open_status = r.counts.empty() ? -99999 : r.counts[0];
  if (r.texts.size() >= 2) {
    in.faults = r.texts[0];
    in.dump = r.texts[1];
  }
  if (r.counts.size() >= 2)
    in.lock_status = r.counts[1];
  if (r.counts.size() >= 3 && r.counts[2] != S_OKAY)
    in.faults += "close " + std::to_string(r.counts[2]) + "\n";
  return in;
}

}  // namespace crashtest

#endif
