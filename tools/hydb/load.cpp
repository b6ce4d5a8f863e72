/*
 * load.cpp: `hydb load`, a dump (dump.cpp) read back into a database.
 *
 * Steps:
 *   1. open the database read-only to learn its files' paths; refuse when
 *      a data file holds a record other than the system record;
 *   2. open it again with every file renamed (d_renfile) to
 *      "<path>.load.<pid>", initialise those new files;
 *   3. read the dump: the header must be format "hydb-dump" version 1 and
 *      its schema must match the database's line for line (the first
 *      difference is named); records are created with d_fillnew (the engine
 *      builds their keys) and their stored optional keys with d_keystore;
 *      records keep their addresses (slots of deleted records are taken
 *      and freed again; the API cannot place a record, so this one step
 *      uses the page-zero allocator directly); an address that cannot be
 *      kept is mapped to the new one; set occurrences are
 *      connected in their recorded chain order (members are connected in
 *      the order that makes the engine's insertion rule reproduce it);
 *   4. the end line must come last, with the counts seen;
 *   5. close, then rename the new files over the old names.
 * Any failure removes the new files and leaves the old ones as they were,
 * so nothing half-loaded is ever visible under the database's names.
 * The load runs in transactions of kBatch records or set connections each
 * (d_trbegin / d_trend), so that the cache and the log stay bounded; the
 * log is a file of its own beside the new files ("<db>.<pid>.log"),
 * deleted at the close (DELETELOG).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "frame.h"
#include "cache/dio.h"
#include "json.h"
#include "tool.h"
#include "values.h"

using namespace hydbtool;

namespace {

const char kLoadUsage[] =
  "usage: hydb load DBNAME [-d DIR] [--pages N] [FILE]\n"
  "\n"
  "Loads a dump written by 'hydb dump' (FILE, or standard input) into\n"
  "database DBNAME, whose dictionary (and names companion) must be in DIR.\n"
  "The database's files are created; a database that already holds records\n"
  "is refused. The dump's schema must match the dictionary. The load is\n"
  "written to new files that replace the database's names only when the\n"
  "whole dump has been loaded.\n"
  "\n"
  "  -d, --dir DIR   directory of the dictionary and the database files\n"
  "  --pages N       pages of the engine's cache (default 4096)\n"
  "  -h, --help      show this help\n"
  "      --version   show the version\n"
  "\n"
  "Exit status: 0 loaded, 1 the dump is bad or does not fit (line number\n"
  "given; nothing changed), 2 usage error or the database cannot be opened.\n";

constexpr size_t kMaxLine = 64u << 20;
constexpr int64_t kBatch = 100000;

struct Loader {
  Model m;
  std::string error;       /* without the line number */
  std::vector<std::vector<DBA>> map;   /* per file: old slot -> new address */
  int64_t records = 0, set_lines = 0;
  bool ended = false, header_seen = false;
  /* The open set occurrence. */
  int32_t occ_set = -1;
  DBA occ_owner = 0;
  std::vector<DBA> occ_members;
  std::vector<std::unordered_set<DBA>> occ_done;  /* per set: owners seen */
  std::vector<unsigned char> data;
  std::vector<std::pair<int32_t, int32_t>> holes;  /* (file, slot) taken by reach_slot */

  bool fail(const std::string &what)
  {
    error = what;
    return false;
  }
  bool engine_fail(const std::string &what, int st)
  {
    std::string engine = take_engine_messages();
    return fail(what + ": " + (engine.empty() ? status_text(st) : engine));
  }

  bool header(const hydbjson::Json &h)
  {
    const hydbjson::Json *format = h.get("format"), *version = h.get("version");
    if (format == nullptr || !format->is_string() || format->text != "hydb-dump")
      return fail("not a hydb dump (the first line has no \"format\": \"hydb-dump\")");
    int64_t v = 0;
    if (version == nullptr || !version->as_int(0, INT32_MAX, &v) || v != 1)
      return fail("dump format version " + (version ? version->text : std::string("(none)")) +
                  " is not the supported version 1");
    const hydbjson::Json *schema = h.get("schema");
    if (schema == nullptr || schema->kind != hydbjson::Json::Array)
      return fail("the header has no schema");
    std::vector<std::string> mine = m.describe();
    for (size_t i = 0; i < mine.size() || i < schema->items.size(); i++) {
      const hydbjson::Json *theirs = i < schema->items.size() ? &schema->items[i] : nullptr;
      if (theirs != nullptr && !theirs->is_string())
        return fail("the header's schema holds a non-string");
      if (theirs == nullptr)
        return fail("schema differs: the dump lacks '" + mine[i] + "'");
      if (i >= mine.size())
        return fail("schema differs: the dump has '" + theirs->text +
                    "', which this database lacks");
      if (theirs->text != mine[i])
        return fail("schema differs: the dump has '" + theirs->text + "', this database has '" +
                    mine[i] + "'");
    }
    header_seen = true;
    return true;
  }

  bool map_old(const std::string &text, bool must_exist, DBA *out)
  {
    DBA old = 0;
    if (!parse_dba(text, &old))
      return fail("\"" + text + "\" is not an address \"file:slot\"");
    if (old == m.system_dba && old != 0) {
      *out = m.system_dba;
      return true;
    }
    size_t f = old >> 24, s = old & 0xFFFFFFu;
    if (f >= map.size() || m.file_types[f] != 'd')
      return fail("address " + text + " names no data file");
    if (!must_exist) {
      if (s < map[f].size() && map[f][s] != 0)
        return fail("address " + text + " appears twice");
      return true;
    }
    if (s >= map[f].size() || map[f][s] == 0)
      return fail("address " + text + " names no record of the dump");
    *out = map[f][s];
    return true;
  }

  bool record(const hydbjson::Json &l)
  {
    if (occ_set >= 0 || !occ_done.empty())
      return fail("a record line after the set lines");
    const hydbjson::Json *name = l.get("record"), *at = l.get("at"), *fields = l.get("fields");
    if (name == nullptr || !name->is_string() || at == nullptr || !at->is_string() ||
        fields == nullptr || fields->kind != hydbjson::Json::Object)
      return fail("a record line needs \"record\", \"at\" and \"fields\"");
    auto it = m.record_by_name.find(name->text);
    if (it == m.record_by_name.end() || m.records[static_cast<size_t>(it->second)].system)
      return fail("no record type " + name->text);
    const RecordModel &rm = m.records[static_cast<size_t>(it->second)];
    DBA old = 0;
    if (!map_old(at->text, false, &old))
      return false;
    DBA old_dba = 0;
    parse_dba(at->text, &old_dba);
    if (static_cast<int32_t>(old_dba >> 24) != rm.file)
      return fail("address " + at->text + " is not in the file of record type " + rm.name);
    data.assign(static_cast<size_t>(rm.data_len) + 8, 0);
    for (const auto &kv : fields->members) {
      auto f = rm.by_name.find(kv.first);
      if (f == rm.by_name.end() || !has_value(rm.fields[static_cast<size_t>(f->second)]))
        return fail("record type " + rm.name + " has no field " + kv.first);
      std::string why;
      if (!decode_field(kv.second, rm.fields[static_cast<size_t>(f->second)], data.data(),
                        rm.data_len, &why))
        return fail("field " + rm.name + "." + kv.first + ": " + why);
    }
    std::vector<int32_t> optional;
    if (const hydbjson::Json *keys = l.get("keys")) {
      if (keys->kind != hydbjson::Json::Array)
        return fail("\"keys\" is not a list");
      for (const hydbjson::Json &k : keys->items) {
        auto f = k.is_string() ? rm.by_name.find(k.text) : rm.by_name.end();
        if (f == rm.by_name.end() || rm.fields[static_cast<size_t>(f->second)].optkey == 0)
          return fail("\"keys\" names no optional key of " + rm.name);
        optional.push_back(rm.fields[static_cast<size_t>(f->second)].api);
      }
    }
    if (!reach_slot(rm.file, old_dba & 0xFFFFFFu))
      return false;
    int st = d_fillnew(rm.api, data.data(), 0);
    if (st == S_DUPLICATE)
      return fail("record " + at->text + ": a unique key value is already taken");
    if (st != 0)
      return engine_fail("record " + at->text, st);
    for (int32_t k : optional) {
      st = d_keystore(k, 0);
      if (st == S_DUPLICATE)
        return fail("record " + at->text + ": an optional unique key value is already taken");
      if (st != 0)
        return engine_fail("record " + at->text, st);
    }
    DBA now = 0;
    if ((st = d_crget(&now, 0)) != 0)
      return engine_fail("record " + at->text, st);
    size_t f = old_dba >> 24, s = old_dba & 0xFFFFFFu;
    if (map[f].size() <= s)
      map[f].resize(s + 1 + map[f].size() / 2, 0);
    map[f][s] = now;
    records++;
    return step();
  }

  /* Counts one change; every kBatch changes the transaction commits and a
   * new one begins. */
  int64_t changes = 0;
  bool in_transaction = false;
  bool begin()
  {
    int st = d_trbegin("hydb load");
    if (st != 0)
      return engine_fail("starting a transaction", st);
    in_transaction = true;
    return true;
  }
  bool commit()
  {
    in_transaction = false;
    int st = d_trend();
    if (st != 0)
      return engine_fail("committing a transaction", st);
    return true;
  }
  bool step()
  {
    if (++changes % kBatch != 0)
      return true;
    return commit() && begin();
  }

  /* Makes slot the next one data file f hands out when it lies beyond
   * the file's next slot: the slots in between are taken now and freed
   * once every record is in (free_holes), so that records keep their
   * addresses, and the dba values in fields stay true. A slot already
   * passed (a dump not in slot order) is left to the engine: the record
   * gets the next slot and its references are mapped. */
  bool reach_slot(int32_t f, uint32_t slot)
  {
    int32_t file = db_global.cur_db_entry->db_first_file + f;
    int32_t next = next_slot(f);
    while (next > 0 && static_cast<uint32_t>(next) < slot) {
      int32_t got = 0;
      int st = dio_pzalloc(file, &got);
      if (st != 0)
        return engine_fail("slot " + std::to_string(next), st);
      holes.emplace_back(file, got);
      next++;
    }
    return true;
  }

  /* Puts the slots reach_slot took on the delete chain. */
  bool free_holes()
  {
    for (const auto &h : holes) {
      int st = dio_pzdel(h.first, h.second);
      if (st != 0)
        return engine_fail("freeing slot " + std::to_string(h.second), st);
    }
    holes.clear();
    return true;
  }

  /* Connects the open occurrence's members in chain order. */
  bool finish_occurrence()
  {
    if (occ_set < 0)
      return true;
    const SetModel &s = m.sets[static_cast<size_t>(occ_set)];
    int st = d_crset(&occ_owner, 0);
    if (st == 0)
      st = d_setor(s.api, 0);
    if (st != 0)
      return engine_fail("set " + s.name + " owner " + dba_text(occ_owner), st);
    /* First-order and sorted sets put a new member before the others (in
     * a sorted set: before its equals), so their members go in from the
     * last; last and next order append after the previous one. */
    bool backwards = s.order == 'f' || s.order == 'a' || s.order == 'd';
    DBA none = 0;
    if ((st = d_csmset(s.api, &none, 0)) != 0)
      return engine_fail("set " + s.name, st);
    size_t n = occ_members.size();
    for (size_t i = 0; i < n; i++) {
      DBA mem = occ_members[backwards ? n - 1 - i : i];
      st = d_crset(&mem, 0);
      if (st == 0)
        st = d_connect(s.api, 0);
      if (st == S_ISOWNED)
        return fail("set " + s.name + ": member " + dba_text(mem) + " is listed twice");
      if (st != 0)
        return engine_fail("set " + s.name + " member " + dba_text(mem), st);
      if (!step())
        return false;
    }
    occ_set = -1;
    occ_members.clear();
    return true;
  }

  bool set_line(const hydbjson::Json &l)
  {
    const hydbjson::Json *name = l.get("set"), *owner = l.get("owner"),
                         *members = l.get("members");
    if (name == nullptr || !name->is_string() || owner == nullptr || !owner->is_string() ||
        members == nullptr || members->kind != hydbjson::Json::Array)
      return fail("a set line needs \"set\", \"owner\" and \"members\"");
    auto it = m.set_by_name.find(name->text);
    if (it == m.set_by_name.end())
      return fail("no set " + name->text);
    const SetModel &s = m.sets[static_cast<size_t>(it->second)];
    DBA own = 0;
    if (!map_old(owner->text, true, &own))
      return false;
    if (occ_done.empty()) {
      occ_done.resize(m.sets.size());
      if (!free_holes())
        return false;
    }
    if (occ_set != it->second || occ_owner != own) {
      if (!finish_occurrence())
        return false;
      if (!occ_done[static_cast<size_t>(it->second)].insert(own).second)
        return fail("set " + s.name + " owner " + owner->text + " appears twice");
      occ_set = it->second;
      occ_owner = own;
    }
    for (const hydbjson::Json &mem : members->items) {
      DBA now = 0;
      if (!mem.is_string())
        return fail("a member is not an address");
      if (!map_old(mem.text, true, &now))
        return false;
      occ_members.push_back(now);
    }
    set_lines++;
    return true;
  }

  bool end_line(const hydbjson::Json &l)
  {
    if (!finish_occurrence() || !free_holes())
      return false;
    int64_t r = -1, s = -1;
    const hydbjson::Json *rj = l.get("records"), *sj = l.get("set_lines");
    if (rj == nullptr || !rj->as_int(0, INT64_MAX, &r) || sj == nullptr ||
        !sj->as_int(0, INT64_MAX, &s))
      return fail("the end line needs \"records\" and \"set_lines\"");
    if (r != records || s != set_lines)
      return fail("the end line counts " + std::to_string(r) + " records and " +
                  std::to_string(s) + " set lines; the dump holds " + std::to_string(records) +
                  " and " + std::to_string(set_lines));
    ended = true;
    return true;
  }

  bool line(const char *text, size_t n)
  {
    hydbjson::Json l;
    std::string why;
    if (!hydbjson::parse(text, n, &l, &why))
      return fail(why);
    if (l.kind != hydbjson::Json::Object)
      return fail("a line must be a JSON object");
    if (ended)
      return fail("a line after the end line");
    if (!header_seen)
      return header(l);
    if (l.get("record") != nullptr)
      return record(l);
    if (l.get("set") != nullptr)
      return set_line(l);
    if (l.get("end") != nullptr)
      return end_line(l);
    return fail("a line that is neither a record, a set occurrence nor the end");
  }
};

