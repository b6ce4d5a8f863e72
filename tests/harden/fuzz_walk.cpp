/*
 * fuzz_walk.cpp: libFuzzer target for the damage walk (damage_db.h). The
 * database is built once in a private directory; each input is a list of
 * edits to its data and key files, applied to a fresh copy, which is then
 * walked with every kind of call. A crash, hang or sanitizer report is
 * libFuzzer's to catch; a hold or descriptor left behind, a file changed
 * by the read-only session or a set walk past its count traps.
 *
 * Input: repeated records of [file:1][offset:3, little end first][len:1]
 * [len bytes]; file selects one of the four files (mod 4), offset is taken
 * mod the file's length, len 0 truncates the file there.
 */
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "damage_db.h"

namespace {

std::string g_dir;
dmg::Image g_base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  char tmpl[] = "/tmp/hydb_fuzz_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
    abort();
  g_dir = tmpl;
  d_set_dberr(dmg::ignore_error);
  d_on_opt(IGNOREENV | NOTAF);
  g_base = dmg::build(g_dir);
  if (g_base.dbd.empty())
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  dmg::Image img = g_base;
  size_t i = 0;
  while (i + 5 <= size) {
    std::string &f = img.files[data[i] % dmg::FILE_COUNT];
    size_t off = (size_t)data[i + 1] | (size_t)data[i + 2] << 8 | (size_t)data[i + 3] << 16;
    size_t len = data[i + 4];
    i += 5;
    if (f.empty())
      continue;
    off %= f.size();
    if (len == 0) {
      f.resize(off);
      continue;
    }
    for (size_t k = 0; k < len && i < size && off + k < f.size(); k++, i++)
      f[off + k] = (char)data[i];
  }
  if (!dmg::put_image(g_dir, img))
    abort();
  if (dmg::run_walk(g_dir, (uint32_t)size) != dmg::WALK_OK)
    __builtin_trap();
  return 0;
}
