/*
 * checker.cpp: from the syntax tree to the dictionary tables.
 *
 * Resolves every name (files, records, fields, sets), enforces every limit
 * the engine's loader and record layer rely on, lays out each record
 * type's slot and sizes the files (rules in hydbc.h). Each problem is
 * reported once at the place in the schema that causes it; the tables are
 * only meaningful when no error was reported.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "schema.h"

namespace hydbc {

// Serves two purposes: alignment, and the byte size of one value, because layout_record()
// multiplies it by the dimensions to get a length. A new type whose size differs from its
// alignment would break that. Group and Compound give 0 because their alignment comes from their
// elements or components; layout_record() handles both before it calls this for the field itself.
int32_t type_align(Type t)
{
  switch (t) {
  case Type::Char: case Type::Byte: return 1;
  case Type::Int16: case Type::UInt16: return 2;
  case Type::Int32: case Type::UInt32: case Type::Long: case Type::ULong:
  case Type::Float: case Type::Dba: return 4;
  case Type::Double: return 8;
  case Type::Group: case Type::Compound: return 0;
  }
  return 0;
}

// Signed and unsigned types share a letter, so int16 and uint16 are both 's'. The difference
// survives in the FLD_UNSIGNED flag, which add_field() sets for byte, uint16, uint32 and ulong.
char type_letter(Type t)
{
  switch (t) {
  case Type::Char: case Type::Byte: return 'c';
  case Type::Int16: case Type::UInt16: return 's';
  case Type::Int32: case Type::UInt32: return 'i';
  case Type::Long: case Type::ULong: return 'l';
  case Type::Float: return 'f';
  case Type::Double: return 'F';
  case Type::Dba: return 'd';
  case Type::Group: return 'g';
  case Type::Compound: return 'k';
  }
  return '?';
}

const char *type_name(Type t)
{
  switch (t) {
  case Type::Char: return "char";
  case Type::Byte: return "byte";
  case Type::Int16: return "int16";
  case Type::UInt16: return "uint16";
  case Type::Int32: return "int32";
  case Type::UInt32: return "uint32";
  case Type::Long: return "long";
  case Type::ULong: return "ulong";
  case Type::Float: return "float";
  case Type::Double: return "double";
  case Type::Dba: return "dba";
  case Type::Group: return "group";
  case Type::Compound: return "compound";
  }
  return "?";
}

// Converts ASCII letters only, whatever the locale. Since header names are built from the result,
// names that differ only in case collide: records item and Item both give REC_ITEM, and
// generated() reports the second.
std::string upper(const std::string &s)
{
  std::string u = s;
  for (char &c : u)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return u;
}

namespace {

/* Limits of the dictionary and of the engine that reads it. */
constexpr int32_t kMinPage = 68;          /* page zero: 20 bytes + 48 version */
constexpr int32_t kMaxPage = 32767;
constexpr int32_t kDefaultPage = 1024;
// Both name limits are compared with size(), which does not count the terminating NUL.
constexpr size_t kMaxFileName = 47;       /* 48 bytes with the NUL */
constexpr size_t kMaxDbName = 31;         /* the engine keeps 32 bytes */
constexpr int32_t kMaxFiles = 255;        /* 8 bits of file in an address */
constexpr int32_t kMaxRecords = 9999;     /* 10000 + n stays below 20000 */
constexpr int32_t kMaxSets = 9999;        /* 20000 + n stays below 30000 */
constexpr int32_t kMaxRecordFields = 999; /* record x 1000 + field */
constexpr int32_t kMaxCount = 32767;      /* every table count is 16-bit */
constexpr int32_t kMaxKeyLen = 256;
constexpr int32_t kKeySlotExtra = 10;     /* child 4 + prefix 2 + address 4 */
constexpr int32_t kKeyNodeExtra = 10;     /* page time 4 + count 2 + final 4 */
// With the longest key of 256 bytes a key slot takes 266, so three slots and the node's 10 bytes
// need a page of at least 3 * 266 + 10 = 808 bytes.
constexpr int32_t kMinKeySlots = 3;
constexpr int32_t kPageHeader = 4;
constexpr int32_t kMaxOptKeys = 63;       /* six bits of optional-key number */

/* Words that cannot name anything that becomes a C or C++ identifier. */
const std::set<std::string> &c_keywords()
{
  static const std::set<std::string> words = {
    "auto", "break", "case", "char", "const", "continue", "default", "do",
    "double", "else", "enum", "extern", "float", "for", "goto", "if",
    "inline", "int", "long", "register", "restrict", "return", "short",
    "signed", "sizeof", "static", "struct", "switch", "typedef", "union",
    "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof",
    "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Static_assert", "_Thread_local", "alignas", "alignof", "and", "and_eq",
    "asm", "bitand", "bitor", "bool", "catch", "char8_t", "char16_t",
    "char32_t", "class", "compl", "concept", "consteval", "constexpr",
    "constinit", "const_cast", "co_await", "co_return", "co_yield",
    "decltype", "delete", "dynamic_cast", "explicit", "export", "false",
    "friend", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "reinterpret_cast", "requires", "static_assert", "static_cast",
    "template", "this", "thread_local", "throw", "true", "try", "typeid",
    "typename", "using", "virtual", "wchar_t", "xor", "xor_eq"};
  return words;
}

