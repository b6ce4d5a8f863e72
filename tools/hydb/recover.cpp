/*
 * recover.cpp: `hydb recover`, the redo of transactions that a process
 * left half-copied into its database files when it stopped while
 * committing.
 *
 * With log files named, each is redone (its pages and page zeros copied
 * into the database files its header names, which are synced). Without,
 * the transaction activity file (TAF) is read under its lock and every log
 * it lists (looked for in the TAF's directory) is redone and unlisted, its
 * owner logged out, as the recovery check at database open does.
 *
 * Output: one line per log, "LOG: redone, N pages", "LOG: not found,
 * nothing to redo" or "LOG: failed: MESSAGE"; "nothing to redo" when the
 * TAF lists no log. Exit status: 0 nothing to do or everything redone, 1 a
 * redo or the TAF failed (the logs not redone stay listed), 2 usage.
 */
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "os/os.h"
#include "trx/log.h"
#include "trx/taf.h"

namespace {

const char kRecoverUsage[] =
  "usage: hydb recover [--taf FILE [--portable]] [LOG...]\n"
  "\n"
  "Redoes the commits that a process stopped in the middle of. Each LOG\n"
  "given is redone into the database files named in it. Without LOG, every\n"
  "log that the transaction activity file lists is redone and removed from\n"
  "it (the logs are looked for in the TAF's directory).\n"
  "\n"
  "  --taf FILE   the transaction activity file (default zolta.taf)\n"
  "  --portable   the TAF is locked through its lock-flag file (the\n"
  "               PORTABLE option of the processes that share it)\n"
  "  -h, --help   show this help\n"
  "\n"
  "Exit status: 0 nothing to redo or everything redone, 1 a redo failed\n"
  "(its log stays listed), 2 usage error.\n";

/* What the engine reported since the last messages() call, "; "-joined. */
std::string g_reported;

void collect(int code, const char *text)
{
  if (code == S_RECOVERY)
    return;
  g_reported += g_reported.empty() ? "" : "; ";
  g_reported += text != nullptr && *text ? text : "error " + std::to_string(code);
}

std::string messages(int32_t status)
{
  std::string all = g_reported.empty() ? "status " + std::to_string(status) : g_reported;
  g_reported.clear();
  return all;
}

/* Redoes one log at path and prints its line under the name shown.
 * Returns 0 (redone or missing) or the engine's status. */
int32_t redo_one(const std::string &shown, const std::string &path)
{
  int32_t found = 0, pages = 0;
  int32_t st = db_enter(API_D_RECOVER, DBN_NONE);
  if (st == 0)
    st = db_exit(log_redo(path.c_str(), &found, &pages));
  if (st != 0)
    std::cout << shown << ": failed: " << messages(st) << "\n";
  else if (!found)
    std::cout << shown << ": not found, nothing to redo\n";
  else
    std::cout << shown << ": redone, " << pages << (pages == 1 ? " page" : " pages") << "\n";
  return st;
}

/* The TAF's lock could not be taken: under PORTABLE name the flag file. */
void explain_taf_failure(int32_t st)
{
  std::cout << "hydb recover: the TAF cannot be used: " << messages(st) << "\n";
  if (st == S_NOTAFFILE && (db_global.ext_options & (PORTABLE & ~0x80000000u)))
    std::cout << "hydb recover: the lock-flag file " << dblfg_name()
              << " is missing; see docs/taf.md\n";
}

/* Every log the TAF lists, under the TAF's lock. Returns the exit status. */
int recover_listed(const std::string &taf)
{
  if (d_dbtaf(taf.c_str()) != 0) {
    std::cerr << "hydb recover: bad TAF name " << taf << "\n";
    return 2;
  }
  std::string dir;
  size_t slash = taf.rfind('/');
  if (slash != std::string::npos)
    dir = taf.substr(0, slash + 1);
  /* Take the TAF's lock as a process with a lock manager does, so that
   * no commit lists or unlists a log while the redo runs. */
  qmr_taf_defaults(&db_global);
  db_global.use_lockmgr = 1;
  db_global.lmc_locking = os_lockf;
  if (os_access(taf.c_str(), 0) != 0) {
    std::cout << "nothing to redo (no TAF " << taf << ")\n";
    return 0;
  }
  const TAF_OPS *ops = db_global.taf_ops;
  int32_t st = ops->taf_access(0);
  if (st != 0) {
    explain_taf_failure(st);
    return 1;
  }
  int redone = 0;
  while (qmr_taf_log_count() > 0) {
    char name[TAF_LOG_LEN + 1];
    qmr_taf_log_name(0, name, (int32_t)sizeof name);
    if (redo_one(name, dir + name) != 0) {
      ops->taf_release();
      qmr_taf_close();
      return 1;
    }
    int32_t before = qmr_taf_log_count();
    ops->taf_del(name);
    if (qmr_taf_log_count() < before)
      qmr_taf_user_gone();
    redone++;
  }
  st = ops->taf_release();
  qmr_taf_close();
  if (st != 0) {
    explain_taf_failure(st);
    return 1;
  }
  if (redone == 0)
    std::cout << "nothing to redo\n";
  return 0;
}

}  // namespace

/* `hydb recover`: see the top of this file. Returns the exit status. */
int cmd_recover(const std::vector<std::string> &args)
{
  std::string taf = "zolta.taf";
  bool taf_given = false, portable = false;
  std::vector<std::string> logs;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << kRecoverUsage;
      return 0;
    }
    if (a == "--taf") {
      if (i + 1 >= args.size()) {
        std::cerr << "hydb recover: --taf needs a file\n" << kRecoverUsage;
        return 2;
      }
      taf = args[++i];
      taf_given = true;
    } else if (a == "--portable") {
      portable = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "hydb recover: unknown option " << a << "\n" << kRecoverUsage;
      return 2;
    } else {
      logs.push_back(a);
    }
  }
  if (taf_given && !logs.empty()) {
    std::cerr << "hydb recover: give either --taf or logs, not both\n" << kRecoverUsage;
    return 2;
  }
  if (portable && !logs.empty()) {
    std::cerr << "hydb recover: --portable concerns the TAF, not named logs\n" << kRecoverUsage;
    return 2;
  }
  d_set_dberr(collect);
  if (portable)
    d_on_opt(PORTABLE);
  if (logs.empty())
    return recover_listed(taf);
  int failed = 0;
  for (const std::string &log : logs)
    if (redo_one(log, log) != 0)
      failed = 1;
  return failed;
}
