/*
 * companion.h: the schema companion file "<db>.schema.json" that
 * `hydb compile` writes beside the dictionary, and its reader.
 *
 * The dictionary holds numbers only; the companion holds the names of the
 * database, its files, record types, fields, sets and keys, so that the
 * tools can speak of "customer.name" and "set accounts" instead of field
 * 1000 and set 20001. docs/tools.md documents the format (format
 * "hydb-schema", version 1). The companion names the size and FNV-1a hash
 * of the dictionary it was written with; a reader refuses a companion that
 * belongs to another dictionary, and the tools then fall back to numbers.
 */
#ifndef HYDB_TOOLS_COMPANION_H
#define HYDB_TOOLS_COMPANION_H

#include <cstdint>
#include <string>
#include <vector>

namespace hydbc {

struct Schema;
struct Dictionary;

constexpr int kCompanionVersion = 1;

/* The schema's word for a set order letter ('f' -> "first", ...). */
const char *order_name(int32_t order);

/* FNV-1a, 64 bits, of n bytes: the dictionary's fingerprint. */
uint64_t fnv1a64(const void *data, size_t n);

/* v as the companion writes a fingerprint: 16 lower-case hex digits. */
std::string hex64(uint64_t v);

/* The companion text of a checked schema and its dictionary bytes. */
std::string write_companion(const Schema &schema, const Dictionary &dict,
                            const std::vector<unsigned char> &dbd);

/* Names read back from a companion, by dictionary position. */
struct CompanionNames {
  std::string database;
  std::vector<std::string> files;                 /* schema names of the files */
  std::vector<std::string> records;               /* record type names */
  std::vector<std::vector<std::string>> fields;   /* per record type */
  std::vector<std::string> sets;
};

/* Result of read_companion. */
enum class CompanionRead { Ok, Absent, Stale, Bad };

/* Reads the companion at path and checks it against the dictionary bytes
 * dbd. Ok: names filled. Absent: no such file. Stale: it belongs to another
 * dictionary (message says which difference). Bad: unreadable or not a
 * companion of this format version (message names the position). */
CompanionRead read_companion(const std::string &path, const std::vector<unsigned char> &dbd,
                             CompanionNames *names, std::string *message);

}  // namespace hydbc

#endif