// Rounds v up to a multiple of a: round_up(5, 4) is (5 + 3) / 4 * 4 = 8, and round_up(8, 4) stays
// 8. An alignment of 0 or 1 leaves v alone, which also avoids dividing by zero.
int64_t round_up(int64_t v, int64_t a)
{
  return a > 1 ? (v + a - 1) / a * a : v;
}

// A scalar has no dimensions and gives 1. The product is built in 64 bits because two 32-bit
// dimensions can already exceed 32 bits; the caller narrows it and reports what is too large.
int64_t dims_product(const std::vector<int32_t> &dims)
{
  int64_t n = 1;
  for (int32_t d : dims)
    n *= d;
  return n;
}

/* Two declarations with one shape: the same type and dimensions and, for
 * groups, elements of one shape each. */
bool same_shape(const FieldDecl &a, const FieldDecl &b)
{
  // The element counts are compared first so that the loop below can use one index for both
  // vectors. Names, keys and flags play no part, but char and byte count as different although
  // both have the letter 'c'.
  if (a.type != b.type || a.dims != b.dims || a.elements.size() != b.elements.size())
    return false;
  for (size_t i = 0; i < a.elements.size(); i++)
    if (!same_shape(a.elements[i], b.elements[i]))
      return false;
  return true;
}

/* A field's shape as the schema spells it: "char[12]", "int32", "group". */
std::string shape_name(const FieldDecl &f)
{
  std::string s = type_name(f.type);
  /* Appended piece by piece: GCC 12 at -O2 warns (-Wrestrict) falsely on
   * "[" + std::to_string(d). */
  for (int32_t d : f.dims) {
    s += '[';
    s += std::to_string(d);
    s += ']';
  }
  return s;
}

/* Where a declared field went in the field table. */
struct FieldRef {
  int32_t index = -1;          /* database-relative field number */
  // Points into the caller's Schema, as RecordState::decl does, so the schema must stay alive and
  // its vectors unchanged while a Checker works on it.
  const FieldDecl *decl = nullptr;
  bool element = false;
};

// What the checker knows of one record declaration beyond its table row. recs_, d_.records,
// d_.record_info and s_.records run in parallel: the same index means the same record in each, so
// a declaration with errors still gets its entry.
struct RecordState {
  const RecordDecl *decl = nullptr;
  // Stays -1 when no data file could be resolved; the dictionary row then holds 0, so only this
  // copy shows the failure.
  int32_t file = -1;
  std::map<std::string, FieldRef> fields;
  // Counted up by add_field() and add_fields(), then turned by layout_record() into the number of
  // bytes reserved in the slot. It has its final value only after all fields of the record were
  // added.
  int32_t optional_keys = 0;
  bool named = false;    /* its header names are its own (no collision) */
  bool oversize = false; /* larger than a dictionary can describe */
};

// Holds the name maps and per-record state that the steps of run() build for each other. The steps
// append to the dictionary's tables and never clear them, so an object is meant for a single run()
// on an empty Dictionary.
class Checker {
public:
  Checker(const Schema &s, Dictionary &d, Diagnostics &diags)
    : s_(s), d_(d), diags_(diags) {}
  void run();

private:
  const Schema &s_;
  Dictionary &d_;
  Diagnostics &diags_;
  // The database's page size: the default for files that give none, and the upper bound for those
  // that do.
  int32_t page_ = kDefaultPage;
  // In both id maps the first declaration of a name keeps its number, because emplace() does not
  // overwrite. Later references to a name declared twice therefore resolve to the first one and
  // cause no further messages.
  std::map<std::string, int32_t> file_ids_;
  std::map<std::string, int32_t> record_ids_;
  std::vector<RecordState> recs_;
  int32_t system_rec_ = -1;
  // Lowest-numbered data file and key file, used when a record or key names no file. They stay -1
  // when the schema has no file of that kind.
  int32_t first_data_ = -1, first_key_ = -1;
  std::map<std::string, std::string> generated_;  /* C name -> what */
  // Indexed by file number, data files included, whose entries stay 0. Filled by layout() and read
  // by size_files(), which takes 0 to mean that no key was assigned to the file.
  std::vector<int64_t> key_file_need_;            /* largest key per key file */

  void error(Loc at, const std::string &m) { diags_.error(at, m); }
  void c_name(Loc at, const std::string &name, const std::string &what);
  bool generated(Loc at, const std::string &cname, const std::string &what);
  void check_database();
  void check_files();
  void check_records();
  int32_t resolve_key_file(const KeySpec &k, const std::string &field);
  void add_field(int32_t rec, const FieldDecl &f, bool element);
  void add_fields(int32_t rec);
  void check_sets();
  void layout();
  void layout_record(int32_t rec);
  void size_files();
  void check_counts();
};

// Compares the name as spelled, because record and field names go into the header unchanged: 'int'
// is refused while 'Int' passes.
void Checker::c_name(Loc at, const std::string &name, const std::string &what)
{
  if (c_keywords().count(name))
    error(at, what + " '" + name + "' is a C or C++ keyword and cannot name a "
              "member of the generated header");
}

// Claims a header name and returns false if it is taken; the first user keeps it. Joining with
// underscores makes collisions possible between different names: field b_c of record a and field c
// of record a_b both give FLD_A_B_C. Struct names share the map but start with "struct ", so they
// cannot clash with the macro names.
bool Checker::generated(Loc at, const std::string &cname, const std::string &what)
{
  auto it = generated_.find(cname);
  if (it != generated_.end()) {
    error(at, what + " gives the header name " + cname + ", already used by " +
                  it->second);
    return false;
  }
  generated_[cname] = what;
  return true;
}

