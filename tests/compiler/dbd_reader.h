/*
 * dbd_reader.h: a small dictionary reader and verifier written for the
 * compiler's tests, independent of the compiler's own tables: it parses
 * the bytes as the engine's loader does and re-checks the layout rules
 * from first principles (the alignment walk the engine runs at open, and
 * the slot, link, key-file and numbering rules the loader and the record
 * layer rely on).
 */
#ifndef HYDB_TESTS_COMPILER_DBD_READER_H
#define HYDB_TESTS_COMPILER_DBD_READER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dbdtest {

// Parses a compiled dictionary from raw bytes and checks it against rules worked out afresh here.
// read() walks a Cursor over the version, page size, seven counts and then seven tables in that
// fixed order, filling a Dbd whose entries refer to each other by table index. check_alignment()
// then replays field placement inside records, groups and compound keys, while check_structure()
// covers file sizing, link areas, key numbering and cross-references. All three return an empty
// string on success and otherwise a message naming the first rule that failed.
struct File {
  std::string name;
  int16_t desc;
  char state, type;
  int16_t slots, slot_size, page_size, flags;
};
struct Record {
  int16_t file, slot_len, data_offset, first_field, field_count, flags;
};
// Two members change meaning with the field. For type 'k', offset is the index of the first Key
// entry instead of a byte position. In flags, 0x02 marks an element of the preceding group, and
// bits 10 to 15 hold the optional-key number, 0 meaning none.
struct Field {
  char key, type;
  int16_t len, dims[3], keyfile, keyno, offset, rec, flags;
};
struct Set {
  int16_t order, owner, link_offset, first_member, member_count, flags;
};
struct Member {
  int16_t rec, link_offset, first_sort, sort_count;
};
struct Sort {
  int16_t field, set;
};
struct Key {
  int16_t field, component, offset, order;
};

struct Dbd {
  std::string version;
  int16_t page_size = 0;
  std::vector<File> files;
  std::vector<Record> records;
  std::vector<Field> fields;
  std::vector<Set> sets;
  std::vector<Member> members;
  std::vector<Sort> sorts;
  std::vector<Key> keys;
};

