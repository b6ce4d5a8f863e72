/*
 * tool.cpp: the shared parts of the database commands (tool.h).
 */
#include "tool.h"

#include <unistd.h>

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "companion.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "os/os.h"
#include "trx/taf.h"

namespace hydbtool {

namespace {

// Engine messages wait here between the callback that adds them and take_engine_messages, which
// joins and clears them. The list is shared by all commands in the process, so whoever handles a
// failure should take the messages then, or they appear with the next one.
std::vector<std::string> g_messages;

// The engine's error callback. Line breaks become spaces so that each message stays on one line,
// and a null or empty text is replaced by "error" and the code.
void collect(int code, const char *text)
{
  std::string line = text != nullptr ? text : "";
  for (char &c : line)
    if (c == '\n')
      c = ' ';
  g_messages.push_back(line.empty() ? "error " + std::to_string(code) : line);
}

}  // namespace

// Stores 1 in two bytes and looks at the first: it is 1 when the low byte comes first and 0 on a
// big-endian host.
bool host_is_big_endian()
{
  uint16_t v = 1;
  unsigned char b[2];
  std::memcpy(b, &v, 2);
  return b[0] == 0;
}

// The static buffer starts zeroed, is filled on the first call and reused afterwards, so the
// returned pointer stays valid. If the engine gives no version, the line is just "hydb".
const char *version_line()
{
  static char buf[128];
  if (buf[0] == 0 && d_qmrver("%n %v", buf, (int)sizeof buf) != 0)
    std::snprintf(buf, sizeof buf, "hydb");
  return buf;
}

// Must run before the engine calls whose messages are wanted; open_database does it first.
void collect_engine_errors() { d_set_dberr(collect); }

// Joins the waiting messages with "; " and empties the list. An empty result means that the engine
// reported nothing, and callers then fall back on status_text. Some call it only to discard.
std::string take_engine_messages()
{
  std::string all;
  for (const std::string &m : g_messages)
    all += (all.empty() ? "" : "; ") + m;
  g_messages.clear();
  return all;
}

// Gives the engine's wording followed by the code in parentheses. The zeroed buffer keeps the text
// a valid, empty string if nothing is written to it.
std::string status_text(int32_t code)
{
  char buf[160] = {0};
  QmrErrStr(buf, code, (int)sizeof buf);
  return std::string(buf) + " (" + std::to_string(code) + ")";
}

// Installs the message handler, applies page count, access mode and directory, and only then
// opens, since the settings have to be in place for d_open. Each step runs only if the one before
// succeeded. Returns 0 or a status whose reason is already on stderr.
int open_database(const char *cmd, const std::string &name, const std::string &dir,
                  bool readonly, const std::string &pages)
{
  collect_engine_errors();
  int32_t count = kDefaultPages;
  if (!pages.empty()) {
    char *end = nullptr;
    long v = std::strtol(pages.c_str(), &end, 10);
    // *end must be the terminating zero, so "12x" and "abc" are refused. A number too large for
    // long is clamped by strtol and then fails the range test.
    if (end == nullptr || *end != 0 || v < 5 || v > 32749) {
      std::cerr << "hydb " << cmd << ": --pages takes a number from 5 to 32749\n";
      return S_INVNUM;
    }
    count = static_cast<int32_t>(v);
  }
  int st = d_setpages(count, 16);
  // READONLY is switched off explicitly as well, because an earlier open in the same process may
  // have left it on.
  if (st == 0)
    st = readonly ? d_on_opt(READONLY) : d_off_opt(READONLY);
  // The dictionary and the database files are both looked for in dir. With no dir given, the
  // engine's path settings stay as they are.
  if (st == 0 && !dir.empty()) {
    st = d_dbdpath(dir.c_str());
    if (st == 0)
      st = d_dbfpath(dir.c_str());
  }
  if (st == 0)
    st = d_open(name.c_str(), "o");
  if (st != 0) {
    // Taking the messages also clears them, so they are not shown again with a later error. The
    // bare status is used only when the engine said nothing.
    std::string engine = take_engine_messages();
    std::cerr << "hydb " << cmd << ": cannot open database " << name << ": "
              << (engine.empty() ? status_text(st) : engine) << "\n";
    /* The engine's message names no file; say which one it looked for. */
    if (st == S_INVDB)
      std::cerr << "hydb " << cmd << ": dictionary " << (dir.empty() ? "" : dir + "/") << name
                << ".dbd cannot be read\n";
    return st;
  }
  return st;
}

// Names on stderr each file of the current database that cannot be read and returns how many there
// are, 0 when all can be. It reads the engine's tables, so a database must be current.
int name_missing_files(const char *cmd, const std::string &name)
{
  const DB_ENTRY *db = db_global.cur_db_entry;
  int missing = 0;
  for (int32_t f = 0; f < db->db_file_count; f++) {
    const char *path = db_global.file_table[db->db_first_file + f].file_name;
    if (access(path, R_OK) != 0) {
      std::cerr << "hydb " << cmd << ": cannot open database " << name << ": file " << path
                << ": " << strerror(errno) << "\n";
      missing++;
    }
  }
  return missing;
}

namespace {

/* path made absolute and, when it exists, resolved. */
std::string resolved(const std::string &path)
{
  // realpath also follows symbolic links, so two spellings of one file compare equal. It fails for
  // a file that does not exist; the path is then only made absolute, with the working directory in
  // front if needed.
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) != nullptr)
    return buf;
  if (!path.empty() && path[0] == '/')
    return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

/* True when the log at path exists and its header names a file of paths
 * (header: 16-bit file count, then per file a 16-bit page size and a
 * 256-byte absolute path). */
bool log_names(const std::string &path, const std::vector<std::string> &paths)
{
  std::ifstream in(path, std::ios::binary);
  int16_t n = 0;
  // A file that is missing, too short or has an implausible count is treated as not naming the
  // database. The count is read in host byte order.
  if (!in.read(reinterpret_cast<char *>(&n), 2) || n <= 0 || n > 4096)
    return false;
  char entry[258];
  // Each entry is 2 + 256 bytes. strnlen is needed because a path may fill its 256 bytes without a
  // terminating zero. A truncated header ends the loop at the last whole entry.
  for (int16_t i = 0; i < n && in.read(entry, sizeof entry); i++) {
    std::string file(entry + 2, strnlen(entry + 2, 256));
    for (const std::string &p : paths)
      if (resolved(file) == p)
        return true;
  }
  return false;
}

}  // namespace