void Checker::check_database()
{
  d_.name = s_.name;
  if (s_.name.size() > kMaxDbName)
    error(s_.at, "database name '" + s_.name + "' is longer than " +
                     std::to_string(kMaxDbName) + " characters");
  // Zero stands for a schema without a page size; page_ then keeps kDefaultPage.
  if (s_.page != 0) {
    page_ = s_.page;
    if (page_ < kMinPage)
      error(s_.page_at, "page size " + std::to_string(page_) +
                            " is below the minimum of " + std::to_string(kMinPage));
  }
  d_.page_size = static_cast<int16_t>(page_);
}

void Checker::check_files()
{
  std::map<std::string, std::string> paths;
  for (size_t i = 0; i < s_.files.size(); i++) {
    const FileDecl &f = s_.files[i];
    int32_t n = static_cast<int32_t>(i);
    // A duplicate is reported but still gets its row below. Skipping it would shift later files,
    // and file_ids_ and size_files() rely on a file having the same index in s_.files and
    // d_.files.
    if (!file_ids_.emplace(f.id, n).second)
      error(f.at, "file '" + f.id + "' is declared twice");
    if (f.path.empty())
      error(f.path_at, "file '" + f.id + "' has an empty path");
    else if (f.path.size() > kMaxFileName)
      error(f.path_at, "path of file '" + f.id + "' is " +
                           std::to_string(f.path.size()) +
                           " characters long; at most " +
                           std::to_string(kMaxFileName) + " fit the dictionary");
    else if (!paths.emplace(f.path, f.id).second)
      error(f.path_at, "file '" + f.id + "' has the same path as file '" +
                           paths[f.path] + "'");
    // The file's own size wins over the database's, but may only be smaller or equal. With a
    // database page of 1024 a file may ask for 512, while 2048 is an error.
    int32_t page = f.page != 0 ? f.page : page_;
    if (f.page != 0 && f.page < kMinPage)
      error(f.page_at, "page size " + std::to_string(f.page) +
                           " is below the minimum of " + std::to_string(kMinPage));
    else if (f.page > page_)
      error(f.page_at, "page size " + std::to_string(f.page) + " of file '" + f.id +
                           "' exceeds the database's page size " +
                           std::to_string(page_));
    DFile df;
    df.name = f.path;
    df.type = f.key_file ? 'k' : 'd';
    df.page_size = static_cast<int16_t>(std::min(page, kMaxPage));
    df.flags = static_cast<int16_t>((f.is_static ? FILE_STATIC : 0) |
                                    (f.is_private ? FILE_PRIVATE : 0));
    d_.files.push_back(df);
    if (f.key_file && first_key_ < 0)
      first_key_ = n;
    if (!f.key_file && first_data_ < 0)
      first_data_ = n;
  }
  // The declaration blamed is the first one over the limit: index 255 is the 256th file.
  if (s_.files.size() > static_cast<size_t>(kMaxFiles))
    error(s_.files[kMaxFiles].at, "a database has at most " +
                                      std::to_string(kMaxFiles) + " files");
  key_file_need_.assign(s_.files.size(), 0);
}

// Returns the number of the key file for a key, or -1 after reporting why there is none. Callers
// store 0 in place of -1, which does no harm because run() stops before the layout once an error
// was reported. Needs check_files() to have filled file_ids_ and d_.files.
int32_t Checker::resolve_key_file(const KeySpec &k, const std::string &field)
{
  if (k.file.name.empty()) {
    if (first_key_ < 0)
      error(k.at, "key '" + field + "' needs a key file, and the schema declares none");
    return first_key_;
  }
  auto it = file_ids_.find(k.file.name);
  if (it == file_ids_.end()) {
    error(k.file.at, "unknown file '" + k.file.name + "'");
    return -1;
  }
  if (d_.files[it->second].type != 'k') {
    error(k.file.at, "file '" + k.file.name + "' is a data file, not a key file");
    return -1;
  }
  return it->second;
}

/* Appends one plain field or group element (not a compound key) and,
 * for a group, its elements. */
