/*
 * values.cpp: the field encodings of values.h.
 */
#include "values.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace hydbtool {

namespace {

const char kHex[] = "0123456789abcdef";

// Stored bytes of one value by dictionary letter. Letters not listed fall to 1, which includes
// 'c'.
int32_t scalar_size(char type)
{
  switch (type) {
  case 's': return 2;
  case 'i': case 'l': case 'f': case 'd': return 4;
  case 'F': return 8;
  default: return 1;
  }
}

/* Bytes of one item at nesting level `level` of f. */
int32_t item_size(const FieldModel &f, size_t level)
{
  // Multiplies only the dimensions deeper than level, which gives the distance between neighbours
  // at that level. For 'i' with dims {2, 3}, level 0 gives 4 * 3 = 12 and level 1 gives 4; for 'c'
  // with dims {3, 10}, level 0 gives 10, one whole string.
  int32_t n = f.type == 'c' ? 1 : scalar_size(f.type);
  for (size_t k = level + 1; k < f.dims.size(); k++)
    n *= f.dims[k];
  return n;
}

// Bytes go out in storage order, high digit first: 0x4a becomes "4a". The quotes are part of the
// output, so callers add none.
void put_hex(std::string &out, const unsigned char *p, size_t n)
{
  out += '"';
  for (size_t i = 0; i < n; i++) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  out += '"';
}

void encode_leaf_text(std::string &out, const FieldModel &f, const unsigned char *p, int32_t n)
{
  if (f.is_byte) {
    put_hex(out, p, static_cast<size_t>(n));
    return;
  }
  // The search is bounded by n because a string that fills its field has no NUL. Whatever follows
  // the first NUL is not written.
  size_t len = strnlen(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
  if (hydbjson::valid_utf8(p, len)) {
    hydbjson::put_string(out, reinterpret_cast<const char *>(p), len);
  } else {
    out += "{\"hex\": ";
    put_hex(out, p, len);
    out += '}';
  }
}

// Values are copied out with memcpy, so p needs no particular alignment within the data area.
void encode_scalar(std::string &out, char type, bool is_unsigned, const unsigned char *p)
{
  char buf[48];
  switch (type) {
  case 's': {
    int16_t v;
    std::memcpy(&v, p, 2);
    // The cast to 16 bits comes before widening. Stored bytes ff ff therefore print as 65535 when
    // unsigned and as -1 when signed.
    if (is_unsigned)
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(static_cast<uint16_t>(v)));
    else
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    out += buf;
    return;
  }
  case 'i': case 'l': {
    int32_t v;
    std::memcpy(&v, p, 4);
    if (is_unsigned)
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(static_cast<uint32_t>(v)));
    else
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    out += buf;
    return;
  }
  case 'd': {
    uint32_t v;
    std::memcpy(&v, p, 4);
    out += '"' + dba_text(v) + '"';
    return;
  }
  case 'f': {
    float v;
    std::memcpy(&v, p, 4);
    // JSON has no notation for NaN or infinity, so these go out as their raw bytes, in the order
    // the host stores them.
    if (std::isfinite(v)) {
      // Nine significant digits are enough to get the same float back; the double case below needs
      // seventeen.
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
      out += buf;
    } else {
      out += "{\"bits\": ";
      put_hex(out, p, 4);
      out += '}';
    }
    return;
  }
  default: {
    double v;
    std::memcpy(&v, p, 8);
    if (std::isfinite(v)) {
      std::snprintf(buf, sizeof buf, "%.17g", v);
      out += buf;
    } else {
      out += "{\"bits\": ";
      put_hex(out, p, 8);
      out += '}';
    }
    return;
  }
  }
}

/* Value of f at nesting level `level` from p. */
void encode_level(std::string &out, const FieldModel &f, const unsigned char *p, size_t level)
{
  bool text = f.type == 'c';
  // Level at which nesting stops. A char field's last dimension is the string itself, so dims {3,
  // 10} stop at level 1 and give three strings, while an 'i' field with the same dims stops at
  // level 2 and gives 3 lists of 10 numbers. decode_level must compute the same level, or dumps no
  // longer load.
  size_t leaf_level = text ? (f.dims.empty() ? 0 : f.dims.size() - 1) : f.dims.size();
  if (level == leaf_level) {
    if (text)
      encode_leaf_text(out, f, p, f.dims.empty() ? f.len : f.dims.back());
    else
      encode_scalar(out, f.type, f.is_unsigned, p);
    return;
  }
  int32_t step = item_size(f, level);
  out += '[';
  for (int32_t i = 0; i < f.dims[level]; i++) {
    if (i)
      out += ", ";
    encode_level(out, f, p + static_cast<size_t>(i * step), level + 1);
  }
  out += ']';
}