// The files of the current database as resolved paths, the form that log_names compares with. The
// list is empty when no database is current, so call it before d_close.
std::vector<std::string> database_paths()
{
  std::vector<std::string> out;
  const DB_ENTRY *db = db_global.cur_db_entry;
  for (int32_t f = 0; db != nullptr && f < db->db_file_count; f++)
    out.push_back(resolved(db_global.file_table[db->db_first_file + f].file_name));
  return out;
}

// Collects the listed logs that touch one of the given files. Returns true with no logs when there
// is no TAF, and false with *error set only when the TAF cannot be accessed. *taf is set in either
// case, so that callers can name it.
bool pending_logs(const std::vector<std::string> &paths, std::vector<std::string> *logs,
                  std::string *taf, std::string *error)
{
  logs->clear();
  *taf = db_global.dbtaf[0] != 0 ? db_global.dbtaf : "zolta.taf";
  if (os_access(taf->c_str(), 0) != 0)
    return true;
  qmr_taf_defaults(&db_global);
  const TAF_OPS *ops = db_global.taf_ops;
  int32_t st = ops->taf_access(0);
  if (st != 0) {
    std::string engine = take_engine_messages();
    *error = engine.empty() ? status_text(st) : engine;
    // The TAF is closed on this path too, so a failed access leaves nothing open for the next
    // open_database.
    qmr_taf_close();
    return false;
  }
  // The names are copied while the TAF is held, and the log files are read only after its release,
  // so other processes are not kept waiting for that.
  std::vector<std::string> listed;
  for (int32_t i = 0; i < qmr_taf_log_count(); i++) {
    char name[TAF_LOG_LEN + 1] = {0};
    qmr_taf_log_name(i, name, static_cast<int32_t>(sizeof name));
    listed.push_back(name);
  }
  ops->taf_release();
  qmr_taf_close();
  take_engine_messages();
  /* Listed logs are looked for in the TAF's directory, as recovery does. */
  std::string dir = taf->rfind('/') == std::string::npos ? "" : taf->substr(0, taf->rfind('/') + 1);
  // Several databases can share one TAF. Logs that name none of these files, or that no longer
  // exist, are left out and do not block reading.
  for (const std::string &l : listed)
    if (log_names(dir + l, paths))
      logs->push_back(l);
  return true;
}

