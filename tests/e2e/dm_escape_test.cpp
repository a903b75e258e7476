// ODBC escape clauses through unixODBC to the peer: date and time literals, every scalar
// function SQLGetInfo advertises, outer joins, LIKE escapes and procedure calls; each result
// checked against what SQLite gives for the same value written in its own SQL on the same
// file. Escapes inside literals, quoted names and comments stay text.
#include <cmath>
#include <cstdlib>
#include <set>

#include "dm_fixture.h"

namespace dm_escape_test {

using dmtest::diags;

// Fixture over dmtest::Connected. connect(), sql(), exec(), first_value(), sqlite_value(), dbc_
// and st_ all come from that base. Each test calls connect() before make_table() or any statement.
class Escapes : public dmtest::Connected {
 protected:
  // One row to compute on: a text with blanks, a double, a date, a timestamp.
  void make_table() {
    // Table e holds one row with a value of each kind the function cases need, so every "SELECT
    // <expr> FROM e" yields exactly one value.
    sql("CREATE TABLE e (id INTEGER, s VARCHAR(40), x DOUBLE, n INTEGER, d DATE, ts TIMESTAMP)");
    // The two blanks on each side of s tell LTRIM from RTRIM and LENGTH from CHAR_LENGTH. Counting
    // from 1, "Hello" starts at 3 and "World" at 9, so LOCATE('o', s, 8) finds 10. The leap day
    // makes one day later 2024-03-01, and n = -7 gives ABS 7 and SIGN -1.
    sql("INSERT INTO e VALUES (1, '  Hello World  ', 2.5, -7, '2024-02-29', '2024-02-29 13:45:30')");
    sql("CREATE TABLE f (id INTEGER, v VARCHAR(10))");
    // f shares only id 1 with e, so the outer joins differ. e LEFT JOIN f gives 1 row, f LEFT JOIN
    // e gives 2 with one e.id NULL, RIGHT and FULL both give 2, and f.id > e.id matches only f's
    // 3.
    sql("INSERT INTO f VALUES (1, 'one'), (3, 'three')");
  }
};

// Numbers compare by value (the two sides may print a double with different digits).
bool same_value(const std::string& a, const std::string& b) {
  // Equal text needs no parsing. This also makes two empty strings equal, while one empty side
  // fails below.
  if (a == b) return true;
  char *ea = nullptr, *eb = nullptr;
  // strtod leaves its end pointer on the first character it could not use. "2.5" leaves it on the
  // terminator; "Thursday" leaves it on the 'T'.
  const double x = strtod(a.c_str(), &ea), y = strtod(b.c_str(), &eb);
  // A side that is not wholly numeric, such as a date or a name that differs, makes the values
  // unequal.
  if (a.empty() || b.empty() || *ea || *eb) return false;
  // The tolerance is relative: 1e-12 of the larger magnitude. 1.0000000000001 and 1.0 differ by
  // 1e-13 and match; 2.5 and 2.6 do not. The exact test covers 0 against 0, where the tolerance is
  // zero.
  return x == y || std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
}

// One row of the function table. The ODBC form runs through the driver and the SQLite form runs
// straight against the peer's file, both as "SELECT ... FROM e".
struct FnCase {
  SQLUSMALLINT info;  // the SQLGetInfo mask the bit belongs to
  // A single flag of the info's mask. Coverage matches by equality, so each case names exactly one
  // bit.
  SQLUINTEGER bit;
  const char* odbc;    // expression with escapes, over table e
  const char* sqlite;  // the same value in SQLite's SQL
};

// Every bit of every function mask has a case here; where a function has no plain SQLite
// twin the expected value is written out.
const FnCase kFunctions[] = {
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, "{fn CONCAT(s, 'x')}", "s || 'x'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "{fn INSERT('abcdef', 2, 3, 'XY')}", "'aXYef'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, "{fn LEFT('abcdef', 2)}", "'ab'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, "{fn LTRIM(s)}", "ltrim(s)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, "{fn LENGTH(s)}", "length(rtrim(s))"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE, "{fn LOCATE('o', s, 8)}", "10"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, "{fn LCASE(s)}", "lower(s)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "{fn REPEAT('ab', 3)}", "'ababab'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, "{fn REPLACE(s, 'l', 'L')}", "replace(s, 'l', 'L')"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, "{fn RIGHT('abcdef', 2)}", "'ef'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, "{fn RTRIM(s)}", "rtrim(s)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, "{fn SUBSTRING(s, 3, 5)}", "'Hello'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, "{fn UCASE(s)}", "upper(s)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, "{fn ASCII('A')}", "65"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, "{fn CHAR(66)}", "'B'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE, "{fn DIFFERENCE('Robert', 'Rupert')}", "4"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "{fn LOCATE('World', s)}", "9"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, "{fn SOUNDEX('Robert')}", "'R163'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, "'[' || {fn SPACE(3)} || ']'", "'[   ]'"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_BIT_LENGTH, "{fn BIT_LENGTH('abc')}", "24"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR_LENGTH, "{fn CHAR_LENGTH(s)}", "length(s)"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHARACTER_LENGTH, "{fn CHARACTER_LENGTH('日本')}", "2"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_OCTET_LENGTH, "{fn OCTET_LENGTH('日本')}", "6"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_POSITION, "{fn POSITION('World' IN s)}", "9"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, "{fn ABS(n)}", "7"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, "{fn ACOS(0.5)}", "acos(0.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, "{fn ASIN(0.5)}", "asin(0.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, "{fn ATAN(x)}", "atan(2.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, "{fn ATAN2(1, 2)}", "atan(2.0)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, "{fn CEILING(x)}", "3"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, "{fn COS(x)}", "cos(2.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, "{fn COT(x)}", "cos(2.5) / sin(2.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, "{fn EXP(1)}", "exp(1)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, "{fn FLOOR(x)}", "2"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, "{fn LOG(x)}", "ln(2.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, "{fn MOD(17, 5)}", "2"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, "{fn SIGN(n)}", "-1"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, "{fn SIN(x)}", "sin(2.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, "{fn SQRT(16)}", "4"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, "{fn TAN(x)}", "tan(2.5)"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, "{fn PI()}", "pi()"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "{fn RAND()} >= 0 AND {fn RAND()} < 1", "1"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, "{fn DEGREES({fn PI()})}", "180"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, "{fn LOG10(1000)}", "3"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, "{fn POWER(2, 10)}", "1024"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, "{fn RADIANS(180)}", "pi()"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, "{fn ROUND(1234.567, 1)} || '/' || {fn ROUND(1234.5, -2)}",
     "'1234.6/1200.0'"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, "{fn TRUNCATE(-1.789, 2)}", "-1.78"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, "{fn NOW()} = datetime('now', 'localtime')", "1"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, "{fn CURDATE()} = date('now', 'localtime')", "1"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, "{fn DAYOFMONTH(d)}", "29"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, "{fn DAYOFWEEK(d)}", "5"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, "{fn DAYOFYEAR(d)}", "60"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, "{fn MONTH(d)}", "2"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, "{fn QUARTER({d '2024-08-15'})}", "3"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK,
     "{fn WEEK(d)} || '/' || {fn WEEK({d '2022-01-01'})} || '/' || "
     "{fn WEEK({d '2022-01-02'})}",
     "'9/1/2'"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, "{fn YEAR(ts)}", "2024"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, "{fn CURTIME()} = time('now', 'localtime')", "1"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, "{fn HOUR(ts)}", "13"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, "{fn MINUTE(ts)}", "45"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, "{fn SECOND({t '01:02:03'})}", "3"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD, "{fn TIMESTAMPADD(SQL_TSI_DAY, 1, ts)}", "'2024-03-01 13:45:30'"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF, "{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-01-01'}, d)}", "59"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, "{fn DAYNAME(d)}", "'Thursday'"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, "{fn MONTHNAME(d)}", "'February'"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE, "{fn CURRENT_DATE()} = date('now', 'localtime')", "1"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME, "{fn CURRENT_TIME()} = time('now', 'localtime')", "1"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP, "{fn CURRENT_TIMESTAMP()} = datetime('now', 'localtime')",
     "1"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT, "{fn EXTRACT(MONTH FROM ts)}", "2"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "{fn USER()}", "'alice'"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "{fn DATABASE()}", "'kvn'"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "{fn IFNULL(NULL, 5)}", "5"},
    {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT, "{fn CONVERT('12', SQL_INTEGER)} + 1", "13"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_FRAC_SECOND,
     "{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 250000000, {ts '2024-01-01 00:00:00'})}", "'2024-01-01 00:00:00.250'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_SECOND, "{fn TIMESTAMPADD(SQL_TSI_SECOND, 45, ts)}",
     "'2024-02-29 13:46:15'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_MINUTE, "{fn TIMESTAMPADD(SQL_TSI_MINUTE, -50, ts)}",
     "'2024-02-29 12:55:30'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_HOUR, "{fn TIMESTAMPADD(SQL_TSI_HOUR, 11, ts)}", "'2024-03-01 00:45:30'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_DAY, "{fn TIMESTAMPADD(SQL_TSI_DAY, -60, ts)}", "'2023-12-31 13:45:30'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_WEEK, "{fn TIMESTAMPADD(SQL_TSI_WEEK, 1, ts)}", "'2024-03-07 13:45:30'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_MONTH, "{fn TIMESTAMPADD(SQL_TSI_MONTH, 2, ts)}", "'2024-04-29 13:45:30'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_QUARTER, "{fn TIMESTAMPADD(SQL_TSI_QUARTER, 1, ts)}",
     "'2024-05-29 13:45:30'"},
    {SQL_TIMEDATE_ADD_INTERVALS, SQL_FN_TSI_YEAR, "{fn TIMESTAMPADD(SQL_TSI_YEAR, 1, d)}", "'2025-03-01 00:00:00'"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_FRAC_SECOND,
     "{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2024-01-01 00:00:00.5'}, {ts '2024-01-01 00:00:01.25'})}",
     "750000000"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_SECOND,
     "{fn TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2024-02-29 13:44:00'}, ts)}", "90"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_MINUTE,
     "{fn TIMESTAMPDIFF(SQL_TSI_MINUTE, {ts '2024-02-29 12:00:00'}, ts)}", "105"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_HOUR, "{fn TIMESTAMPDIFF(SQL_TSI_HOUR, d, ts)}", "13"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_DAY, "{fn TIMESTAMPDIFF(SQL_TSI_DAY, ts, {d '2024-03-10'})}", "10"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_WEEK, "{fn TIMESTAMPDIFF(SQL_TSI_WEEK, {d '2024-02-01'}, d)}", "4"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_MONTH, "{fn TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2023-11-30'}, d)}", "3"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_QUARTER, "{fn TIMESTAMPDIFF(SQL_TSI_QUARTER, {d '2023-12-31'}, d)}", "1"},
    {SQL_TIMEDATE_DIFF_INTERVALS, SQL_FN_TSI_YEAR, "{fn TIMESTAMPDIFF(SQL_TSI_YEAR, {d '2020-06-01'}, d)}", "4"},
};

// Names the info type in the coverage failure message. The "?" branch is reached only for a type
// outside the seven the test asks for.
const char* info_name(SQLUSMALLINT info) {
  switch (info) {
    case SQL_STRING_FUNCTIONS:
      return "SQL_STRING_FUNCTIONS";
    case SQL_NUMERIC_FUNCTIONS:
      return "SQL_NUMERIC_FUNCTIONS";
    case SQL_TIMEDATE_FUNCTIONS:
      return "SQL_TIMEDATE_FUNCTIONS";
    case SQL_SYSTEM_FUNCTIONS:
      return "SQL_SYSTEM_FUNCTIONS";
    case SQL_CONVERT_FUNCTIONS:
      return "SQL_CONVERT_FUNCTIONS";
    case SQL_TIMEDATE_ADD_INTERVALS:
      return "SQL_TIMEDATE_ADD_INTERVALS";
    case SQL_TIMEDATE_DIFF_INTERVALS:
      return "SQL_TIMEDATE_DIFF_INTERVALS";
    default:
      return "?";
  }
}

// Every function the masks advertise gives SQLite's value for it; every advertised bit has
// its case.
TEST_P(Escapes, EveryAdvertisedFunctionGivesSqlitesValue) {
  connect();
  make_table();
  // The seven masks whose advertised bits must each have a case in kFunctions.
  for (SQLUSMALLINT info : {SQL_STRING_FUNCTIONS, SQL_NUMERIC_FUNCTIONS, SQL_TIMEDATE_FUNCTIONS, SQL_SYSTEM_FUNCTIONS,
                            SQL_CONVERT_FUNCTIONS, SQL_TIMEDATE_ADD_INTERVALS, SQL_TIMEDATE_DIFF_INTERVALS}) {
    SQLUINTEGER mask = 0;
    // The mask is a 32-bit SQLUINTEGER. A failing SQLGetInfo ends the test, since the zeroed mask
    // would make every bit look unadvertised.
    ASSERT_EQ(SQLGetInfo(dbc_, info, &mask, sizeof mask, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
    // Walks all 32 bit positions; b = 4, for example, tests the flag 0x10.
    for (int b = 0; b < 32; b++) {
      const SQLUINTEGER bit = 1u << b;
      if (!(mask & bit)) continue;
      bool covered = false;
      // Coverage runs one way. An advertised bit must appear in some case, but the cases below run
      // whether or not their bit is advertised, so the driver must answer every one.
      for (const FnCase& c : kFunctions) covered = covered || (c.info == info && c.bit == bit);
      EXPECT_TRUE(covered) << info_name(info) << " advertises bit 0x" << std::hex << bit << " and no case runs it";
    }
  }
  for (const FnCase& c : kFunctions) {
    SCOPED_TRACE(c.odbc);
    // FROM e lets expressions name s, x, n, d and ts, and its single row keeps the result to one
    // value, even for expressions made only of constants.
    const std::string odbc = std::string("SELECT ") + c.odbc + " FROM e";
    const SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)odbc.c_str(), SQL_NTS);
    // ASSERT ends the test at the first refused case; the scoped trace names the escape that
    // failed.
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
    const std::string got = first_value();
    // The SQLite form runs on the same data. For example, {fn ABS(n)} is checked against "7", and
    // {fn LTRIM(s)} against ltrim(s), giving "Hello World  ".
    const std::string want = sqlite_value(std::string("SELECT ") + c.sqlite + " FROM e");
    // Numeric text compares by value, so a driver's "3.0" for CEILING matches SQLite's "3".
    EXPECT_TRUE(same_value(got, want)) << "driver " << got << ", SQLite " << want;
  }
}

// Date, time and timestamp literals, nesting, keywords in any case, markers inside escapes
// (moved and repeated arguments keep their values) and escapes that are only text.
TEST_P(Escapes, LiteralsNestingCaseMarkersAndText) {
  connect();
  make_table();
  // Each case is a whole statement and the exact text of its first value, compared without
  // same_value's numeric tolerance.
  struct Case {
    const char* odbc;
    const char* want;
  } cases[] = {
      {"SELECT {d '2024-02-29'} = d FROM e", "1"},
      {"SELECT count(*) FROM e WHERE ts = {ts '2024-02-29 13:45:30'}", "1"},
      {"SELECT {t '13:45:30'} = time(ts) FROM e", "1"},
      {"SELECT {D '2024-01-05'}", "2024-01-05"},
      {"SELECT { ts '2024-01-05 01:02:03' }", "2024-01-05 01:02:03"},
      {"SELECT {fn UCASE({fn LTRIM(s)})} FROM e", "HELLO WORLD  "},
      {"SELECT {FN ucase('abc')}", "ABC"},
      {"SELECT {fn concat({fn concat('a', 'b')}, {fn lcase('C')})}", "abc"},
      {"SELECT '{fn UCASE(x)}'", "{fn UCASE(x)}"},
      {"SELECT 'it''s {d ''x''}'", "it's {d 'x'}"},
      {"SELECT 1 /* {fn nothing( */ + 1 -- {", "2"},
      {"SELECT count(*) FROM {oj e LEFT OUTER JOIN f ON e.id = f.id}", "1"},
      {"SELECT count(*) FROM {oj f LEFT OUTER JOIN e ON e.id = f.id} WHERE e.id IS NULL", "1"},
      {"SELECT count(*) FROM {oj e RIGHT OUTER JOIN f ON e.id = f.id}", "2"},
      {"SELECT count(*) FROM {oj e FULL OUTER JOIN f ON e.id = f.id}", "2"},
      {"SELECT count(*) FROM {oj e LEFT OUTER JOIN {oj f LEFT OUTER JOIN e AS e2 ON f.id = e2.id} ON e.id = f.id}",
       "1"},
      {"SELECT count(*) FROM {oj e INNER JOIN f ON e.id = f.id}", "1"},
      {"SELECT count(*) FROM {oj f LEFT OUTER JOIN e ON f.id > e.id}", "2"},
      {"SELECT count(*) FROM f WHERE v LIKE 't\\_%' {escape '\\'}", "0"},
      {"SELECT count(*) FROM f WHERE 'a_b' LIKE 'a!_b' {ESCAPE '!'}", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.odbc);
    const SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)c.odbc, SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
    // Outer-join counts follow the rows of f set up in make_table: 1 for e LEFT JOIN f, and 2 for
    // RIGHT and FULL.
    EXPECT_EQ(first_value(), c.want);
  }

  // Markers inside escapes whose arguments move (LOCATE's start) or repeat (RIGHT).
  char needle[8] = "o", text[32] = "foo boo";
  // With needle "o" and text "foo boo", LOCATE from start 3 finds the 'o' at 3, and RIGHT of 2
  // gives "oo". The expected value is therefore "3/oo".
  SQLINTEGER start = 3, count = 2;
  SQLLEN nts = SQL_NTS;
  // LOCATE takes a third argument, a start, and RIGHT reuses the same text buffer. Markers inside
  // escapes must keep their order among the five.
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"SELECT {fn LOCATE(?, ?, ?)} || '/' || {fn RIGHT(?, ?)}", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  SQLSMALLINT params = 0;
  ASSERT_EQ(SQLNumParams(st_, &params), SQL_SUCCESS);
  // All five markers count as parameters, including those inside the {fn} escapes.
  EXPECT_EQ(params, 5);
  // One SQL_NTS indicator serves the three character parameters, whose lengths come from their
  // terminators.
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, needle, 0, &nts);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, text, 0, &nts);
  // Fixed-size integers need no length indicator, hence nullptr.
  SQLBindParameter(st_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &start, 0, nullptr);
  // The text buffer is bound a second time, as RIGHT's first argument.
  SQLBindParameter(st_, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, text, 0, &nts);
  SQLBindParameter(st_, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &count, 0, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st_))) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(first_value(), "3/oo");
  // Clears the five bindings so the statement handle carries none into later calls.
  SQLFreeStmt(st_, SQL_RESET_PARAMS);

  // An escape that is not closed or not known is refused with the server's reason.
  for (const char* bad : {"SELECT {fn UCASE('a')", "SELECT {nosuch 1}", "SELECT {fn MOD(1)}"}) {
    // The three refusals are an escape left open, an unknown keyword, and MOD with one argument
    // instead of two.
    SCOPED_TRACE(bad);
    // Each must fail outright, not succeed with info.
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)bad, SQL_NTS), SQL_ERROR);
    // The refusal carries at least one diagnostic record, holding the server's reason.
    EXPECT_FALSE(diags(SQL_HANDLE_STMT, st_).empty());
  }
}

