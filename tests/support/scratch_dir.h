/*
 * scratch_dir.h: private temporary directories for tests.
 *
 * make_scratch_dir("hydb_os_") creates /tmp/hydb_os_XXXXXX and returns its
 * path ("" when it cannot); remove_scratch_dir removes it with everything
 * in it. ScratchDir does both for the lifetime of an object and has small
 * helpers for the files in it. Fixtures that also run the engine there
 * derive from ScratchDb (scratch_db.h).
 */
#ifndef HYDB_TEST_SCRATCH_DIR_H
#define HYDB_TEST_SCRATCH_DIR_H

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

inline std::string make_scratch_dir(const char *prefix)
{
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

inline void remove_scratch_dir(const std::string &dir)
{
  std::error_code ec;
  if (!dir.empty())
    std::filesystem::remove_all(dir, ec);
}

class ScratchDir {
public:
  explicit ScratchDir(const char *prefix = "hydbc_test_") : path_(make_scratch_dir(prefix)) {}
  ~ScratchDir() { remove_scratch_dir(path_); }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  void write(const std::string &name, const std::string &text) const
  {
    std::ofstream out(file(name), std::ios::binary);
    out << text;
  }
  bool exists(const std::string &name) const
  {
    struct stat st;
    return stat(file(name).c_str(), &st) == 0;
  }
  /* Number of entries in the directory, "." and ".." excluded. */
  int entries() const
  {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(path_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      n++;
    return n;
  }

private:
  std::string path_;
};

#endif
