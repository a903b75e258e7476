// The peer's SQL lexer: each token kind with its span and value, the hard cases
// where hand-written scanners went wrong, the readings checked against the SQLite
// linked here, the token spans held against SQLite's own tokenizer where the library
// exports it, and a randomized loop over bytes and SQL pieces that holds the lexer to
// its bounds.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <utility>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqllex.hpp"

namespace peer_sqllex_test {

using kvnpeer::SqlKind;
using kvnpeer::SqlToken;

const char* kind_name(SqlKind k) {
  static const char* kNames[] = {"Word",  "Quoted", "String", "Blob", "Number", "Marker",       "Op", "Open",
                                 "Close", "Comma",  "Dot",    "Semi", "Other",  "Unterminated", "End"};
  return kNames[static_cast<int>(k)];
}

// The tokens of a text as "Kind:text" pieces.
std::vector<std::string> lex(std::string_view s) {
  std::vector<std::string> out;
  for (const SqlToken& t : kvnpeer::sql_tokens(s))
    out.push_back(std::string(kind_name(t.kind)) + ":" + std::string(kvnpeer::sql_text(s, t)));
  return out;
}

struct Case {
  std::string sql;
  std::vector<std::string> tokens;
};

TEST(PeerSqlLex, KindsAndSpans) {
  const Case cases[] = {
      {"SELECT a_1, $b FROM t;", {"Word:SELECT", "Word:a_1", "Comma:,", "Marker:$b", "Word:FROM", "Word:t", "Semi:;"}},
      {"\"a\"\"b\" `c` [d e]", {"Quoted:\"a\"\"b\"", "Quoted:`c`", "Quoted:[d e]"}},
      {"'it''s' 'a -- b' ';'", {"String:'it''s'", "String:'a -- b'", "String:';'"}},
      {"x'0A' X'ff' x 'a' xy'b'", {"Blob:x'0A'", "Blob:X'ff'", "Word:x", "String:'a'", "Word:xy", "String:'b'"}},
      {"x'zz'", {"Blob:x'zz'"}},  // one token, which SQLite refuses
      {"1 1.5 .5 1.e3 1e5 1E+5 1e-5 0x1F 0XaB",
       {"Number:1", "Number:1.5", "Number:.5", "Number:1.e3", "Number:1e5", "Number:1E+5", "Number:1e-5", "Number:0x1F",
        "Number:0XaB"}},
      {"1e 1e+ 0x 12ab 1_000", {"Number:1e", "Number:1e", "Op:+", "Number:0x", "Number:12ab", "Number:1_000"}},
      {"1..2 a.b", {"Number:1.", "Number:.2", "Word:a", "Dot:.", "Word:b"}},
      {"? ?123 ?1abc :a1 @x #y $z $a::b $f(x) : @",
       {"Marker:?", "Marker:?123", "Marker:?1", "Word:abc", "Marker::a1", "Marker:@x", "Marker:#y", "Marker:$z",
        "Marker:$a::b", "Marker:$f(x)", "Other::", "Other:@"}},
      {"a||b<=c>=d<>e!=f==g<<h>>i->j->>k",
       {"Word:a", "Op:||",  "Word:b", "Op:<=",  "Word:c", "Op:>=",  "Word:d", "Op:<>",  "Word:e", "Op:!=", "Word:f",
        "Op:==",  "Word:g", "Op:<<",  "Word:h", "Op:>>",  "Word:i", "Op:->",  "Word:j", "Op:->>", "Word:k"}},
      {"-+*/%&|~<>=!", {"Op:-", "Op:+", "Op:*", "Op:/", "Op:%", "Op:&", "Op:|", "Op:~", "Op:<>", "Op:=", "Other:!"}},
      {"f(a, b) {call p}",
       {"Word:f", "Open:(", "Word:a", "Comma:,", "Word:b", "Close:)", "Other:{", "Word:call", "Word:p", "Other:}"}},
      {"a -- comment ' \n b /* ' */ c", {"Word:a", "Word:b", "Word:c"}},
      {"a /* open", {"Word:a"}},
      {"a /*", {"Word:a", "Op:/", "Op:*"}},  // "/*" ending the text is no comment
      {"0x1Fg 0x1F_2 0xAbz1", {"Number:0x1F", "Word:g", "Number:0x1F", "Word:_2", "Number:0xAb", "Word:z1"}},
      {"a -- open", {"Word:a"}},
      {"a /*/ b */ c", {"Word:a", "Word:c"}},
      {"caf\xC3\xA9 \xE2\x82\xAC"
       "1 na\xC3\xAFve",
       {"Word:caf\xC3\xA9",
        "Word:\xE2\x82\xAC"
        "1",
        "Word:na\xC3\xAFve"}},
      {"\xEF\xBB\xBFSELECT", {"Word:SELECT"}},                    // a byte-order mark is a blank
      {"a\vb \v c", {"Word:a", "Other:\v", "Word:b", "Word:c"}},  // \v continues a blank, starts none
      {"'open", {"Unterminated:'open"}},
      {"a \"open", {"Word:a", "Unterminated:\"open"}},
      {"a [open", {"Word:a", "Unterminated:[open"}},
      {"a x'0A", {"Word:a", "Unterminated:x'0A"}},
      {"'ab''", {"Unterminated:'ab''"}},
      {"", {}},
      {" \t\n ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.sql), c.tokens) << c.sql;
}

TEST(PeerSqlLex, NulEndsTheText) {
  const std::string s("a 'b\0c' d", 9);
  EXPECT_EQ(lex(s), (std::vector<std::string>{"Word:a", "Unterminated:'b"}));
  kvnpeer::SqlLexer l(s);
  l.next();
  l.next();
  const SqlToken end = l.next();
  EXPECT_EQ(end.kind, SqlKind::End);
  EXPECT_EQ(end.begin, 4u);
  EXPECT_EQ(l.next().kind, SqlKind::End);  // and stays there
}

TEST(PeerSqlLex, Values) {
  const struct {
    std::string sql;
    std::string value;
  } cases[] = {
      {"'it''s'", "it's"},    {"''''", "'"},          {"''", ""},
      {"\"a\"\"b\"", "a\"b"}, {"`a``b`", "a`b"},      {"[a]]b]", "a"},
      {"[a\"b]", "a\"b"},     {"'a -- ;'", "a -- ;"}, {"'open", "open"},
      {"'ab''", "ab'"},       {"\"x", "x"},           {"abc", "abc"},
      {"0x1F", "0x1F"},       {"x'0a'", "x'0a'"},     {"'\xC3\xA9'", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::vector<SqlToken> t = kvnpeer::sql_tokens(c.sql);
    ASSERT_FALSE(t.empty()) << c.sql;
    EXPECT_EQ(kvnpeer::sql_value(c.sql, t[0]), c.value) << c.sql;
  }
  const std::string s = "select Select SELECTED";
  const auto t = kvnpeer::sql_tokens(s);
  EXPECT_TRUE(kvnpeer::sql_is_word(s, t[0], "SELECT"));
  EXPECT_TRUE(kvnpeer::sql_is_word(s, t[1], "SELECT"));
  EXPECT_FALSE(kvnpeer::sql_is_word(s, t[2], "SELECT"));
  EXPECT_EQ(kvnpeer::sql_skip_blanks("  -- x\n /* y */z", 0), 15u);
  EXPECT_EQ(kvnpeer::sql_skip_blanks("z", 0), 0u);
}

// What the SQLite linked here makes of a text: "" when it prepares, else its message.
std::string sqlite_reading(const std::string& sql, std::string* first_column = nullptr, int* params = nullptr) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(\"caf\xC3\xA9\" INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string error;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else if (st != nullptr) {
    if (first_column && sqlite3_column_count(st) > 0) *first_column = sqlite3_column_name(st, 0);
    if (params) *params = sqlite3_bind_parameter_count(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return error;
}

// Where hand-written scanners read otherwise, the lexer reads as SQLite does.
TEST(PeerSqlLex, ReadsAsSqliteDoes) {
  std::string column;
  int params = 0;
  // ?1abc is the marker ?1 and the alias abc.
  EXPECT_EQ(sqlite_reading("SELECT ?1abc", &column, &params), "");
  EXPECT_EQ(column, "abc");
  EXPECT_EQ(params, 1);
  EXPECT_EQ(lex("?1abc"), (std::vector<std::string>{"Marker:?1", "Word:abc"}));
  // #name is a marker.
  EXPECT_EQ(sqlite_reading("SELECT #a", nullptr, &params), "");
  EXPECT_EQ(params, 1);
  // Bytes of 0x80 and above are identifier characters.
  EXPECT_EQ(sqlite_reading("SELECT caf\xC3\xA9 FROM t", &column), "");
  EXPECT_EQ(column, "caf\xC3\xA9");
  // A number run into letters is one token SQLite refuses whole; no digit separators here.
  for (const char* bad : {"1e", "0x", "1_000", "12ab"}) {
    const std::string msg = sqlite_reading(std::string("SELECT ") + bad);
    EXPECT_NE(msg.find(std::string("unrecognized token: \"") + bad + "\""), std::string::npos) << msg;
    EXPECT_EQ(lex(bad).size(), 1u) << bad;
  }
  // \v starts no blank; a byte-order mark is one.
  EXPECT_NE(sqlite_reading("SELECT\v1"), "");
  EXPECT_EQ(sqlite_reading("\xEF\xBB\xBFSELECT 1"), "");
  // The text ends at a NUL byte.
  EXPECT_EQ(sqlite_reading(std::string("SELECT 1\0 garbage '", 19)), "");
  // ->> is one operator.
  EXPECT_EQ(sqlite_reading("SELECT '{\"a\":1}' ->> '$.a'"), "");
  // x'..' is a blob.
  EXPECT_EQ(sqlite_reading("SELECT x'0A'", &column), "");
  EXPECT_EQ(column, "x'0A'");
  // A hex literal ends at its digits: 0x1Fg is 31 with the alias g.
  EXPECT_EQ(sqlite_reading("SELECT 0x1Fg", &column), "");
  EXPECT_EQ(column, "g");
  // "/*" ending the text is the operators '/' and '*': no comment, a syntax error.
  EXPECT_NE(sqlite_reading("SELECT 1 /*"), "");
  EXPECT_EQ(sqlite_reading("SELECT 1 /**/"), "");
}

// SQLite's own tokenizer, where the linked library exports it (a test oracle only): the
// length of the token at z and its kind.
using GetToken = int (*)(const unsigned char* z, int* kind);

GetToken sqlite_tokenizer() {
  sqlite3_initialize();  // the library is loaded and linked here
  return reinterpret_cast<GetToken>(dlsym(RTLD_DEFAULT, "sqlite3GetToken"));
}

// The spans of the tokens SQLite reads in a text (up to its first NUL), blanks and
// comments left out; `blank` holds SQLite's kinds of those.
std::vector<std::pair<std::size_t, std::size_t>> sqlite_spans(GetToken get, const std::set<int>& blank,
                                                              const std::string& text) {
  const std::string z = text.substr(0, text.find('\0'));
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < z.size();) {
    int kind = 0;
    const int n = get(reinterpret_cast<const unsigned char*>(z.c_str() + i), &kind);
    if (n <= 0) break;
    if (blank.count(kind) == 0) out.emplace_back(i, i + static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> our_spans(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const SqlToken& t : kvnpeer::sql_tokens(text)) out.emplace_back(t.begin, t.end);
  return out;
}

TEST(PeerSqlLex, SpansAreSqlitesOwnTokenizers) {
  const GetToken get = sqlite_tokenizer();
  if (get == nullptr) GTEST_SKIP() << "the linked SQLite does not export its tokenizer";
  std::set<int> blank;
  for (const char* b : {" ", "-- x", "/* x */", "\xEF\xBB\xBF"}) {
    int kind = 0;
    get(reinterpret_cast<const unsigned char*>(b), &kind);
    blank.insert(kind);
  }
  std::vector<std::string> texts = {"SELECT 0x1Fg, 0XaBcz FROM t",
                                    "SELECT 1 /*",
                                    "a /*",
                                    "a /* b",
                                    "a /*/ b */ c",
                                    "x'0A' X'zz' x'0 xy'b'",
                                    "1e 1e+ 0x 12ab 1_000 1..2",
                                    "?1abc :a1 @x #y $a::b $f(x) $g( : @",
                                    "a||b<=c>=d<>e!=f==g<<h>>i->j->>k",
                                    "-+*/%&|~<>=!",
                                    "'open",
                                    "a \"open",
                                    "[open",
                                    "a\vb \v c",
                                    "\xEF\xBB\xBFSELECT",
                                    "caf\xC3\xA9 1"};
  // And the random texts of pieces the bounds test reads.
  std::mt19937 rng(71);
  const std::string kPieces[] = {"SELECT", " ",   "'a''b'", "'",   "\"q\"", "[n]",         "x'0A'", "x'", "X",
                                 "1.5",    ".5",  "1e",     "1e+", "0x1F",  "0x",          "g",     "?",  "?12",
                                 ":a",     "$a(", "--",     "/*",  "*/",    "\n",          "->>",   "||", "!",
                                 ";",      "(",   ")",      ",",   ".",     "\xEF\xBB\xBF"};
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) text += kPieces[rng() % std::size(kPieces)];
    texts.push_back(text);
  }
  for (const std::string& t : texts) {
    ASSERT_EQ(our_spans(t), sqlite_spans(get, blank, t)) << testing::PrintToString(t);
  }
}

// Tokens in order, within the text, not overlapping, only blanks between them, and
// nothing read past the text's end (the text sits in a buffer of its exact size).
void check_bounds(const std::string& text) {
  std::unique_ptr<char[]> buf(new char[text.size() + 1]);
  std::copy(text.begin(), text.end(), buf.get());
  const std::string_view s(buf.get(), text.size());
  kvnpeer::SqlLexer l(s);
  std::size_t prev = 0;
  for (int guard = 0;; ++guard) {
    ASSERT_LT(guard, static_cast<int>(s.size()) + 2) << "no end";
    const SqlToken t = l.next();
    ASSERT_LE(t.begin, t.end);
    ASSERT_LE(t.end, s.size());
    ASSERT_GE(t.begin, prev);
    ASSERT_EQ(kvnpeer::sql_skip_blanks(s, prev), t.begin);
    if (t.kind == SqlKind::End) {
      ASSERT_EQ(t.begin, t.end);
      ASSERT_TRUE(t.begin == s.size() || s[t.begin] == '\0');
      return;
    }
    ASSERT_LT(t.begin, t.end);
    ASSERT_EQ(s.substr(t.begin, t.end - t.begin).find('\0'), std::string_view::npos);
    (void)kvnpeer::sql_value(s, t);
    prev = t.end;
  }
}

TEST(PeerSqlLex, RandomTextsStayInBounds) {
  std::mt19937 rng(20261216);
  const char kBytes[] =
      "'\"`[]x X0123456789.eE+-_?:@#$()/*;,|<>=!\n\v\xEF\xBB\xBF\xC3\xA9"
      "ab";
  const std::string kPieces[] = {
      "SELECT", " ",   "'a''b'", "'",  "\"q\"", "\"",  "[n]",         "[",        "x'0A'",
      "x'",     "X",   "1.5",    ".5", "1e",    "1e+", "0x1F",        "?",        "?12",
      ":a",     "$a(", "$a::",   "--", "/*",    "*/",  "\n",          "->>",      "||",
      "!",      ";",   "(",      ")",  ",",     ".",   "caf\xC3\xA9", "\xEF\xBB", std::string(1, '\0')};
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int len = static_cast<int>(rng() % 24);
    if (n % 2 == 0) {
      for (int k = 0; k < len; ++k)
        text.push_back(n % 4 == 0 ? static_cast<char>(rng() % 256) : kBytes[rng() % (sizeof kBytes - 1)]);
    } else {
      for (int k = 0; k < len; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    }
    check_bounds(text);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "text: " << testing::PrintToString(text);
      return;
    }
  }
}

}  // namespace peer_sqllex_test