// Opens the database twice. The first open serves to learn its file paths, which are matched
// against the TAF's logs after closing. Only when no unfinished commit concerns these files is it
// opened again for the caller, so half-copied pages are not read as valid data.
int open_for_reading(const char *cmd, const std::string &name, const std::string &dir,
                     const std::string &pages)
{
  // The option is not switched off again here, so it also applies to the second open.
  int st = d_on_opt(NOTAF);
  if (st == 0)
    st = open_database(cmd, name, dir, true, pages);
  if (st != 0)
    return st;
  // The paths have to be fetched before d_close, as they come from the current database's entry.
  std::vector<std::string> paths = database_paths();
  d_close();
  std::vector<std::string> logs;
  std::string taf, error;
  if (!pending_logs(paths, &logs, &taf, &error)) {
    std::cerr << "hydb " << cmd << ": the transaction activity file " << taf
              << " cannot be read: " << error << "\n";
    return S_NOTAFFILE;
  }
  if (!logs.empty()) {
    std::cerr << "hydb " << cmd << ": " << taf << " lists " << logs.size()
              << (logs.size() == 1 ? " log" : " logs") << " of unfinished commits to database "
              << name << " (" << logs[0] << (logs.size() > 1 ? ", ..." : "")
              << "); run hydb recover first\n";
    // The database is closed at this point and the caller gets a nonzero status, so a read command
    // stops until recovery has been run.
    return S_RECFAIL;
  }
  return open_database(cmd, name, dir, true, pages);
}

// The top 8 bits are the file and the low 24 bits the slot: 0x02000005 becomes "2:5".
std::string dba_text(DBA dba)
{
  return std::to_string(dba >> 24) + ":" + std::to_string(dba & 0xFFFFFFu);
}

// The reverse of dba_text: "2:5" gives 0x02000005. Only decimal digits around one colon are
// accepted, without signs or spaces, and *out is written only on success.
bool parse_dba(const std::string &s, DBA *out)
{
  size_t colon = s.find(':');
  // Allows 1 to 3 digits before the colon and 1 to 8 after it. Eight digits reach at most
  // 99999999, so the sums below cannot overflow 32 bits.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size() || colon > 3 ||
      s.size() - colon - 1 > 8)
    return false;
  uint32_t f = 0, n = 0;
  for (size_t i = 0; i < colon; i++) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    f = f * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  for (size_t i = colon + 1; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    n = n * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  // Digit counts alone would let through "256:1" or a slot above 16777215, which do not fit the 8
  // and 24 bits.
  if (f > 255 || n > 0xFFFFFFu)
    return false;
  *out = (f << 24) | n;
  return true;
}

