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
 *           sort order, and every member's link;
 *   taf     the transaction activity file: every log it still lists is a
 *           commit left unfinished (the database is opened with NOTAF, so
 *           the check never runs the recovery an open would).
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "set/set.h"
#include "json.h"
#include "tool.h"

namespace {

constexpr int kSound = 0;
constexpr int kFaults = 1;
constexpr int kUsage = 2;

const char kCheckUsage[] =
  "usage: hydb check DBNAME [-d DIR] [--keys] [--sets] [--chains] [--json] [-v]\n"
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
  "  --json          the faults and the summary as one JSON object\n"
  "  -v, --verbose   also list sound checks and the engine's messages\n"
  "  -h, --help      show this help\n"
  "      --version   show the version\n"
  "\n"
  "Names come from DIR/DBNAME.schema.json when it belongs to the dictionary.\n"
  "On a terminal, standard error shows the progress of long checks.\n"
  "\n"
  "Exit status: 0 sound, 1 faults found, 2 usage error or the database\n"
  "cannot be opened.\n";

std::string take_messages() { return hydbtool::take_engine_messages(); }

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

/* One fault or one summary line, for the text and the JSON output. */
struct Finding {
  std::string check;    /* "chains", "keys", "sets" */
  std::string subject;  /* file or set name */
  std::string where;    /* "slot 3", "page 2 slot 1", "" */
  std::string what;
};

struct Summary {
  std::string kind;     /* "data", "key", "entries", "set" */
  std::string subject;
  bool counted = false;
  int32_t a = 0, b = 0, c = 0, d = 0;  /* see summary_text */
};

/* Progress on standard error while checks run: only on a terminal, at
 * most five updates a second, erased at the end. */
struct Progress {
  bool on = false;
  int total = 0, done = 0;
  std::chrono::steady_clock::time_point last{};
  bool shown = false;

  void step(const std::string &what)
  {
    if (!on)
      return;
    auto now = std::chrono::steady_clock::now();
    if (shown && now - last < std::chrono::milliseconds(200))
      return;
    last = now;
    shown = true;
    int width = 30, fill = total > 0 ? done * width / total : 0;
    std::fprintf(stderr, "\r[%s%s] %d/%d %-40.40s", std::string((size_t)fill, '#').c_str(),
                 std::string((size_t)(width - fill), '.').c_str(), done, total, what.c_str());
    std::fflush(stderr);
  }
  void finish()
  {
    if (on && shown)
      std::fprintf(stderr, "\r%80s\r", "");
  }
};

struct Checker {
  bool verbose = false;
  bool json = false;
  int faults = 0;
  const DB_ENTRY *db = nullptr;
  hydbtool::Model names;
  std::vector<Finding> found;
  std::vector<Summary> summary;
  Progress progress;

  std::string file_name(int32_t file) const
  {
    return base_name(db_global.file_table[file].file_name);
  }

  std::string set_name(int32_t s) const
  {
    const hydbtool::SetModel &sm = names.sets[(size_t)(s - db->db_first_set)];
    return names.named ? "set " + sm.name : "set " + std::to_string(sm.api);
  }

  void report(Finding f)
  {
    faults++;
    if (!json)
      std::cout << f.subject << ": " << (f.where.empty() ? "" : f.where + ": ") << f.what
                << "\n";
    found.push_back(std::move(f));
  }

  void note(const std::string &line)
  {
    if (verbose && !json)
      std::cout << line << "\n";
  }

  /* A checker that the engine had to stop (I/O or cache error). */
  void stopped(const std::string &check, const std::string &subject, int32_t status)
  {
    std::string engine = take_messages();
    report({check, subject, "", "check stopped: " + code_text(status)});
    if (verbose && !json && !engine.empty())
      std::cout << "  engine: " << engine << "\n";
  }

  void chains()
  {
    for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
      char type = db_global.file_table[f].file_type;
      if (type != 'd' && type != 'k')
        continue;
      std::string name = file_name(f);
      progress.step("chains " + name);
      DIO_CHAIN_REPORT rep;
      int32_t st = dio_chain_check(f, &rep);
      if (st == S_DCHAIN) {
        /* The walker's text is "where: what" or just "what". */
        std::string text = rep.text;
        size_t colon = text.find(": ");
        bool placed = colon != std::string::npos && text.compare(0, 5, "slot ") == 0;
        report({"chains", name, placed ? text.substr(0, colon) : "",
                placed ? text.substr(colon + 2) : text});
      } else if (st != 0) {
        stopped("chains", name, st);
      } else {
        note(name + ": delete chain and slots sound");
      }
      Summary sm;
      sm.kind = type == 'd' ? "data" : "key";
      sm.subject = name;
      sm.counted = st == 0;
      sm.a = rep.units;
      sm.b = rep.used;
      sm.c = rep.free;
      summary.push_back(sm);
      take_messages();
      progress.done++;
    }
  }

