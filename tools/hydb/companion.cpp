/*
 * companion.cpp: writing and reading the schema companion file (see
 * companion.h; the format is documented in docs/tools.md).
 */
#include "companion.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "json.h"
#include "schema.h"

namespace hydbc {

// Turns a compiled schema into the JSON companion text and reads the names back from such a file.
// Writing is one pass over the Dictionary tables, where position is identity: records, fields and
// sets get their numbers from their index, and the reader returns names in list order so that the
// same positions apply. The two directions are tied by a hash of the dictionary bytes, which the
// writer embeds as hex text and the reader recomputes and compares before it takes any name.
uint64_t fnv1a64(const void *data, size_t n)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  // An empty input returns this starting value unchanged.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    // The product wraps modulo 2^64, which the hash relies on; uint64_t makes that wrap well
    // defined.
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex64(uint64_t v)
{
  // Sixteen digits and the terminating NUL. The zero padding keeps the width fixed, so 255 gives
  // "00000000000000ff" and fingerprints can be compared as text.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

namespace {

// Callers put no quotes around the result, unlike the fixed words they write between literal
// quotes.
std::string str(const std::string &s)
{
  std::string out;
  hydbjson::put_string(out, s);
  return out;
}

// Dimensions 2 and 3 give "[2,3]", and an empty vector gives "[]".
std::string dims_json(const std::vector<int32_t> &dims)
{
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); i++)
    s += (i ? "," : "") + std::to_string(dims[i]);
  return s + "]";
}

}  // namespace

const char *order_name(int32_t order)
{
  switch (order) {
  case 'f': return "first";
  case 'l': return "last";
  case 'n': return "next";
  case 'a': return "ascending";
  // Any letter other than the four above is reported as descending.
  default: return "descending";
  }
}

