/*
 * dump.cpp: `hydb dump`, a database as JSON Lines (format "hydb-dump",
 * version 1, documented in docs/tools.md).
 *
 * Lines, in this order:
 *   header   {"format", "version", "database", "byte_order", "names",
 *             "schema": [one text per record type, field and set]}
 *   records  {"record": NAME, "at": "F:S", "fields": {...}, "keys": [...]}
 *            per data file in slot order; "keys" lists the optional keys
 *            stored for the record (only when there are some)
 *   sets     {"set": NAME, "owner": "F:S", "members": ["F:S", ...]} per
 *            occurrence with members, in chain order; an occurrence of
 *            more than 1000 members continues on further lines with the
 *            same set and owner
 *   end      {"end": true, "records": N, "set_lines": M}
 * A dump without its end line is incomplete (load refuses it).
 *
 * Everything goes through the public API (d_crset, d_crtype, d_recread,
 * d_keyexist, d_setor, d_findfm/d_findnm, d_csmget) on a database opened
 * read-only; memory use does not depend on the database's size. With -o
 * the dump is written to FILE.tmp.<pid> and renamed when complete.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "json.h"
#include "tool.h"
#include "values.h"

using namespace hydbtool;

namespace {

const char kDumpUsage[] =
  "usage: hydb dump DBNAME [-d DIR] [--record TYPE] [-o FILE] [--pages N]\n"
  "\n"
  "Writes database DBNAME as JSON Lines: a header, one line per record, one\n"
  "line per set occurrence (members in chain order), an end line. Names come\n"
  "from DIR/DBNAME.schema.json when it belongs to the dictionary.\n"
  "\n"
  "  -d, --dir DIR        directory of the dictionary and the database files\n"
  "  -r, --record TYPE    only records of this type (no set lines)\n"
  "  -o, --output FILE    write to FILE (complete or not at all) instead of\n"
  "                       standard output\n"
  "      --pages N        pages of the engine's cache (default 4096)\n"
  "  -h, --help           show this help\n"
  "      --version        show the version\n"
  "\n"
  "Exit status: 0 written, 1 a read failed (the output is left incomplete or\n"
  "removed), 2 usage error or the database cannot be opened.\n";

constexpr size_t kMembersPerLine = 1000;

struct Writer {
  FILE *out = nullptr;
  std::string buf;
  bool failed = false;

  void line(const std::string &l)
  {
    buf += l;
    buf += '\n';
    if (buf.size() >= (1u << 16))
      flush();
  }
  void flush()
  {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size())
      failed = true;
    buf.clear();
  }
};

struct Dumper {
  Model m;
  Writer w;
  int64_t records = 0, set_lines = 0;
  std::string error;

  bool fail(const std::string &where, int st)
  {
    std::string engine = take_engine_messages();
    error = where + ": " + (engine.empty() ? status_text(st) : engine);
    return false;
  }

  std::string header() const
  {
    std::string h = "{\"format\": \"hydb-dump\", \"version\": 1, \"database\": ";
    hydbjson::put_string(h, m.database);
    h += std::string(", \"byte_order\": \"") + (host_is_big_endian() ? "big" : "little") +
         "\", \"names\": \"" + (m.named ? "companion" : "numbers") + "\", \"schema\": [";
    std::vector<std::string> lines = m.describe();
    for (size_t i = 0; i < lines.size(); i++) {
      if (i)
        h += ", ";
      hydbjson::put_string(h, lines[i]);
    }
    return h + "]}";
  }

  /* Calls fn(dba, record index) for every live record of data file f. */
  template <class Fn>
  bool each_record(int32_t f, Fn fn)
  {
    int32_t next = next_slot(f);
    for (int32_t slot = 1; slot < next; slot++) {
      DBA dba = (static_cast<uint32_t>(f) << 24) | static_cast<uint32_t>(slot);
      int st = d_crset(&dba, 0);
      if (st == S_DELETED)
        continue;
      int rec = 0;
      if (st == 0)
        st = d_crtype(&rec, 0);
      if (st == S_DELETED)
        continue;
      if (st != 0)
        return fail("slot " + dba_text(dba), st);
      int32_t r = rec - 10000;
      if (r < 0 || r >= static_cast<int32_t>(m.records.size()))
        return fail("slot " + dba_text(dba), S_INVADDR);
      if (!fn(dba, r))
        return false;
    }
    return true;
  }

  bool dump_records(int32_t only)
  {
    std::vector<unsigned char> data;
    std::string l;
    for (int32_t f = 0; f < static_cast<int32_t>(m.files.size()); f++) {
      if (m.file_types[static_cast<size_t>(f)] != 'd')
        continue;
      bool ok = each_record(f, [&](DBA dba, int32_t r) {
        const RecordModel &rm = m.records[static_cast<size_t>(r)];
        if (rm.system || (only >= 0 && r != only))
          return true;
        data.assign(static_cast<size_t>(rm.data_len) + 8, 0);
        int st = d_recread(data.data(), 0);
        if (st != 0)
          return fail("record " + dba_text(dba), st);
        l = "{\"record\": ";
        hydbjson::put_string(l, rm.name);
        l += ", \"at\": \"" + dba_text(dba) + "\", \"fields\": {";
        bool first = true;
        std::string keys;
        for (const FieldModel &fm : rm.fields) {
          if (fm.optkey != 0) {
            int ks = d_keyexist(fm.api, 0);
            if (ks == 0) {
              keys += keys.empty() ? "" : ", ";
              hydbjson::put_string(keys, fm.name);
            } else if (ks != S_NOTFOUND) {
              return fail("record " + dba_text(dba) + " key " + fm.name, ks);
            }
          }
          if (!has_value(fm))
            continue;
          if (!first)
            l += ", ";
          first = false;
          hydbjson::put_string(l, fm.name);
          l += ": ";
          encode_field(l, fm, data.data());
        }
        l += '}';
        if (!keys.empty())
          l += ", \"keys\": [" + keys + "]";
        l += '}';
        w.line(l);
        records++;
        return !w.failed;
      });
      if (!ok)
        return false;
    }
    return true;
  }

  bool dump_occurrence(const SetModel &s, DBA owner)
  {
    int st = d_crset(&owner, 0);
    if (st == 0)
      st = d_setor(s.api, 0);
    int32_t count = 0;
    if (st == 0)
      st = d_members(s.api, &count, 0);
    if (st != 0)
      return fail("set " + s.name + " owner " + dba_text(owner), st);
    if (count == 0)
      return true;
    std::string head = "{\"set\": ";
    hydbjson::put_string(head, s.name);
    head += ", \"owner\": \"" + dba_text(owner) + "\", \"members\": [";
    std::string l;
    size_t in_line = 0;
    int64_t seen = 0;
    for (st = d_findfm(s.api, 0); st == 0; st = d_findnm(s.api, 0)) {
      DBA mem = 0;
      if ((st = d_csmget(s.api, &mem, 0)) != 0)
        break;
      if (++seen > count || seen > slot_limit) {
        error = "set " + s.name + " owner " + dba_text(owner) +
                ": the chain is longer than its count " + std::to_string(count) +
                " or than the data files";
        return false;
      }
      l += in_line == 0 ? head : ", ";
      l += "\"" + dba_text(mem) + "\"";
      if (++in_line == kMembersPerLine) {
        w.line(l + "]}");
        set_lines++;
        l.clear();
        in_line = 0;
      }
    }
    if (st != S_EOS)
      return fail("set " + s.name + " owner " + dba_text(owner), st);
    if (in_line > 0) {
      w.line(l + "]}");
      set_lines++;
    }
    return !w.failed;
  }

  /* No occurrence holds more members than the data files have slots:
   * a bound for a chain that loops under a damaged count. */
  int64_t slot_limit = 0;

  bool dump_sets()
  {
    for (int32_t f = 0; f < static_cast<int32_t>(m.files.size()); f++)
      if (m.file_types[static_cast<size_t>(f)] == 'd')
        slot_limit += next_slot(f);
    for (const SetModel &s : m.sets) {
      const RecordModel &owner = m.records[static_cast<size_t>(s.owner)];
      if (owner.system) {
        if (!dump_occurrence(s, m.system_dba))
          return false;
        continue;
      }
      bool ok = each_record(owner.file, [&](DBA dba, int32_t r) {
        return r != s.owner || dump_occurrence(s, dba);
      });
      if (!ok)
        return false;
    }
    return true;
  }
};

}  // namespace

