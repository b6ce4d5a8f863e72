// The real Platform of Halcy: Win32 registry, shell special folders, shell
// links through COM (IShellLinkA, IPersistFile), files and the console.
// COM is initialised on the first link and released with the object.
#ifndef HALCY_WIN32_PLATFORM_H
#define HALCY_WIN32_PLATFORM_H

#include "halcy.h"

namespace halcy {

class Win32Platform final : public Platform {
 public:
  Win32Platform() = default;
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  bool reg_create_key(Root root, const std::string& key) override;
  bool reg_set_string(Root root, const std::string& key, const std::string& name,
                      const std::string& value) override;
  bool reg_get_string(Root root, const std::string& key, const std::string& name,
                      std::string& value) override;
  bool reg_delete_key(Root root, const std::string& key) override;
  std::string special_folder(int csidl) override;
  int32_t save_link(const LinkSpec& link) override;
  bool make_directory(const std::string& path) override;
  bool clear_readonly(const std::string& path) override;
  Removal delete_file(const std::string& path) override;
  bool remove_directory(const std::string& path) override;
  bool list_directory(const std::string& pattern,
                      std::vector<DirEntry>& entries) override;
  void write_line(const std::string& line) override;
  void write_error(const std::string& line) override;
  int read_char() override;
  bool get_env(const char* name, std::string& value) override;
  uint32_t windows_version() override;

 private:
  bool com_ready_ = false;
};

}  // namespace halcy

#endif
