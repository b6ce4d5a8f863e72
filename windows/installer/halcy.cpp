// Halcy's rules: commands, install and uninstall order, messages. See halcy.h.
#include "halcy.h"

#include <cstring>

namespace halcy {
namespace {

const char kRootName[] = "HKEY_LOCAL_MACHINE";
const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halcyra";
// This and the other path tails start with a backslash, since they are appended to a folder that
// is expected to end without one.
const char kConsoleDir[] = "\\Console";
const char kConsoleBat[] = "\\Console\\hy-console.bat";
const char kArchive[] = "\\Console\\hycon.jar";
const char kProgram[] = "\\Halcy.exe";
const char kUninstallTail[] = "\\Halcy.exe \"uninstall\"";
const char kDesktopLink[] = "\\Halcyra";
const char kMenuFolder[] = "\\Programs\\Halcyra";
const char kMenuConsole[] = "\\Programs\\Halcyra\\Console";
const char kMenuUninstall[] = "\\Programs\\Halcyra\\Uninstall";
const char kIcon[] = "\\halcy-small.bmp";
const char kUsage[] = "usage: Halcy install DIR FLAG | uninstall | Query | Env";

struct RootName {
  const char* text;
  Root root;
};

const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", Root::classes_root},
    {"HKEY_CURRENT_USER", Root::current_user},
    {"HKEY_LOCAL_MACHINE", Root::local_machine},
    {"HKEY_USERS", Root::users},
};

// Folds ASCII letters only, which is enough for ".LNK" to match like ".lnk".
bool contains_lnk(const std::string& path) {
  std::string lower = path;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find(".lnk") != std::string::npos;
}

// Depth-first walk of step 2 of the tree removal: dirs receives every
// directory found, each before its children.
void walk(Platform& p, const std::string& path, std::vector<std::string>& dirs,
          bool& deleted_as_file) {
  // The path is tried as a file first because remove_tree is also given single files, such as the
  // desktop shortcut. For a directory this attempt fails, and the "Problem removing file" line is
  // then part of a normal run.
  deleted_as_file = p.delete_file(path) == Removal::removed;
  if (!deleted_as_file) p.write_line("Problem removing file: " + path);

  std::vector<DirEntry> entries;
  if (!p.list_directory(path + "\\*.*", entries)) return;
  for (const DirEntry& e : entries) {
    // Following these two entries would loop on the same directory or climb out of the tree.
    if (e.name == "." || e.name == "..") continue;
    std::string full = path + "\\" + e.name;
    if (e.directory) {
      // Recorded before the descent, so a parent has a lower index than its children; remove_tree
      // relies on that when it goes backwards.
      dirs.push_back(full);
      // A junction leads outside the tree: remove the entry, not its target.
      if (!e.reparse) {
        bool unused = false;
        walk(p, full, dirs, unused);
      }
      continue;
    }
    // Windows refuses to delete a read-only file, so the attribute goes first. If that fails, the
    // deletion is still tried.
    if (e.readonly && !p.clear_readonly(full)) {
      p.write_line("Problem changing file's attr. to write");
    }
    if (p.delete_file(full) != Removal::removed) p.write_line(full);
  }
}

// Only the flag "0" asks for shortcuts; with another value just the registry entries are written.
// Returns 0, or 1 when the desktop shortcut or a registry write fails.
int install(Platform& p, const std::string& dir, const std::string& flag) {
  const bool shortcuts = flag == "0";
  if (shortcuts) {
    ShortcutRequest desk;
    desk.target = dir + kConsoleBat;
    desk.link_name = kDesktopLink;
    desk.workdir = dir + kConsoleDir;
    desk.desktop = true;
    desk.icon = true;
    // The desktop shortcut is the only one whose failure stops the install, and it does so before
    // the registry is touched. Results of the menu shortcuts are ignored.
    if (make_shortcut(p, desk) < 0) return 1;

    ShortcutRequest folder;
    folder.link_name = kMenuFolder;
    folder.folder = true;
    // The folder has to exist before the Console and Uninstall links are saved into it.
    make_shortcut(p, folder);

    // The copy keeps the target, working directory and icon; clearing desktop moves the link to
    // the Start menu.
    ShortcutRequest console = desk;
    console.link_name = kMenuConsole;
    console.desktop = false;
    make_shortcut(p, console);

    // Without a Windows directory the uninstaller shortcut would point at
    // "\Halcy.exe" on whatever drive is current: leave it out.
    std::string windir;
    if (p.get_env("windir", windir) && !windir.empty()) {
      ShortcutRequest uninstall;
      uninstall.target = windir + kProgram;
      uninstall.arguments = "uninstall";
      uninstall.link_name = kMenuUninstall;
      uninstall.workdir = windir;
      make_shortcut(p, uninstall);
    }
  }

  bool ok = reg_create(p, kRootName, kKey);
  // The call stands left of "&& ok" so that it runs even after an earlier failure. Swapped, the
  // first failure would skip all later values.
  ok = reg_set(p, kRootName, kKey, "DisplayName", "Halcyra") && ok;
  // With dir "C:\Halcyra" this records C:\Halcyra\Halcy.exe "uninstall", the line that query
  // prints.
  ok = reg_set(p, kRootName, kKey, "UninstallString", dir + kUninstallTail) && ok;
  // uninstall refuses to run without "Path", while it simply skips an empty "Shortcut" or "Menu".
  ok = reg_set(p, kRootName, kKey, "Path", dir) && ok;
  if (shortcuts) {
    // A folder that cannot be resolved holds nothing of ours: recording it
    // would send the uninstaller to the root of the current drive.
    std::string menu = p.special_folder(folder_start_menu);
    if (!menu.empty()) {
      // "Shortcut" holds the Start menu folder, and "Menu" below holds the shortcut file on the
      // desktop. uninstall reads them under the same names.
      ok = reg_set(p, kRootName, kKey, "Shortcut", menu + kMenuFolder) && ok;
    }
    std::string desktop = p.special_folder(folder_desktop);
    if (!desktop.empty()) {
      ok = reg_set(p, kRootName, kKey, "Menu",
                   desktop + menu_file_name(p.windows_version())) && ok;
    }
  }
  return ok ? 0 : 1;
}

// All three values are read up front, and the key that holds them is deleted last. Returns 0 when
// everything went, 1 on an error and 3 when the archive could not be deleted.
int uninstall(Platform& p) {
  std::string shortcut = reg_get(p, kRootName, kKey, "Shortcut");
  std::string menu = reg_get(p, kRootName, kKey, "Menu");
  std::string path = reg_get(p, kRootName, kKey, "Path");

  // Without a recorded install directory there is nothing of ours to remove.
  if (path.empty()) {
    p.write_line("ERROR ! CANNOT UNINSTALL");
    return 1;
  }

  std::string archive = path + kArchive;
  if (!p.clear_readonly(archive)) p.write_line("ERROR ! CANNOT UNINSTALL");
  // Deleting the archive doubles as the test for a running application. It comes before any other
  // removal, so on failure the shortcuts, the install tree and the registry key are still there
  // for another attempt.
  if (p.delete_file(archive) == Removal::failed) {
    p.write_line("");
    p.write_line("THE APPLICATION IS STILL RUNNING !");
    p.write_line("YOU MUST EXIT THE APPLICATION TO UNINSTALL IT !");
    p.write_line("Press Enter to exit uninstall...");
    // Waits for a key so that the message can be read before the program ends.
    p.read_char();
    return 3;
  }

  bool ok = true;
  // As in install, the call comes before "&& ok", so one failed tree does not keep the others or
  // the registry key from being removed.
  if (!shortcut.empty()) ok = remove_tree(p, shortcut) && ok;
  if (!menu.empty()) ok = remove_tree(p, menu) && ok;
  ok = remove_tree(p, path) && ok;
  ok = reg_delete(p, kRootName, kKey) && ok;
  return ok ? 0 : 1;
}

// Prints an empty line when nothing is recorded; the exit status 1 tells a caller so.
int query(Platform& p) {
  std::string value = reg_get(p, kRootName, kKey, "UninstallString");
  p.write_line(value);
  return value.empty() ? 1 : 0;
}

int env(Platform& p) {
  std::string windir;
  // A variable that is set but empty counts as not set.
  bool set = p.get_env("windir", windir) && !windir.empty();
  p.write_line(set ? windir : std::string());
  return set ? 0 : 1;
}

}  // namespace