/* `hydb dump`: see the top of this file. Returns the exit status. */
int cmd_dump(const std::vector<std::string> &args)
{
  std::string name, dir, record, output, pages;
  int rc = parse_command("dump", kDumpUsage, args,
                         {{"-d", "--dir", "a directory", &dir},
                          {"-r", "--record", "a record type", &record},
                          {"-o", "--output", "a file", &output},
                          {nullptr, "--pages", "a number", &pages}},
                         {}, &name);
  if (rc >= 0)
    return rc;
  if (open_for_reading("dump", name, dir, pages) != 0)
    return kExitUsage;
  Dumper d;
  std::string error;
  if (!build_model(dir, &d.m, &error)) {
    std::cerr << "hydb dump: " << error << "\n";
    d_close();
    return kExitUsage;
  }
  int32_t only = -1;
  if (!record.empty()) {
    auto it = d.m.record_by_name.find(record);
    if (it == d.m.record_by_name.end() || d.m.records[static_cast<size_t>(it->second)].system) {
      std::cerr << "hydb dump: database " << name << " has no record type " << record << "\n";
      d_close();
      return kExitUsage;
    }
    only = it->second;
  }
  std::string tmp;
  if (output.empty()) {
    d.w.out = stdout;
  } else {
    tmp = output + ".tmp." + std::to_string(static_cast<long long>(getpid()));
    d.w.out = std::fopen(tmp.c_str(), "wbx");
    if (d.w.out == nullptr) {
      std::cerr << "hydb dump: cannot write " << output << ": " << std::strerror(errno) << "\n";
      d_close();
      return kExitUsage;
    }
  }
  d.w.line(d.header());
  bool ok = d.dump_records(only) && (only >= 0 || d.dump_sets());
  if (ok)
    d.w.line("{\"end\": true, \"records\": " + std::to_string(d.records) +
             ", \"set_lines\": " + std::to_string(d.set_lines) + "}");
  d.w.flush();
  d_close();
  if (d.w.failed || std::fflush(d.w.out) != 0) {
    ok = false;
    if (d.error.empty())
      d.error = std::string("write failed: ") + std::strerror(errno);
  }
  if (!tmp.empty()) {
    bool synced = fsync(fileno(d.w.out)) == 0;
    if (std::fclose(d.w.out) != 0 || !synced) {
      if (ok)
        d.error = std::string("write failed: ") + std::strerror(errno);
      ok = false;
    }
    if (ok && std::rename(tmp.c_str(), output.c_str()) != 0) {
      d.error = std::string("cannot rename the dump into place: ") + std::strerror(errno);
      ok = false;
    }
    if (!ok)
      std::remove(tmp.c_str());
  }
  if (!ok) {
    std::cerr << "hydb dump: " << d.error << (tmp.empty() ? " (the output is incomplete)" : "")
              << "\n";
    return kExitFailed;
  }
  return kExitOk;
}
