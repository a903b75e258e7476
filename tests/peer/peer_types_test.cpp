// The peer's type mapping and SQL scans, called directly: declared SQLite
// types to server type codes and sizes, date and time texts both ways, the
// action word, the call form and the columns that markers stand for.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "decimal.hpp"
#include "exactdec.hpp"
#include "sqlscan.hpp"
#include "svtypes.hpp"

namespace peer_types_test {

using namespace kvnpeer;

// Each declared type text goes through map_declared_type, and all five fields of the result must
// match the row. For example, "DECIMAL(10,2)" must give code 17 with p1 10 and p2 2, while a bare
// "DECIMAL" takes p1 38 and a larger size of 41.
TEST(DeclaredTypes, MapToServerCodesWithParametersAndRecordSizes) {
  const struct {
    const char* declared;
    // In the rows, p4 is 1 exactly for the types whose expected size is kLongPrefix, and 0 in
    // every other row.
    std::uint32_t code, p1, p2, p4, size;
  } cases[] = {
      {"INTEGER", 6, 0, 0, 0, 21},
      {"int", 6, 0, 0, 0, 21},
      {"BIGINT", 26, 0, 0, 0, 21},
      {"SMALLINT", 4, 0, 0, 0, 21},
      {"TINYINT", 2, 0, 0, 0, 21},
      {"BOOLEAN", 23, 0, 0, 0, 21},
      {"REAL", 9, 0, 0, 0, 32},
      {"DOUBLE PRECISION", 10, 0, 0, 0, 32},
      {"DECIMAL(10,2)", 17, 10, 2, 0, 32},
      {"NUMERIC(40, 5)", 17, 40, 5, 0, 43},
      {"DECIMAL", 17, 38, 0, 0, 41},
      {"DECIMAL(38,38)", 17, 38, 38, 0, 42},  // -0. and 38 digits
      // The types the peer gives long decimals it keeps as text read as the decimal.
      {"DECIMAL TEXT(38,2)", 17, 38, 2, 0, 41},
      {"NUMERIC TEXT(20, 4)", 17, 20, 4, 0, 32},
      {"DEC TEXT", 17, 38, 0, 0, 41},
      {"DOLLAR TEXT(16,2)", 8, 16, 2, 0, 32},
      {"VARCHAR(20)", 30, 20, 0, 0, 81},
      {"CHARACTER VARYING(5)", 30, 5, 0, 0, 21},
      {"CHAR(3)", 28, 3, 0, 0, 13},
      {"NATIONAL CHARACTER(4)", 29, 4, 0, 0, 17},
      {"NVARCHAR(2)", 31, 2, 0, 0, 9},
      {"VARCHAR", 15, 0, 0, 1, kLongPrefix},          // no length: long
      {"VARCHAR(100000)", 15, 0, 0, 1, kLongPrefix},  // too long for a record: long
      {"NVARCHAR", 33, 0, 0, 1, kLongPrefix},
      {"TEXT", 15, 0, 0, 1, kLongPrefix},
      {"CLOB", 32, 0, 0, 1, kLongPrefix},
      {"BLOB", 34, 0, 0, 1, kLongPrefix},
      {"VARBINARY(16)", 16, 0, 0, 1, kLongPrefix},
      {"DATE", 35, 0, 0, 0, 9},
      {"TIME", 36, 0, 0, 0, 15},
      {"TIMESTAMP", 37, 0, 0, 0, 24},
      {"TIMESTAMP(3)", 37, 3, 0, 0, 24},
      {"DATETIME", 37, 0, 0, 0, 24},
      {"", 15, 0, 0, 1, kLongPrefix},  // an expression
      // SQLite's affinity for words no rule names.
      {"UNSIGNED BIG INT", 26, 0, 0, 0, 21},
      {"STRINGCHAR", 15, 0, 0, 1, kLongPrefix},
      {"FLOATING", 10, 0, 0, 0, 32},
      {"JSON", 15, 0, 0, 1, kLongPrefix},
  };
  // The fields are compared with EXPECT, so one wrong field still lets the rest of the row and the
  // later rows be reported. Each message carries the declared text.
  for (const auto& k : cases) {
    TypeDesc d = map_declared_type(k.declared);
    EXPECT_EQ(d.code, k.code) << k.declared;
    EXPECT_EQ(d.p1, k.p1) << k.declared;
    EXPECT_EQ(d.p2, k.p2) << k.declared;
    EXPECT_EQ(d.p4, k.p4) << k.declared;
    EXPECT_EQ(d.size, k.size) << k.declared;
    // This is an ASSERT because the next line dereferences the pointer, and an unknown code would
    // otherwise crash the test instead of failing it.
    ASSERT_NE(server_type(d.code), nullptr);
    EXPECT_NE(server_type(d.code)->name, nullptr) << "every mapped code has a name";
  }
}

// The order of decimal texts kept as text: by exact value at any length, every other
// text after all numbers.
TEST(ExactDecimals, TextsOrderByTheirExactValue) {
  // order is the sign expected from comparing a with b: -1 before, 0 equal, 1 after.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"12345678901234567890.01", "12345678901234567890.02", -1},
      {"12345678901234567891", "12345678901234567890.99", 1},
      {"5.6", "5.600", 0},
      {"05.60", "5.6", 0},
      {" 5.6 ", "5.6", 0},
      {"+5.6", "5.6", 0},
      {"-0", "0.000", 0},
      {".5", "0.5", 0},
      {"5.", "5", 0},
      {"1.5e3", "1500", 0},
      {"1.0e+20", "99999999999999999999.99", 1},
      {"1.5e-3", "0.0015", 0},
      {"-1", "0", -1},
      {"-2", "-1", -1},
      {"-12345678901234567890.02", "-12345678901234567890.01", -1},
      {"0.0000000000000000000000000000000000001", "0", 1},
      {"99999999999999999999999999999999999999", "100000000000000000000000000000000000000", -1},
      {"1e999999999999999999", "1e9999999", 1},
      {"9", "abc", -1},
      {"abc", "abd", -1},
      {"", "0", 1},
      {"1e", "1", 1},
      {"-", "0", 1},
      {"1.2.3", "1", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "'" << k.a << "' vs '" << k.b << "'");
    // Each pair is compared in both directions, so the comparison must also be antisymmetric. For
    // example, "9" before "abc" requires "abc" after "9".
    const int ab = compare_decimal_texts(k.a, k.b), ba = compare_decimal_texts(k.b, k.a);
    // Only the sign of the result is checked; whatever magnitude compare_decimal_texts returns is
    // folded to -1, 0 or 1.
    EXPECT_EQ(ab < 0 ? -1 : ab > 0 ? 1 : 0, k.order);
    EXPECT_EQ(ba < 0 ? -1 : ba > 0 ? 1 : 0, -k.order);
  }
}

