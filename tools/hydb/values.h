/*
 * values.h: field values of a record's data area as JSON, both ways (the
 * dump format; docs/tools.md lists the encodings).
 *
 *   char[N]           string up to the first NUL; bytes that are not valid
 *                     UTF-8 as {"hex": "..."} instead
 *   byte[N]           "hex digits", N bytes
 *   integers          numbers (range checked on the way in)
 *   float, double     shortest exact decimal (%.9g, %.17g); NaN and the
 *                     infinities as {"bits": "hex of the stored bytes"}
 *   dba               "F:S"
 *   dimensions        nested lists (the last dimension of char and byte
 *                     fields is the string itself)
 *   group elements    by their own names; an element of an array of groups
 *                     is a list with one value per group
 * Groups and compound keys have no value of their own.
 */
#ifndef HYDB_TOOLS_VALUES_H
#define HYDB_TOOLS_VALUES_H

#include <string>

#include "json.h"
#include "tool.h"

namespace hydbtool {

/* True for a field that carries a value in a dump (not a group, not a
 * compound key). */
bool has_value(const FieldModel &f);

/* Appends the JSON value of field f of the data area `data`. */
void encode_field(std::string &out, const FieldModel &f, const unsigned char *data);

/* Stores value v into field f of the data area `data` (data_len bytes).
 * Returns true, or false with *error saying what is wrong. */
bool decode_field(const hydbjson::Json &v, const FieldModel &f, unsigned char *data,
                  int32_t data_len, std::string *error);

}  // namespace hydbtool

#endif
