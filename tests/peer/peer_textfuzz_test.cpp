// Statement texts the peer must survive: every prepare (and, for a query, an
// execute and a fetch) gets a reply, whatever the text. Texts known to have
// ended the peer, deep nesting, and a bounded count of generated statements
// built from views with computed columns, derived tables, common tables,
// compound selects, window functions, double-quoted strings and every token
// form of the peer's lexer, with random tokens changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "peer_harness.hpp"
#include "peer_raw.hpp"

namespace peer_textfuzz_test {

using namespace peertest;

constexpr std::uint32_t kRunAtPrepare = 0xFFFFFFFE;

// One session of the fuzz: false as soon as a reply does not come.
class Session {
 public:
  explicit Session(Peer& peer) : t_(peer) {}
  bool ok() const { return t_.ok(); }

  // Prepares the text; runs a query that needs no values, reads a few rows and
  // frees it. False when the peer stopped answering.
  bool survive(const std::string& sql) {
    W w;
    w.u16(0).str("").u32(0xFFFFFFFF).str("CUR1").u32(0).u32(1).u16(0).u32(8).u32(0).str(sql);
    const Bytes reply = t_.call(1, w.b);
    if (reply.empty()) return false;
    R r(reply);
    const std::uint32_t id = r.u32();
    const auto parse = static_cast<std::int16_t>(r.u16());
    r.u16();
    r.u16();
    const std::uint16_t params = r.u16();
    const std::uint16_t columns = r.u16();
    if (r.bad) return false;
    if (parse < 0 || id == kRunAtPrepare) return true;
    if (columns > 0 && params == 0) {
      W e;
      e.str("").u32(id).u32(0).u32(1).u16(0).u32(0).u32(0).u32(5);  // no values, no row cap, 5 s
      if (t_.call(2, e.b).empty()) return false;
      W f;
      f.u32(id).u32(4);
      if (t_.call(4, f.b).empty()) return false;
    }
    W d;
    d.u32(id).u16(1);
    return !t_.call(10, d.b).empty();
  }

  void run(const std::string& sql) {
    W w;
    w.u16(1).str("").u32(0xFFFFFFFF).str("CUR1").u32(0).u32(1).u16(0).u32(8).u32(0).str(sql);
    const Bytes reply = t_.call(1, w.b);
    R r(reply);
    const std::uint32_t id = r.u32();
    ASSERT_EQ(static_cast<std::int16_t>(r.u16()), 0) << sql;
    if (id == kRunAtPrepare) return;
    W e;
    e.str("").u32(id).u32(0).u32(1).u16(0).u32(0).u32(0).u32(0);
    const Bytes executed = t_.call(2, e.b);
    R er(executed);
    EXPECT_EQ(read_status(er).error, 0) << sql;
  }