// Walks the arguments once and stores option values through the pointers in the tables. The first
// plain argument is the database; further ones go to extra, up to max_extra. Returns -1 when the
// command should run, otherwise its exit status, with help, version or error already printed.
int parse_command(const char *cmd, const char *usage, const std::vector<std::string> &args,
                  const std::vector<ValueOption> &values, const std::vector<FlagOption> &flags,
                  std::string *name, std::vector<std::string> *extra, size_t max_extra)
{
  auto wrong = [&](const std::string &what) {
    std::cerr << "hydb " << cmd << ": " << what << "\n" << usage;
    return kExitUsage;
  };
  // An empty name means that no database has been seen yet, so a value left by the caller would be
  // taken for one.
  name->clear();
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    // Acts as soon as it is reached: arguments after it are not checked, while an error before it
    // has already ended the parse.
    if (a == "-h" || a == "--help") {
      std::cout << usage;
      return kExitOk;
    }
    if (a == "--version") {
      std::cout << version_line() << "\n";
      return kExitOk;
    }
    const ValueOption *vo = nullptr;
    for (const ValueOption &v : values)
      if ((v.short_name != nullptr && a == v.short_name) || a == v.long_name)
        vo = &v;
    const FlagOption *fo = nullptr;
    for (const FlagOption &f : flags)
      if (a == f.name)
        fo = &f;
    if (vo != nullptr) {
      // The next argument is taken whatever it looks like, even with a leading dash. If an option
      // is repeated, the last value stays.
      if (i + 1 >= args.size())
        return wrong(a + " needs " + vo->what);
      *vo->value = args[++i];
    } else if (fo != nullptr) {
      *fo->set = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here; it counts as a plain argument.
      return wrong("unknown option " + a);
    } else if (name->empty()) {
      *name = a;
    } else if (extra != nullptr && extra->size() < max_extra) {
      extra->push_back(a);
    } else {
      return wrong(max_extra == 0 ? "only one database may be given" : "too many arguments");
    }
  }
  if (name->empty())
    return wrong("no database given");
  if (name->find(';') != std::string::npos)
    return wrong("one database at a time");
  return -1;
}

// file is relative to the current database and is turned into the global number first. A failed
// read of the counter gives 0.
int32_t next_slot(int32_t file)
{
  const DB_ENTRY *db = db_global.cur_db_entry;
  int32_t next = 0;
  if (dio_pznext(static_cast<int16_t>(db->db_first_file + file), &next) != 0)
    return 0;
  return next;
}

namespace {

// Spells a field's type as the schema does, followed by its dimensions: type 'c' with dims {20}
// gives "char[20]", or "byte[20]" when is_byte is set. Letters without a case of their own come
// out as "compound".
std::string shape(const FieldModel &f)
{
  std::string s;
  switch (f.type) {
  case 'c': s = f.is_byte ? "byte" : "char"; break;
  case 's': s = f.is_unsigned ? "uint16" : "int16"; break;
  case 'i': s = f.is_unsigned ? "uint32" : "int32"; break;
  case 'l': s = f.is_unsigned ? "ulong" : "long"; break;
  case 'f': s = "float"; break;
  case 'F': s = "double"; break;
  case 'd': s = "dba"; break;
  case 'g': s = "group"; break;
  default: s = "compound"; break;
  }
  for (int32_t d : f.dims)
    s += "[" + std::to_string(d) + "]";
  return s;
}

}  // namespace

// Lists records with their fields, then sets, one line each in dictionary order. The stored
// indexes count within the model or within a record, so they can be used directly on the vectors
// here.
std::vector<std::string> Model::describe() const
{
  std::vector<std::string> out;
  for (const RecordModel &r : records) {
    out.push_back("record " + r.name + (r.system ? " system" : "") + " in file " +
                  files[static_cast<size_t>(r.file)]);
    for (const FieldModel &f : r.fields) {
      std::string line = "field " + r.name + "." + f.name + " " + shape(f);
      if (f.element)
        line += " in " + r.fields[static_cast<size_t>(f.group)].name;
      if (f.key != 'n')
        line += std::string(f.optkey ? " optional" : "") +
                (f.key == 'u' ? " unique key" : " duplicate key");
      out.push_back(line);
    }
  }
  for (const SetModel &s : sets) {
    std::string line = "set " + s.name + " " + hydbc::order_name(s.order) + " owner " +
                       records[static_cast<size_t>(s.owner)].name;
    for (size_t m = 0; m < s.members.size(); m++) {
      const RecordModel &r = records[static_cast<size_t>(s.members[m])];
      line += " member " + r.name;
      // The first sort field is preceded by " by " and later ones by a comma, as in "member item
      // by year,title". A member without sort fields adds nothing.
      for (size_t k = 0; k < s.sort[m].size(); k++)
        line += (k ? "," : " by ") + r.fields[static_cast<size_t>(s.sort[m][k])].name;
    }
    out.push_back(line);
  }
  return out;
}