std::string write_companion(const Schema &schema, const Dictionary &d,
                            const std::vector<unsigned char> &dbd)
{
  std::string o;
  o += "{\"format\": \"hydb-schema\", \"version\": " + std::to_string(kCompanionVersion) + ",\n";
  o += " \"database\": " + str(d.name) + ", \"page_size\": " + std::to_string(d.page_size) +
       ",\n";
  o += " \"dictionary\": {\"bytes\": " + std::to_string(dbd.size()) + ", \"fnv1a64\": \"" +
       hex64(fnv1a64(dbd.data(), dbd.size())) + "\"},\n";
  // Schema files and dictionary files share one index. An index outside the schema's list, such as
  // -1, is written as its decimal text, so the lookup never reads past the list.
  auto file_id = [&](int32_t f) {
    return f >= 0 && static_cast<size_t>(f) < schema.files.size() ? schema.files[f].id
                                                                  : std::to_string(f);
  };
  o += " \"files\": [";
  for (size_t i = 0; i < d.files.size(); i++) {
    const DFile &f = d.files[i];
    // The std::string wrapper is needed because the conditional yields a plain char pointer, and
    // two of those cannot be added.
    o += std::string(i ? ",\n  " : "\n  ") + "{\"name\": " + str(file_id((int32_t)i)) +
         ", \"path\": " + str(f.name) + ", \"type\": \"" + (f.type == 'k' ? "key" : "data") +
         "\", \"page_size\": " + std::to_string(f.page_size) +
         ", \"static\": " + ((f.flags & FILE_STATIC) ? "true" : "false") +
         ", \"private\": " + ((f.flags & FILE_PRIVATE) ? "true" : "false") + "}";
  }
  o += "],\n \"records\": [";
  // Key entries are gathered here while the fields are walked, then written as the last list of
  // the document.
  std::string keys;
  for (size_t r = 0; r < d.records.size(); r++) {
    const DRecord &dr = d.records[r];
    const RecordInfo &ri = d.record_info[r];
    // The number is 10000 plus the position, so the third record type is 10002.
    o += std::string(r ? ",\n  " : "\n  ") + "{\"name\": " + str(ri.name) +
         ", \"number\": " + std::to_string(10000 + r) + ", \"file\": " + str(file_id(dr.file)) +
         ", \"system\": " + (ri.system ? "true" : "false") +
         ", \"timestamped\": " + ((dr.flags & REC_STAMPED) ? "true" : "false") +
         ", \"static\": " + ((dr.flags & REC_STATIC) ? "true" : "false") + ", \"fields\": [";
    // A negative count is treated as no fields and yields an empty list.
    int32_t count = dr.field_count < 0 ? 0 : dr.field_count;
    // Name of the latest group field seen in this record type. An element takes its group from
    // here, so a group must precede its elements in the field table.
    std::string group;
    for (int32_t k = 0; k < count; k++) {
      size_t fi = static_cast<size_t>(dr.first_field + k);
      const DField &df = d.fields[fi];
      const FieldInfo &info = d.field_info[fi];
      // The number combines record type and position within it: record 2, field 5 is 2005. It is
      // not the index fi into the dictionary's field table.
      o += std::string(k ? ",\n    " : "\n    ") + "{\"name\": " + str(info.name) +
           ", \"number\": " + std::to_string(r * 1000 + static_cast<size_t>(k)) +
           ", \"type\": \"" + type_name(info.type) + "\"";
      if (!info.dims.empty())
        o += ", \"dims\": " + dims_json(info.dims);
      if (info.type == Type::Group)
        group = info.name;
      if (df.flags & FLD_ELEMENT)
        o += ", \"group\": " + str(group);
      if (df.key != 'n') {
        const char *kind = df.key == 'u' ? "unique" : "duplicate";
        // Any bit set from FLD_OPTKEY_SHIFT upwards marks the key as optional.
        bool optional = (df.flags >> FLD_OPTKEY_SHIFT) != 0;
        o += std::string(", \"key\": \"") + kind + "\", \"optional\": " +
             (optional ? "true" : "false") + ", \"key_file\": " + str(file_id(df.keyfile));
        std::string entry = "{\"number\": " + std::to_string(df.keyno) +
                            ", \"record\": " + str(ri.name) + ", \"field\": " +
                            str(info.name) + ", \"file\": " + str(file_id(df.keyfile)) +
                            ", \"kind\": \"" + kind + "\", \"optional\": " +
                            (optional ? "true" : "false") + "}";
        keys += (keys.empty() ? "\n  " : ",\n  ") + entry;
      }
      if (df.type == 'k') {
        o += ", \"components\": [";
        bool first = true;
        // For a compound key, offset is an index into d.keys, not a byte position. Its components
        // lie side by side, so the walk ends at the first entry of another field or at the table's
        // end: with offset 4 and entries 4 and 5 naming this field, two components are written.
        for (size_t e = static_cast<size_t>(df.offset);
             e < d.keys.size() && static_cast<size_t>(d.keys[e].field) == fi; e++) {
          const DKey &dk = d.keys[e];
          o += std::string(first ? "" : ", ") + "{\"field\": " +
               str(d.field_info[static_cast<size_t>(dk.component)].name) +
               ", \"order\": \"" + (dk.order == 'd' ? "descending" : "ascending") + "\"}";
          first = false;
        }
        o += "]";
      }
      o += "}";
    }
    o += "]}";
  }
  o += "],\n \"sets\": [";
  for (size_t s = 0; s < d.sets.size(); s++) {
    const DSet &ds = d.sets[s];
    o += std::string(s ? ",\n  " : "\n  ") + "{\"name\": " + str(d.set_names[s]) +
         ", \"number\": " + std::to_string(20000 + s) + ", \"order\": \"" +
         order_name(ds.order) + "\", \"timestamped\": " +
         ((ds.flags & SET_STAMPED) ? "true" : "false") +
         ", \"owner\": " + str(d.record_info[static_cast<size_t>(ds.owner)].name) +
         ", \"members\": [";
    // Members of all sets share one table, and each set owns a run of it: first_member 3 with a
    // count of 2 reads entries 3 and 4. Sort fields are sliced the same way below.
    for (int32_t m = 0; m < ds.member_count; m++) {
      const DMember &dm = d.members[static_cast<size_t>(ds.first_member + m)];
      o += std::string(m ? ", " : "") + "{\"record\": " +
           str(d.record_info[static_cast<size_t>(dm.rec)].name) + ", \"sort\": [";
      for (int32_t k = 0; k < dm.sort_count; k++) {
        const DSort &so = d.sorts[static_cast<size_t>(dm.first_sort + k)];
        o += std::string(k ? ", " : "") + str(d.field_info[static_cast<size_t>(so.field)].name);
      }
      o += "]}";
    }
    o += "]}";
  }
  o += "],\n \"keys\": [" + keys + "]}\n";
  return o;
}