// CREATE TABLE and ALTER TABLE ADD give decimal columns of every precision of the main schema
// the type that keeps their text and the collation; nothing else changes.
TEST(ExactDecimals, LongDecimalColumnsAreDeclaredToKeepText) {
  // An in-memory database holds the schema that the rewrite is given. The TEMP table scratch
  // exists so that the ALTER TABLE scratch row names a real TEMP table.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TEMP TABLE scratch (a INTEGER)", nullptr, nullptr, nullptr);
  const struct {
    const char* sql;
    const char* rewritten;  // nullptr: unchanged
  } cases[] = {
      {"CREATE TABLE t (id INTEGER, v DECIMAL(38,2) NOT NULL, w DECIMAL(15,2))",
       "CREATE TABLE t (id INTEGER, v DECIMAL TEXT(38,2) COLLATE kvn_decimal NOT NULL, w DECIMAL TEXT(15,2) COLLATE "
       "kvn_decimal)"},
      {"create table if not exists main.\"t 2\" (v numeric (20, 4) unique, d dec, x dollar(16,2))",
       "create table if not exists main.\"t 2\" (v numeric TEXT(20, 4) COLLATE kvn_decimal unique, d dec TEXT "
       "COLLATE kvn_decimal, x dollar TEXT(16,2) COLLATE kvn_decimal)"},
      {"CREATE TABLE t (v DECIMAL(20,2) DEFAULT '0.5' CHECK (v > 0), CONSTRAINT k PRIMARY KEY (v))",
       "CREATE TABLE t (v DECIMAL TEXT(20,2) COLLATE kvn_decimal DEFAULT '0.5' CHECK (v > 0), CONSTRAINT k PRIMARY "
       "KEY (v))"},
      {"CREATE TABLE t (/* v DECIMAL(38,2) */ a VARCHAR(10) DEFAULT 'DECIMAL(38,2)', \"DECIMAL(38,2)\" INTEGER)",
       nullptr},
      {"ALTER TABLE t ADD COLUMN v DECIMAL(30,10)",
       "ALTER TABLE t ADD COLUMN v DECIMAL TEXT(30,10) COLLATE kvn_decimal"},
      {"ALTER TABLE t ADD v NUMERIC(16)", "ALTER TABLE t ADD v NUMERIC TEXT(16) COLLATE kvn_decimal"},
      // TEMP tables are checked and kept as the file's are.
      {"ALTER TABLE scratch ADD v DECIMAL(30,10)", "ALTER TABLE scratch ADD v DECIMAL TEXT(30,10) COLLATE kvn_decimal"},
      {"CREATE TEMP TABLE t (v DECIMAL(38,2))", "CREATE TEMP TABLE t (v DECIMAL TEXT(38,2) COLLATE kvn_decimal)"},
      {"CREATE TABLE temp.t (v DECIMAL(38,2))", "CREATE TABLE temp.t (v DECIMAL TEXT(38,2) COLLATE kvn_decimal)"},
      {"CREATE TABLE aux.t (v DECIMAL(38,2))", nullptr},
      {"CREATE TABLE t AS SELECT 1 AS v", nullptr},
      {"CREATE TABLE t (v DECIMAL TEXT(38,2))", nullptr},
      {"CREATE TABLE t (v VARCHAR(38), w DOUBLE)", nullptr},
      {"CREATE INDEX i ON t (v)", nullptr},
      {"SELECT 'CREATE TABLE t (v DECIMAL(38,2))'", nullptr},
      {"CREATE TABLE t (v DECIMAL(38,2)", nullptr},  // not closed: SQLite refuses it as written
  };
  // The return value must be true exactly when a rewrite is expected, and otherwise the text must
  // stay byte for byte as given. For example, "w DECIMAL(15,2)" becomes "w DECIMAL TEXT(15,2)
  // COLLATE kvn_decimal", and any constraint after the type keeps its place.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    std::string sql = k.sql;
    EXPECT_EQ(rewrite_exact_decimals(db, sql), k.rewritten != nullptr);
    EXPECT_EQ(sql, k.rewritten != nullptr ? k.rewritten : k.sql);
  }
  sqlite3_close(db);
}