  void keys()
  {
    for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
      if (db_global.file_table[f].file_type != 'k')
        continue;
      std::string name = file_name(f);
      progress.step("keys " + name);
      KEY_CHECK_REPORT rep;
      int32_t st = key_check(f, KEY_CHECK_RECORDS, &rep);
      if (st == S_KEYERR) {
        std::string where = rep.fault_page > 0
                                ? "page " + std::to_string(rep.fault_page)
                                : std::string("key file");
        if (rep.fault_page > 0 && rep.fault_slot >= 0)
          where += " slot " + std::to_string(rep.fault_slot);
        report({"keys", name, where, after_prefix(rep.text)});
      } else if (st != 0) {
        stopped("keys", name, st);
      } else {
        note(name + ": B-tree sound");
      }
      Summary sm;
      sm.kind = "entries";
      sm.subject = name;
      sm.counted = st == 0;
      sm.a = rep.entries;
      sm.b = rep.nodes;
      sm.c = rep.depth;
      summary.push_back(sm);
      take_messages();
      progress.done++;
    }
  }

  void sets()
  {
    for (int32_t s = db->db_first_set; s < db->db_first_set + db->db_set_count; s++) {
      std::string sname = set_name(s);
      progress.step(sname);
      SET_CHECK_REPORT rep;
      std::memset(&rep, 0, sizeof rep);
      int32_t st = set_check(s, &rep);
      if (st == 1) {
        DBA at = rep.bad_member != 0 ? rep.bad_member : rep.bad_owner;
        int32_t rel = (int32_t)(at >> 24);
        Finding fd{"sets", sname, "", after_prefix(rep.problem)};
        /* Placed faults name the slot's file first, as the chain faults do. */
        if (at != 0 && rel < db->db_file_count) {
          fd.subject = file_name(db->db_first_file + rel);
          fd.where = "slot " + std::to_string(at & 0xFFFFFFu) + ": " + sname;
        }
        report(fd);
      } else if (st != 0) {
        stopped("sets", sname, st);
      } else {
        note(sname + ": chains sound");
      }
      Summary sm;
      sm.kind = "set";
      sm.subject = sname;
      sm.counted = st == 0;
      sm.a = rep.occurrences;
      sm.b = rep.members;
      summary.push_back(sm);
      take_messages();
      progress.done++;
    }
  }
};

/* Logs that the transaction activity file still lists: commits that a
 * stopped process left unfinished. The check opens the database without
 * the recovery that an open would run (NOTAF), so it changes nothing; a
 * listed log is a fault until `hydb recover` (or the next open) redoes it.
 * Runs with no database open, as `hydb recover` reads the TAF. */
void check_taf(Checker &c, const std::vector<std::string> &paths)
{
  std::vector<std::string> logs;
  std::string taf, error;
  if (!hydbtool::pending_logs(paths, &logs, &taf, &error))
    c.report({"taf", base_name(taf.c_str()), "", "cannot be read: " + error});
  for (const std::string &log : logs)
    c.report({"taf", base_name(taf.c_str()), "",
              "log " + log + " awaits recovery (run hydb recover)"});
}

std::string summary_text(const Summary &s)
{
  char line[300];
  if (s.kind == "set")
    return s.counted ? s.subject + ": " + plural(s.a, "occurrence") + ", " + plural(s.b, "member")
                     : s.subject + ": occurrences not counted (fault)";
  if (s.kind == "entries") {
    if (!s.counted)
      std::snprintf(line, sizeof line, "%s: key entries not counted (fault)", s.subject.c_str());
    else
      std::snprintf(line, sizeof line, "%s: %d key entries, %d nodes, depth %d",
                    s.subject.c_str(), (int)s.a, (int)s.b, (int)s.c);
    return line;
  }
  if (!s.counted)
    std::snprintf(line, sizeof line, "%s: %s file, not counted (fault)", s.subject.c_str(),
                  s.kind.c_str());
  else if (s.kind == "data")
    std::snprintf(line, sizeof line, "%s: data file, %d slots: %d used, %d free",
                  s.subject.c_str(), (int)s.a, (int)s.b, (int)s.c);
  else
    std::snprintf(line, sizeof line, "%s: key file, %d pages: %d in use, %d free",
                  s.subject.c_str(), (int)s.a, (int)s.b, (int)s.c);
  return line;
}

std::string json_text(const std::string &s)
{
  std::string out;
  hydbjson::put_string(out, s);
  return out;
}

