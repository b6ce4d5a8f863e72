/*
 * lm_support.h: building message bodies for the lock-manager core in tests,
 * and a one-line view of the tables.
 *
 * The view lists every file slot in use as
 *   <slot><state>[<holders>]{<queue>}
 * with holders as user letters in slot order and the queue as letter+user
 * entries from the head, e.g. "0r[AB]{WA,rC} 1f". A holder that holds "R"
 * is written in lower case. Users are named by one capital letter.
 */
#ifndef HYDB_TEST_LM_SUPPORT_H
#define HYDB_TEST_LM_SUPPORT_H

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "lockmgr/lm.h"

namespace lmtest {

inline void put16(std::vector<uint8_t> &b, uint16_t v)
{
  uint8_t two[2];
  memcpy(two, &v, 2);
  b.push_back(two[0]);
  b.push_back(two[1]);
}

inline std::vector<std::string> words(const std::string &s)
{
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w)
    out.push_back(w);
  return out;
}

/* Open body: mode character and paths, prefix-compressed. */
inline std::vector<uint8_t> open_body(char mode, const std::vector<std::string> &paths)
{
  std::vector<uint8_t> b;
  put16(b, (uint16_t)paths.size());
  put16(b, (uint16_t)(int16_t)(signed char)mode);
  std::string prev;
  for (const std::string &p : paths) {
    size_t shared = 0;
    while (shared < prev.size() && shared < p.size() && shared < 255 && prev[shared] == p[shared])
      shared++;
    b.push_back((uint8_t)shared);
    for (size_t i = shared; i < p.size(); i++)
      b.push_back((uint8_t)p[i]);
    b.push_back(0);
    prev = p;
  }
  while (b.size() % 4 != 0)
    b.push_back(0);
  return b;
}

/* Lock body from "0r 1w 2R": file slot followed by its letter. */
inline std::vector<uint8_t> lock_body(const std::string &request)
{
  std::vector<std::string> w = words(request);
  std::vector<uint8_t> b;
  put16(b, (uint16_t)w.size());
  for (const std::string &e : w) {
    put16(b, (uint16_t)std::stoi(e.substr(0, e.size() - 1)));
    put16(b, (uint16_t)(unsigned char)e.back());
  }
  return b;
}

/* Close or free body from "0 1 2". */
inline std::vector<uint8_t> list_body(const std::string &request)
{
  std::vector<std::string> w = words(request);
  std::vector<uint8_t> b;
  put16(b, (uint16_t)w.size());
  for (const std::string &e : w)
    put16(b, (uint16_t)std::stoi(e));
  return b;
}

inline char user_letter(const LM_TABLES &t, uint16_t u)
{
  return u < t.user_count && t.users[u].name[0] != '\0' ? t.users[u].name[0] : '?';
}

inline std::string view(const LM_TABLES &t)
{
  std::string out;
  for (uint16_t f = 0; f < t.file_count; f++) {
    const LM_FILE &fs = t.files[f];
    if (fs.name == LM_NONE)
      continue;
    if (!out.empty())
      out += ' ';
    out += std::to_string(f);
    out += (char)fs.state;
    std::string holders;
    for (uint16_t u = 0; u < t.user_count; u++) {
      if (!lm_bit(fs.holders, u))
        continue;
      char c = user_letter(t, u);
      if (t.users[u].rlb_file == (int16_t)f)
        c = (char)(c - 'A' + 'a');
      holders += c;
    }
    if (!holders.empty())
      out += "[" + holders + "]";
    std::string queue;
    for (uint16_t q = fs.head; q != LM_NONE && queue.size() < 200; q = t.queue[q].next) {
      if (!queue.empty())
        queue += ',';
      queue += (char)t.queue[q].letter;
      queue += user_letter(t, t.queue[q].user);
    }
    if (!queue.empty())
      out += "{" + queue + "}";
  }
  return out;
}

}  // namespace lmtest

#endif