// The rewrite reads names as SQLite does: bytes of 0x80 and above are identifier
// characters, so a column named in another script is a long decimal column too, and
// SQLite keeps its digits.
TEST(ExactDecimals, NonAsciiColumnNamesAreReadAsSqliteReadsThem) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The collation is registered because the rewritten CREATE TABLE names kvn_decimal and is
  // executed below, and SQLite refuses a column collation it does not know.
  register_decimal_collation(db);
  // Both column names hold bytes of 0x80 and above, one mixed with ASCII letters and one made only
  // of such bytes, so each must be read whole as an identifier.
  std::string sql = "CREATE TABLE t (prix_\xC3\xA9 DECIMAL(20,2), \xE2\x82\xAC DECIMAL(30,4))";
  EXPECT_TRUE(rewrite_exact_decimals(db, sql));
  EXPECT_EQ(sql,
            "CREATE TABLE t (prix_\xC3\xA9 DECIMAL TEXT(20,2) COLLATE kvn_decimal, \xE2\x82\xAC DECIMAL TEXT(30,4) "
            "COLLATE kvn_decimal)");
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // The values carry 20 and 30 significant digits, more than a double keeps. Reading them back
  // unchanged shows that the columns stored the texts rather than converting them to numbers.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES ('123456789012345678.91', '12345678901234567890123456.7891')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT prix_\xC3\xA9, \xE2\x82\xAC FROM t", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "123456789012345678.91");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "12345678901234567890123456.7891");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(ServerTypes, KindsFollowTheTable) {
  // The long kinds cover both text and binary codes: 15, 32 and 33 as well as 16 and 34. Codes
  // such as 17, 30 and 35 are not long.
  for (std::uint32_t code : {15u, 16u, 22u, 32u, 33u, 34u}) EXPECT_TRUE(is_long_type(code)) << code;
  for (std::uint32_t code : {0u, 6u, 17u, 30u, 35u}) EXPECT_FALSE(is_long_type(code)) << code;
  EXPECT_TRUE(is_binary_type(16));
  EXPECT_TRUE(is_binary_type(34));
  // Codes above 1000 are classified too: 1008 counts as binary and 2005 as integer, as the
  // messages say of their extended codes.
  EXPECT_TRUE(is_binary_type(1008)) << "extended code of bulk";
  EXPECT_FALSE(is_binary_type(15));
  EXPECT_TRUE(is_integer_type(2005)) << "extended code of integer";
  // An unknown code gives a null entry, while code 1 has an entry whose name is null, so the two
  // cases are told apart by different checks.
  EXPECT_EQ(server_type(38), nullptr);
  EXPECT_EQ(server_type(1)->name, nullptr);
  EXPECT_STREQ(server_type(31)->name, "national character varying");
}