void Checker::add_field(int32_t rec, const FieldDecl &f, bool element)
{
  // This reference stays valid through the recursion below because recs_ no longer grows once
  // check_records() starts adding fields.
  RecordState &rs = recs_[rec];
  const std::string &rname = rs.decl->name;
  int32_t index = static_cast<int32_t>(d_.fields.size());
  // The map holds group elements beside plain fields, so an element may not share a name with
  // another field of the record. On a duplicate the first declaration stays in the map and no
  // header name is claimed, which avoids a second message for the same cause.
  if (!rs.fields.emplace(f.name, FieldRef{index, &f, element}).second)
    error(f.at, "record '" + rname + "' has two fields named '" + f.name + "'");
  else if (rs.named)
    generated(f.at, "FLD_" + upper(rname) + "_" + upper(f.name),
              "field '" + rname + "." + f.name + "'");
  c_name(f.at, f.name, "field");

  DField df;
  df.type = type_letter(f.type);
  df.rec = static_cast<int16_t>(rec);
  // Works on a copy so that the extra dimension reaches only the field table. field_info keeps the
  // declared dimensions, from which the layout takes its lengths: byte[16] is stored with
  // dimensions 16 and 1 and is still 16 bytes long.
  std::vector<int32_t> dims = f.dims;
  if (f.type == Type::Byte && dims.size() == 1)
    dims.push_back(1);  /* a second dimension: copied and compared as bytes */
  for (size_t k = 0; k < dims.size() && k < 3; k++)
    df.dims[k] = static_cast<int16_t>(dims[k]);
  int flags = element ? FLD_ELEMENT : 0;
  if (f.type == Type::Byte || f.type == Type::UInt16 || f.type == Type::UInt32 ||
      f.type == Type::ULong)
    flags |= FLD_UNSIGNED;
  if (f.type == Type::Group && f.elements.empty())
    error(f.at, "group '" + f.name + "' has no elements");
  if (f.key.is_key) {
    df.key = f.key.unique ? 'u' : 'd';
    int32_t kf = resolve_key_file(f.key, f.name);
    df.keyfile = static_cast<int16_t>(kf < 0 ? 0 : kf);
    if (f.key.optional) {
      // Tests for equality with the first number over the limit, not for "greater than", so a
      // record with 70 optional keys gets one message and not seven.
      if (++rs.optional_keys == kMaxOptKeys + 1)
        error(f.key.at, "record '" + rname + "' has more than " +
                            std::to_string(kMaxOptKeys) + " optional keys");
      // Optional keys are numbered from 1 within the record, so a mandatory key leaves these bits
      // at 0. The min() keeps a number over 63 from spilling out of its six bits into others.
      flags |= (std::min(rs.optional_keys, kMaxOptKeys) << FLD_OPTKEY_SHIFT);
    }
  }
  df.flags = static_cast<int16_t>(flags);
  d_.fields.push_back(df);
  d_.field_info.push_back(FieldInfo{f.name, f.type, f.dims});
  // The elements must directly follow their group in the table: layout_record() finds the end of a
  // group by walking over the entries that carry FLD_ELEMENT.
  for (const FieldDecl &e : f.elements)
    add_field(rec, e, true);
}

// Makes two passes over the declaration, first plain fields and groups, then compound keys. By the
// second pass every possible component is in rs.fields with its final number, so a key may name a
// field declared after it, or an element of a group.
void Checker::add_fields(int32_t rec)
{
  RecordState &rs = recs_[rec];
  const RecordDecl &r = *rs.decl;
  DRecord &dr = d_.records[rec];
  // Clamped only to fit 16 bits. When the limit is really exceeded the stored index is
  // meaningless, and check_counts() reports that before the layout would use it.
  dr.first_field = static_cast<int16_t>(std::min<size_t>(d_.fields.size(), kMaxCount));
  if (r.system) {
    // -1 marks the system record, which gets no fields; layout_record() treats it as an empty
    // range and not as a count.
    dr.field_count = -1;
    return;
  }
  for (const FieldDecl &f : r.fields)
    if (f.type != Type::Compound)
      add_field(rec, f, false);
  /* Compound keys follow the record's own fields. */
  for (const FieldDecl &f : r.fields) {
    if (f.type != Type::Compound)
      continue;
    int32_t index = static_cast<int32_t>(d_.fields.size());
    if (!rs.fields.emplace(f.name, FieldRef{index, &f, false}).second)
      error(f.at, "record '" + r.name + "' has two fields named '" + f.name + "'");
    else if (rs.named)
      generated(f.at, "FLD_" + upper(r.name) + "_" + upper(f.name),
                "compound key '" + r.name + "." + f.name + "'");
    c_name(f.at, f.name, "compound key");
    DField df;
    df.type = 'k';
    df.rec = static_cast<int16_t>(rec);
    df.key = f.key.unique ? 'u' : 'd';
    int32_t kf = resolve_key_file(f.key, f.name);
    df.keyfile = static_cast<int16_t>(kf < 0 ? 0 : kf);
    int flags = 0;
    if (f.key.optional) {
      if (++rs.optional_keys == kMaxOptKeys + 1)
        error(f.key.at, "record '" + r.name + "' has more than " +
                            std::to_string(kMaxOptKeys) + " optional keys");
      flags |= (std::min(rs.optional_keys, kMaxOptKeys) << FLD_OPTKEY_SHIFT);
    }
    df.flags = static_cast<int16_t>(flags);
    // For a compound key this is not a byte offset but the index of its first entry in d_.keys.
    // layout_record() leaves it alone and sets only the key's length.
    df.offset = static_cast<int16_t>(std::min<size_t>(d_.keys.size(), kMaxCount));
    std::set<std::string> seen;
    for (const Component &c : f.components) {
      auto it = rs.fields.find(c.field.name);
      // Compound keys are in the same map, so this also refuses a key that names itself or another
      // compound key.
      if (it == rs.fields.end() || it->second.decl->type == Type::Compound) {
        error(c.field.at, "compound key '" + f.name + "': record '" + r.name +
                              "' has no field '" + c.field.name + "'");
        continue;
      }
      if (it->second.decl->type == Type::Group) {
        error(c.field.at, "compound key '" + f.name + "': component '" +
                              c.field.name + "' is a group; name its elements");
        continue;
      }
      if (!seen.insert(c.field.name).second) {
        error(c.field.at, "compound key '" + f.name + "' names '" + c.field.name +
                              "' twice");
        continue;
      }
      DKey k;
      k.field = static_cast<int16_t>(index);
      k.component = static_cast<int16_t>(it->second.index);
      k.order = c.descending ? 'd' : 'a';
      d_.keys.push_back(k);
      // The component's row is already in the table, while the key's own row is appended only
      // after this loop. Until then no field is added, so the index computed above remains right.
      d_.fields[it->second.index].flags |= FLD_COMPONENT;
    }
    dr.flags |= REC_COMPOUND;
    d_.fields.push_back(df);
    d_.field_info.push_back(FieldInfo{f.name, f.type, {}});
  }
  // Group elements and compound keys count too, since each takes a field number of its own.
  int32_t count = static_cast<int32_t>(d_.fields.size()) - dr.first_field;
  if (count > kMaxRecordFields)
    error(r.at, "record '" + r.name + "' has " + std::to_string(count) +
                    " fields; at most " + std::to_string(kMaxRecordFields) +
                    " can be numbered");
  dr.field_count = static_cast<int16_t>(std::min(count, kMaxCount));
}