Root root_from_name(const char* name) {
  if (name == nullptr) return Root::none;
  for (const RootName& r : kRoots) {
    // Compares only the length of the table entry, so a name with a subkey behind the root, such
    // as "HKEY_USERS\X", resolves too. No entry is a prefix of another, so their order does not
    // matter.
    if (std::strncmp(name, r.text, std::strlen(r.text)) == 0) return r.root;
  }
  return Root::none;
}

// An unknown root name fails here without a call to the platform; reg_set, reg_get and reg_delete
// keep the same rule.
bool reg_create(Platform& p, const char* root_name, const std::string& key) {
  Root root = root_from_name(root_name);
  return root != Root::none && p.reg_create_key(root, key);
}

bool reg_set(Platform& p, const char* root_name, const std::string& key,
             const std::string& name, const std::string& value) {
  Root root = root_from_name(root_name);
  return root != Root::none && p.reg_set_string(root, key, name, value);
}

std::string reg_get(Platform& p, const char* root_name, const std::string& key,
                    const std::string& name) {
  std::string value;
  Root root = root_from_name(root_name);
  if (root == Root::none || !p.reg_get_string(root, key, name, value)) {
    // Drops whatever a failed read may have left. Callers cannot tell a missing value from an
    // empty one, and treat both as absent.
    value.clear();
  }
  return value;
}