TEST(DateTimes, StoredIsoTextsBecomeDigitStrings) {
  const struct {
    std::uint32_t code;
    const char* iso;
    const char* digits;  // nullptr: not a date
  } cases[] = {
      {35, "2024-01-05", "20240105"},
      {35, "2024-01-05 10:11:12", "20240105"},
      {37, "2024-01-05 10:11:12", "20240105101112000000000"},
      {37, "2024-01-05T10:11:12.25", "20240105101112250000000"},
      {37, "2024-01-05", "20240105000000000000000"},
      {37, "2024-01-05 10:11", "20240105101100000000000"},
      {35, "05/01/2024", nullptr},
      {37, "hello", nullptr},
      {37, "2024-01-05 10:11:12 trailing", nullptr},
  };
  for (const auto& k : cases) {
    // out starts as "untouched" so that the check below proves a failed conversion leaves the
    // output as it was.
    std::string out = "untouched";
    EXPECT_EQ(datetime_to_digits(k.code, k.iso, out), k.digits != nullptr) << k.iso;
    // Worked example: code 37 with "2024-01-05T10:11:12.25" gives 8 date digits, 6 time digits and
    // the 9 fraction digits "250000000". Code 35 drops any time part and keeps only the 8 date
    // digits.
    EXPECT_EQ(out, k.digits ? k.digits : "untouched") << k.iso;
  }
  std::string t;
  ASSERT_TRUE(datetime_to_digits(36, "12:30:45", t));
  // A time of day yields 14 characters. Only the last six, the hours, minutes and seconds, are
  // compared; the leading date part is not checked.
  ASSERT_EQ(t.size(), 14u) << "a time of day carries a date part first";
  EXPECT_EQ(t.substr(8), "123045");
}

TEST(DateTimes, SentDigitStringsBecomeIsoTexts) {
  const struct {
    std::uint32_t code;
    const char* digits;
    const char* iso;
  } cases[] = {
      {35, "20240105", "2024-01-05"},
      {36, "123045", "12:30:45"},
      {36, "20240105123045", "12:30:45"},
      {37, "20240105101112000000000", "2024-01-05 10:11:12"},
      {37, "20240105101112250000000", "2024-01-05 10:11:12.25"},
      {37, "20240105", "2024-01-05 00:00:00"},
      {35, "2024-01-05", nullptr},
      {37, "2024010510", nullptr},
      {35, "", nullptr},
  };
  // Code 36 takes either 6 digits or a full 14-digit date and time, and keeps only the time. Code
  // 37 pads 8 digits out to midnight, drops a fraction of all zeros, and turns "250000000" into
  // ".25". Texts with dashes, a 10-digit text and an empty text all fail.
  for (const auto& k : cases) {
    std::string out;
    // On failure out is not compared, so its content in that case is left open.
    EXPECT_EQ(digits_to_datetime(k.code, k.digits, out), k.iso != nullptr) << k.digits;
    if (k.iso) {
      EXPECT_EQ(out, k.iso) << k.digits;
    }
  }
}

TEST(SqlScan, ActionComesFromTheFirstWord) {
  const struct {
    const char* sql;
    std::uint16_t action;
  } cases[] = {{"select 1", 0},
               {"  WITH x AS (SELECT 1) SELECT * FROM x", 0},
               {"UPDATE t SET a = 1", 1},
               {"insert into t values (1)", 2},
               {"DELETE FROM t", 3},
               {"", 4},
               {"-- only a comment", 4},
               {"CREATE TABLE t (a)", 5},
               {"DROP TABLE t", 6},
               {"COMMIT", 9},
               {"ROLLBACK", 10},
               {"PRAGMA user_version", 20},
               {"/* c */ DELETE FROM t", 3}};
  // Leading blanks and comments are skipped before the first word. WITH reads as a select (0), and
  // a text with no word at all, empty or only a comment, gives 4.
  for (const auto& k : cases) EXPECT_EQ(statement_action(k.sql), k.action) << k.sql;
}