/* True when the database's data files hold any record besides the system
 * record (the database is open). */
bool holds_records(const Model &m)
{
  for (const RecordModel &r : m.records)
    if (!r.system && d_recfrst(r.api, 0) == 0)
      return true;
  return false;
}

std::string absolute(const std::string &path)
{
  if (!path.empty() && path[0] == '/')
    return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

/* `hydb load`: see the top of this file. Returns the exit status. */
int cmd_load(const std::vector<std::string> &args)
{
  std::string name, dir, input, pages;
  std::vector<std::string> extra;
  int rc = parse_command("load", kLoadUsage, args,
                         {{"-d", "--dir", "a directory", &dir},
                          {nullptr, "--pages", "a number", &pages}},
                         {}, &name, &extra, 1);
  if (rc >= 0)
    return rc;
  bool have_input = !extra.empty();
  if (have_input)
    input = extra[0];
  FILE *in = stdin;
  if (have_input && input != "-") {
    in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
      std::cerr << "hydb load: cannot open " << input << ": " << std::strerror(errno) << "\n";
      return kExitUsage;
    }
  }
  std::string source = have_input ? input : std::string("<stdin>");
  auto done = [&](int code) {
    if (in != stdin)
      std::fclose(in);
    return code;
  };

  /* 1: the files' paths, and no records in them. */
  if (open_for_reading("load", name, dir, pages) != 0)
    return done(kExitUsage);
  Loader ld;
  std::string error;
  if (!build_model(dir, &ld.m, &error)) {
    std::cerr << "hydb load: " << error << "\n";
    d_close();
    return done(kExitUsage);
  }
  std::vector<std::string> paths, temps;
  const DB_ENTRY *db = db_global.cur_db_entry;
  bool exists = false;
  for (int32_t f = 0; f < db->db_file_count; f++) {
    paths.push_back(absolute(db_global.file_table[db->db_first_file + f].file_name));
    struct stat st;
    if (stat(paths.back().c_str(), &st) == 0)
      exists = true;
  }
  if (exists && holds_records(ld.m)) {
    std::cerr << "hydb load: database " << name
              << " already holds records; load into an empty database\n";
    d_close();
    return done(kExitFailed);
  }
  d_close();
  take_engine_messages();

  /* 2: new files under temporary names. */
  std::string suffix = ".load." + std::to_string(static_cast<long long>(getpid()));
  auto remove_temps = [&]() {
    for (const std::string &t : temps)
      std::remove(t.c_str());
  };
  for (size_t f = 0; f < paths.size(); f++) {
    temps.push_back(paths[f] + suffix);
    std::remove(temps.back().c_str());
    if (d_renfile(name.c_str(), static_cast<int>(f), temps.back().c_str()) != 0) {
      std::cerr << "hydb load: " << take_engine_messages() << "\n";
      return done(kExitUsage);
    }
  }
  /* A log of its own beside the new files (another load in the same
   * working directory must not share it), deleted at the close. */
  std::string log = paths.empty() ? absolute(name) : paths[0];
  log = log.substr(0, log.rfind('/') + 1) + name + "." +
        std::to_string(static_cast<long long>(getpid())) + ".log";
  int st = d_dblog(log.c_str());
  if (st == 0)
    st = d_on_opt(DELETELOG);
  if (st == 0)
    st = open_database("load", name, dir, false, pages);
  if (st == 0 && (st = d_initialize(0)) != 0)
    std::cerr << "hydb load: cannot initialise the new files: " << take_engine_messages() << "\n";
  if (st != 0) {
    d_close();
    d_renclean();
    remove_temps();
    return done(kExitUsage);
  }
  if (!build_model(dir, &ld.m, &error) || !ld.begin()) {
    std::cerr << "hydb load: " << (error.empty() ? ld.error : error) << "\n";
    d_close();
    d_renclean();
    remove_temps();
    return done(kExitUsage);
  }
  ld.map.resize(ld.m.files.size());

  /* 3, 4: the dump. */
  char *buf = nullptr;
  size_t cap = 0;
  int64_t lineno = 0;
  bool ok = true;
  ssize_t n;
  while ((n = getline(&buf, &cap, in)) >= 0) {
    lineno++;
    size_t len = static_cast<size_t>(n);
    if (len > 0 && buf[len - 1] == '\n')
      len--;
    else if (!ld.ended) {
      ld.error = "the line is cut short (no newline at its end)";
      ok = false;
      break;
    }
    if (len > kMaxLine) {
      ld.error = "line longer than 64 MiB";
      ok = false;
      break;
    }
    if (!ld.line(buf, len)) {
      ok = false;
      break;
    }
  }
  std::free(buf);
  if (ok && std::ferror(in)) {
    ld.error = std::string("read failed: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && !ld.ended) {
    ld.error = ld.header_seen ? "the dump ends without its end line (it is incomplete)"
                              : "the dump is empty";
    ok = false;
    lineno++;
  }
  if (!ok)
    std::cerr << "hydb load: " << source << ":" << lineno << ": " << ld.error << "\n";
  if (ok && !ld.commit()) {
    std::cerr << "hydb load: " << ld.error << "\n";
    ok = false;
  }
  if (ld.in_transaction)
    d_trabort();
  st = d_close();
  if (ok && st != 0) {
    std::cerr << "hydb load: closing the new files failed: " << take_engine_messages() << "\n";
    ok = false;
  }
  d_renclean();
  /* 5: the new files replace the old names. */
  for (size_t f = 0; ok && f < paths.size(); f++) {
    if (std::rename(temps[f].c_str(), paths[f].c_str()) != 0) {
      std::cerr << "hydb load: cannot rename " << temps[f] << " to " << paths[f] << ": "
                << std::strerror(errno) << "\n";
      ok = false;
    }
  }
  if (!ok) {
    remove_temps();
    return done(kExitFailed);
  }
  return done(kExitOk);
}
