/*
 * parser.cpp: tokens to the syntax tree (grammar in docs/schema.md).
 *
 * Recursive descent. Keywords are contextual: a word is a keyword only
 * where the grammar expects one, so fields may be called "key" or "page".
 * On a syntax error the statement is abandoned and parsing resumes after
 * the next ";" at the same brace depth, or at the "}" that closes the
 * enclosing block, so that one run reports every independent problem.
 */
#include <cstdlib>

#include "schema.h"

namespace hydbc {
namespace {

// Maps a type's spelling in the schema to its Type. Group and Compound are not listed because
// field() handles those words itself.
struct TypeWord {
  const char *word;
  Type type;
};

const TypeWord type_words[] = {
  {"char", Type::Char},     {"byte", Type::Byte},     {"int16", Type::Int16},
  {"uint16", Type::UInt16}, {"int32", Type::Int32},   {"uint32", Type::UInt32},
  {"long", Type::Long},     {"ulong", Type::ULong},   {"float", Type::Float},
  {"double", Type::Double}, {"dba", Type::Dba},
};

/* Thrown to abandon a statement after its error has been reported; caught
 * at the statement loops, where parsing resynchronises. Internal to the
 * parser only. */
struct SyntaxError {};

// Holds a cursor over the token list. The grammar methods consume tokens as they recognise them,
// and report and throw on the first one that does not fit. The tokens and the diagnostics are kept
// by reference, so both must outlive the parser. The list must not be empty, and the loops rely on
// its last token being Tok::End.
class Parser {
public:
  Parser(const std::vector<Token> &tokens, Diagnostics &diags)
    : toks_(tokens), diags_(diags) {}

  void schema(Schema &s);

private:
  const std::vector<Token> &toks_;
  Diagnostics &diags_;
  size_t pos_ = 0;

  const Token &peek(size_t ahead = 0) const
  {
    // Looking past the end yields the last token again, so callers need no bounds check.
    size_t p = pos_ + ahead;
    return p < toks_.size() ? toks_[p] : toks_.back();
  }
  const Token &next()
  {
    const Token &t = peek();
    // The cursor never leaves the last token. Repeated calls there return it again, which lets
    // every loop test for Tok::End.
    if (pos_ < toks_.size() - 1)
      pos_++;
    return t;
  }
  bool at_word(const char *w) const
  {
    return peek().kind == Tok::Word && peek().text == w;
  }
  bool at_punct(char c) const
  {
    return peek().kind == Tok::Punct && peek().text[0] == c;
  }
  bool accept_word(const char *w)
  {
    if (!at_word(w))
      return false;
    next();
    return true;
  }
  bool accept_punct(char c)
  {
    if (!at_punct(c))
      return false;
    next();
    return true;
  }

  static std::string describe(const Token &t)
  {
    switch (t.kind) {
    case Tok::Word: return "'" + t.text + "'";
    case Tok::Number: return "number " + t.text;
    case Tok::String: return "string \"" + t.text + "\"";
    case Tok::Punct: return "'" + t.text + "'";
    case Tok::End: return "end of file";
    }
    return "?";
  }

  /* An unclosed comment ran to the end of the text: what is missing
   * after it has been reported already. */
  bool truncated_end() const
  {
    return peek().kind == Tok::End && peek().text == "truncated";
  }

  // Reports what was expected at the current token and abandons the statement. The throw happens
  // even when the message is held back for a truncated text, so callers can rely on it not
  // returning.
  [[noreturn]] void fail(const std::string &expected)
  {
    if (!truncated_end())
      diags_.error(peek().at, "expected " + expected + ", found " + describe(peek()));
    throw SyntaxError{};
  }
  // For errors about a token already consumed: the caller passes the saved position, since peek()
  // would point past it.
  [[noreturn]] void fail_at(Loc at, const std::string &message)
  {
    diags_.error(at, message);
    throw SyntaxError{};
  }