bool reg_delete(Platform& p, const char* root_name, const std::string& key) {
  Root root = root_from_name(root_name);
  return root != Root::none && p.reg_delete_key(root, key);
}

int32_t make_shortcut(Platform& p, const ShortcutRequest& request) {
  std::string base = p.special_folder(request.desktop ? folder_desktop : folder_start_menu);
  // Without a base folder the path would start with a backslash and point at the root of the
  // current drive.
  if (base.empty()) return fail_result;
  std::string path = base + request.link_name;
  if (request.folder) return p.make_directory(path) ? 0 : fail_result;

  LinkSpec link;
  link.target = request.target;
  link.arguments = request.arguments;
  link.workdir = request.workdir;
  // The icon is looked up in the shortcut's working directory, so a request that sets icon must
  // also set workdir.
  if (request.icon) link.icon = request.workdir + kIcon;
  link.path = contains_lnk(path) ? path : path + ".lnk";
  return p.save_link(link);
}

// Must name the file the shell really made, as install records it for removal. Version 0xC0000004
// has the high bit set and gives ".pif"; 0x0000000A gives ".lnk".
const char* menu_file_name(uint32_t version) {
  // The Windows 9x family sets the high bit; its shell saves a shortcut to a
  // batch file as ".pif". Every NT build keeps the ".lnk" it was given.
  return (version & 0x80000000u) != 0 ? "\\Halcyra.pif" : "\\Halcyra.lnk";
}

// True when path itself is gone, either deleted as a file by walk or removed as a directory at
// index 0. Failures further down are only printed.
bool remove_tree(Platform& p, const std::string& path) {
  std::vector<std::string> dirs{path};
  bool gone = false;
  walk(p, path, dirs, gone);
  // Runs from the last entry to the first, so children go before their parents: {A, A\b, A\b\c} is
  // removed as c, b, A. The test precedes the decrement, which keeps the unsigned index from
  // wrapping at 0.
  for (size_t i = dirs.size(); i-- > 0;) {
    if (p.remove_directory(dirs[i])) {
      p.write_line("Directory was removed successfully");
      if (i == 0) gone = true;
    } else {
      p.write_line("Problem removing directory: " + dirs[i]);
    }
  }
  return gone;
}

// Command names are case-sensitive: "Query" works and "query" does not. An unknown command returns
// 2 without the usage line.
int run(Platform& p, int argc, const char* const* argv) {
  if (argc < 2) {
    p.write_error(kUsage);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "install") {
    // argv[0] is the program, so install with its two arguments needs argc of at least 4.
    if (argc < 4) {
      p.write_error(kUsage);
      return 2;
    }
    return install(p, argv[2], argv[3]);
  }
  if (command == "uninstall") return uninstall(p);
  if (command == "Query") return query(p);
  if (command == "Env") return env(p);
  return 2;
}

}  // namespace halcy