// Copies the current database's part of the engine's tables into *m, turning global positions into
// ones that count from 0 within the database or record. Names come from the companion file if it
// fits the dictionary, otherwise numbers stand in. On false, *error is set and *m may be only
// partly filled.
bool build_model(const std::string &dir, Model *m, std::string *error)
{
  *m = Model{};
  const TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  m->database = db->db_name;
  m->system_dba = db->db_system_dba;

  /* The companion beside the dictionary the engine read. */
  std::string dict_dir = dir.empty() ? std::string(db->db_path) : dir;
  if (!dict_dir.empty() && dict_dir.back() != '/')
    dict_dir += '/';
  std::string base = dict_dir + m->database;
  // The raw dictionary goes to read_companion along with the companion's path. If the file cannot
  // be opened, it stays empty and the decision is left to that call.
  std::vector<unsigned char> dbd;
  {
    std::ifstream in(base + ".dbd", std::ios::binary);
    if (in)
      dbd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  hydbc::CompanionNames names;
  std::string message;
  hydbc::CompanionRead cr = hydbc::read_companion(base + ".schema.json", dbd, &names, &message);
  if (cr == hydbc::CompanionRead::Bad) {
    *error = message;
    return false;
  }
  // A stale companion costs only the names: the user is warned and the model is still built. Only
  // Bad stops the command.
  if (cr == hydbc::CompanionRead::Stale)
    std::cerr << "hydb: warning: " << message << "; using numbers for names\n";
  bool named = cr == hydbc::CompanionRead::Ok;
  // The loops below index the name lists by dictionary position, so differing counts would read
  // past their ends. The field counts are checked per record for the same reason.
  if (named && (names.files.size() != static_cast<size_t>(db->db_file_count) ||
                names.records.size() != static_cast<size_t>(db->db_record_count) ||
                names.sets.size() != static_cast<size_t>(db->db_set_count))) {
    *error = base + ".schema.json: its counts of files, record types and sets differ "
                    "from the dictionary's";
    return false;
  }
  m->named = named;

  for (int32_t f = 0; f < db->db_file_count; f++) {
    m->files.push_back(named ? names.files[static_cast<size_t>(f)] : std::to_string(f));
    m->file_types.push_back(t->file_table[db->db_first_file + f].file_type);
  }
  for (int32_t r = 0; r < db->db_record_count; r++) {
    const RECORD_DEF &rd = t->record_table[db->db_first_record + r];
    RecordModel rm;
    rm.global = db->db_first_record + r;
    // Numbers used in the engine's calls: records count from 10000, sets from 20000, and a field
    // is record * 1000 + position, so field 3 of record 2 is 2003. Without a companion they also
    // serve as names.
    rm.api = 10000 + r;
    rm.name = named ? names.records[static_cast<size_t>(r)] : std::to_string(rm.api);
    rm.file = rd.rec_file - db->db_first_file;
    rm.data_offset = rd.rec_data_offset;
    rm.data_len = rd.rec_slot_len - rd.rec_data_offset;
    // A negative field count marks the system record. It is treated as having no fields, which
    // also keeps the count from being used as a loop limit.
    rm.system = rd.rec_field_count < 0;
    rm.stamped = (rd.rec_flags & REC_FLAG_STAMPED) != 0;
    int32_t count = rd.rec_field_count < 0 ? 0 : rd.rec_field_count;
    if (named && names.fields[static_cast<size_t>(r)].size() != static_cast<size_t>(count)) {
      *error = base + ".schema.json: record " + rm.name + " has " +
               std::to_string(names.fields[static_cast<size_t>(r)].size()) +
               " fields there and " + std::to_string(count) + " in the dictionary";
      return false;
    }
    // Position of the latest group field in this record. Elements follow their group in the field
    // table, so the last one seen is the group they belong to.
    int32_t group = -1;
    for (int32_t k = 0; k < count; k++) {
      const FIELD_DEF &fd = t->field_table[rd.rec_first_field + k];
      FieldModel fm;
      fm.global = rd.rec_first_field + k;
      fm.api = r * 1000 + k;
      fm.name = named ? names.fields[static_cast<size_t>(r)][static_cast<size_t>(k)]
                      : std::to_string(fm.api);
      fm.type = fd.fld_type;
      fm.is_unsigned = (fd.fld_flags & FLD_FLAG_UNSIGNED) != 0;
      fm.is_byte = fm.type == 'c' && fm.is_unsigned;
      // Counted from the start of the record's data area, not from the start of the slot as in the
      // dictionary.
      fm.offset = fd.fld_offset - rd.rec_data_offset;
      fm.len = fd.fld_len;
      for (int d = 0; d < 3 && fd.fld_dims[d] != 0; d++)
        fm.dims.push_back(fd.fld_dims[d]);
      // A byte array stored with a second dimension of 1 is shown without it: {16, 1} becomes
      // byte[16].
      if (fm.is_byte && fm.dims.size() == 2 && fm.dims[1] == 1)
        fm.dims.pop_back();
      fm.key = fd.fld_key;
      // Six bits of the flags hold the optional-key number, and 0 means that the key is not
      // optional. Flags of 0x0C00 shifted right by 10 give 3. The mask also removes sign bits.
      fm.optkey = (fd.fld_flags >> FLD_OPTKEY_SHIFT) & 0x3F;
      fm.element = (fd.fld_flags & FLD_FLAG_ELEMENT) != 0;
      if (fm.type == 'g')
        group = k;
      // The group's length covers all its repetitions. For a group of dims {3} and length 24, each
      // element has 3 instances 8 bytes apart; a group without dims has one instance.
      if (fm.element && group >= 0) {
        const FieldModel &g = rm.fields[static_cast<size_t>(group)];
        fm.group = group;
        int32_t n = 1;
        for (int32_t d : g.dims)
          n *= d;
        fm.instances = n;
        fm.stride = n > 0 ? g.len / n : 0;
      }
      rm.by_name[fm.name] = k;
      rm.fields.push_back(fm);
    }
    m->record_by_name[rm.name] = r;
    m->records.push_back(rm);
  }
  for (int32_t s = 0; s < db->db_set_count; s++) {
    const SET_DEF &sd = t->set_table[db->db_first_set + s];
    SetModel sm;
    sm.global = db->db_first_set + s;
    sm.api = 20000 + s;
    sm.name = named ? names.sets[static_cast<size_t>(s)] : std::to_string(sm.api);
    sm.order = static_cast<char>(sd.set_order);
    sm.owner = sd.set_owner - db->db_first_record;
    for (int32_t k = 0; k < sd.set_member_count; k++) {
      const MEMBER_DEF &md = t->member_table[sd.set_first_member + k];
      int32_t rec = md.mem_rec - db->db_first_record;
      sm.members.push_back(rec);
      std::vector<int32_t> sorts;
      const RECORD_DEF &rd = t->record_table[md.mem_rec];
      // Sort fields become positions within the member's own record. An unsorted member still gets
      // an empty list, because describe() looks up sort with the same index as members.
      for (int32_t j = 0; j < md.mem_sort_count; j++)
        sorts.push_back(t->sort_table[md.mem_first_sort + j].sort_field - rd.rec_first_field);
      sm.sort.push_back(sorts);
    }
    m->set_by_name[sm.name] = s;
    m->sets.push_back(sm);
  }
  return true;
}

}  // namespace hydbtool