  void expect_punct(char c)
  {
    if (!accept_punct(c))
      fail(std::string("'") + c + "'");
  }
  void expect_word(const char *w)
  {
    if (!accept_word(w))
      fail(std::string("'") + w + "'");
  }
  // Accepts any word, keywords included, which is what allows a field to be called "key". The
  // argument is only the text for the error message.
  Named name(const char *what)
  {
    if (peek().kind != Tok::Word)
      fail(what);
    const Token &t = next();
    return Named{t.text, t.at};
  }
  int32_t number(const char *what, Loc *at = nullptr)
  {
    if (peek().kind != Tok::Number)
      fail(what);
    const Token &t = next();
    if (at)
      *at = t.at;
    /* Every number of the language fits 16 bits; larger ones are refused
     * here, before any arithmetic sees them. */
    size_t first = t.text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : t.text.substr(first);
    // The length test comes first, so strtol never sees more than five digits and cannot overflow.
    // 32767 passes, 32768 fails on value and 100000 on length.
    if (digits.size() > 5 || std::strtol(digits.c_str(), nullptr, 10) > 32767)
      fail_at(t.at, std::string(what) + " " + t.text + " is larger than 32767");
    return static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
  }

  /* Skips to just after the next ";" at depth 0, or to just before an
   * unmatched "}" (which ends the enclosing block), or to the end. */
  void recover()
  {
    // Depth counts only braces opened during the skip. After an error in a record's header, the
    // whole block is skipped along with it, since the ";" of its fields lie at depth 1.
    int depth = 0;
    while (peek().kind != Tok::End) {
      if (at_punct('{'))
        depth++;
      else if (at_punct('}')) {
        // The brace is left for the enclosing loop, which ends on it. Consuming it here would make
        // the parser read the following statements as part of the closed block.
        if (depth == 0)
          return;
        depth--;
        if (depth == 0) {
          // The skipped block has closed, so the statement is over even without a ";". One that
          // follows is swallowed too, as it would otherwise be reported as a new error.
          next();
          if (at_punct(';'))
            next();
          return;
        }
      } else if (at_punct(';') && depth == 0) {
        next();
        return;
      }
      next();
    }
  }