 private:
  Talk t_;
};

const char* const kSchema[] = {
    "CREATE TABLE t (a INTEGER, v INTEGER, c VARCHAR(10), d DOUBLE, x TEXT)",
    "INSERT INTO t VALUES (1, 10, 'one', 1.5, 'p'), (2, 20, 'two', 2.5, NULL), (3, NULL, NULL, NULL, 'r')",
    "CREATE TABLE u (a INTEGER, w DECIMAL(8,2), e DATE)",
    "INSERT INTO u VALUES (1, 1.25, '2024-01-02'), (3, 3.5, NULL)",
    "CREATE VIEW vv AS SELECT 1+1 AS x, a, v * 2 AS dv, upper(c) AS uc FROM t",
    "CREATE VIEW vl (k, n) AS SELECT a, count(*) FROM t GROUP BY a",
    "CREATE VIEW vvv AS SELECT x + dv AS y, uc FROM vv",
};

// Texts that ended the peer before: derived tables with aggregates, a view
// with a computed column, double-quoted strings SQLite reads as literals, and
// nesting beyond any stack.
std::vector<std::string> known_texts() {
  std::vector<std::string> out = {
      "SELECT s FROM (SELECT sum(v) AS s FROM t)",
      "SELECT x FROM vv",
      "SELECT n FROM (SELECT count(*) AS n FROM t)",
      "SELECT coalesce(a, \"none\") FROM t",
      "SELECT upper(\"x\") FROM t",
      "SELECT \"s\"FROM(SELECT sum(v)AS s FROM t)",
      "SELECT y, uc FROM vvv",
      "SELECT n, k FROM vl",
      "SELECT q.s + 1 FROM (SELECT sum(v) AS s FROM t) AS q",
      "WITH c AS (SELECT count(*) AS n FROM t) SELECT n FROM c",
      "SELECT m FROM (SELECT s AS m FROM (SELECT sum(v) AS s FROM (SELECT v FROM t)))",
      "SELECT \"nothing\", \"a\" FROM t",
      "SELECT z FROM (SELECT z FROM (SELECT z FROM (SELECT z FROM (SELECT z FROM (SELECT z FROM "
      "(SELECT 1 AS z))))))",
  };
  // A select list of many references to derived expressions, each level down.
  std::string wide = "SELECT ";
  for (int i = 0; i < 300; ++i) wide += (i ? " + s" : "s") + std::to_string(i % 3);
  out.push_back(wide + " FROM (SELECT sum(v) AS s0, count(*) AS s1, max(d) AS s2 FROM t)");
  for (int depth : {50, 150, 5000}) {
    std::string open(static_cast<std::size_t>(depth), '('), close(static_cast<std::size_t>(depth), ')');
    out.push_back("SELECT " + open + "1" + close + " FROM t");
    std::string minus;
    for (int i = 0; i < depth; ++i) minus += "- ";
    out.push_back("SELECT " + minus + "a FROM t");
    std::string nots;
    for (int i = 0; i < depth; ++i) nots += "NOT ";
    out.push_back("SELECT " + nots + "a FROM t");
    std::string sub = "1";
    for (int i = 0; i < std::min(depth, 300); ++i) sub = "(SELECT " + sub + ")";
    out.push_back("SELECT " + sub + " FROM t");
  }
  for (const char* esc : {"{oj ", "{fn ", "{escape ", "{call ", "{? "}) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += esc;
    out.push_back("SELECT 1 FROM t WHERE " + deep);
  }
  return out;
}

// Pieces of statements, to be put together at random.
const char* const kItems[] = {
    "a",
    "v",
    "\"a\"",
    "\"none\"",
    "`v`",
    "[c]",
    "t.a",
    "\"t\".\"v\"",
    "s",
    "n",
    "x",
    "dv",
    "uc",
    "count(*)",
    "sum(v)",
    "avg(d)",
    "max(c)",
    "1+1",
    "a * 2.5",
    "'it''s'",
    "x'0aFF'",
    "X'00'",
    "12",
    "1.5",
    ".5",
    "1.e3",
    "1e-5",
    "0x1F",
    "0x",
    "1e",
    "?",
    "?2",
    ":n",
    "@n",
    "$n",
    "#n",
    "NULL",
    "TRUE",
    "CURRENT_DATE",
    "c || 'z'",
    "a -> '$'",
    "a ->> '$'",
    "a << 2",
    "a >> 1",
    "~a",
    "-a",
    "+a",
    "a % 2",
    "a & 3 | 4",
    "a <> 1",
    "a != 1",
    "a == 1",
    "a >= 1",
    "a <= 1",
    "NOT a",
    "a IS NULL",
    "a ISNULL",
    "a NOTNULL",
    "a IS NOT DISTINCT FROM v",
    "a BETWEEN 1 AND 2",
    "c LIKE 'o%' ESCAPE '!'",
    "a IN (1, 2)",
    "a IN t",
    "c COLLATE NOCASE",
    "CAST(a AS REAL)",
    "CAST(c AS DECIMAL(10,2))",
    "CASE a WHEN 1 THEN 'x' ELSE 2 END",
    "CASE WHEN a > 1 THEN d END",
    "coalesce(c, \"none\", 'z')",
    "ifnull(\"x\", 1)",
    "upper(\"x\")",
    "(SELECT count(*) FROM t)",
    "(SELECT s FROM (SELECT sum(v) AS s FROM t))",
    "EXISTS (SELECT 1 FROM vv)",
    "row_number() OVER (ORDER BY a)",
    "sum(v) OVER w",
    "rank() OVER (PARTITION BY c ORDER BY d DESC)",
    "lag(a, 1) OVER (ORDER BY a)",
    "count(*) FILTER (WHERE a > 1)",
    "group_concat(c ORDER BY a)",
    "(1, 2)",
    "json('[1]')",
    "{fn UCASE(c)}",
    "{d '2024-01-02'}",
    "{fn CONVERT(a, SQL_VARCHAR)}",
    "*",
    "t.*",
    "vv.*",
};