void Checker::check_records()
{
  for (size_t i = 0; i < s_.records.size(); i++) {
    const RecordDecl &r = s_.records[i];
    int32_t n = static_cast<int32_t>(i);
    RecordState rs;
    rs.decl = &r;
    // True for the first declaration of a name only. A repeated record claims no header names, and
    // as rs.named stays false neither do its fields, so one mistake does not cause a message for
    // each of them.
    bool fresh = false;
    if (r.system) {
      if (system_rec_ >= 0)
        error(r.at, "the system record is declared twice");
      else
        fresh = true, system_rec_ = n;
    } else {
      // Set declarations refer to the system record by this word, so an ordinary record of that
      // name could not be told apart from it.
      if (r.name == "system")
        error(r.at, "'system' is the name of the system record; declare it "
                    "with 'system;'");
      else if (!record_ids_.emplace(r.name, n).second)
        error(r.at, "record '" + r.name + "' is declared twice");
      else
        fresh = true;
      c_name(r.at, r.name, "record");
    }
    if (fresh)
      rs.named = generated(r.at, "REC_" + upper(r.name), "record '" + r.name + "'") &&
                 (r.system || generated(r.at, "struct " + r.name,
                                        "record '" + r.name + "'"));
    // The system record passes through here as well, so it too needs a data file.
    if (r.file.name.empty()) {
      rs.file = first_data_;
      if (first_data_ < 0)
        error(r.at, "record '" + r.name + "' needs a data file, and the schema "
                                          "declares none");
    } else {
      auto it = file_ids_.find(r.file.name);
      if (it == file_ids_.end())
        error(r.file.at, "unknown file '" + r.file.name + "'");
      else if (d_.files[it->second].type != 'd')
        error(r.file.at, "file '" + r.file.name + "' is a key file, not a data file");
      else
        rs.file = it->second;
    }
    // Done for faulty declarations as well, to keep the index equal to the one in s_.records and,
    // below, in d_.records.
    recs_.push_back(rs);
    DRecord dr;
    dr.file = static_cast<int16_t>(rs.file < 0 ? 0 : rs.file);
    dr.flags = static_cast<int16_t>((r.timestamped ? REC_STAMPED : 0) |
                                    (r.is_static ? REC_STATIC : 0));
    d_.records.push_back(dr);
    RecordInfo info;
    info.name = r.name;
    info.system = r.system;
    d_.record_info.push_back(info);
  }
  if (s_.records.empty())
    error(s_.at, "database '" + s_.name + "' declares no record type");
  if (s_.records.size() > static_cast<size_t>(kMaxRecords))
    error(s_.records[kMaxRecords].at, "a database has at most " +
                                          std::to_string(kMaxRecords) + " record types");
  // A separate loop, run once recs_ has its final size and the record names have claimed their
  // header names. A field whose name collides with one of those is then the one reported.
  for (size_t i = 0; i < recs_.size(); i++)
    add_fields(static_cast<int32_t>(i));
  /* Structs of groups are named record_group: keep them apart from the
   * record structs. */
  for (size_t i = 0; i < s_.records.size(); i++)
    if (recs_[i].named)
      for (const FieldDecl &f : s_.records[i].fields)
        if (f.type == Type::Group)
          generated(f.at, "struct " + s_.records[i].name + "_" + f.name,
                    "group '" + s_.records[i].name + "." + f.name + "'");
}

