/*
 * header_writer.cpp: the C header of a compiled schema.
 *
 * For every record type with data a struct whose members lie at the
 * record's data-area offsets (group elements in a struct of their own,
 * named record_group), and named constants: REC_<RECORD> = 10000 + n,
 * FLD_<RECORD>_<FIELD> = record x 1000 + field, SET_<SET> = 20000 + n.
 * The header checks its own layout against the dictionary at compile time
 * (static_assert in C++11, _Static_assert in C11, a negative array size
 * otherwise) and compiles as C99 and as C++.
 */
#include <sstream>

#include "schema.h"

namespace hydbc {
namespace {

const char *c_type(Type t)
{
  switch (t) {
  case Type::Char: return "char";
  case Type::Byte: return "unsigned char";
  case Type::Int16: return "int16_t";
  case Type::UInt16: return "uint16_t";
  case Type::Int32: case Type::Long: return "int32_t";
  case Type::UInt32: case Type::ULong: return "uint32_t";
  case Type::Float: return "float";
  case Type::Double: return "double";
  case Type::Dba: return "uint32_t";  /* DBA */
  case Type::Group: case Type::Compound: return "";
  }
  return "";
}

std::string dims_text(const std::vector<int32_t> &dims)
{
  std::string s;
  for (int32_t d : dims) {
    s += '[';
    s += std::to_string(d);
    s += ']';
  }
  return s;
}

int64_t dims_product(const std::vector<int32_t> &dims)
{
  int64_t n = 1;
  for (int32_t d : dims)
    n *= d;
  return n;
}

class Writer {
public:
  explicit Writer(const Dictionary &d) : d_(d), db_(upper(d.name)) {}
  std::string run();

private:
  const Dictionary &d_;
  std::string db_;
  std::ostringstream h_;
  std::ostringstream checks_;
  int check_no_ = 0;