// Where the scans read otherwise than SQLite, they now read as it does: a byte-order mark
// is a blank, \v starts no blank, a NUL byte ends the text, and bytes of 0x80 and above
// belong to names, so a marker beside a column named in another script is described by
// that column.
TEST(SqlScan, TextsAreReadAsSqliteReadsThem) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE t (id INTEGER, caf\xC3\xA9 DECIMAL(10,2) NOT NULL)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  // What SQLite makes of a text: -1 refused, 0 no statement, 1 a statement.
  auto sqlite_reads = [&](const std::string& sql) {
    // The length is passed explicitly so that a text starting with a NUL byte goes to SQLite at
    // its full length. A successful prepare with no statement means the text held nothing to run,
    // and sqlite3_finalize on a null statement does nothing.
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    const int r = rc != SQLITE_OK ? -1 : st == nullptr ? 0 : 1;
    sqlite3_finalize(st);
    return r;
  };
  // The NUL text is built from a pointer and a length of 9, so the bytes after the NUL stay in the
  // string. Each text is then put to both SQLite and statement_action, which must agree: accepted
  // reads as a select, refused as other, nothing as empty.
  const std::string bom = "\xEF\xBB\xBFSELECT 1", vt = "\vSELECT 1", nul("\0SELECT 1", 9);
  EXPECT_EQ(sqlite_reads(bom), 1);
  EXPECT_EQ(statement_action(bom), kActionSelect);
  EXPECT_EQ(sqlite_reads(vt), -1);
  EXPECT_EQ(statement_action(vt), kActionOther);
  EXPECT_EQ(sqlite_reads(nul), 0);
  EXPECT_EQ(statement_action(nul), kActionEmpty);

  // The three texts reach the marker through a WHERE comparison, an INSERT column list and an
  // UPDATE SET clause. In each, the marker sits beside the column whose name has non-ASCII bytes.
  for (const char* sql : {"SELECT id FROM t WHERE caf\xC3\xA9 = ?", "INSERT INTO t (id, caf\xC3\xA9) VALUES (1, ?)",
                          "UPDATE t SET caf\xC3\xA9 = ? WHERE id = 1"}) {
    SCOPED_TRACE(sql);
    // SQLite first accepts the text, so any failure below belongs to marker_columns and not to
    // invalid SQL.
    ASSERT_EQ(sqlite_reads(sql), 1);
    const std::vector<MarkerColumn> m = marker_columns(db, sql, 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].known);
    EXPECT_EQ(m[0].column, "caf\xC3\xA9");
    // The declared type is reported as written in CREATE TABLE, and not_null follows the column's
    // NOT NULL constraint.
    EXPECT_EQ(m[0].declared, "DECIMAL(10,2)");
    EXPECT_TRUE(m[0].not_null);
  }
  sqlite3_close(db);
}

