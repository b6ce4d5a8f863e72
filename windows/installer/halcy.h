// Halcy: installs and removes the Halcyra console on a Windows desktop.
//
// Design note
// -----------
// The program is split in two so that its rules can be tested off Windows:
//   - halcy.cpp holds every rule: the command line, the order of the install
//     and uninstall steps, the registry root names, the shortcut request and
//     the tree removal, and every message. It talks to the machine only
//     through the Platform interface below.
//   - win32_platform.cpp is the real Platform (registry, shell special
//     folders, shell links through COM, files, console); main.cpp wires it to
//     the command line. The Linux unit tests use an in-memory fake instead.
//
// Commands (first argument, case-sensitive) and exit status:
//   install DIR FLAG  shortcuts only when FLAG is exactly "0", then registers.
//                     0 when the installation was registered; 1 when the
//                     desktop shortcut could not be made (nothing else is
//                     created or registered) or a registry write failed.
//   uninstall         0 when the archive, every recorded tree and the
//                     registry key are gone; 3 when the console is running
//                     (its archive cannot be deleted; nothing is removed);
//                     1 on any other failure, including no recorded "Path".
//   Query             prints "UninstallString" and an end of line; 0 when a
//                     value was printed, 1 for the empty line of a missing
//                     key or value.
//   Env               prints "windir" and an end of line; 0 when set, 1 (and
//                     an empty line) when it is unset or empty.
//   none, or install  without its two arguments: a usage line on standard
//                     error, exit 2. Any other command: nothing, exit 2.
//
// Invariants
//   1. Every message is one line on standard output; only the usage line goes
//      to standard error.
//   2. A failed desktop shortcut stops the install before anything else is
//      created or registered.
//   3. No file is touched outside the recorded install directory, the
//      recorded shortcut paths and the resolved special folders: an
//      unresolved special folder makes its shortcut request fail and its
//      registry value is not written, and an uninstall without a recorded
//      "Path" removes nothing.
//   4. "Menu" names the desktop shortcut file the shell really made: ".lnk"
//      on every NT build, ".pif" only on the Windows 9x family (version value
//      with the high bit set), where the shell turns a shortcut to a batch
//      file into a ".pif".
//   5. The uninstall refuses only when the archive exists and cannot be
//      deleted (the running console holds it open); an archive that is
//      already gone does not block the removal of the rest.
//   6. Directory junctions and other reparse points met inside a tree are
//      removed as entries, never walked, so the removal stays inside it.
#ifndef HALCY_H
#define HALCY_H

#include <cstdint>
#include <string>
#include <vector>

namespace halcy {

// Predefined registry roots reachable through a root name.
enum class Root { none, classes_root, current_user, local_machine, users };

// Shell special folders used by the installer (CSIDL values).
constexpr int folder_desktop = 0x10;
constexpr int folder_start_menu = 0x0b;

// Result of a shortcut request or link save: negative is a failure, as an
// HRESULT. fail_result is E_FAIL.
constexpr int32_t fail_result = static_cast<int32_t>(0x80004005u);

// One entry of a directory listing.
struct DirEntry {
  std::string name;
  bool directory = false;
  bool readonly = false;
  bool reparse = false;  // junction or symbolic link
};

// A shell link ready to save: every path is complete.
struct LinkSpec {
  std::string path;       // the link file, ending in ".lnk"
  std::string target;
  std::string arguments;
  std::string workdir;
  std::string icon;       // icon file, empty for none; index 0
};

// Outcome of deleting a file.
enum class Removal { removed, missing, failed };

// Everything the program needs from the machine. Paths and texts are in the
// ANSI code page, exactly as the command line and the registry give them.
class Platform {
 public:
  virtual ~Platform() = default;

  // Registry: keys are opened or created below a predefined root and closed
  // again before each call returns. An empty value name is the default value.
  virtual bool reg_create_key(Root root, const std::string& key) = 0;
  virtual bool reg_set_string(Root root, const std::string& key,
                              const std::string& name,
                              const std::string& value) = 0;
  // Reads a string value; false (and value empty) for a missing key or value
  // or one that does not fit in 256 bytes with its terminating zero.
  virtual bool reg_get_string(Root root, const std::string& key,
                              const std::string& name, std::string& value) = 0;
  virtual bool reg_delete_key(Root root, const std::string& key) = 0;

  // The path of a shell special folder, empty when the lookup fails.
  virtual std::string special_folder(int csidl) = 0;

  // Saves a shell link; returns the result of the last step that ran.
  virtual int32_t save_link(const LinkSpec& link) = 0;

  // Files.
  virtual bool make_directory(const std::string& path) = 0;
  // Clears the read-only attribute; true when the file is now writable.
  virtual bool clear_readonly(const std::string& path) = 0;
  virtual Removal delete_file(const std::string& path) = 0;
  virtual bool remove_directory(const std::string& path) = 0;
  // Lists the entries matching pattern (e.g. "C:\dir\*.*"), "." and ".."
  // included when the system reports them; false when nothing matches.
  virtual bool list_directory(const std::string& pattern,
                              std::vector<DirEntry>& entries) = 0;

  // Console: one line with its end of line, on standard output or error;
  // one character from standard input (negative at end of input).
  virtual void write_line(const std::string& line) = 0;
  virtual void write_error(const std::string& line) = 0;
  virtual int read_char() = 0;

  // Environment and system.
  virtual bool get_env(const char* name, std::string& value) = 0;
  virtual uint32_t windows_version() = 0;  // as GetVersion: build in high word
};

// Maps a root name to its predefined root by prefix comparison: the text
// must start with "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE" or "HKEY_USERS". Null or any other text: Root::none.
Root root_from_name(const char* name);

// Registry helpers by root name; a name without a root does nothing and
// returns false. reg_get returns the value, empty on any failure.
bool reg_create(Platform& p, const char* root_name, const std::string& key);
bool reg_set(Platform& p, const char* root_name, const std::string& key,
             const std::string& name, const std::string& value);
std::string reg_get(Platform& p, const char* root_name, const std::string& key,
                    const std::string& name);
bool reg_delete(Platform& p, const char* root_name, const std::string& key);

// A shortcut request: link_name is relative to the special folder.
struct ShortcutRequest {
  std::string target;
  std::string arguments;
  std::string link_name;
  std::string workdir;
  bool folder = false;   // make the directory instead of a link
  bool desktop = false;  // desktop folder, else the Start-menu folder
  bool icon = false;     // icon workdir + "\halcy-small.bmp"
};

// Carries out a shortcut request. Returns 0 or a positive result on success,
// a negative one (fail_result when the folder cannot be resolved or made)
// on failure.
int32_t make_shortcut(Platform& p, const ShortcutRequest& request);

// The desktop shortcut file name recorded for a version value.
const char* menu_file_name(uint32_t version);

// Removes the tree at path, printing the removal messages. Returns true when
// path itself is gone (deleted as a file or removed as a directory).
bool remove_tree(Platform& p, const std::string& path);

// Runs one command line (argv[0] is the program). Returns the exit status.
int run(Platform& p, int argc, const char* const* argv);

}  // namespace halcy

#endif
