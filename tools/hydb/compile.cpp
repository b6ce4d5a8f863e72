/*
 * compile.cpp: the compilation entries of hydbc.h and their file output.
 *
 * Output files (header, names companion, dictionary) are written to
 * "<name>.tmp.<pid>" beside their final name, flushed, and renamed into
 * place, the dictionary last: a reader never sees
 * half a file, and a dictionary is never left beside a stale header.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "companion.h"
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
  out.companion = hydbc::write_companion(schema, dict, out.dbd);
  return HYDBC_OK;
}

namespace {

/* Writes bytes to path through a temporary file in the same directory.
 * Returns true, or false with a message on errors. */
bool write_atomic(const std::string &path, const void *data, size_t size,
                  std::ostream &errors)
{
  std::string tmp = path + ".tmp." + std::to_string(static_cast<long>(getpid()));
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    errors << "hydb: cannot write " << path << ": " << std::strerror(errno) << '\n';
    return false;
  }
  bool ok = std::fwrite(data, 1, size, f) == size;
  int err = errno;
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && fsync(fileno(f)) != 0) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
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
  if (!write_atomic(dir + out.database + ".schema.json", out.companion.data(),
                    out.companion.size(), errors))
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
  std::ifstream in(schema_path, std::ios::binary);
  if (!in) {
    errors << "hydb: cannot open " << schema_path << ": " << std::strerror(errno) << '\n';
    return HYDBC_ERROR;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    errors << "hydb: cannot read " << schema_path << '\n';
    return HYDBC_ERROR;
  }
  return hydbc_compile_text(text.str(), schema_path, out_dir, errors);
}