// Reads past the end return zero or an empty string, clear ok_ and leave the position alone. ok_
// never becomes true again, so a caller can read a whole run of values and test ok() once at the
// end.
class Cursor {
public:
  explicit Cursor(const std::vector<unsigned char> &b) : b_(b) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  int16_t i16()
  {
    int16_t v = 0;
    if (pos_ + 2 > b_.size()) {
      ok_ = false;
      return 0;
    }
    // Copied in the host's byte order; memcpy also avoids an unaligned int16_t access, since table
    // entries may start at any byte.
    std::memcpy(&v, &b_[pos_], 2);
    pos_ += 2;
    return v;
  }
  char ch()
  {
    if (pos_ + 1 > b_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<char>(b_[pos_++]);
  }
  std::string bytes(size_t n)
  {
    if (pos_ + n > b_.size()) {
      ok_ = false;
      return std::string();
    }
    std::string s(reinterpret_cast<const char *>(&b_[pos_]), n);
    pos_ += n;
    return s;
  }

private:
  // A reference, so the byte vector has to outlive the cursor.
  const std::vector<unsigned char> &b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

/* Parses a dictionary; returns an empty string or what is wrong. */
inline std::string read(const std::vector<unsigned char> &bytes, Dbd &d)
{
  Cursor c(bytes);
  d = Dbd{};
  d.version = c.bytes(6);
  d.page_size = c.i16();
  int16_t n[7];
  for (int16_t &v : n)
    v = c.i16();
  // Checked before the counts are used as loop bounds. The header is 6 + 2 + 7 * 2 = 22 bytes.
  if (!c.ok())
    return "short header";
  for (int16_t v : n)
    if (v < 0)
      return "negative count";
  for (int i = 0; i < n[0]; i++) {
    File f;
    std::string name = c.bytes(48);
    // A name cut short by the end of input comes back empty, so it is reported here as lacking a
    // NUL and never reaches the "truncated tables" check.
    size_t nul = name.find('\0');
    if (nul == std::string::npos)
      return "file name without NUL";
    if (name.find_first_not_of('\0', nul) != std::string::npos)
      return "file name not NUL-padded";
    f.name = name.substr(0, nul);
    f.desc = c.i16();
    f.state = c.ch();
    f.type = c.ch();
    f.slots = c.i16();
    f.slot_size = c.i16();
    f.page_size = c.i16();
    f.flags = c.i16();
    d.files.push_back(f);
  }
  for (int i = 0; i < n[1]; i++) {
    Record r;
    r.file = c.i16(); r.slot_len = c.i16(); r.data_offset = c.i16();
    r.first_field = c.i16(); r.field_count = c.i16(); r.flags = c.i16();
    d.records.push_back(r);
  }
  for (int i = 0; i < n[2]; i++) {
    Field f;
    f.key = c.ch(); f.type = c.ch(); f.len = c.i16();
    for (int16_t &dm : f.dims)
      dm = c.i16();
    f.keyfile = c.i16(); f.keyno = c.i16(); f.offset = c.i16();
    f.rec = c.i16(); f.flags = c.i16();
    d.fields.push_back(f);
  }
  for (int i = 0; i < n[3]; i++) {
    Set s;
    s.order = c.i16(); s.owner = c.i16(); s.link_offset = c.i16();
    s.first_member = c.i16(); s.member_count = c.i16(); s.flags = c.i16();
    d.sets.push_back(s);
  }
  for (int i = 0; i < n[4]; i++) {
    Member m;
    m.rec = c.i16(); m.link_offset = c.i16(); m.first_sort = c.i16(); m.sort_count = c.i16();
    d.members.push_back(m);
  }
  for (int i = 0; i < n[5]; i++) {
    Sort s;
    s.field = c.i16(); s.set = c.i16();
    d.sorts.push_back(s);
  }
  for (int i = 0; i < n[6]; i++) {
    Key k;
    k.field = c.i16(); k.component = c.i16(); k.offset = c.i16(); k.order = c.i16();
    d.keys.push_back(k);
  }
  if (!c.ok())
    return "truncated tables";
  if (c.pos() != bytes.size())
    return "trailing bytes after the tables";
  return "";
}

// Zero means the type has no alignment of its own, as for 'g' and 'k'; callers treat it as an
// error.
inline int64_t align_of(char type)
{
  switch (type) {
  case 'c': return 1;
  case 's': return 2;
  case 'i': case 'l': case 'd': case 'f': return 4;
  case 'F': return 8;
  default: return 0;
  }
}

// Rounds v up to a multiple of a: up(5, 4) is 8 / 4 * 4 = 8, and up(8, 4) stays 8.
inline int64_t up(int64_t v, int64_t a)
{
  return a > 1 ? (v + a - 1) / a * a : v;
}

// Zero dimensions are unused and skipped, so {3, 2, 0} gives 6 and a scalar with {0, 0, 0} gives
// 1.
inline int64_t elems(const Field &f)
{
  int64_t n = 1;
  for (int16_t d : f.dims)
    if (d != 0)
      n *= d;
  return n;
}

/* The alignment walk the engine runs at open, re-derived from its rules:
 * returns an empty string when the dictionary passes. */
inline std::string check_alignment(const Dbd &d)
{
  int rec = -1;
  // run counts bytes used since the record's data offset; goff does the same within one occurrence
  // of the open group. group is that group's field index, or -1 when none is open.
  int64_t run = 0;
  int group = -1;
  int64_t goff = 0, galign = 1;
  auto end_group = [&]() -> bool {
    if (group < 0)
      return true;
    const Field &g = d.fields[group];
    // Each occurrence is padded to the group's strictest alignment. An 's' followed by an 'i' puts
    // the elements at 0 and 4, so goff ends at 8; with three occurrences the group must be 24
    // bytes long.
    int64_t len = up(goff, galign) * elems(g);
    group = -1;
    if (len != g.len)
      return false;
    run += len;
    return true;
  };
  auto end_record = [&]() -> bool {
    if (!end_group())
      return false;
    if (rec < 0)
      return true;
    const Record &r = d.records[rec];
    // Compared without rounding: a record ends right after its last field, with no tail padding.
    return run == r.slot_len - r.data_offset;
  };
  for (size_t f = 0; f < d.fields.size(); f++) {
    const Field &fd = d.fields[f];
    std::string where = "field " + std::to_string(f);
    if (fd.rec != rec) {
      if (!end_record())
        return "record " + std::to_string(rec) + " does not end at its slot length";
      rec = fd.rec;
      run = 0;
    }
    const Record &r = d.records[rec];
    if (fd.flags & 0x02) {
      int64_t a = align_of(fd.type);
      if (group < 0 || a == 0)
        return where + ": element outside a group";
      goff = up(goff, a);
      // Stored offsets count from the start of the slot, hence data_offset is added. An element's
      // offset is its place in the group's first occurrence.
      if (run + goff + r.data_offset != fd.offset || a * elems(fd) != fd.len)
        return where + ": element misplaced";
      goff += fd.len;
      continue;
    }
    if (!end_group())
      return where + ": group length does not match its elements";
    if (fd.type == 'g') {
      galign = 1;
      // The group's start depends on elements that come after it, so look ahead for the largest
      // alignment. With run at 5 and elements 's' and 'i', the group starts at 8. run itself
      // advances only when end_group() adds the full length.
      for (size_t e = f + 1; e < d.fields.size() && (d.fields[e].flags & 0x02) &&
                             d.fields[e].rec == fd.rec;
           e++)
        galign = std::max(galign, align_of(d.fields[e].type));
      run = up(run, galign);
      if (run != fd.offset - r.data_offset)
        return where + ": group misplaced";
      group = static_cast<int>(f);
      goff = 0;
      continue;
    }
    if (fd.type == 'k') {
      int64_t coff = 0;
      // A compound key takes no room in the record, so run is untouched; its components are laid
      // out in a separate key buffer. A 5-byte 'c' component followed by an 'i' gives offsets 0
      // and 8 and a length of 12, again without tail padding.
      for (size_t k = fd.offset; k < d.keys.size() && d.keys[k].field == (int)f; k++) {
        const Field &comp = d.fields[d.keys[k].component];
        int64_t a = align_of(comp.type);
        if (a == 0)
          return where + ": component of unknown alignment";
        coff = up(coff, a);
        if (coff != d.keys[k].offset || a * elems(comp) != comp.len)
          return where + ": component misplaced";
        coff += comp.len;
      }
      if (coff != fd.len)
        return where + ": compound length wrong";
      continue;
    }
    int64_t a = align_of(fd.type);
    if (a == 0)
      return where + ": unknown type";
    run = up(run, a);
    if (run != fd.offset - r.data_offset || a * elems(fd) != fd.len)
      return where + ": misplaced";
    run += fd.len;
  }
  // The loop closes a record only on meeting a field of the next one, so the last is closed here.
  if (!end_record())
    return "last record does not end at its slot length";
  return "";
}

/* Slot, link, file-sizing and numbering rules; empty string when sound. */
inline std::string check_structure(const Dbd &d)
{
  if (d.version != std::string("V3.00\x1a", 6))
    return "bad version";
  if (d.page_size < 68 || d.files.empty() || d.files.size() > 255 || d.records.empty())
    return "bad header";
  /* Files: sizes derived from their contents. */
  std::vector<int> max_slot(d.files.size(), 0), max_key(d.files.size(), 0);
  for (const Record &r : d.records) {
    if (r.file < 0 || r.file >= (int)d.files.size() || d.files[r.file].type != 'd')
      return "record in a bad file";
    max_slot[r.file] = std::max<int>(max_slot[r.file], r.slot_len);
  }
  int key_fields = 0;
  for (const Field &f : d.fields)
    if (f.key != 'n') {
      if (f.keyfile < 0 || f.keyfile >= (int)d.files.size() ||
          d.files[f.keyfile].type != 'k')
        return "key in a bad file";
      if (f.len < 1 || f.len > 256)
        return "key length out of range";
      // Numbering runs across the whole dictionary: if only fields 2, 5 and 9 are keys, their
      // keyno values must be 0, 1 and 2.
      if (f.keyno != key_fields)
        return "key numbers are not dense in field order";
      key_fields++;
      max_key[f.keyfile] = std::max<int>(max_key[f.keyfile], f.len);
    }
  for (size_t i = 0; i < d.files.size(); i++) {
    const File &f = d.files[i];
    if (f.state != 'c' || f.desc != 0 || f.name.empty() || f.page_size > d.page_size ||
        f.page_size < 68)
      return "file " + std::to_string(i) + ": bad entry";
    if ((f.flags & ~0x22) != 0)
      return "file " + std::to_string(i) + ": run-time flag bits set";
    if (f.type == 'd') {
      // Slots are as large as the largest record in the file, after 4 bytes of page overhead. A
      // 512-byte page with 60-byte slots holds 508 / 60 = 8.
      if (f.slot_size != max_slot[i] || f.slots != (f.page_size - 4) / f.slot_size ||
          f.slots < 1)
        return "data file " + std::to_string(i) + ": sizing";
    } else if (f.type == 'k') {
      // Each key slot adds 10 bytes to the longest key. A 20-byte key gives 30-byte slots, and a
      // 512-byte page holds 502 / 30 = 16 of them; fewer than 3 is refused.
      if (f.slot_size != max_key[i] + 10 || f.slots != (f.page_size - 10) / f.slot_size ||
          f.slots < 3 || 6 + f.slots * f.slot_size + 4 > f.page_size)
        return "key file " + std::to_string(i) + ": sizing";
    } else {
      return "file " + std::to_string(i) + ": bad type";
    }
  }
  /* Records: fields contiguous and their own; links in the link area. */
  int system_count = 0;
  for (size_t r = 0; r < d.records.size(); r++) {
    const Record &rec = d.records[r];
    std::string where = "record " + std::to_string(r);
    int header = (rec.flags & 0x01) ? 14 : 6;
    int nopt = 0;
    if (rec.field_count == -1) {
      system_count++;
    } else {
      if (rec.first_field < 0 || rec.first_field + rec.field_count > (int)d.fields.size())
        return where + ": fields out of range";
      bool has_compound = false;
      for (int f = rec.first_field; f < rec.first_field + rec.field_count; f++) {
        const Field &fd = d.fields[f];
        if (fd.rec != (int)r)
          return where + ": foreign field";
        int opt = (static_cast<uint16_t>(fd.flags) >> 10) & 0x3f;
        // nopt is incremented only when the field has an optional-key number, so plain fields in
        // between do not disturb the sequence. Flags of 0x0800 give number 2.
        if (opt != 0 && opt != ++nopt)
          return where + ": optional-key numbers not 1, 2, ...";
        if (fd.type == 'k')
          has_compound = true;
        else if (has_compound)
          return where + ": compound keys must follow the other fields";
      }
      if (has_compound != ((rec.flags & 0x10) != 0))
        return where + ": compound flag";
    }
    /* Link area: header, optional-key bytes, owner links, member links,
     * packed in set order without gaps, ending at the data offset. */
    int at = header + (nopt + 7) / 8;
    // at is the next free byte of the slot. A 6-byte header and one optional key give 7; one
    // 12-byte owner link moves it to 19 and one member link to 31, which must then be data_offset.
    // Nine optional keys would need two bytes in place of one.
    for (const Set &s : d.sets)
      if (s.owner == (int)r) {
        if (s.link_offset != at)
          return where + ": owner link misplaced";
        at += (s.flags & 0x01) ? 16 : 12;
      }
    for (const Member &m : d.members)
      if (m.rec == (int)r) {
        if (m.link_offset != at)
          return where + ": member link misplaced";
        at += 12;
      }
    if (rec.data_offset != at || rec.slot_len < at)
      return where + ": data offset";
  }
  if (system_count > 1)
    return "more than one system record";
  /* Sets, members and sort entries reference what they should. */
  size_t next_member = 0, next_sort = 0;
  for (size_t s = 0; s < d.sets.size(); s++) {
    const Set &st = d.sets[s];
    if (std::string("flnad").find(static_cast<char>(st.order)) == std::string::npos)
      return "bad set order";
    if (st.first_member != (int)next_member || st.member_count < 1)
      return "set members not contiguous";
    next_member += st.member_count;
    // Has to precede the member loop, which indexes d.members up to this bound.
    if (next_member > d.members.size())
      return "members out of range";
    bool sorted = st.order == 'a' || st.order == 'd';
    for (int m = st.first_member; m < st.first_member + st.member_count; m++) {
      const Member &mb = d.members[m];
      if (d.records[mb.rec].field_count == -1)
        return "system record as member";
      // Unsorted sets must have no sort entries, yet their members still carry the running
      // first_sort index.
      if (mb.first_sort != (int)next_sort || (sorted != (mb.sort_count > 0)))
        return "sort entries";
      for (int k = mb.first_sort; k < mb.first_sort + mb.sort_count; k++) {
        const Sort &so = d.sorts[k];
        if (so.set != (int)s || d.fields[so.field].rec != mb.rec ||
            d.fields[so.field].type == 'k' || !(d.fields[so.field].flags & 0x01))
          return "sort entry " + std::to_string(k);
      }
      next_sort += mb.sort_count;
    }
  }
  // Every table entry must have been claimed by the running counters, so leftovers at the end are
  // caught.
  if (next_member != d.members.size() || next_sort != d.sorts.size())
    return "unreferenced member or sort entries";
  for (const Key &k : d.keys) {
    const Field &kf = d.fields[k.field];
    const Field &c = d.fields[k.component];
    // Components must be plain fields of the key's own record and carry flag 0x10.
    if (kf.type != 'k' || c.type == 'k' || c.type == 'g' || c.rec != kf.rec ||
        !(c.flags & 0x10) || (k.order != 'a' && k.order != 'd'))
      return "key entry";
  }
  return "";
}

}  // namespace dbdtest

#endif
