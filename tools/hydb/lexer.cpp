/*
 * lexer.cpp: schema text to tokens, and the diagnostics list.
 *
 * Tokens: words [A-Za-z_][A-Za-z0-9_]*, decimal numbers, double-quoted
 * strings (no escapes, no control characters, one line), and the
 * punctuation { } [ ] ( ) ; ,. Comments run from "//" or "#" to the end of
 * the line, or from slash-star to star-slash. Columns count bytes from 1.
 */
#include "schema.h"

namespace hydbc {

void Diagnostics::error(Loc at, const std::string &message)
{
  count_++;
  if (list_.size() < kMaxErrors)
    list_.push_back({at, message});
}

void Diagnostics::print(std::ostream &out) const
{
  for (const Entry &e : list_)
    out << source_ << ':' << e.at.line << ':' << e.at.column << ": " << e.message
        << '\n';
  if (full())
    out << source_ << ": too many errors, stopped after " << kMaxErrors << '\n';
}

namespace {

bool is_word_start(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

/* Printable form of a byte for a message. */
std::string show_byte(unsigned char c)
{
  if (c >= 0x20 && c < 0x7f)
    return std::string("'") + static_cast<char>(c) + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

}  // namespace

std::vector<Token> lex(const std::string &text, Diagnostics &diags)
{
  std::vector<Token> out;
  size_t i = 0, n = text.size();
  int line = 1;
  size_t line_start = 0;
  bool truncated = false;
  auto here = [&](size_t pos) {
    return Loc{line, static_cast<int>(pos - line_start) + 1};
  };
  while (i < n && !diags.full()) {
    char c = text[i];
    if (c == '\n') {
      i++;
      line++;
      line_start = i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      i++;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
      while (i < n && text[i] != '\n')
        i++;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      Loc start = here(i);
      i += 2;
      bool closed = false;
      while (i < n) {
        if (text[i] == '*' && i + 1 < n && text[i + 1] == '/') {
          i += 2;
          closed = true;
          break;
        }
        if (text[i] == '\n') {
          line++;
          line_start = i + 1;
        }
        i++;
      }
      if (!closed) {
        diags.error(start, "comment is not closed");
        truncated = true;
      }
      continue;
    }
    Token t;
    t.at = here(i);
    if (is_word_start(c)) {
      size_t s = i;
      while (i < n && (is_word_start(text[i]) || is_digit(text[i])))
        i++;
      t.kind = Tok::Word;
      t.text = text.substr(s, i - s);
    } else if (is_digit(c)) {
      size_t s = i;
      while (i < n && is_digit(text[i]))
        i++;
      if (i < n && is_word_start(text[i])) {
        while (i < n && (is_word_start(text[i]) || is_digit(text[i])))
          i++;
        diags.error(t.at, "malformed number '" + text.substr(s, i - s) + "'");
        continue;
      }
      t.kind = Tok::Number;
      t.text = text.substr(s, i - s);
    } else if (c == '"') {
      size_t s = ++i;
      bool bad = false;
      while (i < n && text[i] != '"' && text[i] != '\n') {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (!bad && (b < 0x20 || b == 0x7f || b == '\\')) {
          diags.error(here(i), "string may not contain " + show_byte(b));
          bad = true;
        }
        i++;
      }
      /* An unclosed string still counts as a string, so that the parser
       * does not report a second error for the same mistake. */
      bool closed = i < n && text[i] == '"';
      if (!closed) {
        diags.error(t.at, "string is not closed on its line");
        /* The quote was most likely forgotten before the statement's
         * end: resume at the last ";" of the line. */
        size_t semi = text.rfind(';', i - 1);
        if (semi != std::string::npos && semi >= s)
          i = semi;
      }
      t.kind = Tok::String;
      t.text = text.substr(s, i - s);
      if (closed)
        i++;
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == '(' ||
               c == ')' || c == ';' || c == ',') {
      t.kind = Tok::Punct;
      t.text = std::string(1, c);
      i++;
    } else {
      diags.error(t.at, "unexpected " + show_byte(static_cast<unsigned char>(c)));
      i++;
      continue;
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.kind = Tok::End;
  end.at = here(i);
  end.text = truncated ? "truncated" : "";
  out.push_back(end);
  return out;
}

}  // namespace hydbc
