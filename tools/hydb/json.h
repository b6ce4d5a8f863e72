/*
 * json.h: the small JSON reader and writer helpers of the hydb tools (the
 * schema companion file and the dump format).
 *
 * The reader parses one complete JSON text (an object per dump line, the
 * whole companion file) into a tree of Json values. It refuses, with the
 * byte offset of the fault, anything that is not JSON: trailing bytes,
 * control characters in strings, bad escapes, unpaired surrogates, nesting
 * deeper than 64, numbers outside what a double holds. Numbers keep their
 * text so that 64-bit integers and exact doubles survive.
 */
#ifndef HYDB_TOOLS_JSON_H
#define HYDB_TOOLS_JSON_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hydbjson {

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  std::string text;                  /* String: the value; Number: as written */
  std::vector<Json> items;           /* Array */
  std::vector<std::pair<std::string, Json>> members;  /* Object, in order */

  /* The member named key of an object, or nullptr. */
  const Json *get(const std::string &key) const;
  /* Number as an integer: true when it is one and lies in [lo, hi]. */
  bool as_int(int64_t lo, int64_t hi, int64_t *out) const;
  /* Number as a double (any number). */
  bool as_double(double *out) const;
  bool is_string() const { return kind == String; }
};

/* Parses text[0..size) as one JSON value. Returns true, or false with
 * *error set to "at byte N: what". */
bool parse(const char *text, size_t size, Json *out, std::string *error);

/* Appends s as a JSON string (quotes and escapes; bytes >= 0x80 are copied
 * as they are: the caller passes valid UTF-8). */
void put_string(std::string &out, const char *s, size_t n);
inline void put_string(std::string &out, const std::string &s)
{
  put_string(out, s.data(), s.size());
}

/* True when s[0..n) is valid UTF-8 without NUL bytes. */
bool valid_utf8(const unsigned char *s, size_t n);

}  // namespace hydbjson

#endif
