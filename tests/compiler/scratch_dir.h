/* scratch_dir.h: a private temporary directory per test, removed after. */
#ifndef HYDB_TESTS_COMPILER_SCRATCH_DIR_H
#define HYDB_TESTS_COMPILER_SCRATCH_DIR_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

/* Owns a fresh directory under /tmp for the lifetime of the object; the destructor deletes it with
   everything inside. The other methods work on names relative to that directory. */
class ScratchDir {
public:
  ScratchDir()
  {
    char tmpl[] = "/tmp/hydbc_test_XXXXXX";
    const char *p = mkdtemp(tmpl);
    /* An empty path records that mkdtemp failed, and remove_tree() then returns without touching
       anything. */
    path_ = p ? p : "";
  }
  ~ScratchDir() { remove_tree(path_); }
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
    int n = 0;
    if (DIR *d = opendir(path_.c_str())) {
      while (struct dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          n++;
      closedir(d);
    }
    return n;
  }

private:
  static void remove_tree(const std::string &p)
  {
    if (p.empty())
      return;
    if (DIR *d = opendir(p.c_str())) {
      while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
          continue;
        std::string child = p + "/" + n;
        struct stat st;
        /* lstat does not follow symbolic links, so a link to a directory is unlinked itself and
           the directory it points to is left alone. */
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          remove_tree(child);
        else
          unlink(child.c_str());
      }
      closedir(d);
    }
    /* rmdir needs an empty directory, so it comes after the children are gone. */
    rmdir(p.c_str());
  }
  std::string path_;
};

#endif
