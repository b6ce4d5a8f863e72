/*
 * check.cpp: `hydb check`, the database checker.
 *
 * Opens one database alone (mode "o") with the readonly option, so that
 * nothing it does can change the files, and runs the engine's own
 * checkers over it:
 *   chains  dio_chain_check on every data and key file: page zero, the
 *           file's length, the delete chain, and every data slot;
 *   keys    key_check with the records on every key file: the B-tree's
 *           order, fill, depth and pages, and its agreement with the data;
 *   sets    set_check on every set: every occurrence's chain, count and
 *           sort order, and every member's link.
 * Each checker stops at its first fault, so a damaged database gives at
 * most one line per file and per set, "FILE: where: what". The summary
 * follows: per file its slots used and free (data) or pages, entries and
 * depth (key), per set its occurrences and members.
 *
 * Exit status: 0 sound, 1 faults found (a check that the engine had to
 * stop counts as one), 2 a wrong command line or a database that cannot
 * be opened (the engine's message is printed).
 *
 * Decisions
 *   - Only one database per run: a name list with ";" is refused.
 *   - -d DIR sets both the dictionary and the database-file path, as the
 *     two usually coincide; without it the engine's configuration decides.
 *   - Messages the engine raises while a check runs (a read past the end
 *     of a truncated file, for one) are shown with -v only; the check's own
 *     line already names the place.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "set/set.h"
#include "tool.h"

namespace {

constexpr int kSound = 0;
constexpr int kFaults = 1;
constexpr int kUsage = 2;

const char kCheckUsage[] =
  "usage: hydb check DBNAME [-d DIR] [--keys] [--sets] [--chains] [-v]\n"
  "\n"
  "Checks the files of database DBNAME without changing them and prints one\n"
  "line per fault (file: place: what is wrong), then a summary. Runs every\n"
  "check unless some are chosen.\n"
  "\n"
  "  -d, --dir DIR   directory of the dictionary and the database files\n"
  "  --chains        page zero, file length, delete chain and slots of\n"
  "                  every data and key file\n"
  "  --keys          every key file's B-tree against its records\n"
  "  --sets          every set's chains, counts and sort order\n"
  "  -v, --verbose   also list sound checks and the engine's messages\n"
  "  -h, --help      show this help\n"
  "      --version   show the version\n"
  "\n"
  "Exit status: 0 sound, 1 faults found, 2 usage error or the database\n"
  "cannot be opened.\n";

/* Messages the engine delivered since the last take_messages(). */
std::vector<std::string> g_messages;

void collect_error(int code, const char *text)
{
  std::string line = text != nullptr ? text : "";
  for (char &c : line)
    if (c == '\n')
      c = ' ';
  g_messages.push_back(line.empty() ? "error " + std::to_string(code) : line);
}

std::string take_messages()
{
  std::string all;
  for (const std::string &m : g_messages)
    all += (all.empty() ? "" : "; ") + m;
  g_messages.clear();
  return all;
}

/* Text of a status code from the engine's table. */
std::string code_text(int32_t code)
{
  if (code == S_READONLY)
    return "reads past the end of the file";
  char buf[160] = {0};
  QmrErrStr(buf, code, (int)sizeof buf);
  return std::string(buf) + " (" + std::to_string(code) + ")";
}

