/*
 * main.cpp: the `hydb` command and its subcommand table.
 *
 * Exit status: 0 success, 1 the work failed (schema errors, unreadable
 * input, unwritable output), 2 the command line was wrong. New
 * subcommands add one row to the table below and one function.
 */
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "hydbc.h"
#include "lockmgr.h"
#include "tool.h"

/* The database commands (check.cpp, dump.cpp, load.cpp, stat.cpp,
 * convert.cpp). */
int cmd_check(const std::vector<std::string> &args);
int cmd_dump(const std::vector<std::string> &args);
int cmd_load(const std::vector<std::string> &args);
int cmd_convert(const std::vector<std::string> &args);
int cmd_stat(const std::vector<std::string> &args);
/* `hydb recover` (recover.cpp). */
int cmd_recover(const std::vector<std::string> &args);

namespace {

// Scripts see these values as the exit status, so a new subcommand should return the same three: 1
// when the work failed, 2 when the arguments were wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kCompileUsage[] =
  "usage: hydb compile SCHEMA [-o DIR]\n"
  "\n"
  "Compiles the schema text in SCHEMA into the dictionary DIR/<database>.dbd,\n"
  "the C header DIR/<database>.h and the names companion\n"
  "DIR/<database>.schema.json (DIR defaults to the current directory\n"
  "and must exist). Errors are printed as file:line:column: message.\n"
  "\n"
  "  -o, --output DIR   directory for the output files\n"
  "  -h, --help         show this help\n"
  "      --version      show the version\n";

// Reads the arguments from left to right and acts on the first one that settles the outcome. Help
// or version therefore ends the run at once, but an error further left wins: `--bad --help` exits
// 2. Nothing is compiled until the whole line has been accepted.
int cmd_compile(const std::vector<std::string> &args)
{
  std::string schema, out_dir = ".";
  bool have_schema = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << kCompileUsage;
      return kExitOk;
    }
    if (a == "--version") {
      std::cout << hydbtool::version_line() << "\n";
      return kExitOk;
    }
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size()) {
        std::cerr << "hydb compile: " << a << " needs a directory\n" << kCompileUsage;
        return kExitUsage;
      }
      // Takes the next argument as it stands, even if it begins with a dash, and moves past it so
      // that the loop does not read it as the schema. When the option is repeated, the last
      // directory wins.
      out_dir = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "hydb compile: unknown option " << a << "\n" << kCompileUsage;
      return kExitUsage;
    } else if (have_schema) {
      std::cerr << "hydb compile: only one schema file may be given\n" << kCompileUsage;
      return kExitUsage;
    } else {
      // A lone "-" also arrives here, because the option test above needs more than one character.
      schema = a;
      have_schema = true;
    }
  }
  if (!have_schema) {
    std::cerr << "hydb compile: no schema file given\n" << kCompileUsage;
    return kExitUsage;
  }
  return hydbc_compile_file(schema, out_dir, std::cerr) == HYDBC_OK ? kExitOk
                                                                    : kExitFailed;
}

// One row of the command table. run receives the arguments after the command name, and its result
// becomes the exit status of the process.
struct Subcommand {
  const char *name;
  const char *summary;
  int (*run)(const std::vector<std::string> &args);
};

// usage() pads names to 12 columns, so a name must stay shorter than that: "compile" gets 12 - 7 =
// 5 spaces, while more than 12 characters would wrap the unsigned subtraction to a huge count.
const Subcommand subcommands[] = {
  {"compile", "compile a schema into a dictionary (.dbd) and a C header", cmd_compile},
  {"check", "check a database's data and key files and sets (exit 1 on faults)", cmd_check},
  {"dump", "write a database as JSON Lines", cmd_dump},
  {"load", "load a dump into a new database", cmd_load},
  {"stat", "print a database's files, records, keys and sets in figures", cmd_stat},
  {"convert", "rewrite a closed database between byte orders", cmd_convert},
  {"recover", "redo commits that a stopped process left unfinished", cmd_recover},
  {"lockmgr", "serve a lock manager over TCP, Unix sockets and System V queues",
   cmd_lockmgr},
};

void usage(std::ostream &out)
{
  out << "usage: hydb COMMAND [ARGS...]\n\ncommands:\n";
  for (const Subcommand &s : subcommands)
    out << "  " << s.name << std::string(12 - std::strlen(s.name), ' ') << s.summary
        << "\n";
  out << "\nRun 'hydb COMMAND --help' for the options of a command.\n";
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    usage(std::cerr);
    return kExitUsage;
  }
  std::string cmd = argv[1];
  // Tested before the table, so a row named "help" or "version" would never be reached.
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    usage(std::cout);
    return kExitOk;
  }
  if (cmd == "--version" || cmd == "version") {
    std::cout << hydbtool::version_line() << "\n";
    return kExitOk;
  }
  // With no arguments after the command, argv + 2 equals argv + argc and the vector is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Subcommand &s : subcommands)
    if (cmd == s.name)
      return s.run(args);
  std::cerr << "hydb: unknown command '" << cmd << "'\n";
  usage(std::cerr);
  return kExitUsage;
}
