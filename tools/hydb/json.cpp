/*
 * json.cpp: the JSON reader and string writer of json.h.
 */
#include "json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace hydbjson {

// Members are searched in order and the parser keeps repeated keys, so the first of several equal
// keys wins. The pointer leads into this tree and is good only while the tree is left unchanged.
const Json *Json::get(const std::string &key) const
{
  if (kind != Object)
    return nullptr;
  for (const auto &m : members)
    if (m.first == key)
      return &m.second;
  return nullptr;
}

// Goes by the spelling, not the value: 10 is accepted, but 10.0 and 1e1 are refused although they
// are whole.
bool Json::as_int(int64_t lo, int64_t hi, int64_t *out) const
{
  if (kind != Number || text.find_first_of(".eE") != std::string::npos)
    return false;
  // strtoll reports overflow through errno and never clears it, so a stale value would make a good
  // number fail.
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != 0 || v < lo || v > hi)
    return false;
  *out = v;
  return true;
}

bool Json::as_double(double *out) const
{
  if (kind != Number)
    return false;
  *out = std::strtod(text.c_str(), nullptr);
  return true;
}

namespace {

// Bounds the recursion of value(). The outermost value has depth 0, so a value inside 64
// containers is read and one inside 65 is refused.
constexpr int kMaxDepth = 64;

// Recursive descent over the bytes [begin, end), with p as the only cursor. The text needs no
// terminator, so p is compared with end before each read. A method that fails leaves p at the
// place to report, and its callers return false at once without moving it.
struct Parser {
  const char *p, *begin, *end;
  std::string *error;

  // Keeps only the first message, which relies on parse() clearing *error beforehand. Offsets
  // count from 1.
  bool fail(const char *what)
  {
    if (error != nullptr && error->empty())
      *error = "at byte " + std::to_string(p - begin + 1) + ": " + what;
    return false;
  }

  void skip()
  {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
      p++;
  }

  bool literal(const char *word)
  {
    size_t n = std::strlen(word);
    // The length test must come first, or memcmp could read past the end.
    if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0)
      return fail("unknown word");
    p += n;
    return true;
  }