  void statement(Schema &s);
  void file_decl(Schema &s, bool key_file, Loc at);
  void record_options(RecordDecl &r);
  void record_decl(Schema &s, Loc at);
  void system_decl(Schema &s, Loc at);
  void set_decl(Schema &s, Loc at);
  void field_list(std::vector<FieldDecl> &fields, bool in_group);
  void field(std::vector<FieldDecl> &fields, bool in_group);
  void dims(FieldDecl &f);
  void key_spec(KeySpec &k, bool required);
  bool at_type(Type &t) const;
};

// Looks without consuming, so the caller must call next() on success. On failure t is left unset.
bool Parser::at_type(Type &t) const
{
  if (peek().kind != Tok::Word)
    return false;
  for (const TypeWord &tw : type_words)
    if (peek().text == tw.word) {
      t = tw.type;
      return true;
    }
  return false;
}

void Parser::schema(Schema &s)
{
  try {
    // Gives the schema a position even if the opening line fails; the name's own position replaces
    // it below.
    s.at = peek().at;
    expect_word("database");
    Named n = name("a database name");
    s.name = n.name;
    s.at = n.at;
    expect_punct('{');
  } catch (SyntaxError &) {
    return;  /* without the opening line nothing else can be placed */
  }
  // Each pass makes progress: statement() consumes tokens, or recover() skips to a ";" or stops at
  // a "}" or the end, and both of those end the loop.
  while (!at_punct('}') && peek().kind != Tok::End) {
    // Checked between top-level statements only; a long record is still parsed to its end.
    if (diags_.full())
      return;
    try {
      statement(s);
    } catch (SyntaxError &) {
      recover();
    }
  }
  if (!accept_punct('}')) {
    if (!truncated_end())
      diags_.error(peek().at, "expected '}' to close database '" + s.name +
                                "', found " + describe(peek()));
    return;
  }
  if (peek().kind != Tok::End)
    diags_.error(peek().at, "unexpected " + describe(peek()) +
                                " after the end of the database");
}

// Dispatches on the leading word, which is consumed before the declaration methods run. They get
// its position as an argument because peek() has already moved on.
void Parser::statement(Schema &s)
{
  Loc at = peek().at;
  if (accept_word("page")) {
    if (s.page != 0)
      fail_at(at, "the page size is given twice");
    s.page = number("a page size", &s.page_at);
    expect_punct(';');
  } else if (accept_word("data")) {
    expect_word("file");
    file_decl(s, false, at);
  } else if (accept_word("key")) {
    expect_word("file");
    file_decl(s, true, at);
  } else if (accept_word("record")) {
    record_decl(s, at);
  } else if (accept_word("system")) {
    system_decl(s, at);
  } else if (accept_word("set")) {
    set_decl(s, at);
  } else {
    fail("'page', 'data file', 'key file', 'record', 'system' or 'set'");
  }
}

void Parser::file_decl(Schema &s, bool key_file, Loc at)
{
  FileDecl f;
  f.at = at;
  f.key_file = key_file;
  f.id = name("a file name").name;
  if (peek().kind != Tok::String)
    fail("the file's path as a quoted string");
  f.path_at = peek().at;
  f.path = next().text;
  // Options may come in any order. Repeating static or private is harmless, while a second page
  // size is an error.
  for (;;) {
    if (accept_word("static")) {
      f.is_static = true;
    } else if (accept_word("private")) {
      f.is_private = true;
    } else if (at_word("page")) {
      Loc p = next().at;
      if (f.page != 0)
        fail_at(p, "the file's page size is given twice");
      f.page = number("a page size", &f.page_at);
    } else {
      break;
    }
  }
  expect_punct(';');
  s.files.push_back(std::move(f));
}

// Stops at the first word that is not an option without complaint. The caller then checks for its
// own "{" or ";", which is why its error message lists the options as well.
void Parser::record_options(RecordDecl &r)
{
  for (;;) {
    if (at_word("in")) {
      Loc p = next().at;
      if (!r.file.name.empty())
        fail_at(p, "the record's file is given twice");
      r.file = name("a data file name");
    } else if (accept_word("timestamped")) {
      r.timestamped = true;
    } else if (accept_word("static")) {
      r.is_static = true;
    } else {
      return;
    }
  }
}

void Parser::record_decl(Schema &s, Loc at)
{
  RecordDecl r;
  r.at = at;
  Named n = name("a record name");
  r.name = n.name;
  r.at = n.at;
  record_options(r);
  if (!accept_punct('{'))
    fail("'in', 'timestamped', 'static' or '{'");
  // Errors in single fields are caught inside this call, so the record is still added with the
  // fields that parsed. An error in the header, or a missing "}", drops the whole record.
  field_list(r.fields, false);
  expect_punct('}');
  accept_punct(';');
  s.records.push_back(std::move(r));
}

// Stored among the ordinary records under the fixed name "system" with its flag set. It has no
// field block and ends at the ";".
void Parser::system_decl(Schema &s, Loc at)
{
  RecordDecl r;
  r.at = at;
  r.name = "system";
  r.system = true;
  record_options(r);
  if (!accept_punct(';'))
    fail("'in', 'timestamped', 'static' or ';'");
  s.records.push_back(std::move(r));
}

/* Fields until the closing "}" (not consumed). Errors inside one field
 * resynchronise within the block. */
void Parser::field_list(std::vector<FieldDecl> &fields, bool in_group)
{
  while (!at_punct('}') && peek().kind != Tok::End) {
    try {
      field(fields, in_group);
    } catch (SyntaxError &) {
      recover();
    }
  }
}

void Parser::dims(FieldDecl &f)
{
  while (at_punct('[')) {
    Loc at = next().at;
    // Tested before the number is read, so the error points at the fourth "[". For `int16 m[4][2]`
    // the list becomes 4, 2.
    if (f.dims.size() == 3)
      fail_at(at, "a field has at most three dimensions");
    Loc nat;
    int32_t d = number("a dimension", &nat);
    if (d < 1)
      fail_at(nat, "a dimension must be at least 1");
    f.dims.push_back(d);
    expect_punct(']');
  }
}

/* [optional] [unique | duplicate] key [in FILE] */
void Parser::key_spec(KeySpec &k, bool required)
{
  // Remembers the first word of the specification, so that k.at points at "optional" or "unique"
  // when one is present and not at "key".
  Loc at = peek().at;
  bool words = false;
  if (accept_word("optional")) {
    k.optional = true;
    words = true;
  }
  if (accept_word("unique")) {
    k.unique = true;
    words = true;
  } else if (accept_word("duplicate")) {
    // Sets no flag; it only makes the word "key" obligatory, as the other two do.
    words = true;
  }
  if (!at_word("key")) {
    // With no qualifier and required false, the field is simply not a key. Compound declarations
    // pass true, since they are nothing but a key.
    if (words || required)
      fail("'key'");
    return;
  }
  next();
  k.is_key = true;
  k.at = at;
  if (accept_word("in"))
    k.file = name("a key file name");
}

// Parses one field, group or compound key, and appends it only once its final ";" has been read.
// In `char key key;` the first "key" is taken by name() and the second by key_spec(), so the order
// of these calls decides what each word means.
void Parser::field(std::vector<FieldDecl> &fields, bool in_group)
{
  FieldDecl f;
  f.at = peek().at;
  Type t;
  if (at_type(t)) {
    next();
    f.type = t;
    Named n = name("a field name");
    f.name = n.name;
    f.at = n.at;
    dims(f);
    key_spec(f.key, false);
    expect_punct(';');
  } else if (at_word("group")) {
    Loc g = next().at;
    // Keeps the recursion through field_list() to a single level.
    if (in_group)
      fail_at(g, "groups cannot be nested");
    f.type = Type::Group;
    Named n = name("a group name");
    f.name = n.name;
    f.at = n.at;
    dims(f);
    expect_punct('{');
    field_list(f.elements, true);
    expect_punct('}');
    key_spec(f.key, false);
    expect_punct(';');
  } else if (at_word("compound")) {
    Loc c = next().at;
    if (in_group)
      fail_at(c, "a compound key belongs to the record, not to a group");
    f.type = Type::Compound;
    Named n = name("a compound key name");
    f.name = n.name;
    f.at = n.at;
    expect_punct('(');
    do {
      Component comp;
      // The name is read before the sort direction, so a component may itself be called "desc".
      comp.field = name("a component field name");
      if (accept_word("desc") || accept_word("descending"))
        comp.descending = true;
      else if (accept_word("asc") || accept_word("ascending"))
        comp.descending = false;
      f.components.push_back(comp);
    } while (accept_punct(','));
    expect_punct(')');
    key_spec(f.key, true);
    expect_punct(';');
  } else {
    fail(in_group ? "a field type" : "a field type, 'group' or 'compound'");
  }
  fields.push_back(std::move(f));
}

void Parser::set_decl(Schema &s, Loc at)
{
  SetDecl set;
  set.at = at;
  Named n = name("a set name");
  set.name = n.name;
  set.at = n.at;
  // The letter is what is stored in set.order. Exactly one of these words must follow the set's
  // name.
  static const struct {
    const char *word;
    char order;
  } orders[] = {{"first", 'f'}, {"last", 'l'}, {"next", 'n'},
                {"ascending", 'a'}, {"descending", 'd'}};
  bool found = false;
  for (const auto &o : orders)
    if (accept_word(o.word)) {
      set.order = o.order;
      found = true;
      break;
    }
  if (!found)
    fail("a set order ('first', 'last', 'next', 'ascending' or 'descending')");
  if (accept_word("timestamped"))
    set.timestamped = true;
  expect_punct('{');
  // Owner and member lines may come in any order. Errors are caught per line, so a bad one is
  // dropped and the set is still added with the rest.
  while (!at_punct('}') && peek().kind != Tok::End) {
    try {
      Loc item = peek().at;
      if (accept_word("owner")) {
        if (!set.owner.name.empty())
          fail_at(item, "the set's owner is given twice");
        set.owner = name("the owner record name");
        expect_punct(';');
      } else if (accept_word("member")) {
        MemberDecl m;
        m.record = name("a member record name");
        if (accept_word("by")) {
          // Sort fields keep the order in which they are written: `by a, b` stores a, then b.
          do
            m.sort.push_back(name("a sort field name"));
          while (accept_punct(','));
        }
        expect_punct(';');
        set.members.push_back(std::move(m));
      } else {
        fail("'owner' or 'member'");
      }
    } catch (SyntaxError &) {
      recover();
    }
  }
  expect_punct('}');
  accept_punct(';');
  s.sets.push_back(std::move(set));
}

}  // namespace

bool parse(const std::vector<Token> &tokens, Schema &schema, Diagnostics &diags)
{
  // Only errors added during this call make the result false; those already in diags do not count.
  // On false the schema may be partly filled.
  size_t before = diags.count();
  Parser p(tokens, diags);
  p.schema(schema);
  return diags.count() == before;
}

}  // namespace hydbc