int hexval(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Hex digits of s into p (at most room bytes); *n the bytes written. */
bool unhex(const std::string &s, unsigned char *p, int32_t room, int32_t *n, std::string *error)
{
  // Length and room are checked before the first byte is stored, so p is never written past room.
  // A bad digit is found only on the way, when earlier bytes are already in place.
  if (s.size() % 2 != 0) {
    *error = "odd number of hex digits";
    return false;
  }
  if (static_cast<int64_t>(s.size() / 2) > room) {
    *error = std::to_string(s.size() / 2) + " bytes do not fit " + std::to_string(room);
    return false;
  }
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexval(s[i]), lo = hexval(s[i + 1]);
    if (hi < 0 || lo < 0) {
      *error = "bad hex digit";
      return false;
    }
    // "4a" gives 4 * 16 + 10 = 74.
    p[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  *n = static_cast<int32_t>(s.size() / 2);
  return true;
}

bool decode_leaf_text(const hydbjson::Json &v, const FieldModel &f, unsigned char *p, int32_t n,
                      std::string *error)
{
  int32_t written = 0;
  if (f.is_byte) {
    if (!v.is_string()) {
      *error = "a byte field takes a string of hex digits";
      return false;
    }
    // Fewer than n bytes are accepted, and the rest of the field keeps what the caller's buffer
    // held.
    return unhex(v.text, p, n, &written, error);
  }
  if (v.is_string()) {
    // encode_leaf_text stops at the first NUL, so text behind one would be lost in the next dump.
    if (v.text.find('\0') != std::string::npos) {
      *error = "a NUL inside a string";
      return false;
    }
    // A string of exactly n bytes fits and is stored without a terminator.
    if (static_cast<int64_t>(v.text.size()) > n) {
      *error = "string of " + std::to_string(v.text.size()) + " bytes does not fit " +
               std::to_string(n);
      return false;
    }
    // No NUL is added. A shorter string ends correctly only if the caller's buffer already holds
    // zero after it.
    std::memcpy(p, v.text.data(), v.text.size());
    return true;
  }
  const hydbjson::Json *hex = v.get("hex");
  // Only an object whose sole member is "hex" counts as the escape form for bytes that are not
  // UTF-8.
  if (hex != nullptr && hex->is_string() && v.members.size() == 1) {
    if (!unhex(hex->text, p, n, &written, error))
      return false;
    if (std::memchr(p, 0, static_cast<size_t>(written)) != nullptr) {
      *error = "a NUL inside a string";
      return false;
    }
    return true;
  }
  *error = "a char field takes a string";
  return false;
}

bool decode_scalar(const hydbjson::Json &v, const FieldModel &f, unsigned char *p,
                   std::string *error)
{
  int64_t x = 0;
  switch (f.type) {
  case 's': {
    int64_t lo = f.is_unsigned ? 0 : INT16_MIN, hi = f.is_unsigned ? UINT16_MAX : INT16_MAX;
    if (!v.as_int(lo, hi, &x)) {
      *error = "not an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    // Conversion to unsigned keeps the two's complement pattern: -1 is stored as ff ff, the same
    // bytes a signed field holds.
    uint16_t u = static_cast<uint16_t>(x);
    std::memcpy(p, &u, 2);
    return true;
  }
  case 'i': case 'l': {
    int64_t lo = f.is_unsigned ? 0 : INT32_MIN, hi = f.is_unsigned ? UINT32_MAX : INT32_MAX;
    if (!v.as_int(lo, hi, &x)) {
      *error = "not an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    uint32_t u = static_cast<uint32_t>(x);
    std::memcpy(p, &u, 4);
    return true;
  }
  case 'd': {
    DBA d = 0;
    if (!v.is_string() || !parse_dba(v.text, &d)) {
      *error = "a dba field takes \"file:slot\"";
      return false;
    }
    std::memcpy(p, &d, 4);
    return true;
  }
  default: {
    int32_t size = f.type == 'f' ? 4 : 8;
    const hydbjson::Json *bits = v.get("bits");
    if (bits != nullptr && bits->is_string() && v.members.size() == 1) {
      int32_t n = 0;
      if (!unhex(bits->text, p, size, &n, error))
        return false;
      // unhex also accepts fewer bytes than there is room for, but part of a float or double has
      // no meaning, so the count must match exactly.
      if (n != size) {
        *error = "\"bits\" needs " + std::to_string(size) + " bytes";
        return false;
      }
      return true;
    }
    double d = 0;
    if (!v.as_double(&d)) {
      *error = "not a number";
      return false;
    }
    if (f.type == 'f') {
      float fl = static_cast<float>(d);
      // A finite double can still overflow a float: 1e39 turns into infinity here and is refused.
      // Infinity gets into a float field through "bits".
      if (!std::isfinite(fl)) {
        *error = "out of range of a float";
        return false;
      }
      std::memcpy(p, &fl, 4);
    } else {
      std::memcpy(p, &d, 8);
    }
    return true;
  }
  }
}

// Mirror of encode_level, with the same leaf level and step. A failure can leave earlier items
// already stored in p.
bool decode_level(const hydbjson::Json &v, const FieldModel &f, unsigned char *p, size_t level,
                  std::string *error)
{
  bool text = f.type == 'c';
  size_t leaf_level = text ? (f.dims.empty() ? 0 : f.dims.size() - 1) : f.dims.size();
  if (level == leaf_level)
    return text ? decode_leaf_text(v, f, p, f.dims.empty() ? f.len : f.dims.back(), error)
                : decode_scalar(v, f, p, error);
  // The list must match the declared dimension exactly; short lists are not padded.
  if (v.kind != hydbjson::Json::Array ||
      v.items.size() != static_cast<size_t>(f.dims[level])) {
    *error = "needs a list of " + std::to_string(f.dims[level]) + " values";
    return false;
  }
  int32_t step = item_size(f, level);
  for (int32_t i = 0; i < f.dims[level]; i++) {
    // Each level puts its index in front as the call returns, so the message reads from the
    // outside in: "item 1: item 2: not a number".
    if (!decode_level(v.items[static_cast<size_t>(i)], f, p + static_cast<size_t>(i * step),
                      level + 1, error)) {
      *error = "item " + std::to_string(i) + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace

// Callers should test this first: encode_scalar has no case for 'g' or 'k' and would read eight
// bytes as a double.
bool has_value(const FieldModel &f) { return f.type != 'g' && f.type != 'k'; }

// Does no bounds check, unlike decode_field, so the field must lie inside data. An element of a
// group with a single instance is written bare, without a list.
void encode_field(std::string &out, const FieldModel &f, const unsigned char *data)
{
  if (f.element && f.instances != 1) {
    out += '[';
    for (int32_t i = 0; i < f.instances; i++) {
      if (i)
        out += ", ";
      encode_level(out, f, data + f.offset + static_cast<int64_t>(i) * f.stride, 0);
    }
    out += ']';
    return;
  }
  encode_level(out, f, data + f.offset, 0);
}

bool decode_field(const hydbjson::Json &v, const FieldModel &f, unsigned char *data,
                  int32_t data_len, std::string *error)
{
  // End of the field's last instance, in 64 bits so that large values cannot wrap. Offset 8, 3
  // instances, stride 12 and len 4 give 8 + 24 + 4 = 36, so the record needs at least 36 bytes.
  // The decoding below steps by type and dims, so len has to cover them in full.
  int64_t last = f.offset + static_cast<int64_t>(f.instances - 1) * f.stride + f.len;
  if (f.offset < 0 || last > data_len) {
    *error = "lies outside the record";
    return false;
  }
  if (f.element && f.instances != 1) {
    if (v.kind != hydbjson::Json::Array || v.items.size() != static_cast<size_t>(f.instances)) {
      *error = "needs a list of " + std::to_string(f.instances) + " values, one per group";
      return false;
    }
    for (int32_t i = 0; i < f.instances; i++)
      if (!decode_level(v.items[static_cast<size_t>(i)], f,
                        data + f.offset + static_cast<int64_t>(i) * f.stride, 0, error))
        return false;
    return true;
  }
  return decode_level(v, f, data + f.offset, 0, error);
}

}  // namespace hydbtool