  static int hexval(char c)
  {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Moves p only when all four digits are good, so an error points at the first digit.
  bool hex4(uint32_t *v)
  {
    if (end - p < 4)
      return fail("short \\u escape");
    *v = 0;
    for (int i = 0; i < 4; i++) {
      int h = hexval(p[i]);
      if (h < 0)
        return fail("bad \\u escape");
      *v = *v * 16 + static_cast<uint32_t>(h);
    }
    p += 4;
    return true;
  }

  // Expects a code point that is no surrogate, which string() ensures. Example: 0xE9 takes the
  // two-byte branch and gives C3 A9.
  static void utf8(std::string &s, uint32_t c)
  {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool string(std::string &s)
  {
    p++;  /* the opening quote */
    // run marks the first byte not yet copied to s. Plain stretches are appended in one piece, at
    // an escape or at the closing quote.
    const char *run = p;
    for (;;) {
      if (p >= end)
        return fail("unterminated string");
      // With a signed char, bytes from 0x80 up would be negative and be refused below as control
      // characters.
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        s.append(run, p);
        p++;
        break;
      }
      if (c < 0x20)
        return fail("control character in string");
      if (c != '\\') {
        p++;
        continue;
      }
      s.append(run, p);
      p++;
      if (p >= end)
        return fail("unterminated string");
      char e = *p++;
      switch (e) {
      case '"': s += '"'; break;
      case '\\': s += '\\'; break;
      case '/': s += '/'; break;
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      case 'u': {
        uint32_t c1 = 0;
        if (!hex4(&c1))
          return false;
        if (c1 >= 0xD800 && c1 < 0xDC00) {
          uint32_t c2 = 0;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
            return fail("unpaired surrogate");
          p += 2;
          if (!hex4(&c2))
            return false;
          if (c2 < 0xDC00 || c2 >= 0xE000)
            return fail("unpaired surrogate");
          c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
        } else if (c1 >= 0xDC00 && c1 < 0xE000) {
          return fail("unpaired surrogate");
        }
        utf8(s, c1);
        break;
      }
      default:
        // Steps back so that the reported offset is that of the escape letter.
        p--;
        return fail("bad escape in string");
      }
      run = p;
    }
    return true;
  }

  // The grammar is checked by hand because strtod also takes forms that JSON forbids, such as hex,
  // "inf" or a leading plus.
  bool number(Json &v)
  {
    const char *start = p;
    if (p < end && *p == '-')
      p++;
    if (p >= end || *p < '0' || *p > '9')
      return fail("bad number");
    // A leading zero stands alone: in 012 the number ends after the 0, and the caller then refuses
    // the 1.
    if (*p == '0')
      p++;
    else
      while (p < end && *p >= '0' && *p <= '9')
        p++;
    if (p < end && *p == '.') {
      p++;
      if (p >= end || *p < '0' || *p > '9')
        return fail("bad number");
      while (p < end && *p >= '0' && *p <= '9')
        p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      p++;
      if (p < end && (*p == '+' || *p == '-'))
        p++;
      if (p >= end || *p < '0' || *p > '9')
        return fail("bad number");
      while (p < end && *p >= '0' && *p <= '9')
        p++;
    }
    if (p - start > 400)
      return fail("number too long");
    v.kind = Json::Number;
    v.text.assign(start, p);
    double d = std::strtod(v.text.c_str(), nullptr);
    // 1e999 overflows to infinity and is refused, while 1e-999 underflows to a finite value and
    // passes.
    if (!std::isfinite(d)) {
      p = start;
      return fail("number out of range");
    }
    return true;
  }

  // Expects v to be a fresh Json, since only the parts that differ from the defaults are set;
  // "false", for one, leaves boolean alone.
  bool value(Json &v, int depth)
  {
    if (depth > kMaxDepth)
      return fail("nested too deeply");
    skip();
    if (p >= end)
      return fail("value expected");
    switch (*p) {
    case '{': {
      v.kind = Json::Object;
      p++;
      skip();
      // The empty object is handled here because the loop demands a member on each round, which
      // also refuses a comma before the closing brace.
      if (p < end && *p == '}') {
        p++;
        return true;
      }
      for (;;) {
        skip();
        if (p >= end || *p != '"')
          return fail("member name expected");
        std::string key;
        if (!string(key))
          return false;
        skip();
        if (p >= end || *p != ':')
          return fail("':' expected");
        p++;
        // The child is parsed in place. The reference stays good because the recursion grows only
        // the child's own vectors.
        v.members.emplace_back(std::move(key), Json());
        if (!value(v.members.back().second, depth + 1))
          return false;
        skip();
        if (p < end && *p == ',') {
          p++;
          continue;
        }
        if (p < end && *p == '}') {
          p++;
          return true;
        }
        return fail("',' or '}' expected");
      }
    }
    case '[': {
      v.kind = Json::Array;
      p++;
      skip();
      if (p < end && *p == ']') {
        p++;
        return true;
      }
      for (;;) {
        v.items.emplace_back();
        if (!value(v.items.back(), depth + 1))
          return false;
        skip();
        if (p < end && *p == ',') {
          p++;
          continue;
        }
        if (p < end && *p == ']') {
          p++;
          return true;
        }
        return fail("',' or ']' expected");
      }
    }
    case '"':
      v.kind = Json::String;
      return string(v.text);
    case 't':
      v.kind = Json::Bool;
      v.boolean = true;
      return literal("true");
    case 'f':
      v.kind = Json::Bool;
      return literal("false");
    case 'n':
      v.kind = Json::Null;
      return literal("null");
    default:
      if (*p != '-' && (*p < '0' || *p > '9'))
        return fail("value expected");
      return number(v);
    }
  }
};

}  // namespace

// After a failure *out may hold the part of the tree built so far.
bool parse(const char *text, size_t size, Json *out, std::string *error)
{
  if (error != nullptr)
    error->clear();
  *out = Json();
  Parser ps{text, text, text + size, error};
  if (!ps.value(*out, 0))
    return false;
  ps.skip();
  if (ps.p != ps.end)
    return ps.fail("unexpected bytes after the value");
  return true;
}

void put_string(std::string &out, const char *s, size_t n)
{
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

bool valid_utf8(const unsigned char *s, size_t n)
{
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c == 0)
      return false;
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n)
      return false;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. Example: C0 AF decodes
    // to 0x2F, which needs only one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += len;
  }
  return true;
}

}  // namespace hydbjson
