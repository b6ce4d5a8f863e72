/*
 * schema.h: the compiler's internal types: diagnostics, tokens, the syntax
 * tree of a schema and the compiled dictionary, and the stage entry points
 * (see hydbc.h for the pipeline and the layout rules).
 */
#ifndef HYDB_TOOLS_SCHEMA_H
#define HYDB_TOOLS_SCHEMA_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hydbc {

/* A position in the schema text, both counted from 1. */
struct Loc {
  int line = 0;
  int column = 0;
};

/* The errors of one compilation, in the order they were found. Only the
 * first kMaxErrors are kept: a file of junk would otherwise yield one
 * error per byte. Once full() the stages stop early. */
class Diagnostics {
public:
  static constexpr size_t kMaxErrors = 50;
  explicit Diagnostics(std::string source) : source_(std::move(source)) {}
  void error(Loc at, const std::string &message);
  bool failed() const { return count_ != 0; }
  /* Every error reported, including those past the limit. */
  size_t count() const { return count_; }
  bool full() const { return count_ >= kMaxErrors; }
  /* Prints "source:line:column: message" lines, then, if errors were
   * dropped, a last line saying that the compiler stopped. */
  void print(std::ostream &out) const;

private:
  struct Entry {
    Loc at;
    std::string message;
  };
  std::string source_;
  std::vector<Entry> list_;
  size_t count_ = 0;
};

enum class Tok { Word, Number, String, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;   /* word, digits, string contents or the punctuation */
  Loc at;
};

/* Splits text into tokens; lexical errors are reported and skipped. The
 * list always ends with a Tok::End token. */
std::vector<Token> lex(const std::string &text, Diagnostics &diags);

/* ---- syntax tree ---- */

enum class Type {
  Char, Byte, Int16, UInt16, Int32, UInt32, Long, ULong, Float, Double,
  Dba, Group, Compound
};

struct Named {
  std::string name;
  Loc at;
};

struct KeySpec {
  bool is_key = false;
  bool unique = false;
  bool optional = false;
  Named file;          /* key file; empty name: the first key file */
  Loc at;
};

struct Component {
  Named field;
  bool descending = false;
};

struct FieldDecl {
  Loc at;
  Type type = Type::Int32;
  std::string name;
  std::vector<int32_t> dims;           /* as written, at most 3 */
  KeySpec key;
  std::vector<FieldDecl> elements;     /* Type::Group */
  std::vector<Component> components;   /* Type::Compound */
};

struct FileDecl {
  Loc at;
  bool key_file = false;
  std::string id;
  std::string path;
  Loc path_at;
  bool is_static = false;
  bool is_private = false;
  int32_t page = 0;                    /* 0: the database's */
  Loc page_at;
};

struct RecordDecl {
  Loc at;
  std::string name;
  bool system = false;
  Named file;                          /* empty: the first data file */
  bool timestamped = false;
  bool is_static = false;
  std::vector<FieldDecl> fields;
};

struct MemberDecl {
  Named record;
  std::vector<Named> sort;
};

struct SetDecl {
  Loc at;
  std::string name;
  char order = 'f';
  bool timestamped = false;
  Named owner;
  std::vector<MemberDecl> members;
};

struct Schema {
  Loc at;
  std::string name;
  int32_t page = 0;                    /* 0: not given */
  Loc page_at;
  std::vector<FileDecl> files;
  std::vector<RecordDecl> records;
  std::vector<SetDecl> sets;
};

/* Parses tokens into a schema; syntax errors are reported with recovery at
 * the next statement. Returns false when any error was reported. */
bool parse(const std::vector<Token> &tokens, Schema &schema, Diagnostics &diags);

/* ---- compiled dictionary: the .dbd tables, database-relative ---- */

struct DFile {
  std::string name;
  char type = 'd';
  int16_t slots = 0, slot_size = 0, page_size = 0, flags = 0;
};
struct DRecord {
  int16_t file = 0, slot_len = 0, data_offset = 0, first_field = 0,
          field_count = 0, flags = 0;
};
struct DField {
  char key = 'n', type = 'c';
  int16_t len = 0;
  int16_t dims[3] = {0, 0, 0};
  int16_t keyfile = 0, keyno = 0, offset = 0, rec = 0, flags = 0;
};
struct DSet {
  int16_t order = 'f', owner = 0, link_offset = 0, first_member = 0,
          member_count = 0, flags = 0;
};
struct DMember {
  int16_t rec = 0, link_offset = 0, first_sort = 0, sort_count = 0;
};
struct DSort {
  int16_t field = 0, set = 0;
};
struct DKey {
  int16_t field = 0, component = 0, offset = 0, order = 'a';
};

/* Dictionary flag bits. */
enum : int16_t {
  FILE_STATIC = 0x02, FILE_PRIVATE = 0x20,
  REC_STAMPED = 0x01, REC_STATIC = 0x02, REC_COMPOUND = 0x10,
  FLD_SORT = 0x01, FLD_ELEMENT = 0x02, FLD_UNSIGNED = 0x04,
  FLD_COMPONENT = 0x10,
  SET_STAMPED = 0x01
};
constexpr int FLD_OPTKEY_SHIFT = 10;

/* Names the header writer needs beside the tables. */
struct FieldInfo {
  std::string name;       /* as declared */
  Type type = Type::Int32;
  std::vector<int32_t> dims;
};
struct RecordInfo {
  std::string name;
  bool system = false;
  int32_t data_len = 0;   /* slot length - data offset */
  int32_t align = 1;      /* largest alignment in the data area */
};

struct Dictionary {
  std::string name;
  int16_t page_size = 0;
  std::vector<DFile> files;
  std::vector<DRecord> records;
  std::vector<DField> fields;
  std::vector<DSet> sets;
  std::vector<DMember> members;
  std::vector<DSort> sorts;
  std::vector<DKey> keys;
  std::vector<RecordInfo> record_info;   /* parallel to records */
  std::vector<FieldInfo> field_info;     /* parallel to fields */
  std::vector<std::string> set_names;    /* parallel to sets */
};

/* Resolves names, checks every rule and lays out slots and files.
 * Returns false when any error was reported (dict is then unusable). */
bool check(const Schema &schema, Dictionary &dict, Diagnostics &diags);

/* The .dbd bytes of a checked dictionary (host byte order). */
std::vector<unsigned char> write_dbd(const Dictionary &dict);

/* The C header text of a checked dictionary. */
std::string write_header(const Dictionary &dict);

/* Element size (= alignment) of a field type; groups and compound keys 0. */
int32_t type_align(Type t);

/* Dictionary type letter of a field type. */
char type_letter(Type t);

/* The schema spelling of a field type ("int32"). */
const char *type_name(Type t);

/* s with a-z in upper case: the generated names (REC_, FLD_, SET_) that
 * the checker keeps unique and the header defines. */
std::string upper(const std::string &s);

}  // namespace hydbc

#endif
