// In-memory Platform for the unit tests of Halcy's rules: a registry, a file
// tree keyed by full backslash paths, special folders, saved links and the
// console. It follows the Win32 behaviour the rules depend on: a read-only
// or held file cannot be deleted, a directory is removed only when empty,
// listing a file or a missing directory matches nothing.
#ifndef HALCY_FAKE_PLATFORM_H
#define HALCY_FAKE_PLATFORM_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "halcy.h"

namespace halcy {

// Answers Platform calls from plain containers that a test fills and inspects directly, so Halcy's
// rules run without a real machine. File, directory and link calls share one map, so a link saved
// by an install is there for a later uninstall to delete. File calls note their path before the
// map is consulted, so refused deletions are seen too. Registry calls use a separate map and are
// counted, successful or not.
class FakePlatform final : public Platform {
 public:
  struct Node {
    bool directory = false;
    bool readonly = false;
    bool held = false;         // opened without sharing by another process
    bool attr_locked = false;  // attributes cannot be changed
    bool reparse = false;
    std::string target;  // where a junction leads
  };
  using Values = std::map<std::string, std::string>;

  // Keys are flat and matched exactly, case included: creating one makes no parent key, and
  // deleting one leaves longer keys alone.
  std::map<std::pair<Root, std::string>, Values> registry;
  // Sorted by path, which fixes the order of listings and so the order of the messages the tests
  // compare.
  std::map<std::string, Node> files;
  std::map<int, std::string> folders;
  std::map<std::string, std::string> env;
  std::vector<LinkSpec> links;
  std::vector<std::string> out, err;
  std::string input;
  size_t input_read = 0;
  uint32_t version = 0x23F00206;  // an NT build
  int32_t link_result = 0;
  int registry_calls = 0;
  std::vector<std::string> touched;  // every path listed, changed or deleted

  FakePlatform() {
    add_dir("C:");
    add_dir("C:\\Desktop");
    add_dir("C:\\Start");
    add_dir("C:\\Start\\Programs");
    add_dir("C:\\WINDOWS");
    folders[folder_desktop] = "C:\\Desktop";
    folders[folder_start_menu] = "C:\\Start";
    env["windir"] = "C:\\WINDOWS";
  }

  void add_dir(const std::string& path) { files[path].directory = true; }
  void add_file(const std::string& path, bool readonly = false) {
    files[path].readonly = readonly;
  }
  bool exists(const std::string& path) const { return files.count(path) != 0; }
  // Looks under HKEY_LOCAL_MACHINE only. The pointer leads into the map and is valid until that
  // key is deleted.
  const Values* key(const std::string& k) const {
    auto it = registry.find({Root::local_machine, k});
    return it == registry.end() ? nullptr : &it->second;
  }

  bool reg_create_key(Root root, const std::string& k) override {
    ++registry_calls;
    // The index operator adds an empty key when there is none and keeps the values of an existing
    // one.
    registry[{root, k}];
    return true;
  }
  bool reg_set_string(Root root, const std::string& k, const std::string& name,
                      const std::string& value) override {
    ++registry_calls;
    // Setting a value never creates its key, so an install that skipped reg_create_key would fail
    // here.
    auto it = registry.find({root, k});
    if (it == registry.end()) return false;
    it->second[name] = value;
    return true;
  }
  bool reg_get_string(Root root, const std::string& k, const std::string& name,
                      std::string& value) override {
    ++registry_calls;
    value.clear();
    auto it = registry.find({root, k});
    if (it == registry.end()) return false;
    auto v = it->second.find(name);
    if (v == it->second.end()) return false;
    value = v->second;
    return true;
  }
  bool reg_delete_key(Root root, const std::string& k) override {
    ++registry_calls;
    return registry.erase({root, k}) != 0;
  }

  std::string special_folder(int csidl) override {
    auto it = folders.find(csidl);
    return it == folders.end() ? std::string() : it->second;
  }