void Checker::check_sets()
{
  std::set<std::string> names;
  for (size_t i = 0; i < s_.sets.size(); i++) {
    const SetDecl &st = s_.sets[i];
    // The set's index in s_.sets, stored in each sort entry. It matches the index in d_.sets
    // because every set, even a faulty one, is appended below.
    int16_t sn = static_cast<int16_t>(i);
    if (!names.insert(st.name).second)
      error(st.at, "set '" + st.name + "' is declared twice");
    else
      generated(st.at, "SET_" + upper(st.name), "set '" + st.name + "'");
    DSet ds;
    ds.order = st.order;
    ds.flags = static_cast<int16_t>(st.timestamped ? SET_STAMPED : 0);
    ds.owner = -1;
    if (st.owner.name.empty()) {
      error(st.at, "set '" + st.name + "' has no owner");
    } else if (st.owner.name == "system") {
      if (system_rec_ < 0)
        error(st.owner.at, "set '" + st.name + "' is owned by the system record, "
                                               "but the schema declares no 'system'");
      else
        ds.owner = static_cast<int16_t>(system_rec_);
    } else {
      auto it = record_ids_.find(st.owner.name);
      if (it == record_ids_.end())
        error(st.owner.at, "unknown record '" + st.owner.name + "'");
      else
        ds.owner = static_cast<int16_t>(it->second);
    }
    ds.first_member = static_cast<int16_t>(std::min<size_t>(d_.members.size(), kMaxCount));
    if (st.members.empty())
      error(st.at, "set '" + st.name + "' has no member record type");
    bool sorted = st.order == 'a' || st.order == 'd';
    std::set<std::string> member_names;
    /* The engine orders two members of different types by comparing their
     * k-th sort fields with the first one's definition over both values,
     * so the k-th sort fields of all member types must have one shape. */
    struct SortSeen {
      const FieldDecl *decl;
      std::string member;
    };
    // The k-th entry comes from the first member that supplies a valid k-th sort field, and later
    // members are compared with it. Members may have different numbers of sort fields; a longer
    // list simply extends this one.
    std::vector<SortSeen> shapes;
    for (const MemberDecl &m : st.members) {
      DMember dm;
      dm.rec = -1;
      if (m.record.name == "system") {
        error(m.record.at, "the system record cannot be a member of a set");
      } else {
        auto it = record_ids_.find(m.record.name);
        if (it == record_ids_.end())
          error(m.record.at, "unknown record '" + m.record.name + "'");
        else if (!member_names.insert(m.record.name).second)
          error(m.record.at, "record '" + m.record.name + "' is a member of set '" +
                                 st.name + "' twice");
        else
          dm.rec = static_cast<int16_t>(it->second);
      }
      dm.first_sort = static_cast<int16_t>(std::min<size_t>(d_.sorts.size(), kMaxCount));
      if (sorted && m.sort.empty())
        error(m.record.at, "set '" + st.name + "' is sorted: member '" +
                               m.record.name + "' needs sort fields ('by FIELD, ...')");
      if (!sorted && !m.sort.empty())
        error(m.sort[0].at, "set '" + st.name + "' is not sorted; its members take "
                                                "no sort fields");
      std::set<std::string> seen;
      for (const Named &sf : m.sort) {
        // An unresolved member and sort fields in an unsorted set were both reported above, so
        // nothing more is said about their fields.
        if (dm.rec < 0 || !sorted)
          break;
        RecordState &rs = recs_[dm.rec];
        auto it = rs.fields.find(sf.name);
        if (it == rs.fields.end()) {
          error(sf.at, "sort field '" + sf.name + "' is not a field of record '" +
                           m.record.name + "'");
          continue;
        }
        if (it->second.decl->type == Type::Compound) {
          error(sf.at, "sort field '" + sf.name + "' is a compound key; name its "
                                                  "fields instead");
          continue;
        }
        if (!seen.insert(sf.name).second) {
          error(sf.at, "sort field '" + sf.name + "' is named twice");
          continue;
        }
        // The position as written in the schema, not the number of fields accepted so far. If the
        // first of two sort fields is unknown, the second still has k = 1 and is compared with
        // other members' second field.
        size_t k = static_cast<size_t>(&sf - m.sort.data());
        // When k is beyond the end, an earlier field of this member was refused and there is no
        // shape for its place. Nothing is recorded then, since appending would put the shape at
        // the wrong position.
        if (k >= shapes.size()) {
          if (k == shapes.size())
            shapes.push_back(SortSeen{it->second.decl, m.record.name});
        } else if (!same_shape(*shapes[k].decl, *it->second.decl)) {
          error(sf.at, "sort field '" + sf.name + "' of member '" + m.record.name +
                           "' is " + shape_name(*it->second.decl) + ", but sort field " +
                           std::to_string(k + 1) + " of member '" + shapes[k].member +
                           "' ('" + shapes[k].decl->name + "') is " +
                           shape_name(*shapes[k].decl) + "; set '" + st.name +
                           "' compares them with each other, so they need the same "
                           "type and dimensions");
          continue;
        }
        DSort so;
        so.field = static_cast<int16_t>(it->second.index);
        so.set = sn;
        d_.sorts.push_back(so);
        d_.fields[it->second.index].flags |= FLD_SORT;
      }
      dm.sort_count = static_cast<int16_t>(d_.sorts.size() - dm.first_sort);
      d_.members.push_back(dm);
    }
    ds.member_count = static_cast<int16_t>(d_.members.size() - ds.first_member);
    d_.sets.push_back(ds);
    d_.set_names.push_back(st.name);
  }
  if (s_.sets.size() > static_cast<size_t>(kMaxSets))
    error(s_.sets[kMaxSets].at, "a database has at most " + std::to_string(kMaxSets) +
                                    " sets");
}