std::string plural(int32_t n, const char *word)
{
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string base_name(const char *path)
{
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

/* The part of a checker's text after its own "where: " prefix. */
std::string after_prefix(const char *text)
{
  const char *colon = std::strstr(text, ": ");
  return colon != nullptr ? colon + 2 : text;
}

struct Checker {
  bool verbose = false;
  int faults = 0;
  const DB_ENTRY *db = nullptr;
  std::vector<std::string> summary;

  std::string file_name(int32_t file) const
  {
    return base_name(db_global.file_table[file].file_name);
  }

  void report(const std::string &line)
  {
    faults++;
    std::cout << line << "\n";
  }

  /* A checker that the engine had to stop (I/O or cache error). */
  void stopped(const std::string &where, int32_t status)
  {
    std::string engine = take_messages();
    report(where + ": check stopped: " + code_text(status));
    if (verbose && !engine.empty())
      std::cout << "  engine: " << engine << "\n";
  }

  void chains()
  {
    for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
      char type = db_global.file_table[f].file_type;
      if (type != 'd' && type != 'k')
        continue;
      DIO_CHAIN_REPORT rep;
      int32_t st = dio_chain_check(f, &rep);
      std::string name = file_name(f);
      if (st == S_DCHAIN)
        report(name + ": " + rep.text);
      else if (st != 0)
        stopped(name, st);
      else if (verbose)
        std::cout << name << ": delete chain and slots sound\n";
      char line[200];
      if (st != 0)
        std::snprintf(line, sizeof line, "%s: %s file, not counted (fault)",
                      name.c_str(), type == 'd' ? "data" : "key");
      else if (type == 'd')
        std::snprintf(line, sizeof line, "%s: data file, %d slots: %d used, %d free",
                      name.c_str(), (int)rep.units, (int)rep.used, (int)rep.free);
      else
        std::snprintf(line, sizeof line, "%s: key file, %d pages: %d in use, %d free",
                      name.c_str(), (int)rep.units, (int)rep.used, (int)rep.free);
      summary.push_back(line);
      take_messages();
    }
  }

  void keys()
  {
    for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
      if (db_global.file_table[f].file_type != 'k')
        continue;
      KEY_CHECK_REPORT rep;
      int32_t st = key_check(f, KEY_CHECK_RECORDS, &rep);
      std::string name = file_name(f);
      if (st == S_KEYERR) {
        std::string where = rep.fault_page > 0
                                ? "page " + std::to_string(rep.fault_page)
                                : std::string("key file");
        if (rep.fault_page > 0 && rep.fault_slot >= 0)
          where += " slot " + std::to_string(rep.fault_slot);
        report(name + ": " + where + ": " + after_prefix(rep.text));
      } else if (st != 0) {
        stopped(name, st);
      } else if (verbose) {
        std::cout << name << ": B-tree sound\n";
      }
      char line[200];
      if (st != 0)
        std::snprintf(line, sizeof line, "%s: key entries not counted (fault)", name.c_str());
      else
        std::snprintf(line, sizeof line, "%s: %d key entries, %d nodes, depth %d",
                      name.c_str(), (int)rep.entries, (int)rep.nodes, (int)rep.depth);
      summary.push_back(line);
      take_messages();
    }
  }

  void sets()
  {
    for (int32_t s = db->db_first_set; s < db->db_first_set + db->db_set_count; s++) {
      SET_CHECK_REPORT rep;
      std::memset(&rep, 0, sizeof rep);
      int32_t st = set_check(s, &rep);
      int api = 20000 + (s - db->db_first_set);
      std::string set_name = "set " + std::to_string(api);
      if (st == 1) {
        DBA at = rep.bad_member != 0 ? rep.bad_member : rep.bad_owner;
        int32_t rel = (int32_t)(at >> 24);
        std::string where;
        if (at != 0 && rel < db->db_file_count)
          where = file_name(db->db_first_file + rel) + ": slot " +
                  std::to_string(at & 0xFFFFFFu) + ": ";
        report(where + set_name + ": " + after_prefix(rep.problem));
      } else if (st != 0) {
        stopped(set_name, st);
      } else if (verbose) {
        std::cout << set_name << ": chains sound\n";
      }
      if (st != 0)
        summary.push_back(set_name + ": occurrences not counted (fault)");
      else
        summary.push_back(set_name + ": " + plural(rep.occurrences, "occurrence") + ", " +
                          plural(rep.members, "member"));
      take_messages();
    }
  }
};

}  // namespace

/* `hydb check`: see the top of this file. Returns the exit status. */
int cmd_check(const std::vector<std::string> &args)
{
  std::string name, dir;
  bool want_keys = false, want_sets = false, want_chains = false, verbose = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << kCheckUsage;
      return kSound;
    }
    if (a == "--version") {
      std::cout << hydbtool::version_line() << "\n";
      return kSound;
    }
    if (a == "-d" || a == "--dir") {
      if (i + 1 >= args.size()) {
        std::cerr << "hydb check: " << a << " needs a directory\n" << kCheckUsage;
        return kUsage;
      }
      dir = args[++i];
    } else if (a == "--keys") {
      want_keys = true;
    } else if (a == "--sets") {
      want_sets = true;
    } else if (a == "--chains") {
      want_chains = true;
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "hydb check: unknown option " << a << "\n" << kCheckUsage;
      return kUsage;
    } else if (!name.empty()) {
      std::cerr << "hydb check: only one database may be given\n" << kCheckUsage;
      return kUsage;
    } else {
      name = a;
    }
  }
  if (name.empty() || name.find(';') != std::string::npos) {
    std::cerr << "hydb check: " << (name.empty() ? "no database given" : "one database at a time")
              << "\n" << kCheckUsage;
    return kUsage;
  }
  if (!want_keys && !want_sets && !want_chains)
    want_keys = want_sets = want_chains = true;

  d_set_dberr(collect_error);
  if (d_on_opt(READONLY) != 0 ||
      (!dir.empty() && (d_dbdpath(dir.c_str()) != 0 || d_dbfpath(dir.c_str()) != 0))) {
    std::cerr << "hydb check: " << take_messages() << "\n";
    return kUsage;
  }
  int st = d_open(name.c_str(), "o");
  if (st != 0) {
    std::string engine = take_messages();
    std::cerr << "hydb check: cannot open database " << name << ": "
              << (engine.empty() ? code_text(st) : engine) << "\n";
    return kUsage;
  }

  Checker c;
  c.verbose = verbose;
  c.db = db_global.cur_db_entry;
  if (want_chains)
    c.chains();
  if (want_keys)
    c.keys();
  if (want_sets)
    c.sets();
  d_close();
  take_messages();

  std::cout << "\n" << name << ":\n";
  for (const std::string &line : c.summary)
    std::cout << "  " << line << "\n";
  if (c.faults == 0)
    std::cout << "sound\n";
  else
    std::cout << c.faults << (c.faults == 1 ? " fault" : " faults") << " found\n";
  return c.faults == 0 ? kSound : kFaults;
}
