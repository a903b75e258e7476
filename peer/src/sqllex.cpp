// The SQL lexer, following SQLite's own tokenizer: the same blank and comment
// rules, the same ends of strings, quoted names and blobs, the same number and
// marker forms (no '_' digit separators in the SQLite linked here), and a NUL
// byte ending the text as it ends SQLite's reading.
#include "sqllex.hpp"

#include "text.hpp"

namespace kvnpeer {
namespace {

bool is_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Where a blank may start, and what continues one (SQLite also lets \v continue it).
bool starts_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool continues_blank(char c) { return starts_blank(c) || c == '\v'; }

// The byte at i, NUL past the end: a NUL ends every scan as it ends SQLite's.
char at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

// Past a quoted text opened at i by `open`; false when it runs to the end.
bool past_quoted(std::string_view s, std::size_t& i) {
  const char open = s[i];
  ++i;
  if (open == '[') {
    for (char c; (c = at(s, i)) != '\0'; ++i)
      if (c == ']') return ++i, true;
    return false;
  }
  for (char c; (c = at(s, i)) != '\0'; ++i) {
    if (c != open) continue;
    if (at(s, i + 1) != open) return ++i, true;
    ++i;  // a doubled quote stands for one
  }
  return false;
}

}  // namespace

std::size_t sql_skip_blanks(std::string_view s, std::size_t i) {
  for (;;) {
    const char c = at(s, i);
    if (starts_blank(c)) {
      for (++i; continues_blank(at(s, i));) ++i;
    } else if (c == '-' && at(s, i + 1) == '-') {
      for (i += 2; at(s, i) != '\0' && s[i] != '\n';) ++i;
    } else if (c == '/' && at(s, i + 1) == '*' && at(s, i + 2) != '\0') {
      // "/*" ending the text is no comment to SQLite: the operators '/' and '*'.
      for (i += 2; at(s, i) != '\0' && !(s[i] == '*' && at(s, i + 1) == '/');) ++i;
      if (at(s, i) != '\0') i += 2;
    } else if (c == '\xEF' && at(s, i + 1) == '\xBB' && at(s, i + 2) == '\xBF') {
      i += 3;  // a byte-order mark reads as a blank
    } else {
      return i;
    }
  }
}

SqlToken SqlLexer::next() {
  i_ = sql_skip_blanks(s_, i_);
  const std::size_t b = i_;
  const char c = at(s_, i_);
  auto token = [&](SqlKind kind, std::size_t length) {
    i_ += length;
    return SqlToken{kind, b, i_};
  };
  auto op = [&](std::size_t length) { return token(SqlKind::Op, length); };
  const char c1 = at(s_, i_ + 1);
  switch (c) {
    case '\0':
      return SqlToken{SqlKind::End, b, b};
    case '(':
      return token(SqlKind::Open, 1);
    case ')':
      return token(SqlKind::Close, 1);
    case ',':
      return token(SqlKind::Comma, 1);
    case ';':
      return token(SqlKind::Semi, 1);
    case '-':
      return op(c1 == '>' ? (at(s_, i_ + 2) == '>' ? 3 : 2) : 1);
    case '<':
      return op(c1 == '=' || c1 == '>' || c1 == '<' ? 2 : 1);
    case '>':
      return op(c1 == '=' || c1 == '>' ? 2 : 1);
    case '=':
      return op(c1 == '=' ? 2 : 1);
    case '|':
      return op(c1 == '|' ? 2 : 1);
    case '!':
      return c1 == '=' ? op(2) : token(SqlKind::Other, 1);
    case '+':
    case '*':
    case '/':
    case '%':
    case '&':
    case '~':
      return op(1);
    case '\'':
    case '"':
    case '`':
    case '[': {
      const bool closed = past_quoted(s_, i_);
      return SqlToken{!closed ? SqlKind::Unterminated : c == '\'' ? SqlKind::String : SqlKind::Quoted, b, i_};
    }
    case '?':
      for (++i_; ascii_digit(at(s_, i_));) ++i_;
      return SqlToken{SqlKind::Marker, b, i_};
    case ':':
    case '@':
    case '#':
    case '$': {
      // SQLite's variables, with its Tcl forms $a::b and $a(b).
      std::size_t n = 0;
      bool bad = false;
      for (++i_;; ++i_) {
        const char d = at(s_, i_);
        if (sql_ident_char(d)) {
          ++n;
        } else if (d == '(' && n > 0) {
          char e;
          do ++i_;
          while ((e = at(s_, i_)) != '\0' && !continues_blank(e) && e != ')');
          if (e == ')')
            ++i_;
          else
            bad = true;
          break;
        } else if (d == ':' && at(s_, i_ + 1) == ':') {
          ++i_;
        } else {
          break;
        }
      }
      return SqlToken{n == 0 || bad ? SqlKind::Other : SqlKind::Marker, b, i_};
    }
    default:
      break;
  }
  if ((c == 'x' || c == 'X') && c1 == '\'') {
    // A blob; one of odd length or with other than hex digits is still one token, which SQLite refuses.
    for (i_ += 2; at(s_, i_) != '\0' && s_[i_] != '\''; ++i_) {
    }
    if (at(s_, i_) == '\0') return SqlToken{SqlKind::Unterminated, b, i_};
    return token(SqlKind::Blob, 1);
  }
  if (ascii_digit(c) || (c == '.' && ascii_digit(c1))) {
    if (c == '0' && (c1 == 'x' || c1 == 'X') && is_hex(at(s_, i_ + 2))) {
      // A hex literal ends at its last hex digit: letters after it are the next token
      // (SQLite reads 0x1Fg as 31 and the name g).
      for (i_ += 3; is_hex(at(s_, i_));) ++i_;
      return SqlToken{SqlKind::Number, b, i_};
    } else {
      while (ascii_digit(at(s_, i_))) ++i_;
      if (at(s_, i_) == '.')
        for (++i_; ascii_digit(at(s_, i_));) ++i_;
      const char e = at(s_, i_), e1 = at(s_, i_ + 1);
      if ((e == 'e' || e == 'E') && (ascii_digit(e1) || ((e1 == '+' || e1 == '-') && ascii_digit(at(s_, i_ + 2)))))
        for (i_ += 2; ascii_digit(at(s_, i_));) ++i_;
    }
    // Letters running on (1e, 0x, 12ab) stay in the token, which SQLite refuses whole.
    while (sql_ident_char(at(s_, i_))) ++i_;
    return SqlToken{SqlKind::Number, b, i_};
  }
  if (c == '.') return token(SqlKind::Dot, 1);
  if (sql_ident_char(c) && c != '$') {
    while (sql_ident_char(at(s_, i_))) ++i_;
    return SqlToken{SqlKind::Word, b, i_};
  }
  return token(SqlKind::Other, 1);
}

std::vector<SqlToken> sql_tokens(std::string_view s) {
  std::vector<SqlToken> out;
  SqlLexer lex(s);
  for (SqlToken t = lex.next(); t.kind != SqlKind::End; t = lex.next()) out.push_back(t);
  return out;
}

std::string sql_value(std::string_view s, const SqlToken& t) {
  const std::string_view text = sql_text(s, t);
  const char open = text.empty() ? '\0' : text.front();
  const bool quote = open == '\'' || open == '"' || open == '`' || open == '[';
  if (!(t.kind == SqlKind::String || t.kind == SqlKind::Quoted || (t.kind == SqlKind::Unterminated && quote)))
    return std::string(text);
  std::string_view body = text.substr(1, text.size() - (t.kind == SqlKind::Unterminated ? 1 : 2));
  if (open == '[') return std::string(body);
  std::string out;
  out.reserve(body.size());
  while (!body.empty()) {
    const std::size_t q = body.find(open);
    out.append(body.substr(0, q));
    if (q == std::string_view::npos) break;
    out.push_back(open);
    body.remove_prefix(q + 2 <= body.size() ? q + 2 : body.size());
  }
  return out;
}

bool sql_is_word(std::string_view s, const SqlToken& t, std::string_view upper) {
  if (t.kind != SqlKind::Word || t.end - t.begin != upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    if (ascii_upper(s[t.begin + k]) != upper[k]) return false;
  }
  return true;
}

}  // namespace kvnpeer