// Procedure calls in the escape form: output parameters and a result set.
TEST_P(Escapes, CallEscapesRunTheProcedures) {
  // Needs no tables: add_numbers and count_to are called as the peer provides them.
  connect();
  SQLINTEGER a = 20, b = 22;
  SQLBIGINT total = 0;
  SQLLEN total_ind = 0;
  // Blanks inside the braces and around CALL are part of the escape form.
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"{ CALL add_numbers(?, ?, ?) }", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  // 20 and 22 go in, and their sum 42 comes back through the third parameter.
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr);
  // An output parameter: after the execute, total receives the value and total_ind its length or
  // null flag.
  SQLBindParameter(st_, 3, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &total, 0, &total_ind);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st_))) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(total, 42);
  // Both resets come before the handle is reused. The bindings would otherwise apply to the next
  // statement, and any cursor of the call is closed.
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  SQLFreeStmt(st_, SQL_CLOSE);
  // The lowercase call with a literal argument returns a result set instead of output parameters.
  exec("{call count_to(3)}");
  int rows = 0;
  while (SQLFetch(st_) == SQL_SUCCESS) rows++;
  // count_to(3) yields three rows.
  EXPECT_EQ(rows, 3);
}

// No name generator is given, so the instances are named by their place in kBuilds.
INSTANTIATE_TEST_SUITE_P(Builds, Escapes, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_escape_test
