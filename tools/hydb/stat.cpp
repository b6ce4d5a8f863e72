/*
 * stat.cpp: `hydb stat`, the shape of a database: per file its page size,
 * pages, slots or nodes in use and on the delete chain, and fill; per
 * record type its records; per key file its tree (depth, nodes, entries,
 * fill) and per key field its entries; per set its owners, occurrences,
 * members and largest occurrence; and the engine's own counters
 * (d_dbstat) for the run.
 *
 * The database is opened read-only. Records are counted with d_recfrst /
 * d_recnext, key entries with d_keyfrst / d_keynext, set members with
 * d_members; the file and tree figures come from the checkers that `hydb
 * check` runs (dio_chain_check, key_check without the record pass), so a
 * damaged file is reported, not counted, and the exit status is 1.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "open/open.h"
#include "key/key.h"
#include "companion.h"
#include "json.h"
#include "tool.h"

using namespace hydbtool;

namespace {

const char kStatUsage[] =
  "usage: hydb stat DBNAME [-d DIR] [--json]\n"
  "\n"
  "Prints the shape of database DBNAME: per file its pages, slots in use,\n"
  "deleted slots and fill; records per record type; per key file the tree's\n"
  "depth, nodes, entries and fill, and entries per key; per set its\n"
  "occurrences, members and largest occurrence; the engine's counters for\n"
  "the run. The database is opened read-only.\n"
  "\n"
  "  -d, --dir DIR   directory of the dictionary and the database files\n"
  "  --json          one JSON object instead of text\n"
  "  -h, --help      show this help\n"
  "      --version   show the version\n"
  "\n"
  "Exit status: 0 done, 1 a file is damaged (its figures are left out), 2\n"
  "usage error or the database cannot be opened.\n";

// Returns s as a JSON string value. put_string supplies the quotation marks, so callers add none
// around the result.
std::string q(const std::string &s)
{
  std::string out;
  hydbjson::put_string(out, s);
  return out;
}

// Formats a share with one decimal: 3 of 8 gives "37.5". A whole of 0 gives "0.0" instead of a
// division by zero, which would print something that is no JSON number.
std::string percent(double part, double whole)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", whole > 0 ? 100.0 * part / whole : 0.0);
  return buf;
}

// Joins a count and a word, adding an "s" unless n is 1: "0 owners", "1 owner".
std::string plural(int64_t n, const char *word)
{
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Reads four bytes in host order. memcpy is used because p may point at any offset of a byte
// buffer, where a direct uint32_t access could be misaligned.
uint32_t get32(const unsigned char *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

/* `hydb stat`: see the top of this file. Returns the exit status. */
int cmd_stat(const std::vector<std::string> &args)
{
  std::string name, dir;
  bool json = false;
  // parse_command returns -1 when the command should go on. Any value from 0 up is already the
  // exit status, for example after --help.
  int rc = parse_command("stat", kStatUsage, args, {{"-d", "--dir", "a directory", &dir}},
                         {{"--json", &json}}, &name);
  if (rc >= 0)
    return rc;
  // open_for_reading has already printed its reason, so only the exit status is left to give.
  if (open_for_reading("stat", name, dir) != 0)
    return kExitUsage;
  Model m;
  std::string error;
  // The model is built from the dictionary of the database just opened, so a failure here has to
  // close that database again.
  if (!build_model(dir, &m, &error)) {
    std::cerr << "hydb stat: " << error << "\n";
    d_close();
    return kExitUsage;
  }
  const TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  int damaged = 0;
  // Text and JSON are built side by side on every run and one of them is printed at the end. A new
  // figure therefore has to be added to both.
  std::string text, js;
  text += name + ": page size " + std::to_string(db->db_page_size) + ", " +
          std::to_string(db->db_file_count) + " files\n\nfiles:\n";
  js += "{\"database\": " + q(name) + ", \"page_size\": " + std::to_string(db->db_page_size) +
        ", \"files\": [";

  for (int32_t f = 0; f < db->db_file_count; f++) {
    // f counts within this database and indexes the model's files; g is the position in the
    // engine's shared file table, which the checkers and dio_pages take.
    int32_t g = db->db_first_file + f;
    const FILE_DEF &fd = t->file_table[g];
    const char *slash = std::strrchr(fd.file_name, '/');
    std::string path = slash != nullptr ? slash + 1 : fd.file_name;
    bool data = fd.file_type == 'd';
    DIO_CHAIN_REPORT rep;
    std::memset(&rep, 0, sizeof rep);
    int32_t st = dio_chain_check(g, &rep);
    int32_t pages = dio_pages(g);
    std::string head = "  " + m.files[static_cast<size_t>(f)] + " (" + path + "): " +
                       (data ? "data" : "key") + " file, page " +
                       std::to_string(fd.file_page_size) + ", ";
    // The JSON object is left open here. The damaged branch or the figures below close it, so
    // every file has an entry and the comma can depend on f alone.
    js += std::string(f ? ", " : "") + "{\"name\": " + q(m.files[static_cast<size_t>(f)]) +
          ", \"path\": " + q(path) + ", \"type\": \"" + (data ? "data" : "key") +
          "\", \"page_size\": " + std::to_string(fd.file_page_size);
    // For S_DCHAIN the checker's own explanation is in rep.text. Other failures have only a status
    // code, which status_text words.
    if (st != 0) {
      damaged++;
      text += head + "damaged, not counted: " +
              (st == S_DCHAIN ? std::string(rep.text) : status_text(st)) + "\n";
      js += ", \"damaged\": true}";
      // The result is dropped on purpose: the damage is already reported, and the call empties the
      // list so that old messages do not turn up with a later failure.
      take_engine_messages();
      continue;
    }
    // Data files compare live slots with all slots of all pages: 50 live in 10 pages of 20 slots
    // is 25.0. Key files compare node pages in use with all node pages. The cast makes the product
    // a double, so a large file cannot overflow it.
    std::string fill = data ? percent(rep.used, static_cast<double>(pages) * fd.file_slots)
                            : percent(rep.used, rep.units);
    text += head + std::to_string(pages) + " pages, " + std::to_string(rep.units) +
            (data ? " slots: " : " node pages: ") + std::to_string(rep.used) +
            (data ? " live, " : " in use, ") + std::to_string(rep.free) +
            (data ? " deleted" : " free") + ", fill " + fill + "%\n";
    js += ", \"pages\": " + std::to_string(pages) + ", \"units\": " + std::to_string(rep.units) +
          ", \"used\": " + std::to_string(rep.used) + ", \"free\": " + std::to_string(rep.free) +
          ", \"fill_percent\": " + fill + "}";
  }

  text += "\nrecords:\n";
  js += "], \"records\": [";
  // The comma needs a flag rather than the loop index, because system and failed record types add
  // no JSON entry.
  bool first = true;
  for (const RecordModel &r : m.records) {
    if (r.system)
      continue;
    int64_t n = 0;
    int st;
    for (st = d_recfrst(r.api, 0); st == 0; st = d_recnext(0))
      n++;
    // S_NOTFOUND is the normal end of the scan. Any other status means that it stopped early, so
    // the partial count in n is thrown away.
    if (st != S_NOTFOUND) {
      damaged++;
      text += "  " + r.name + ": not counted: " + status_text(st) + "\n";
      take_engine_messages();
      continue;
    }
    text += "  " + r.name + ": " + std::to_string(n) + "\n";
    js += std::string(first ? "" : ", ") + "{\"name\": " + q(r.name) +
          ", \"records\": " + std::to_string(n) + "}";
    first = false;
  }

  text += "\nkeys:\n";
  js += "], \"keys\": [";
  first = true;
  for (int32_t f = 0; f < db->db_file_count; f++) {
    int32_t g = db->db_first_file + f;
    const FILE_DEF &fd = t->file_table[g];
    if (fd.file_type != 'k')
      continue;
    KEY_CHECK_REPORT rep;
    std::memset(&rep, 0, sizeof rep);
    int32_t st = key_check(g, 0, &rep);
    const std::string &fname = m.files[static_cast<size_t>(f)];
    if (st != 0) {
      damaged++;
      text += "  " + fname + ": damaged, not counted: " +
              (st == S_KEYERR ? std::string(rep.text) : status_text(st)) + "\n";
      take_engine_messages();
      continue;
    }
    // A node is taken to hold file_slots - 1 entries. With file_slots 11, 4 nodes have room for
    // 40, and 30 entries give 75.0.
    std::string fill = percent(rep.entries, static_cast<double>(rep.nodes) * (fd.file_slots - 1));
    text += "  " + fname + ": depth " + std::to_string(rep.depth) + ", " +
            std::to_string(rep.nodes) + " nodes, " + std::to_string(rep.entries) +
            " entries, fill " + fill + "%\n";
    js += std::string(first ? "" : ", ") + "{\"file\": " + q(fname) +
          ", \"depth\": " + std::to_string(rep.depth) + ", \"nodes\": " +
          std::to_string(rep.nodes) + ", \"entries\": " + std::to_string(rep.entries) +
          ", \"fill_percent\": " + fill + ", \"fields\": [";
    // Cleared only once an object has been written; a damaged key file leaves the JSON list
    // untouched.
    first = false;
    bool first_field = true;
    for (const RecordModel &r : m.records)
      for (const FieldModel &fm : r.fields) {
        // fm.global finds the engine's field entry, whose fld_keyfile is compared with the global
        // number g, not with f. Each key field is thus listed under the file that holds its tree.
        const FIELD_DEF &fdef = t->field_table[fm.global];
        if (fm.key == 'n' || fdef.fld_keyfile != g)
          continue;
        int64_t n = 0;
        int ks;
        for (ks = d_keyfrst(fm.api, 0); ks == 0; ks = d_keynext(fm.api, 0))
          n++;
        std::string kind = std::string(fm.optkey ? "optional " : "") +
                           (fm.key == 'u' ? "unique" : "duplicate");
        text += "    " + r.name + "." + fm.name + " (" + kind + "): " +
                (ks == S_NOTFOUND ? std::to_string(n) + " entries" : status_text(ks)) + "\n";
        // A failed key scan keeps its text line, which shows the status in place of a count, but
        // adds no JSON object and counts as one damaged part.
        if (ks != S_NOTFOUND) {
          damaged++;
          take_engine_messages();
          continue;
        }
        js += std::string(first_field ? "" : ", ") + "{\"field\": " + q(r.name + "." + fm.name) +
              ", \"kind\": " + q(kind) + ", \"entries\": " + std::to_string(n) + "}";
        first_field = false;
      }
    // Ends both the "fields" list and the object of this key file, even when no field was listed.
    js += "]}";
  }

  text += "\nsets:\n";
  js += "], \"sets\": [";
  for (size_t s = 0; s < m.sets.size(); s++) {
    const SetModel &sm = m.sets[s];
    const RecordModel &owner = m.records[static_cast<size_t>(sm.owner)];
    int64_t owners = 0, occurrences = 0, members = 0, largest = 0;
    int st = 0;
    // Makes the current record the owner of the set, then asks for its member count. Totals change
    // only when both calls succeed. Owners with 0, 3 and 5 members give 3 owners, 2 occurrences, 8
    // members and largest 5.
    auto count = [&]() {
      int32_t n = 0;
      int r = d_setor(sm.api, 0);
      if (r == 0)
        r = d_members(sm.api, &n, 0);
      if (r == 0) {
        owners++;
        occurrences += n > 0;
        members += n;
        largest = n > largest ? n : largest;
      }
      return r;
    };
    // A set owned by the system record has a single owner, reached directly by its database
    // address. Other sets need a scan over all records of the owner type.
    if (owner.system) {
      DBA sys = m.system_dba;
      st = d_crset(&sys, 0);
      if (st == 0)
        st = count();
    } else {
      for (st = d_recfrst(owner.api, 0); st == 0; st = d_recnext(0))
        if ((st = count()) != 0)
          break;
      // Running out of owner records is the expected end of the scan, also when there are none, so
      // it becomes success.
      if (st == S_NOTFOUND)
        st = 0;
    }
    if (st != 0) {
      damaged++;
      text += "  " + sm.name + ": not counted: " + status_text(st) + "\n";
      take_engine_messages();
      continue;
    }
    text += "  " + sm.name + " (" + hydbc::order_name(sm.order) + ", owner " + owner.name + "): " +
            plural(owners, "owner") + ", " + plural(occurrences, "occurrence") + ", " +
            plural(members, "member") + ", largest " + std::to_string(largest) + "\n";
    js += std::string(s ? ", " : "") + "{\"name\": " + q(sm.name) + ", \"order\": \"" +
          hydbc::order_name(sm.order) + "\", \"owner\": " + q(owner.name) +
          ", \"owners\": " + std::to_string(owners) + ", \"occurrences\": " +
          std::to_string(occurrences) + ", \"members\": " + std::to_string(members) +
          ", \"largest\": " + std::to_string(largest) + "}";
  }

  /* The engine's counters for this run (task record of d_dbstat). */
  unsigned char rec[DBSTAT_TASK_LEN];
  // Zeroed first, so a counter that d_dbstat does not fill in prints as 0.
  std::memset(rec, 0, sizeof rec);
  // Called after the scans, so that their work is included, and before d_close, while the database
  // is still open.
  d_dbstat(0, 0, rec, static_cast<int>(sizeof rec));
  // Names with byte offsets into rec, in output order; 4 + 24 means byte 28. get32 reads four
  // bytes, so an added offset must be at most DBSTAT_TASK_LEN - 4.
  const struct {
    const char *name;
    size_t at;
  } counters[] = {
    {"api_calls", 0},          {"cache_lookups", 4 + 24}, {"cache_hits", 4 + 28},
    {"file_opens", 4 + 48},    {"page_zero_reads", 4 + 52}, {"page_reads", 4 + 68},
    {"page_read_bytes", 4 + 72}, {"page_writes", 4 + 76}, {"files_open", 168},
    {"files_open_peak", 172},
  };
  text += "\nengine counters (this run):\n";
  js += "], \"engine\": {";
  for (size_t i = 0; i < sizeof counters / sizeof counters[0]; i++) {
    std::string v = std::to_string(get32(rec + counters[i].at));
    text += std::string("  ") + counters[i].name + ": " + v + "\n";
    js += std::string(i ? ", " : "") + "\"" + counters[i].name + "\": " + v;
  }
  js += "}, \"damaged\": " + std::to_string(damaged) + "}\n";
  // db and t are not used past this point; the names and figures to print are already in the
  // strings.
  d_close();
  take_engine_messages();
  std::cout << (json ? js : text);
  // The summary goes to stderr, so that stdout holds nothing but the report or the JSON object.
  if (damaged != 0)
    std::cerr << "hydb stat: " << damaged << (damaged == 1 ? " part" : " parts")
              << " of database " << name << " damaged; their figures are left out\n";
  return damaged == 0 ? kExitOk : kExitFailed;
}
