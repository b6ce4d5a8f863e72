/*
 * convert.cpp: `hydb convert`, a closed database's dictionary, data and
 * key files rewritten between this host's byte order and big-endian.
 *
 * The files are read in their present order (found from the dictionary:
 * its length must match its counts read in that order) and every integer
 * is byte-swapped in place:
 *   dictionary  the eight header counts and every 16-bit table value (the
 *               type and key letters and file names are bytes);
 *   page zero   delete-chain head, next, timestamp, creation time and the
 *               zero word (bytes 0..19; the version text is bytes);
 *   data pages  the page header; per slot below next: the type word; a
 *               deleted slot its chain link; a live slot its own address,
 *               stamps (timestamped types), the links of the sets it owns
 *               (count, first, last, stamp) and is a member of (owner,
 *               previous, next), and every element of its integer, float,
 *               double and dba fields (an element of an array of groups in
 *               every group); optional-key bits and characters are bytes;
 *   key pages   the page header, slot count, per slot the child pointer,
 *               key prefix, the key value's integer and float elements (a
 *               compound key per component; a descending component is the
 *               complement or negation of the value, which swaps the same
 *               way) and the record address; the final pointer (on a freed
 *               page, the delete-chain link).
 * Bytes after a deleted slot's link, in unused slots and past the pages in
 * use are left as they are. Each file is written to "<path>.convert.<pid>"
 * and the new files replace the old ones, the dictionary last, only when
 * every file converted; a fault anywhere (a type word naming no record
 * type, a slot count beyond the page) stops the command with the file and
 * place and changes nothing. The names companion "<db>.schema.json", when
 * it belongs to the dictionary, gets the converted dictionary's
 * fingerprint (replaced with the others, before the dictionary).
 *
 * Transaction logs and the transaction activity file are not converted:
 * they hold nothing once every commit is finished, so convert a database
 * that has no unfinished commit (`hydb check` reports one, `hydb recover`
 * finishes it).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "companion.h"
#include "schema.h"
#include "tool.h"

using namespace hydbtool;

namespace {

const char kConvertUsage[] =
  "usage: hydb convert DBNAME [-d DIR] --to-host | --to-big-endian\n"
  "\n"
  "Rewrites the dictionary DIR/DBNAME.dbd and the database's data and key\n"
  "files between big-endian and this machine's byte order, so that files\n"
  "written on a big-endian machine open here, and back. The database must\n"
  "be closed. Every file is converted into a new file first; the new files\n"
  "replace the old ones only when all of them converted.\n"
  "\n"
  "  -d, --dir DIR       directory of the dictionary and the database files\n"
  "  --to-host           from big-endian to this machine's order\n"
  "  --to-big-endian     from this machine's order to big-endian\n"
  "  -h, --help          show this help\n"
  "      --version       show the version\n"
  "\n"
  "Exit status: 0 converted (or already in that order), 1 a file is damaged\n"
  "or cannot be written (nothing changed), 2 usage error or the dictionary\n"
  "cannot be read.\n";

/* Integers of a buffer in the files' present order. */
struct Order {
  bool swap = false;   /* the present order is not the host's */

  int16_t i16(const unsigned char *p) const
  {
    uint16_t v;
    std::memcpy(&v, p, 2);
    if (swap)
      v = static_cast<uint16_t>((v >> 8) | (v << 8));
    return static_cast<int16_t>(v);
  }
  int32_t i32(const unsigned char *p) const
  {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if (swap)
      v = __builtin_bswap32(v);
    return static_cast<int32_t>(v);
  }
};

void flip(unsigned char *p, size_t n)
{
  for (size_t i = 0; i < n / 2; i++) {
    unsigned char c = p[i];
    p[i] = p[n - 1 - i];
    p[n - 1 - i] = c;
  }
}

/* The dictionary, read in its present order, in the compiler's tables. */
using Dict = hydbc::Dictionary;

constexpr size_t kHeader = 22;