  int32_t save_link(const LinkSpec& link) override {
    touched.push_back(link.path);
    links.push_back(link);
    // The request is already logged, so failed saves show up in links too. A negative link_result
    // is returned unchanged, a missing parent directory gives fail_result, and neither adds a
    // file.
    if (link_result < 0 || !parent_is_dir(link.path)) return link_result < 0 ? link_result : fail_result;
    add_file(link.path);
    return link_result;
  }

  bool make_directory(const std::string& path) override {
    touched.push_back(path);
    auto it = files.find(path);
    // A directory that is already there counts as made; a file of that name is a failure.
    if (it != files.end()) return it->second.directory;
    if (!parent_is_dir(path)) return false;
    add_dir(path);
    return true;
  }
  bool clear_readonly(const std::string& path) override {
    touched.push_back(path);
    auto it = files.find(path);
    if (it == files.end() || it->second.attr_locked) return false;
    it->second.readonly = false;
    return true;
  }
  Removal delete_file(const std::string& path) override {
    touched.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return Removal::missing;
    const Node& n = it->second;
    // An existing directory gives failed, not missing, which is why removing a tree first reports
    // its own root as a file problem.
    if (n.directory || n.readonly || n.held) return Removal::failed;
    files.erase(it);
    return Removal::removed;
  }
  bool remove_directory(const std::string& path) override {
    touched.push_back(path);
    auto it = files.find(path);
    if (it == files.end() || !it->second.directory || it->second.held) return false;
    // A junction goes even when its target has entries; only its own node is erased, and the
    // target stays as it was.
    if (!it->second.reparse && !children(path).empty()) return false;
    files.erase(it);
    return true;
  }
  bool list_directory(const std::string& pattern, std::vector<DirEntry>& entries) override {
    entries.clear();
    const std::string suffix = "\\*.*";
    if (pattern.size() < suffix.size() ||
        pattern.compare(pattern.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    std::string dir = pattern.substr(0, pattern.size() - suffix.size());
    touched.push_back(dir);
    auto it = files.find(dir);
    if (it == files.end() || !it->second.directory) return false;
    // Callers must skip these two names, or a recursive removal would walk into itself or its
    // parent.
    entries.push_back({".", true, false, false});
    entries.push_back({"..", true, false, false});
    // A junction lists its target's children, so code that walked one would go on to touch those
    // names below the junction's path.
    const std::string real = it->second.reparse ? it->second.target : dir;
    for (const std::string& child : children(real)) {
      const Node& n = files[child];
      entries.push_back({child.substr(real.size() + 1), n.directory, n.readonly, n.reparse});
    }
    return true;
  }

  void write_line(const std::string& line) override { out.push_back(line); }
  void write_error(const std::string& line) override { err.push_back(line); }
  int read_char() override {
    if (input_read >= input.size()) return -1;
    // The cast keeps bytes from 0x80 up positive, so they cannot be taken for end of input.
    return static_cast<unsigned char>(input[input_read++]);
  }

  bool get_env(const char* name, std::string& value) override {
    auto it = env.find(name);
    if (it == env.end()) return false;
    value = it->second;
    return true;
  }
  uint32_t windows_version() override { return version; }

 private:
  static std::string parent(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  bool parent_is_dir(const std::string& path) const {
    auto it = files.find(parent(path));
    return it != files.end() && it->second.directory;
  }
  // Returns direct children only. For "C:\Inst", "C:\Inst\Console" matches, "C:\Installer" fails
  // because no backslash follows the prefix, and "C:\Inst\Console\lib" fails on its second
  // backslash.
  std::vector<std::string> children(const std::string& dir) const {
    std::vector<std::string> result;
    for (const auto& [path, node] : files) {
      if (path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
          path[dir.size()] == '\\' && path.find('\\', dir.size() + 1) == std::string::npos) {
        result.push_back(path);
      }
    }
    return result;
  }
};

}  // namespace halcy

#endif
