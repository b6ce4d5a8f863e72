/*
 * compile.cpp: the compilation entries of hydbc.h and their file output.
 *
 * Output files are written to a fresh temporary file beside their final
 * name ("<name>.tmp.XXXXXX", created by mkstemp, so with O_CREAT|O_EXCL: a
 * name planted in the output directory, a symbolic link included, is never
 * opened or followed), flushed, and renamed into place, the dictionary
 * last: a reader never sees half a file, and a dictionary is never left
 * beside a stale header.
 *
 * A schema is read up to kMaxSchemaBytes; a larger input (or an endless
 * one such as /dev/zero) is refused before it is lexed.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hydbc.h"
#include "schema.h"

int hydbc_compile_string(const std::string &text, const std::string &source_name,
                         hydbc_output &out, std::ostream &errors)
{
  out = hydbc_output{};
  hydbc::Diagnostics diags(source_name);
  std::vector<hydbc::Token> tokens = hydbc::lex(text, diags);
  hydbc::Schema schema;
  bool ok = hydbc::parse(tokens, schema, diags) && !diags.failed();
  hydbc::Dictionary dict;
  if (ok)
    ok = hydbc::check(schema, dict, diags);
  if (!ok || diags.failed()) {
    diags.print(errors);
    return HYDBC_ERROR;
  }
  out.database = dict.name;
  out.dbd = hydbc::write_dbd(dict);
  out.header = hydbc::write_header(dict);
  return HYDBC_OK;
}

namespace {

/* Writes bytes to path through a temporary file in the same directory.
 * Returns true, or false with a message on errors. */
/* The permissions an ordinary creat() would give: 0666 less the umask
 * (mkstemp creates its file 0600). */
mode_t output_mode()
{
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

bool write_atomic(const std::string &path, const void *data, size_t size,
                  std::ostream &errors)
{
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) {
    errors << "hydb: cannot write " << path << ": " << std::strerror(errno) << '\n';
    return false;
  }
  bool ok = true;
  int err = 0;
  if (fchmod(fd, output_mode()) != 0) {
    ok = false;
    err = errno;
  }
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    errors << "hydb: cannot write " << path << ": " << std::strerror(err) << '\n';
    std::remove(tmp.c_str());
  }
  return ok;
}

}  // namespace

int hydbc_compile_text(const std::string &text, const std::string &source_name,
                       const std::string &out_dir, std::ostream &errors)
{
  hydbc_output out;
  int rc = hydbc_compile_string(text, source_name, out, errors);
  if (rc != HYDBC_OK)
    return rc;
  std::string dir = out_dir.empty() ? "." : out_dir;
  /* Said plainly here, before any temporary file name shows up in an
   * error: the output directory is not created. */
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    errors << "hydb: output directory " << dir
           << (errno == ENOENT ? " does not exist" : std::string(": ") + std::strerror(errno))
           << '\n';
    return HYDBC_ERROR;
  }
  if (!S_ISDIR(st.st_mode)) {
    errors << "hydb: output directory " << dir << " is not a directory\n";
    return HYDBC_ERROR;
  }
  if (dir.back() != '/')
    dir += '/';
  if (!write_atomic(dir + out.database + ".h", out.header.data(), out.header.size(),
                    errors))
    return HYDBC_ERROR;
  if (!write_atomic(dir + out.database + ".dbd", out.dbd.data(), out.dbd.size(), errors))
    return HYDBC_ERROR;
  return HYDBC_OK;
}

int hydbc_compile_file(const std::string &schema_path, const std::string &out_dir,
                       std::ostream &errors)
{
  struct stat st;
  if (stat(schema_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errors << "hydb: cannot read " << schema_path << ": it is a directory\n";
    return HYDBC_ERROR;
  }
  int fd = open(schema_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errors << "hydb: cannot open " << schema_path << ": " << std::strerror(errno) << '\n';
    return HYDBC_ERROR;
  }
  /* Read one byte past the limit to tell "exactly the limit" from "more". */
  std::string text;
  char buf[65536];
  int err = 0;
  while (text.size() <= kMaxSchemaBytes) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (err != 0) {
    errors << "hydb: cannot read " << schema_path << ": " << std::strerror(err) << '\n';
    return HYDBC_ERROR;
  }
  if (text.size() > kMaxSchemaBytes) {
    errors << "hydb: cannot read " << schema_path << ": a schema is at most "
           << kMaxSchemaBytes << " bytes\n";
    return HYDBC_ERROR;
  }
  return hydbc_compile_text(text, schema_path, out_dir, errors);
}