size_t expected_size(const unsigned char *p, const Order &o)
{
  const int32_t w[] = {60, 12, 20, 12, 8, 4, 8};
  size_t n = kHeader;
  for (int i = 0; i < 7; i++) {
    int16_t c = o.i16(p + 8 + 2 * i);
    if (c < 0)
      return 0;
    n += static_cast<size_t>(c) * static_cast<size_t>(w[i]);
  }
  return n;
}

/* Reads the tables and checks every offset the conversion will use. */
bool read_dict(const std::vector<unsigned char> &b, const Order &o, Dict *d, std::string *err)
{
  const unsigned char *p = b.data();
  auto at16 = [&](size_t at) { return o.i16(p + at); };
  d->page_size = at16(6);
  int32_t nf = at16(8), nr = at16(10), nd = at16(12), ns = at16(14), nm = at16(16),
          nt = at16(18), nk = at16(20);
  auto bad = [&](const char *what, int32_t i) {
    *err = std::string("dictionary: ") + what + " " + std::to_string(i) +
           " has an impossible layout";
    return false;
  };
  size_t at = kHeader;
  for (int32_t i = 0; i < nf; i++, at += 60) {
    hydbc::DFile f;
    const char *name = reinterpret_cast<const char *>(p + at);
    f.name.assign(name, strnlen(name, 48));
    f.type = static_cast<char>(p[at + 51]);
    f.slots = at16(at + 52);
    f.slot_size = at16(at + 54);
    f.page_size = at16(at + 56);
    f.flags = at16(at + 58);
    if (f.name.empty() || f.name.size() == 48 || (f.type != 'd' && f.type != 'k') ||
        f.slots < 1 || f.page_size < 68 ||
        (f.type == 'd' ? f.slot_size < 6 || 4 + f.slots * f.slot_size > f.page_size
                       : f.slot_size < 11 || f.slots < 3 ||
                             10 + f.slots * f.slot_size > f.page_size))
      return bad("file", i);
    d->files.push_back(f);
  }
  for (int32_t i = 0; i < nr; i++, at += 12) {
    hydbc::DRecord r;
    r.file = at16(at);
    r.slot_len = at16(at + 2);
    r.data_offset = at16(at + 4);
    r.first_field = at16(at + 6);
    r.field_count = at16(at + 8);
    r.flags = at16(at + 10);
    if (r.file < 0 || r.file >= nf || d->files[static_cast<size_t>(r.file)].type != 'd' ||
        r.slot_len > d->files[static_cast<size_t>(r.file)].slot_size || r.data_offset < 6 ||
        r.data_offset > r.slot_len || r.first_field < 0 ||
        (r.field_count > 0 && r.first_field + r.field_count > nd))
      return bad("record type", i);
    d->records.push_back(r);
  }
  for (int32_t i = 0; i < nd; i++, at += 20) {
    hydbc::DField f;
    f.key = static_cast<char>(p[at]);
    f.type = static_cast<char>(p[at + 1]);
    f.len = at16(at + 2);
    for (size_t k = 0; k < 3; k++)
      f.dims[k] = at16(at + 4 + 2 * k);
    f.keyfile = at16(at + 10);
    f.keyno = at16(at + 12);
    f.offset = at16(at + 14);
    f.rec = at16(at + 16);
    f.flags = at16(at + 18);
    bool wrong = f.len < 0 || f.rec < 0 || f.rec >= nr;
    if (!wrong && f.type != 'k')
      wrong = f.offset < 0 ||
              f.offset + f.len > d->records[static_cast<size_t>(f.rec)].slot_len;
    if (!wrong && f.type == 'k')
      wrong = f.offset < 0 || f.offset > nk;
    if (wrong)
      return bad("field", i);
    d->fields.push_back(f);
  }
  for (int32_t i = 0; i < ns; i++, at += 12) {
    hydbc::DSet s;
    s.order = at16(at);
    s.owner = at16(at + 2);
    s.link_offset = at16(at + 4);
    s.first_member = at16(at + 6);
    s.member_count = at16(at + 8);
    s.flags = at16(at + 10);
    int32_t link = (s.flags & hydbc::SET_STAMPED) ? 16 : 12;
    if (s.owner < 0 || s.owner >= nr || s.link_offset < 6 ||
        s.link_offset + link > d->records[static_cast<size_t>(s.owner)].slot_len)
      return bad("set", i);
    d->sets.push_back(s);
  }
  for (int32_t i = 0; i < nm; i++, at += 8) {
    hydbc::DMember m;
    m.rec = at16(at);
    m.link_offset = at16(at + 2);
    m.first_sort = at16(at + 4);
    m.sort_count = at16(at + 6);
    if (m.rec < 0 || m.rec >= nr || m.link_offset < 6 ||
        m.link_offset + 12 > d->records[static_cast<size_t>(m.rec)].slot_len)
      return bad("set member", i);
    d->members.push_back(m);
  }
  d->sorts.resize(static_cast<size_t>(nt));
  at += 4 * static_cast<size_t>(nt);
  for (int32_t i = 0; i < nk; i++, at += 8) {
    hydbc::DKey k;
    k.field = at16(at);
    k.component = at16(at + 2);
    k.offset = at16(at + 4);
    k.order = at16(at + 6);
    if (k.field < 0 || k.field >= nd || k.component < 0 || k.component >= nd || k.offset < 0 ||
        k.offset + d->fields[static_cast<size_t>(k.component)].len >
            d->fields[static_cast<size_t>(k.field)].len)
      return bad("key component", i);
    d->keys.push_back(k);
  }
  return true;
}

