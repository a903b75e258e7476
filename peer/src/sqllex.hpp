// The peer's one SQL lexer: SQL text into tokens of named kinds with their byte
// spans, read as the SQLite linked here reads them. Every scan of the peer (the
// prepare handler's, the long-decimal rewrite, expression types, tracked results,
// escapes) reads through it, so they cannot disagree on where a string ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvnpeer {

enum class SqlKind : std::uint8_t {
  Word,    // keyword or identifier: letters, digits, '_', '$', bytes >= 0x80
  Quoted,  // "name", `name` or [name]
  String,  // 'text', a doubled quote standing for one
  Blob,    // x'hex' or X'hex'
  Number,  // 12, 1.5, .5, 1.e3, 1e-5, 0x1F (letters run on, as in 1e or 0x, stay in it; after hex digits they start the next token)
  Marker,  // ?, ?NNN, :name, @name, #name, $name
  Op,      // || * / % + - ~ & | << >> < <= > >= = == <> != -> ->>
  Open,    // (
  Close,   // )
  Comma,   // ,
  Dot,     // .
  Semi,    // ;
  Other,   // a byte SQLite reads no token from ({, }, a lone ! or :)
  Unterminated,  // a string, quoted name or blob without its closing quote, to the end
  End,           // the end of the text, or a NUL byte (where SQLite stops reading)
};

struct SqlToken {
  SqlKind kind = SqlKind::End;
  std::size_t begin = 0, end = 0;  // [begin, end) in the text
};

// SQLite's identifier characters (an identifier may not start with a digit or '$').
inline bool sql_ident_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// The offset past the blanks and comments at i (i itself when none stands there).
std::size_t sql_skip_blanks(std::string_view s, std::size_t i);

// Reads tokens one by one from an offset; nothing is allocated.
class SqlLexer {
 public:
  explicit SqlLexer(std::string_view s, std::size_t at = 0) : s_(s), i_(at) {}
  // The next token; End (at the text's end or a NUL byte) once there is none, again and again.
  SqlToken next();
  std::size_t offset() const { return i_; }

 private:
  std::string_view s_;
  std::size_t i_;
};

// All tokens of the text up to its end, End left out.
std::vector<SqlToken> sql_tokens(std::string_view s);

inline std::string_view sql_text(std::string_view s, const SqlToken& t) { return s.substr(t.begin, t.end - t.begin); }

// The value of a string or quoted name (quotes taken off, a doubled quote as one; an
// unterminated one up to the end); the text as written for any other token.
std::string sql_value(std::string_view s, const SqlToken& t);

// A word spelled so, whatever the case of its ASCII letters; `upper` is upper case.
bool sql_is_word(std::string_view s, const SqlToken& t, std::string_view upper);

// A token written exactly so (an operator or punctuation).
inline bool sql_is(std::string_view s, const SqlToken& t, std::string_view text) { return sql_text(s, t) == text; }

// A name: a word or a quoted name.
inline bool sql_is_name(const SqlToken& t) { return t.kind == SqlKind::Word || t.kind == SqlKind::Quoted; }

// A text with all its tokens, read by index; the text must outlive it.
struct SqlTokens {
  std::string_view sql;
  std::vector<SqlToken> t;
  explicit SqlTokens(std::string_view s) : sql(s), t(sql_tokens(s)) {}
  std::size_t size() const { return t.size(); }
  const SqlToken& operator[](std::size_t k) const { return t[k]; }
  std::string_view text(std::size_t k) const { return sql_text(sql, t[k]); }
  bool is_word(std::size_t k, std::string_view upper) const { return sql_is_word(sql, t[k], upper); }
  bool is(std::size_t k, std::string_view text) const { return sql_is(sql, t[k], text); }
  bool is_name(std::size_t k) const { return sql_is_name(t[k]); }
  // A name as SQLite reads it: a quoted one without its quotes.
  std::string name(std::size_t k) const { return sql_value(sql, t[k]); }
};

}  // namespace kvnpeer
