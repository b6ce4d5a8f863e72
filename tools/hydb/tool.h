/*
 * tool.h: what the database commands of `hydb` (dump, load, stat, check,
 * convert) share: exit codes, the engine's error collector, opening one
 * database, and the model of an open database with the names of its
 * companion file.
 *
 * Exit status of every command: 0 done (or sound), 1 the work failed or
 * found damage (bad input lines, faults, refused data), 2 the command line
 * is wrong or the database, dictionary or input cannot be opened.
 *
 * Model: the dictionary tables of the open database, database-relative,
 * with a name for every file, record type, field and set: the companion's
 * names when the companion belongs to this dictionary, else the numbers of
 * the generated header ("10001", "1000", "20000", file "0").
 */
#ifndef HYDB_TOOLS_TOOL_H
#define HYDB_TOOLS_TOOL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hydb.h"

namespace hydbtool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/* True on a big-endian machine. */
bool host_is_big_endian();

/* The version line every command prints for --version. */
const char *version_line();

/* Installs the collector of the engine's messages (d_set_dberr). */
void collect_engine_errors();
/* The messages delivered since the last call, joined with "; ". */
std::string take_engine_messages();
/* "text of the code (code)" from the engine's table. */
std::string status_text(int32_t code);

/* Pages of the cache the commands ask for (d_setpages) unless --pages
 * says otherwise: enough that a scan or a load does not thrash. */
constexpr int32_t kDefaultPages = 4096;

/* Sets the dictionary and file directory (when dir is not empty) and the
 * cache size (pages, as text; empty: kDefaultPages), and opens database
 * name alone (mode "o"), read-only when asked. Returns 0 or prints
 * "hydb CMD: cannot open database NAME: why" (or a bad --pages) and
 * returns a non-zero status. */
int open_database(const char *cmd, const std::string &name, const std::string &dir,
                  bool readonly, const std::string &pages = "");

/* Names on standard error every data or key file of the current database
 * that cannot be read (the engine opens them on first use, and its message
 * names no file); returns how many. */
int name_missing_files(const char *cmd, const std::string &name);

struct FieldModel {
  std::string name;
  int32_t global = 0;     /* index in the task's field table */
  int32_t api = 0;        /* record type x 1000 + position */
  char type = 'c';        /* dictionary letter */
  bool is_unsigned = false;
  bool is_byte = false;   /* a byte array (raw bytes, not a string) */
  int32_t offset = 0;     /* in the record's data area */
  int32_t len = 0;
  std::vector<int32_t> dims;  /* as declared (byte arrays without their added 1) */
  char key = 'n';
  int32_t optkey = 0;     /* optional-key number, 0 none */
  bool element = false;
  int32_t group = -1;     /* element: index of its group in the record's fields */
  int32_t instances = 1;  /* element of a group array: the group's count */
  int32_t stride = 0;     /* ... and the group's size */
};

struct RecordModel {
  std::string name;
  int32_t global = 0, api = 0;
  int32_t file = 0;       /* database-relative */
  int32_t data_offset = 0, data_len = 0;
  bool system = false, stamped = false;
  std::vector<FieldModel> fields;
  std::map<std::string, int32_t> by_name;  /* field name -> index */
};

struct SetModel {
  std::string name;
  int32_t global = 0, api = 0;
  char order = 'f';
  int32_t owner = 0;                   /* database-relative record type */
  std::vector<int32_t> members;        /* database-relative record types */
  std::vector<std::vector<int32_t>> sort;  /* per member: field indexes in it */
};

struct Model {
  std::string database;
  bool named = false;                  /* names from the companion */
  std::vector<std::string> files;      /* schema names (or numbers) */
  std::vector<char> file_types;
  std::vector<RecordModel> records;
  std::vector<SetModel> sets;
  std::map<std::string, int32_t> record_by_name;
  std::map<std::string, int32_t> set_by_name;
  DBA system_dba = 0;

  /* One line per record type, field and set: what a dump's schema must
   * match for a load. */
  std::vector<std::string> describe() const;
};

/* Builds the model of the current database; companion names from
 * dir/<db>.schema.json (dir: the dictionary directory, "" for the engine's
 * own). A stale companion is reported on stderr as a warning and numbers
 * are used; a damaged one fails: returns false with *error set. */
bool build_model(const std::string &dir, Model *m, std::string *error);

/* The absolute paths of the current database's files. */
std::vector<std::string> database_paths();

/* The logs that the transaction activity file lists (commits a stopped
 * process left unfinished) whose header names one of the files in paths:
 * read with no database open, as `hydb recover` does, from the TAF the
 * engine's setting names (dbtaf) or "zolta.taf". Logs of other databases
 * sharing the TAF are not this database's concern. Returns true with
 * *logs filled (empty without a TAF), or false with *error when the TAF
 * cannot be read; *taf receives its name. */
bool pending_logs(const std::vector<std::string> &paths, std::vector<std::string> *logs,
                  std::string *taf, std::string *error);

/* Opens like open_database, read-only and without the recovery an open
 * would run (NOTAF), and refuses a database that a listed log names: a
 * read-only command neither writes nor reads half-copied commits. Returns
 * 0 or non-zero after printing why. */
int open_for_reading(const char *cmd, const std::string &name, const std::string &dir,
                     const std::string &pages = "");

/* "F:S" of an address. */
std::string dba_text(DBA dba);
/* Parses "F:S"; false when it is not one. */
bool parse_dba(const std::string &s, DBA *out);

/* Next never-used slot of a database-relative data file (0 on errors). */
int32_t next_slot(int32_t file);

/* A command-line option that takes a value ("-d DIR") or is a flag. */
struct ValueOption {
  const char *short_name;   /* "-d", or nullptr */
  const char *long_name;    /* "--dir" */
  const char *what;         /* "a directory": "-d needs a directory" */
  std::string *value;
};
struct FlagOption {
  const char *name;         /* "--json" */
  bool *set;
};

/* Parses the arguments of database command cmd: "--help" and "--version"
 * (printed to standard output), the options given, the database name
 * (exactly one, without ";") and at most max_extra further arguments.
 * Returns -1 to go on, else the exit status to return at once (0 after
 * help or version, 2 after a usage message on standard error). */
int parse_command(const char *cmd, const char *usage, const std::vector<std::string> &args,
                  const std::vector<ValueOption> &values, const std::vector<FlagOption> &flags,
                  std::string *name, std::vector<std::string> *extra = nullptr,
                  size_t max_extra = 0);

}  // namespace hydbtool

#endif