/* Swaps every 16-bit value of the dictionary bytes. */
void convert_dict(std::vector<unsigned char> &b, const Dict &d)
{
  unsigned char *p = b.data();
  for (size_t at = 6; at < kHeader; at += 2)
    flip(p + at, 2);
  size_t at = kHeader;
  for (size_t i = 0; i < d.files.size(); i++, at += 60)
    for (size_t off : {48u, 52u, 54u, 56u, 58u})
      flip(p + at + off, 2);
  for (size_t i = 0; i < d.records.size() * 6; i++, at += 2)
    flip(p + at, 2);
  for (size_t i = 0; i < d.fields.size(); i++, at += 20)
    for (size_t off = 2; off < 20; off += 2)
      flip(p + at + off, 2);
  size_t rest = d.sets.size() * 6 + d.members.size() * 4 + d.sorts.size() * 2 +
                d.keys.size() * 4;
  for (size_t i = 0; i < rest; i++, at += 2)
    flip(p + at, 2);
}

int32_t elem_size(char type)
{
  switch (type) {
  case 's': return 2;
  case 'i': case 'l': case 'f': case 'd': return 4;
  case 'F': return 8;
  default: return 0;  /* characters, groups, compound keys */
  }
}

/* Swaps the elements of a value of field f lying at p. */
void flip_value(unsigned char *p, const hydbc::DField &f)
{
  int32_t es = elem_size(f.type);
  if (es == 0)
    return;
  for (int32_t at = 0; at + es <= f.len; at += es)
    flip(p + at, static_cast<size_t>(es));
}

struct Converter {
  Dict d;
  Order o;
  std::string error;

  bool fail(const std::string &where, const std::string &what)
  {
    error = where + ": " + what;
    return false;
  }