void print_json(const std::string &name, const Checker &c)
{
  std::string o = "{\"database\": " + json_text(name) +
                  ", \"sound\": " + (c.faults == 0 ? "true" : "false") +
                  ", \"faults\": [";
  for (size_t i = 0; i < c.found.size(); i++) {
    const Finding &f = c.found[i];
    o += std::string(i ? ", " : "") + "{\"check\": " + json_text(f.check) +
         ", \"subject\": " + json_text(f.subject) + ", \"where\": " + json_text(f.where) +
         ", \"what\": " + json_text(f.what) + "}";
  }
  o += "], \"files\": [";
  bool first = true;
  for (const Summary &s : c.summary) {
    if (s.kind != "data" && s.kind != "key")
      continue;
    o += std::string(first ? "" : ", ") + "{\"file\": " + json_text(s.subject) +
         ", \"type\": \"" + s.kind + "\", \"counted\": " + (s.counted ? "true" : "false");
    if (s.counted)
      o += ", \"units\": " + std::to_string(s.a) + ", \"used\": " + std::to_string(s.b) +
           ", \"free\": " + std::to_string(s.c);
    o += "}";
    first = false;
  }
  o += "], \"keys\": [";
  first = true;
  for (const Summary &s : c.summary) {
    if (s.kind != "entries")
      continue;
    o += std::string(first ? "" : ", ") + "{\"file\": " + json_text(s.subject) +
         ", \"counted\": " + (s.counted ? "true" : "false");
    if (s.counted)
      o += ", \"entries\": " + std::to_string(s.a) + ", \"nodes\": " + std::to_string(s.b) +
           ", \"depth\": " + std::to_string(s.c);
    o += "}";
    first = false;
  }
  o += "], \"sets\": [";
  first = true;
  for (const Summary &s : c.summary) {
    if (s.kind != "set")
      continue;
    o += std::string(first ? "" : ", ") + "{\"set\": " + json_text(s.subject.substr(4)) +
         ", \"counted\": " + (s.counted ? "true" : "false");
    if (s.counted)
      o += ", \"occurrences\": " + std::to_string(s.a) + ", \"members\": " + std::to_string(s.b);
    o += "}";
    first = false;
  }
  std::cout << o << "]}\n";
}

}  // namespace

/* `hydb check`: see the top of this file. Returns the exit status. */
int cmd_check(const std::vector<std::string> &args)
{
  std::string name, dir;
  bool want_keys = false, want_sets = false, want_chains = false, verbose = false, json = false,
       verbose_short = false;
  int rc = hydbtool::parse_command(
      "check", kCheckUsage, args, {{"-d", "--dir", "a directory", &dir}},
      {{"--keys", &want_keys}, {"--sets", &want_sets}, {"--chains", &want_chains},
       {"--json", &json}, {"-v", &verbose_short}, {"--verbose", &verbose}},
      &name);
  if (rc >= 0)
    return rc == hydbtool::kExitOk ? kSound : kUsage;
  verbose = verbose || verbose_short;
  if (!want_keys && !want_sets && !want_chains)
    want_keys = want_sets = want_chains = true;

  /* No recovery at the open: the check never writes a file. */
  if (d_on_opt(NOTAF) != 0 || hydbtool::open_database("check", name, dir, true) != 0)
    return kUsage;
  if (hydbtool::name_missing_files("check", name) != 0) {
    d_close();
    take_messages();
    return kUsage;
  }
  Checker c;
  std::string error;
  if (!hydbtool::build_model(dir, &c.names, &error)) {
    std::cerr << "hydb check: " << error << "\n";
    d_close();
    return kUsage;
  }
  c.verbose = verbose;
  c.json = json;
  c.db = db_global.cur_db_entry;
  c.progress.on = isatty(2) != 0;
  for (int32_t f = c.db->db_first_file; f < c.db->db_first_file + c.db->db_file_count; f++) {
    char type = db_global.file_table[f].file_type;
    c.progress.total += (want_chains && (type == 'd' || type == 'k')) + (want_keys && type == 'k');
  }
  c.progress.total += want_sets ? c.db->db_set_count : 0;
  if (want_chains)
    c.chains();
  if (want_keys)
    c.keys();
  if (want_sets)
    c.sets();
  c.progress.finish();
  std::vector<std::string> paths = hydbtool::database_paths();
  d_close();
  take_messages();
  check_taf(c, paths);

  if (json) {
    print_json(name, c);
  } else {
    std::cout << "\n" << name << ":\n";
    for (const Summary &s : c.summary)
      std::cout << "  " << summary_text(s) << "\n";
    if (c.faults == 0)
      std::cout << "sound\n";
    else
      std::cout << c.faults << (c.faults == 1 ? " fault" : " faults") << " found\n";
  }
  return c.faults == 0 ? kSound : kFaults;
}