namespace {

// Appends names in list order and stops at the first bad entry, leaving the earlier ones in out.
// The message lacks the path, which the caller puts in front. A missing list and a value of
// another kind give the same message.
bool names_of(const hydbjson::Json *arr, std::vector<std::string> *out, const char *what,
              std::string *message)
{
  if (arr == nullptr || arr->kind != hydbjson::Json::Array) {
    *message = std::string("\"") + what + "\" is not a list";
    return false;
  }
  for (const hydbjson::Json &item : arr->items) {
    const hydbjson::Json *n = item.get("name");
    if (n == nullptr || !n->is_string()) {
      *message = std::string("an entry of \"") + what + "\" has no name";
      return false;
    }
    out->push_back(n->text);
  }
  return true;
}

}  // namespace

// Use names only after Ok, since a Bad result can come after some lists were already filled. The
// message is set for Stale and Bad only.
CompanionRead read_companion(const std::string &path, const std::vector<unsigned char> &dbd,
                             CompanionNames *names, std::string *message)
{
  *names = CompanionNames{};
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return CompanionRead::Absent;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *message = path + ": cannot be read";
    return CompanionRead::Bad;
  }
  std::string body = text.str();
  hydbjson::Json doc;
  std::string err;
  if (!hydbjson::parse(body.data(), body.size(), &doc, &err)) {
    *message = path + ": " + err;
    return CompanionRead::Bad;
  }
  const hydbjson::Json *format = doc.get("format");
  const hydbjson::Json *version = doc.get("version");
  int64_t v = 0;
  if (format == nullptr || !format->is_string() || format->text != "hydb-schema") {
    *message = path + ": not a schema companion file (no \"format\": \"hydb-schema\")";
    return CompanionRead::Bad;
  }
  // The version is settled before any other member is looked at. The tests short-circuit, so v is
  // compared only after as_int succeeded.
  if (version == nullptr || !version->as_int(0, INT32_MAX, &v) || v != kCompanionVersion) {
    *message = path + ": companion format version " +
               (version != nullptr ? version->text : std::string("(none)")) +
               " is not the supported version " + std::to_string(kCompanionVersion);
    return CompanionRead::Bad;
  }
  const hydbjson::Json *dict = doc.get("dictionary");
  const hydbjson::Json *hash = dict != nullptr ? dict->get("fnv1a64") : nullptr;
  if (hash == nullptr || !hash->is_string()) {
    *message = path + ": no \"dictionary\" fingerprint";
    return CompanionRead::Bad;
  }
  // Only the hash decides; the recorded byte count is not consulted. A mismatch is Stale rather
  // than Bad because the file is well formed, but its names would land on the wrong positions.
  if (hash->text != hex64(fnv1a64(dbd.data(), dbd.size()))) {
    *message = path + " was written for another dictionary (fingerprint " + hash->text +
               ", the dictionary's is " + hex64(fnv1a64(dbd.data(), dbd.size())) + ")";
    return CompanionRead::Stale;
  }
  const hydbjson::Json *db = doc.get("database");
  if (db == nullptr || !db->is_string()) {
    *message = path + ": no database name";
    return CompanionRead::Bad;
  }
  names->database = db->text;
  std::string what;
  if (!names_of(doc.get("files"), &names->files, "files", &what) ||
      !names_of(doc.get("records"), &names->records, "records", &what) ||
      !names_of(doc.get("sets"), &names->sets, "sets", &what)) {
    *message = path + ": " + what;
    return CompanionRead::Bad;
  }
  // The list and each record's name can be dereferenced without a null check because names_of has
  // already accepted them.
  for (const hydbjson::Json &r : doc.get("records")->items) {
    // One entry is added per record type, even for an empty field list, so fields[i] always
    // belongs to records[i].
    names->fields.emplace_back();
    const hydbjson::Json *fields = r.get("fields");
    if (!names_of(fields, &names->fields.back(), "fields", &what)) {
      *message = path + ": record " + r.get("name")->text + ": " + what;
      return CompanionRead::Bad;
    }
  }
  return CompanionRead::Ok;
}

}  // namespace hydbc