/* Data area of one record type; see hydbc.h for the rules. */
void Checker::layout_record(int32_t rec)
{
  // Needs the complete set and member tables, because a record's link areas come before its data.
  // Example: no timestamp, one optional key, owner of one unstamped set and member of another. 6 +
  // 1 puts the owner's links at 7, 12 bytes later the member's links at 19, and the data at 31.
  RecordState &rs = recs_[rec];
  const RecordDecl &r = *rs.decl;
  DRecord &dr = d_.records[rec];
  int64_t off = r.timestamped ? 14 : 6;
  // One bit per optional key, rounded up to whole bytes: none takes 0 bytes, 8 take 1 and 9 take
  // 2.
  off += (rs.optional_keys + 7) / 8;
  for (DSet &st : d_.sets)
    if (st.owner == rec) {
      st.link_offset = static_cast<int16_t>(std::min<int64_t>(off, kMaxCount));
      off += (st.flags & SET_STAMPED) ? 16 : 12;
    }
  for (DMember &m : d_.members)
    if (m.rec == rec) {
      m.link_offset = static_cast<int16_t>(std::min<int64_t>(off, kMaxCount));
      off += 12;
    }
  // The data may start at any offset, odd ones included. Alignment below is applied to run, the
  // position within the data area, so fields are aligned relative to the start of the data and not
  // of the slot. With data at 31, a char[3] followed by an int32 lands at 31 and 35.
  int64_t data = off;
  int64_t run = 0;
  int32_t rec_align = 1;
  bool too_big = false;
  // Converts to the 16-bit table type and remembers any value that had to be cut. The sums
  // themselves go on in 64 bits, so the record is reported once at the end instead of at each
  // field.
  auto narrow = [&](int64_t v) {
    if (v > kMaxCount)
      too_big = true;
    return static_cast<int16_t>(std::min<int64_t>(v, kMaxCount));
  };
  int32_t end = dr.field_count < 0 ? dr.first_field : dr.first_field + dr.field_count;
  for (int32_t f = dr.first_field; f < end; f++) {
    DField &df = d_.fields[f];
    const FieldInfo &fi = d_.field_info[f];
    if (df.type == 'k')
      continue;
    if (df.type == 'g') {
      int32_t galign = 1;
      // The group's strictest alignment must be known before its first element can be placed,
      // hence a first walk over the elements.
      for (int32_t e = f + 1; e < end && (d_.fields[e].flags & FLD_ELEMENT); e++)
        galign = std::max(galign, type_align(d_.field_info[e].type));
      run = round_up(run, galign);
      df.offset = narrow(data + run);
      int64_t goff = 0;
      int32_t e = f + 1;
      for (; e < end && (d_.fields[e].flags & FLD_ELEMENT); e++) {
        DField &de = d_.fields[e];
        const FieldInfo &ei = d_.field_info[e];
        int32_t a = type_align(ei.type);
        goff = round_up(goff, a);
        // Offsets of elements are those within the first occurrence of the group, counted from the
        // start of the slot.
        de.offset = narrow(data + run + goff);
        int64_t len = a * dims_product(ei.dims);
        de.len = narrow(len);
        goff += len;
      }
      // Each occurrence is padded to the group's alignment so that the next one in an array is
      // aligned too. An int32 and a char[3] take 7 bytes, padded to 8; with dimension 4 the group
      // is 32 bytes long.
      int64_t glen = round_up(goff, galign) * dims_product(fi.dims);
      df.len = narrow(glen);
      run += glen;
      rec_align = std::max(rec_align, galign);
      // Steps to the last element; the loop's own increment then reaches the first entry after the
      // group, so elements are not laid out a second time as plain fields.
      f = e - 1;
      continue;
    }
    int32_t a = type_align(fi.type);
    run = round_up(run, a);
    df.offset = narrow(data + run);
    int64_t len = a * dims_product(fi.dims);
    df.len = narrow(len);
    run += len;
    rec_align = std::max(rec_align, a);
  }
  /* Compound keys: components packed by the same rule. */
  for (int32_t f = dr.first_field; f < end; f++) {
    // Compound keys need a second loop because they add up the lengths of their components, which
    // the first loop has just set. Components are aligned within the key but its end is not
    // padded: char[5] then int32 gives offsets 0 and 8 and length 12, the reverse order gives 0
    // and 4 and length 9.
    DField &df = d_.fields[f];
    if (df.type != 'k')
      continue;
    int64_t coff = 0;
    for (DKey &k : d_.keys) {
      if (k.field != f)
        continue;
      const DField &comp = d_.fields[k.component];
      coff = round_up(coff, type_align(d_.field_info[k.component].type));
      k.offset = narrow(coff);
      coff += comp.len;
    }
    df.len = narrow(coff);
    if (coff == 0)
      error(r.at, "compound key '" + d_.field_info[f].name + "' has no component");
  }
  dr.data_offset = narrow(data);
  // The slot ends with the last field, without padding to rec_align; the alignment is passed on
  // separately in record_info.
  dr.slot_len = narrow(data + run);
  rs.oversize = too_big;
  if (too_big)
    error(r.at, "record '" + r.name + "' is larger than " + std::to_string(kMaxCount) +
                    " bytes");
  d_.record_info[rec].data_len = static_cast<int32_t>(std::min<int64_t>(run, INT32_MAX));
  d_.record_info[rec].align = rec_align;
}

