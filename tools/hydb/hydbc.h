/*
 * hydbc.h: the schema compiler library behind `hydb compile`.
 *
 * Design notes
 *
 * What it owns
 *   Turning a schema text (docs/schema.md describes the language) into the
 *   two artefacts a database needs: the binary dictionary "<db>.dbd" that
 *   the engine loads at open, and a C header "<db>.h" with one struct per
 *   record type and named constants for every record type, field and set.
 *
 * Pipeline (each stage only reads what the previous one produced):
 *   lexer     text -> tokens with line:column positions       (lexer.cpp)
 *   parser    tokens -> Schema (syntax tree), syntax errors     (parser.cpp)
 *   checker   Schema -> Dictionary: names resolved, every limit
 *             of the engine checked, slots laid out, files sized
 *             (checker.cpp)
 *   writers   Dictionary -> .dbd bytes                          (dbd_writer.cpp)
 *             Dictionary -> C header text                       (header_writer.cpp)
 *   entries   hydbc_compile_* glue, atomic file output          (compile.cpp)
 * A stage that reports an error stops the pipeline: no dictionary is ever
 * produced from a schema with errors, so nothing the compiler writes is
 * refused by the engine's loader or by its alignment check.
 *
 * Errors are collected, one per problem, as "file:line:column: message";
 * after the first 50 the compiler stops and says so on a last line.
 *
 * Slot layout of a record type (all offsets from the start of the slot):
 *   0    2   type word
 *   2    4   own database address
 *   6    8   creation and update stamps      (timestamped record types only)
 *   6|14 n   optional-key bits, ceil(optional keys / 8) bytes
 *   ..   12|16 per set the record type owns, in set order (16 when the
 *             set is timestamped): count, first, last [, stamp]
 *   ..   12  per set the record type is a member of, in set order:
 *             owner, previous, next
 *   data offset .. slot length: the fields. Every field is placed at the
 *   running offset rounded up to its element alignment (char 1, 16-bit 2,
 *   32-bit, float and address 4, double 8); a group aligns to the largest
 *   alignment of its elements and is padded to it at its end, times its
 *   dimensions; the record's data area ends right after its last field
 *   (no tail padding). Compound keys take no bytes: their components are
 *   packed by the same rule into the key value.
 * File sizing:
 *   data file: slot size = the largest slot of its record types;
 *              slots per page = (page size - 4) / slot size, at least 1.
 *   key file:  slot size = its largest key + 10 (child pointer, prefix,
 *              address); a node is 4 (page time) + 2 (count) + slots x
 *              slot size + 4 (final pointer), so slots per page =
 *              (page size - 10) / slot size, and at least 3 so that a
 *              split leaves an entry on each side of the middle one.
 * Numbering: record types, fields and sets by their position in the
 * dictionary (records and sets in declaration order; a record's plain
 * fields and group elements in declaration order, then its compound keys);
 * key numbers dense over the key fields in field-table order; optional-key
 * numbers 1.. per record type in field order.
 *
 * Decisions of this compiler (not imposed by the engine):
 *   - the default page size is 1024; every page is at least 68 bytes (page
 *     zero carries 20 bytes of allocation state and a 48-byte version text)
 *     and at most 32767; a file's own page size may not exceed the
 *     database's, which the engine uses to size its cache pages;
 *   - a file that holds no record type, or a key file that holds no key,
 *     is an error (its slot size would be meaningless);
 *   - a sorted set needs at least one sort field for each member type, and
 *     a set in first, last or next order takes none; the k-th sort fields
 *     of all member types of one set have the same type and dimensions
 *     (the engine compares two members' k-th sort fields with the first
 *     one's definition);
 *   - byte arrays are character fields with the unsigned flag and a second
 *     dimension, so that the engine copies and compares them as bytes,
 *     never as NUL-terminated strings;
 *   - non-key fields carry key file 0 and key number 0.
 */
#ifndef HYDB_TOOLS_HYDBC_H
#define HYDB_TOOLS_HYDBC_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

/* Result of a compilation entry: 0 done, 1 the schema has errors or the
 * output could not be written (the messages went to `errors`). */
enum { HYDBC_OK = 0, HYDBC_ERROR = 1 };

/* What one compilation produces in memory. */
struct hydbc_output {
  std::string database;              /* database name ("shop") */
  std::vector<unsigned char> dbd;    /* the dictionary file's bytes */
  std::string header;                /* the C header's text */
};

/* Compiles schema text. `source_name` is used in error messages
 * ("source_name:line:column: message"). On success fills `out` and returns
 * HYDBC_OK; otherwise prints every error to `errors` and returns
 * HYDBC_ERROR, leaving `out` empty. */
int hydbc_compile_string(const std::string &text, const std::string &source_name,
                         hydbc_output &out, std::ostream &errors);

/* Compiles schema text and writes out_dir/<database>.dbd and
 * out_dir/<database>.h (each written to a temporary name and renamed into
 * place, so a failure never leaves half a dictionary); out_dir must exist.
 * Returns HYDBC_OK or HYDBC_ERROR (schema errors, a missing output
 * directory or an output file that cannot be written). */
int hydbc_compile_text(const std::string &text, const std::string &source_name,
                       const std::string &out_dir, std::ostream &errors);

/* The largest schema file hydbc_compile_file reads (1 MiB). */
constexpr size_t kMaxSchemaBytes = 1u << 20;

/* As hydbc_compile_text, reading the schema from schema_path. A schema
 * that cannot be read, or is longer than kMaxSchemaBytes, is reported and
 * gives HYDBC_ERROR. */
int hydbc_compile_file(const std::string &schema_path, const std::string &out_dir,
                       std::ostream &errors);

#endif