  /* One live or deleted data slot of file f, record numbers checked. */
  bool data_slot(int32_t f, unsigned char *s, int32_t slot_size, const std::string &where)
  {
    int16_t tw = o.i16(s);
    flip(s, 2);
    flip(s + 2, 4);  /* own address, or the delete-chain link */
    if (tw < 0)
      return true;
    int32_t r = tw & ~0x4000;
    if (r >= static_cast<int32_t>(d.records.size()) || d.records[static_cast<size_t>(r)].file != f)
      return fail(where, "type word " + std::to_string(tw) + " names no record type of this file");
    const hydbc::DRecord &rec = d.records[static_cast<size_t>(r)];
    if (rec.slot_len > slot_size)
      return fail(where, "record type longer than the slot");
    if (rec.flags & 1) {
      flip(s + 6, 4);
      flip(s + 10, 4);
    }
    for (const hydbc::DSet &st : d.sets) {
      if (st.owner != r)
        continue;
      for (int k = 0; k < ((st.flags & 1) ? 4 : 3); k++)
        flip(s + st.link_offset + 4 * k, 4);
    }
    for (const hydbc::DMember &m : d.members)
      if (m.rec == r)
        for (int k = 0; k < 3; k++)
          flip(s + m.link_offset + 4 * k, 4);
    int32_t group = -1;
    for (int32_t k = 0; k < rec.field_count; k++) {
      int32_t fi = rec.first_field + k;
      const hydbc::DField &fd = d.fields[static_cast<size_t>(fi)];
      if (fd.type == 'g') {
        group = fi;
        continue;
      }
      if (fd.type == 'k')
        continue;
      int32_t instances = 1, stride = 0;
      if ((fd.flags & 2) && group >= 0) {
        const hydbc::DField &g = d.fields[static_cast<size_t>(group)];
        for (int j = 0; j < 3 && g.dims[j] != 0; j++)
          instances *= g.dims[j];
        stride = instances > 0 ? g.len / instances : 0;
        if (instances < 1 || fd.offset + (instances - 1) * stride + fd.len > rec.slot_len)
          return fail(where, "group element outside the record");
      }
      for (int32_t i = 0; i < instances; i++)
        flip_value(s + fd.offset + i * stride, fd);
    }
    return true;
  }

  bool key_slot(unsigned char *s, int32_t slot_size, const std::string &where)
  {
    flip(s, 4);
    int16_t prefix = o.i16(s + 4);
    flip(s + 4, 2);
    const hydbc::DField *kf = nullptr;
    int32_t kfi = -1;
    for (size_t i = 0; i < d.fields.size(); i++)
      if (d.fields[i].key != 'n' && d.fields[i].keyno == prefix) {
        kf = &d.fields[i];
        kfi = static_cast<int32_t>(i);
        break;
      }
    if (kf == nullptr || kf->len + 10 > slot_size)
      return fail(where, "key prefix " + std::to_string(prefix) + " names no key field");
    unsigned char *value = s + 6;
    if (kf->type == 'k') {
      for (const hydbc::DKey &k : d.keys)
        if (k.field == kfi)
          flip_value(value + k.offset, d.fields[static_cast<size_t>(k.component)]);
    } else {
      flip_value(value, *kf);
    }
    flip(value + kf->len, 4);
    return true;
  }