  void check(const std::string &cond)
  {
    checks_ << "HYDB_" << db_ << "_LAYOUT_CHECK(" << d_.name << "_layout_" << check_no_++
            << ", " << cond << ");\n";
  }
  void constants();
  void record_struct(size_t r);
};

void Writer::constants()
{
  h_ << "/* Record types. */\n";
  for (size_t r = 0; r < d_.records.size(); r++)
    h_ << "#define REC_" << upper(d_.record_info[r].name) << " " << 10000 + r
       << (d_.record_info[r].system ? "  /* the system record */" : "") << "\n";
  h_ << "\n/* Fields: record x 1000 + field. */\n";
  for (size_t r = 0; r < d_.records.size(); r++) {
    const DRecord &rec = d_.records[r];
    for (int32_t i = 0; i < rec.field_count; i++) {
      const FieldInfo &fi = d_.field_info[rec.first_field + i];
      const DField &df = d_.fields[rec.first_field + i];
      h_ << "#define FLD_" << upper(d_.record_info[r].name) << "_" << upper(fi.name)
         << " " << r * 1000 + i << "  /* " << type_name(fi.type) << dims_text(fi.dims);
      if (df.flags & FLD_ELEMENT)
        h_ << ", group element";
      if (df.key == 'u')
        h_ << ", unique key";
      else if (df.key != 'n')
        h_ << ", key";
      if (df.flags >> FLD_OPTKEY_SHIFT)
        h_ << " (optional)";
      h_ << " */\n";
    }
  }
  if (!d_.sets.empty()) {
    h_ << "\n/* Sets. */\n";
    for (size_t s = 0; s < d_.sets.size(); s++)
      h_ << "#define SET_" << upper(d_.set_names[s]) << " " << 20000 + s << "\n";
  }
}

void Writer::record_struct(size_t r)
{
  const DRecord &rec = d_.records[r];
  const RecordInfo &info = d_.record_info[r];
  if (info.system)
    return;
  const std::string &name = info.name;
  if (info.data_len == 0) {
    h_ << "\n/* Record " << name << " has no data fields: no struct. */\n";
    return;
  }
  int32_t end = rec.first_field + rec.field_count;
  /* Group element structs first. */
  for (int32_t f = rec.first_field; f < end; f++) {
    if (d_.fields[f].type != 'g')
      continue;
    const DField &g = d_.fields[f];
    const FieldInfo &gi = d_.field_info[f];
    std::string tag = name + "_" + gi.name;
    h_ << "\n/* One element of group " << name << "." << gi.name << ". */\n";
    h_ << "struct " << tag << " {\n";
    for (int32_t e = f + 1; e < end && (d_.fields[e].flags & FLD_ELEMENT); e++) {
      const FieldInfo &ei = d_.field_info[e];
      h_ << "  " << c_type(ei.type) << " " << ei.name << dims_text(ei.dims) << ";\n";
      check("offsetof(struct " + tag + ", " + ei.name + ") == " +
            std::to_string(d_.fields[e].offset - g.offset));
    }
    h_ << "};\n";
    check("sizeof(struct " + tag + ") == " +
          std::to_string(g.len / dims_product(gi.dims)));
  }
  int64_t size = (info.data_len + info.align - 1) / info.align * info.align;
  h_ << "\n/* Record " << name << " (REC_" << upper(name) << "): the "
     << info.data_len << "-byte data area of its slot. */\n";
  h_ << "struct " << name << " {\n";
  for (int32_t f = rec.first_field; f < end; f++) {
    const DField &df = d_.fields[f];
    const FieldInfo &fi = d_.field_info[f];
    if (df.type == 'k' || (df.flags & FLD_ELEMENT))
      continue;
    if (df.type == 'g')
      h_ << "  struct " << name << "_" << fi.name << " " << fi.name << dims_text(fi.dims)
         << ";\n";
    else
      h_ << "  " << c_type(fi.type) << " " << fi.name << dims_text(fi.dims) << ";\n";
    check("offsetof(struct " + name + ", " + fi.name + ") == " +
          std::to_string(df.offset - rec.data_offset));
  }
  h_ << "};\n";
  if (size != info.data_len)
    h_ << "/* sizeof(struct " << name << ") is " << size << ": " << size - info.data_len
       << " byte(s) of tail padding beyond the record's " << info.data_len
       << "-byte data area, which the engine neither reads nor writes. */\n";
  check("sizeof(struct " + name + ") == " + std::to_string(size));
}

std::string Writer::run()
{
  std::string guard = "HYDB_SCHEMA_" + db_ + "_H";
  h_ << "/*\n * " << d_.name << ".h: record layouts and numbers of database "
     << d_.name << ".\n * Generated by hydb compile; do not edit.\n */\n";
  h_ << "#ifndef " << guard << "\n#define " << guard << "\n\n";
  h_ << "#include <stddef.h>\n#include <stdint.h>\n\n";
  constants();
  for (size_t r = 0; r < d_.records.size(); r++)
    record_struct(r);
  std::string macro = "HYDB_" + db_ + "_LAYOUT_CHECK";
  h_ << "\n/* The structs above must match the dictionary's layout. */\n";
  h_ << "#if defined(__cplusplus) && __cplusplus >= 201103L\n";
  h_ << "#define " << macro << "(name, cond) static_assert(cond, #name)\n";
  h_ << "#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L\n";
  h_ << "#define " << macro << "(name, cond) _Static_assert(cond, #name)\n";
  h_ << "#else\n";
  h_ << "#define " << macro << "(name, cond) typedef char name[(cond) ? 1 : -1]\n";
  h_ << "#endif\n";
  h_ << checks_.str();
  h_ << "#undef " << macro << "\n";
  h_ << "\n#endif\n";
  return h_.str();
}

}  // namespace

std::string write_header(const Dictionary &dict)
{
  Writer w(dict);
  return w.run();
}

}  // namespace hydbc