const char* const kSources[] = {
    "t",
    "vv",
    "vvv",
    "vl",
    "t AS q",
    "(SELECT sum(v) AS s FROM t)",
    "(SELECT count(*) AS n FROM t) AS d",
    "(SELECT 1+1 AS x, 'k' AS s UNION ALL SELECT 2, 'm')",
    "(SELECT a, sum(v) OVER (ORDER BY a) AS s FROM t)",
    "t JOIN u USING (a)",
    "t LEFT JOIN vv ON t.a = vv.a",
    "t, (SELECT max(w) AS s FROM u) m",
    "(VALUES (1, 'a'), (2, 'b'))",
    "c",
    "json_each('[1,2]')",
    "(t NATURAL JOIN u)",
    "\"vv\"",
    "[vv] AS \"q\"",
};

const char* const kTails[] = {
    "",
    " WHERE a > 1",
    " WHERE \"none\" = c",
    " GROUP BY a HAVING count(*) > 0",
    " ORDER BY 1 DESC LIMIT 2 OFFSET 1",
    " WINDOW w AS (ORDER BY a)",
    " UNION SELECT 1",
    " UNION ALL SELECT \"x\" FROM vv",
    " INTERSECT SELECT a FROM t",
    " EXCEPT SELECT n FROM (SELECT count(*) AS n FROM t)",
    " -- a comment",
    " /* a comment */",
    " /* unclosed",
    ";",
    "; SELECT 1",
};

// Tokens put in at random: every token form of the lexer, including those it
// reads as unterminated or as bytes SQLite takes no token from.
const char* const kNoise[] = {
    "(",        ")",
    ",",        ".",
    ";",        "'",
    "\"",       "`",
    "[",        "x'",
    "x'AB",     "'open",
    "{",        "}",
    "!",        ":",
    "?",        "?999",
    ":",        "@",
    "$",        "||",
    "->>",      "<<",
    "*",        "/",
    "-- x",     "/*",
    "*/",       "\xEF\xBB\xBF",
    "\xC3\xA9", "SELECT",
    "FROM",     "WITH",
    "AS",       "OVER",
    "CASE",     "END",
    "NOT",      "NULL",
    "\"none\"", "1e",
    "0x",       "9223372036854775808",
    "1.5e400",
};

std::string generate(std::mt19937& rng) {
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  std::string sql;
  if (rng() % 4 == 0) sql += "WITH c AS (SELECT " + pick(kItems) + " AS s, count(*) AS n FROM " + pick(kSources) + ") ";
  sql += rng() % 5 == 0 ? "SELECT DISTINCT " : "SELECT ";
  const unsigned items = 1 + rng() % 4;
  for (unsigned i = 0; i < items; ++i) {
    sql += (i ? ", " : "") + pick(kItems);
    if (rng() % 4 == 0) sql += " AS \"al" + std::to_string(i) + "\"";
  }
  sql += " FROM " + pick(kSources) + pick(kTails);
  // Changed tokens: inserted noise, or a cut.
  const unsigned changes = rng() % 3;
  for (unsigned k = 0; k < changes; ++k) {
    const std::size_t at = rng() % (sql.size() + 1);
    if (rng() % 4 == 0)
      sql.erase(at, rng() % 8);
    else
      sql.insert(at, " " + pick(kNoise) + " ");
  }
  return sql;
}

TEST(StatementText, NoTextEndsThePeer) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Session s(peer);
  ASSERT_TRUE(s.ok());
  for (const char* sql : kSchema) ASSERT_NO_FATAL_FAILURE(s.run(sql));

  for (const std::string& sql : known_texts())
    ASSERT_TRUE(s.survive(sql)) << "the peer died on: " << sql.substr(0, 200);
  // A fixed seed: the same statements in every run.
  std::mt19937 rng(70);
  for (int i = 0; i < 400; ++i) {
    const std::string sql = generate(rng);
    ASSERT_TRUE(s.survive(sql)) << "the peer died on statement " << i << ": " << sql;
  }
  EXPECT_TRUE(peer.running());
}

}  // namespace peer_textfuzz_test