  /* Converts the file at path (dictionary file f) into out. */
  bool convert_file(int32_t f, const std::string &path, const std::string &out)
  {
    const hydbc::DFile &fd = d.files[static_cast<size_t>(f)];
    std::string name = fd.name;
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
      return fail(name, std::string("cannot open: ") + std::strerror(errno));
    FILE *w = std::fopen(out.c_str(), "wbx");
    if (w == nullptr) {
      std::fclose(in);
      return fail(out, std::string("cannot create: ") + std::strerror(errno));
    }
    std::vector<unsigned char> page(static_cast<size_t>(fd.page_size));
    bool ok = true;
    int32_t next = 0;
    for (int64_t pg = 0; ok; pg++) {
      size_t got = std::fread(page.data(), 1, page.size(), in);
      if (got == 0)
        break;
      if (got != page.size()) {
        ok = fail(name, "ends inside page " + std::to_string(pg));
        break;
      }
      std::string where = name + ": page " + std::to_string(pg);
      if (pg == 0) {
        next = o.i32(page.data() + 4);
        for (int k = 0; k < 5; k++)
          flip(page.data() + 4 * k, 4);
      } else if (fd.type == 'd') {
        int64_t first = (pg - 1) * fd.slots + 1;
        if (first < next)
          flip(page.data(), 4);
        for (int32_t i = 0; ok && i < fd.slots && first + i < next; i++)
          ok = data_slot(f, page.data() + 4 + i * fd.slot_size, fd.slot_size,
                         name + ": slot " + std::to_string(first + i));
      } else if (pg < next) {
        flip(page.data(), 4);
        int16_t n = o.i16(page.data() + 4);
        flip(page.data() + 4, 2);
        if (n < 0 || n > fd.slots)
          ok = fail(where, "slot count " + std::to_string(n) + " outside 0.." +
                               std::to_string(fd.slots));
        for (int32_t i = 0; ok && i < n; i++)
          ok = key_slot(page.data() + 6 + i * fd.slot_size, fd.slot_size,
                        where + " slot " + std::to_string(i));
        if (ok)
          flip(page.data() + 6 + n * fd.slot_size, 4);
      }
      if (ok && std::fwrite(page.data(), 1, page.size(), w) != page.size())
        ok = fail(out, std::string("write failed: ") + std::strerror(errno));
    }
    if (ok && std::ferror(in))
      ok = fail(name, std::string("read failed: ") + std::strerror(errno));
    std::fclose(in);
    if (std::fflush(w) != 0 || fsync(fileno(w)) != 0) {
      if (ok)
        ok = fail(out, std::string("write failed: ") + std::strerror(errno));
    }
    if (std::fclose(w) != 0 && ok)
      ok = fail(out, std::string("write failed: ") + std::strerror(errno));
    return ok;
  }
};

bool write_all(const std::string &path, const std::vector<unsigned char> &b, std::string *err)
{
  FILE *w = std::fopen(path.c_str(), "wbx");
  if (w == nullptr) {
    *err = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(b.data(), 1, b.size(), w) == b.size() && std::fflush(w) == 0 &&
            fsync(fileno(w)) == 0;
  ok = std::fclose(w) == 0 && ok;
  if (!ok)
    *err = path + ": write failed: " + std::strerror(errno);
  return ok;
}

/* The names companion at path written for the dictionary bytes before (its
 * fingerprint names them) as text for the converted dictionary after: the
 * same names, the fingerprint of after. Returns false, text untouched, when
 * there is no companion or it belongs to another dictionary (the tools then
 * warn about it as before). */
bool restamp_companion(const std::string &path, const std::vector<unsigned char> &before,
                       const std::vector<unsigned char> &after, std::vector<unsigned char> *text)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string old_stamp =
      "\"fnv1a64\": \"" + hydbc::hex64(hydbc::fnv1a64(before.data(), before.size())) + "\"";
  size_t at = body.find(old_stamp);
  if (at == std::string::npos)
    return false;
  body.replace(at, old_stamp.size(),
               "\"fnv1a64\": \"" + hydbc::hex64(hydbc::fnv1a64(after.data(), after.size())) +
                   "\"");
  text->assign(body.begin(), body.end());
  return true;
}

}  // namespace

