/*
 * dbd_writer.cpp: the dictionary file's bytes.
 *
 *   OFFSET  SIZE    DESCRIPTION
 *   0       6       "V3.00" followed by 0x1A
 *   6       2       page size
 *   8..20   2 each  counts: files, record types, fields, sets, members,
 *                   sort fields, compound-key components
 *   22      60 F    files: name[48] NUL-padded, descriptor 0, state 'c',
 *                   type 'd'/'k', slots per page, slot size, page size, flags
 *   then    12 R    records: file, slot length, data offset, first field,
 *                   field count (-1 system record), flags
 *   then    20 D    fields: key kind, type letter, length, dims[3], key
 *                   file, key number, offset, record, flags
 *   then    12 S    sets: order, owner, link offset, first member,
 *                   member count, flags
 *   then    8 M     members: record, link offset, first sort, sort count
 *   then    4 T     sort fields: field, set
 *   then    8 K     key components: compound field, component, offset, order
 * Every integer is 16-bit signed in the host's byte order, stored with
 * memcpy; tables follow one another without gaps.
 */
#include <cstring>

#include "schema.h"

namespace hydbc {
namespace {

class Out {
public:
  void i16(int32_t v)
  {
    int16_t x = static_cast<int16_t>(v);
    unsigned char b[2];
    std::memcpy(b, &x, 2);
    bytes.insert(bytes.end(), b, b + 2);
  }
  void byte(char c) { bytes.push_back(static_cast<unsigned char>(c)); }
  void raw(const char *p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
  void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  std::vector<unsigned char> bytes;
};

}  // namespace

std::vector<unsigned char> write_dbd(const Dictionary &d)
{
  Out o;
  o.raw("V3.00\x1a", 6);
  o.i16(d.page_size);
  o.i16(static_cast<int32_t>(d.files.size()));
  o.i16(static_cast<int32_t>(d.records.size()));
  o.i16(static_cast<int32_t>(d.fields.size()));
  o.i16(static_cast<int32_t>(d.sets.size()));
  o.i16(static_cast<int32_t>(d.members.size()));
  o.i16(static_cast<int32_t>(d.sorts.size()));
  o.i16(static_cast<int32_t>(d.keys.size()));
  for (const DFile &f : d.files) {
    size_t n = f.name.size() < 47 ? f.name.size() : 47;
    o.raw(f.name.data(), n);
    o.zeros(48 - n);
    o.i16(0);       /* descriptor: meaningful only at run time */
    o.byte('c');    /* closed */
    o.byte(f.type);
    o.i16(f.slots);
    o.i16(f.slot_size);
    o.i16(f.page_size);
    o.i16(f.flags);
  }
  for (const DRecord &r : d.records) {
    o.i16(r.file);
    o.i16(r.slot_len);
    o.i16(r.data_offset);
    o.i16(r.first_field);
    o.i16(r.field_count);
    o.i16(r.flags);
  }
  for (const DField &f : d.fields) {
    o.byte(f.key);
    o.byte(f.type);
    o.i16(f.len);
    o.i16(f.dims[0]);
    o.i16(f.dims[1]);
    o.i16(f.dims[2]);
    o.i16(f.keyfile);
    o.i16(f.keyno);
    o.i16(f.offset);
    o.i16(f.rec);
    o.i16(f.flags);
  }
  for (const DSet &s : d.sets) {
    o.i16(s.order);
    o.i16(s.owner);
    o.i16(s.link_offset);
    o.i16(s.first_member);
    o.i16(s.member_count);
    o.i16(s.flags);
  }
  for (const DMember &m : d.members) {
    o.i16(m.rec);
    o.i16(m.link_offset);
    o.i16(m.first_sort);
    o.i16(m.sort_count);
  }
  for (const DSort &s : d.sorts) {
    o.i16(s.field);
    o.i16(s.set);
  }
  for (const DKey &k : d.keys) {
    o.i16(k.field);
    o.i16(k.component);
    o.i16(k.offset);
    o.i16(k.order);
  }
  return o.bytes;
}

}  // namespace hydbc