void Checker::layout()
{
  for (size_t i = 0; i < recs_.size(); i++)
    layout_record(static_cast<int32_t>(i));
  /* Keys: lengths, dense numbers, and what each key file must hold. */
  int32_t keyno = 0;
  for (size_t i = 0; i < d_.fields.size(); i++) {
    DField &df = d_.fields[i];
    if (df.key == 'n')
      continue;
    // Numbers run without gaps through the keys of all records, in field table order. Fields that
    // are not keys are skipped and use up no number.
    df.keyno = static_cast<int16_t>(std::min(keyno++, kMaxCount));
    const RecordDecl &r = *recs_[df.rec].decl;
    if (df.len > kMaxKeyLen) {
      /* Find the declaration for the position of the message. */
      Loc at = r.at;
      // Looked up by name because the field table keeps no source position. Group elements are in
      // the map too, so a key inside a group is also found.
      auto it = recs_[df.rec].fields.find(d_.field_info[i].name);
      if (it != recs_[df.rec].fields.end())
        at = it->second.decl->at;
      error(at, "key '" + r.name + "." + d_.field_info[i].name + "' is " +
                    std::to_string(df.len) + " bytes long; a key holds at most " +
                    std::to_string(kMaxKeyLen));
    }
    // A key file has one slot size for all its keys, so the longest key decides.
    if (df.keyfile >= 0 && static_cast<size_t>(df.keyfile) < key_file_need_.size())
      key_file_need_[df.keyfile] = std::max<int64_t>(key_file_need_[df.keyfile], df.len);
  }
}

// Runs after layout(), which supplies the slot lengths and the longest key of each file. All slots
// of a file have the same size.
void Checker::size_files()
{
  for (size_t i = 0; i < d_.files.size(); i++) {
    DFile &f = d_.files[i];
    const FileDecl &decl = s_.files[i];
    int32_t page = f.page_size;
    if (f.type == 'd') {
      int32_t slot = 0;
      for (size_t r = 0; r < recs_.size(); r++)
        if (recs_[r].file == static_cast<int32_t>(i))
          slot = std::max<int32_t>(slot, d_.records[r].slot_len);
      // Each laid-out record is at least 6 bytes long, so 0 can only mean that no record type was
      // placed in this file.
      if (slot == 0) {
        error(decl.at, "data file '" + decl.id + "' holds no record type");
        continue;
      }
      f.slot_size = static_cast<int16_t>(slot);
      // The largest slot decides whether there is a problem, but each record that does not fit is
      // named. Records marked oversize are left out because layout_record() has already reported
      // them.
      if (kPageHeader + slot > page) {
        for (size_t r = 0; r < recs_.size(); r++)
          if (recs_[r].file == static_cast<int32_t>(i) && !recs_[r].oversize &&
              kPageHeader + d_.records[r].slot_len > page)
            error(recs_[r].decl->at, "record '" + recs_[r].decl->name + "' needs a " +
                                         std::to_string(d_.records[r].slot_len) +
                                         "-byte slot; a page of file '" + decl.id +
                                         "' holds at most " +
                                         std::to_string(page - kPageHeader));
        continue;
      }
      // With a page of 1024 and a slot of 100 bytes, 1020 / 100 gives 10 slots; the remaining 20
      // bytes stay unused.
      f.slots = static_cast<int16_t>((page - kPageHeader) / slot);
    } else {
      int64_t key = key_file_need_[i];
      if (key == 0) {
        error(decl.at, "key file '" + decl.id + "' holds no key");
        continue;
      }
      // A longer key was already reported by layout(); the cap keeps it from also causing a
      // message about the page size.
      int64_t slot = std::min<int64_t>(key, kMaxKeyLen) + kKeySlotExtra;
      f.slot_size = static_cast<int16_t>(slot);
      // With a page of 1024 and a longest key of 20 bytes, the slot is 30 bytes and (1024 - 10) /
      // 30 gives 33 slots.
      int64_t slots = (page - kKeyNodeExtra) / slot;
      if (slots < kMinKeySlots) {
        error(decl.at, "key file '" + decl.id + "': a page of " + std::to_string(page) +
                           " bytes holds " + std::to_string(slots < 0 ? 0 : slots) +
                           " key slots of " + std::to_string(slot) +
                           " bytes; a B-tree node needs at least " +
                           std::to_string(kMinKeySlots) + " (page size at least " +
                           std::to_string(kKeyNodeExtra + kMinKeySlots * slot) + ")");
        continue;
      }
      f.slots = static_cast<int16_t>(slots);
    }
  }
}

// Checks the real table sizes, since the 16-bit indexes stored so far were clamped and no longer
// show an overflow. Files, records and sets are not listed because each has a lower limit checked
// in its own step.
void Checker::check_counts()
{
  const struct {
    size_t n;
    const char *what;
  } counts[] = {{d_.fields.size(), "fields"},   {d_.members.size(), "set members"},
                {d_.sorts.size(), "sort fields"}, {d_.keys.size(), "compound-key components"}};
  for (const auto &c : counts)
    if (c.n > static_cast<size_t>(kMaxCount))
      error(s_.at, std::string("database has ") + std::to_string(c.n) + " " + c.what +
                       "; the dictionary holds at most " + std::to_string(kMaxCount));
}

void Checker::run()
{
  // The order matters: records and keys look up files, and sets look up records and their fields.
  // The counts are checked last before the layout, when the tables are complete, so that clamped
  // indexes never reach it.
  check_database();
  check_files();
  check_records();
  check_sets();
  check_counts();
  if (diags_.failed())
    return;  /* layout needs every reference resolved */
  layout();
  size_files();
}

}  // namespace

bool check(const Schema &schema, Dictionary &dict, Diagnostics &diags)
{
  // diags may already hold messages from earlier steps, so the result compares the count before
  // and after: true means this call added none.
  size_t before = diags.count();
  Checker c(schema, dict, diags);
  c.run();
  return diags.count() == before;
}

}  // namespace hydbc