/* `hydb convert`: see the top of this file. Returns the exit status. */
int cmd_convert(const std::vector<std::string> &args)
{
  std::string name, dir;
  bool to_host = false, to_big = false;
  int rc = parse_command("convert", kConvertUsage, args, {{"-d", "--dir", "a directory", &dir}},
                         {{"--to-host", &to_host}, {"--to-big-endian", &to_big}}, &name);
  if (rc >= 0)
    return rc;
  if (to_host == to_big) {
    std::cerr << "hydb convert: say one of --to-host and --to-big-endian\n" << kConvertUsage;
    return kExitUsage;
  }
  if (name.find('/') != std::string::npos) {
    std::cerr << "hydb convert: give the database's name without a directory (use -d)\n";
    return kExitUsage;
  }
  int target = to_host ? 1 : 2;
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/')
    base += '/';
  std::string dbd_path = base + name + ".dbd";
  std::vector<unsigned char> dbd;
  {
    std::ifstream in(dbd_path, std::ios::binary);
    if (!in) {
      std::cerr << "hydb convert: cannot open " << dbd_path << ": " << std::strerror(errno)
                << "\n";
      return kExitUsage;
    }
    dbd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (dbd.size() < kHeader || std::memcmp(dbd.data(), "V3.00\x1a", 6) != 0) {
    std::cerr << "hydb convert: " << dbd_path << ": not a dictionary\n";
    return kExitUsage;
  }
  Order native{false}, swapped{true};
  bool as_host = expected_size(dbd.data(), native) == dbd.size() &&
                 native.i16(dbd.data() + 6) >= 68;
  bool as_swapped = expected_size(dbd.data(), swapped) == dbd.size() &&
                    swapped.i16(dbd.data() + 6) >= 68;
  if (!as_host && !as_swapped) {
    std::cerr << "hydb convert: " << dbd_path
              << ": its length fits its counts in neither byte order\n";
    return kExitFailed;
  }
  bool big = host_is_big_endian();
  /* The order wanted, relative to the host: 1 the host's, 0 the other. */
  bool want_host = target == 1 || big;
  if (as_host && as_swapped) {
    std::cerr << "hydb convert: " << dbd_path
              << ": its byte order cannot be told from its counts; nothing changed\n";
    return kExitFailed;
  }
  if (as_host == want_host) {
    std::cerr << "hydb convert: " << name << " is already "
              << (target == 1 ? "in this machine's byte order" : "big-endian")
              << "; nothing changed\n";
    return kExitOk;
  }
  Converter c;
  c.o.swap = as_swapped;
  if (!read_dict(dbd, c.o, &c.d, &c.error)) {
    std::cerr << "hydb convert: " << dbd_path << ": " << c.error << "\n";
    return kExitFailed;
  }
  std::string suffix = ".convert." + std::to_string(static_cast<long long>(getpid()));
  std::vector<std::pair<std::string, std::string>> done;  /* (temporary, final) */
  auto drop = [&]() {
    for (const auto &t : done)
      std::remove(t.first.c_str());
  };
  for (size_t f = 0; f < c.d.files.size(); f++) {
    const std::string &fn = c.d.files[f].name;
    std::string path = fn[0] == '/' ? fn : base + fn;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
      continue;  /* a file never initialised has nothing to convert */
    std::string tmp = path + suffix;
    done.emplace_back(tmp, path);
    if (!c.convert_file(static_cast<int32_t>(f), path, tmp)) {
      std::cerr << "hydb convert: " << c.error << "; nothing changed\n";
      drop();
      return kExitFailed;
    }
  }
  const std::vector<unsigned char> before = dbd;
  convert_dict(dbd, c.d);
  std::string err;
  /* The companion's fingerprint is of the dictionary's bytes: it follows
   * them into the new order, so the tools keep the names. */
  std::string companion_path = base + name + ".schema.json";
  std::vector<unsigned char> companion;
  if (restamp_companion(companion_path, before, dbd, &companion)) {
    done.emplace_back(companion_path + suffix, companion_path);
    if (!write_all(done.back().first, companion, &err)) {
      std::cerr << "hydb convert: " << err << "; nothing changed\n";
      drop();
      return kExitFailed;
    }
  }
  done.emplace_back(dbd_path + suffix, dbd_path);
  if (!write_all(done.back().first, dbd, &err)) {
    std::cerr << "hydb convert: " << err << "; nothing changed\n";
    drop();
    return kExitFailed;
  }
  for (const auto &t : done) {
    if (std::rename(t.first.c_str(), t.second.c_str()) != 0) {
      std::cerr << "hydb convert: cannot rename " << t.first << " to " << t.second << ": "
                << std::strerror(errno) << "\n";
      drop();
      return kExitFailed;
    }
  }
  return kExitOk;
}