TEST(SqlScan, CallFormsAndTheirArguments) {
  CallText call;
  std::string error;
  // One call uses every argument kind: a marker, a signed integer, a quoted string whose doubled
  // quote is read as a single one, NULL, and a real.
  ASSERT_EQ(parse_call("{call add_numbers(?, -2, 'a''b', NULL, 1.5)}", call, error), CallParse::Call) << error;
  EXPECT_EQ(call.name, "add_numbers");
  ASSERT_EQ(call.args.size(), 5u);
  EXPECT_TRUE(call.args[0].marker);
  // The minus sign stays in the integer literal's bytes.
  EXPECT_EQ(call.args[1].literal.bytes, "-2");
  EXPECT_EQ(call.args[1].literal.kind, Value::Integer);
  EXPECT_EQ(call.args[2].literal.bytes, "a'b");
  EXPECT_EQ(call.args[3].literal.kind, Value::Null);
  EXPECT_EQ(call.args[4].literal.kind, Value::Real);

  const struct {
    const char* sql;
    CallParse result;
  } cases[] = {
      {"{call list_tables}", CallParse::Call}, {"{ CALL list_tables() }", CallParse::Call},
      {"call count_to(?)", CallParse::Call},   {"SELECT 1", CallParse::NotACall},
      {"{? = call f(?)}", CallParse::Call},    {"{call f(?}", CallParse::Bad},
      {"{? = f(?)}", CallParse::Bad},          {"{? call f(?)}", CallParse::Bad},
      {"{call f(? + 1)}", CallParse::Bad},     {"{call f(?) extra}", CallParse::Bad},
      {"{call f(?)", CallParse::Bad},          {"{fn ucase('a')}", CallParse::Bad},
  };
  // Braces and the parentheses of an empty argument list are optional. An argument must be a
  // single marker or literal, though. Text after the closing parenthesis, or a missing brace or
  // parenthesis, gives Bad. A {fn escape is Bad rather than NotACall, while "SELECT 1" is
  // NotACall. The error text is not checked here.
  for (const auto& k : cases) {
    CallText c;
    EXPECT_EQ(parse_call(k.sql, c, error), k.result) << k.sql;
  }
  // The marker before '=' takes the value returned; the call's own markers follow.
  CallText f;
  // Blanks around '=' are optional. The returned-value marker is not counted in args, which hold
  // only the marker inside the parentheses.
  ASSERT_EQ(parse_call("{?=call twice(?)}", f, error), CallParse::Call);
  EXPECT_TRUE(f.returns_value);
  EXPECT_EQ(f.name, "twice");
  ASSERT_EQ(f.args.size(), 1u);
  EXPECT_TRUE(f.args[0].marker);
  CallText plain;
  ASSERT_EQ(parse_call("{call twice(?)}", plain, error), CallParse::Call);
  // Without the leading "?=" form, returns_value stays false.
  EXPECT_FALSE(plain.returns_value);
}

// Each case passes the statement and its marker count, and gets one entry per counted marker. Each
// entry carries the declared type of the column that the marker is compared with, inserted into or
// assigned to.
TEST(SqlScan, MarkersTakeTheTypeOfTheColumnTheyMeet) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20), price DECIMAL(8,2), made DATE)",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  const struct {
    const char* sql;
    int count;
    std::vector<std::string> declared;  // "" unknown
  } cases[] = {
      {"INSERT INTO parts VALUES (?, ?, ?, ?)", 4, {"INTEGER", "VARCHAR(20)", "DECIMAL(8,2)", "DATE"}},
      {"INSERT INTO parts (made, id) VALUES (?, ?)", 2, {"DATE", "INTEGER"}},
      {"INSERT INTO parts (id, name) VALUES (?, upper(?))", 2, {"INTEGER", ""}},
      {"UPDATE parts SET name = ? WHERE id = ?", 2, {"VARCHAR(20)", "INTEGER"}},
      {"SELECT * FROM main.parts p WHERE p.price > ? AND ? = made", 2, {"DECIMAL(8,2)", "DATE"}},
      {"SELECT * FROM parts WHERE name LIKE ? AND '?' = name", 1, {"VARCHAR(20)"}},
      {"SELECT ? + 1", 1, {""}},
      {"SELECT * FROM parts WHERE id = ?1", 1, {""}},  // numbered markers are not followed
  };
  for (const auto& k : cases) {
    // The '?' inside a quoted string is not a marker, so that case counts one. Markers under
    // upper(?) or in ? + 1 meet no column directly and stay unknown. The alias p and the main.
    // prefix still resolve to parts, whichever side of the comparison the marker is on.
    std::vector<MarkerColumn> m = marker_columns(db, k.sql, k.count);
    ASSERT_EQ(m.size(), k.declared.size()) << k.sql;
    for (std::size_t i = 0; i < m.size(); ++i) {
      // known must be false exactly when declared is empty, so an unknown marker also carries no
      // declared text.
      EXPECT_EQ(m[i].known, !k.declared[i].empty()) << k.sql << " marker " << i + 1;
      EXPECT_EQ(m[i].declared, k.declared[i]) << k.sql << " marker " << i + 1;
    }
  }
  // DELETE is checked separately for the remaining fields: the marker beside id reports the column
  // name, its table and its NOT NULL constraint.
  std::vector<MarkerColumn> m = marker_columns(db, "DELETE FROM parts WHERE id = ?", 1);
  EXPECT_TRUE(m[0].not_null);
  EXPECT_EQ(m[0].column, "id");
  EXPECT_EQ(m[0].table, "parts");
  sqlite3_close(db);
}

}  // namespace peer_types_test
