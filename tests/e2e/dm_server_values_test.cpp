// What the server keeps reads back exactly: one table of {declared type, value, SQLSTATE,
// what the peer's file holds, what an application reads}, each row sent as a text
// parameter (as an application binds every string) and as a literal in the SQL text;
// decimals of each precision with their scale, compared by value; and the other answers of a server: a row
// deleted through the cursor stays deleted, constraints are 23000, a lock wait that runs
// out is HYT00, a named primary key has its name, a procedure's number keeps its digits.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"
#include "dm_decimal_order.h"
#include "dm_numeric.h"

namespace dm_server_values_test {

using dmtest::diags;

constexpr const char* kNothing = "(no row)";

constexpr const char* kCreate =
    "CREATE TABLE sv (id INTEGER PRIMARY KEY, c_tiny TINYINT, c_small SMALLINT, c_int INTEGER, c_big BIGINT, "
    "c_bool BOOLEAN, c_real REAL, c_double DOUBLE, c_dec DECIMAL(9,3), c_char CHAR(5), c_vchar VARCHAR(5), "
    "c_date DATE, c_time TIME, c_stamp TIMESTAMP)";

// One value for one column. state "" is SQL_SUCCESS; stored is typeof:value in the file
// ("TODAY" the date of the day) or kNothing as a parameter leaves it (the server's canonical
// form); written what a literal leaves (as written, SQLite's affinity applied), when it
// differs; read is what SQLGetData(SQL_C_CHAR) gives either way. literal_state: a literal's
// SQLSTATE where it differs from the parameter's (nothing stored).
struct Case {
  const char* column;
  const char* text;
  const char* state;
  const char* stored;
  const char* read;
  const char* written = nullptr;
  const char* literal_state = nullptr;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Integers: in range, at and beyond the type's bounds, not integers at all.
      {"c_int", "42", "", "integer:42", "42"},
      {"c_int", " -7 ", "", "integer:-7", "-7"},
      {"c_int", "4.0", "", "integer:4", "4"},
      {"c_int", "2147483647", "", "integer:2147483647", "2147483647"},
      {"c_int", "2147483648", "22003", kNothing, nullptr},
      {"c_int", "12345678901234567890123", "22003", kNothing, nullptr},
      {"c_int", "4.5", "22018", kNothing, nullptr},
      {"c_int", "hello", "22018", kNothing, nullptr},
      {"c_int", "n/a", "22018", kNothing, nullptr},
      {"c_tiny", "-128", "", "integer:-128", "-128"},
      {"c_tiny", "128", "22003", kNothing, nullptr},
      {"c_small", "32767", "", "integer:32767", "32767"},
      {"c_small", "-32769", "22003", kNothing, nullptr},
      {"c_big", "9223372036854775807", "", "integer:9223372036854775807", "9223372036854775807"},
      {"c_big", "9223372036854775808", "22003", kNothing, nullptr},
      // Booleans: 1/0; as a parameter also t/f, true/false, y/n, yes/no, on/off in any case;
      // read as 1 and 0. A word written as a literal is refused (it would not test true).
      {"c_bool", "t", "", "integer:1", "1", nullptr, "22018"},
      {"c_bool", "F", "", "integer:0", "0", nullptr, "22018"},
      {"c_bool", "TRUE", "", "integer:1", "1", nullptr, "22018"},
      {"c_bool", "false", "", "integer:0", "0", nullptr, "22018"},
      {"c_bool", "1", "", "integer:1", "1"},
      {"c_bool", "Y", "", "integer:1", "1", nullptr, "22018"},
      {"c_bool", "no", "", "integer:0", "0", nullptr, "22018"},
      {"c_bool", " On ", "", "integer:1", "1", nullptr, "22018"},
      {"c_bool", "OFF", "", "integer:0", "0", nullptr, "22018"},
      {"c_bool", "2", "22003", kNothing, nullptr},
      {"c_bool", "maybe", "22018", kNothing, nullptr},
      {"c_bool", "yess", "22018", kNothing, nullptr},
      // Floating point.
      {"c_real", "1.5", "", "real:1.5", "1.5"},
      {"c_real", "1e39", "22003", kNothing, nullptr},
      {"c_real", "-1e39", "22003", kNothing, nullptr},
      {"c_real", "abc", "22018", kNothing, nullptr},
      {"c_double", "-2.25", "", "real:-2.25", "-2.25"},
      {"c_double", "1e400", "22003", kNothing, nullptr},
      {"c_double", "1,5", "22018", kNothing, nullptr},
      // DECIMAL(9,3): kept as exact text, read with its scale. A parameter with more fraction
      // digits goes rounded half away from zero; a literal so is refused (it would compare
      // unlike the value read back).
      {"c_dec", "5.600", "", "text:5.600", "5.600"},
      {"c_dec", "1", "", "text:1.000", "1.000", "text:1"},
      {"c_dec", "1.0005", "", "text:1.001", "1.001", nullptr, "22003"},
      {"c_dec", "-1.0005", "", "text:-1.001", "-1.001", nullptr, "22003"},
      {"c_dec", "999999.999", "", "text:999999.999", "999999.999"},
      {"c_dec", "999999.9995", "22003", kNothing, nullptr},
      {"c_dec", "1234567.1", "22003", kNothing, nullptr},
      {"c_dec", "abc", "22018", kNothing, nullptr},
      // Declared lengths count characters.
      {"c_char", "abcde", "", "text:abcde", "abcde"},
      {"c_char", "h\xC3\xA9llo", "", "text:h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"c_char", "abcdef", "22001", kNothing, nullptr},
      {"c_char", "abcdefghijklmnopqrstuvwxyz012", "22001", kNothing, nullptr},
      {"c_vchar", "abcdef", "22001", kNothing, nullptr},
      // Dates: ISO; as a parameter also with blanks around, the escape form, a time of
      // midnight (a literal so is refused: one form per value); what is no date, or no valid one.
      {"c_date", "2024-02-29", "", "text:2024-02-29", "2024-02-29"},
      {"c_date", " 2024-02-29 ", "", "text:2024-02-29", "2024-02-29", nullptr, "22007"},
      {"c_date", "{d '2024-02-29'}", "", "text:2024-02-29", "2024-02-29", nullptr, "22007"},
      {"c_date", "2024-02-29 00:00:00", "", "text:2024-02-29", "2024-02-29", nullptr, "22007"},
      {"c_date", "2024-02-29 10:00:00", "22008", kNothing, nullptr},
      {"c_date", "2023-02-29", "22007", kNothing, nullptr},
      {"c_date", "2024/02/29", "22007", kNothing, nullptr},
      {"c_date", "29.02.2024", "22007", kNothing, nullptr},
      {"c_date", "n/a", "22018", kNothing, nullptr},
      {"c_date", "not a date", "22018", kNothing, nullptr},
      // Times.
      {"c_time", "23:59:59", "", "text:23:59:59", "23:59:59"},
      {"c_time", "{t '01:02:03'}", "", "text:01:02:03", "01:02:03", nullptr, "22007"},
      {"c_time", "2024-01-02 01:02:03", "", "text:01:02:03", "01:02:03", nullptr, "22007"},
      {"c_time", "24:00:00", "22007", kNothing, nullptr},
      {"c_time", "12:30", "22007", kNothing, nullptr},
      {"c_time", "12:30:45.5", "22008", kNothing, nullptr},
      {"c_time", "noon", "22018", kNothing, nullptr},
      // Timestamps: a date alone is midnight, a time alone today's; read with 9 fraction digits.
      {"c_stamp", "2024-02-29 23:59:59.123456789", "", "text:2024-02-29 23:59:59.123456789",
       "2024-02-29 23:59:59.123456789"},
      {"c_stamp", "2024-02-29T10:11:12", "", "text:2024-02-29 10:11:12", "2024-02-29 10:11:12.000000000", nullptr,
       "22007"},
      {"c_stamp", "2024-02-29", "", "text:2024-02-29 00:00:00", "2024-02-29 00:00:00.000000000", nullptr, "22007"},
      {"c_stamp", "{ts '2024-01-02 03:04:05.5'}", "", "text:2024-01-02 03:04:05.5", "2024-01-02 03:04:05.500000000",
       nullptr, "22007"},
      {"c_stamp", "2024-01-02 03:04:05.50", "", "text:2024-01-02 03:04:05.5", "2024-01-02 03:04:05.500000000", nullptr,
       "22007"},
      {"c_stamp", "10:11:12", "", "text:TODAY 10:11:12", "TODAY 10:11:12.000000000", nullptr, "22007"},
      {"c_stamp", "2024-13-01 00:00:00", "22007", kNothing, nullptr},
      {"c_stamp", "yesterday", "22018", kNothing, nullptr},
  };
  return all;
}

std::string today() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char b[16];
  snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return b;
}

std::string with_today(const char* text) {
  std::string e = text;
  const size_t at = e.find("TODAY");
  if (at != std::string::npos) e.replace(at, 5, today());
  return e;
}

// A text as an SQL string literal.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

class ServerValues : public dmtest::Connected {
 protected:
  // Inserts one value into one column of row id: as a parameter bound as SQL_VARCHAR, or
  // as a literal. The return code and the first SQLSTATE ("" for none).
  std::pair<SQLRETURN, std::string> insert(const char* table, int id, const char* column, const std::string& text,
                                           bool as_parameter) {
    SQLRETURN rc;
    const std::string head =
        std::string("INSERT INTO ") + table + " (id, " + column + ") VALUES (" + std::to_string(id);
    if (as_parameter) {
      SQLLEN ind = SQL_NTS;
      SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, (SQLPOINTER)text.c_str(), 0, &ind);
      rc = SQLExecDirect(st_, (SQLCHAR*)(head + ", ?)").c_str(), SQL_NTS);
    } else {
      rc = SQLExecDirect(st_, (SQLCHAR*)(head + ", " + literal(text) + ")").c_str(), SQL_NTS);
    }
    std::string st = rc == SQL_SUCCESS ? "" : state();
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
    return {rc, st};
  }
  // What an application reads from a column of row id, as text.
  std::string read(const char* table, int id, const char* column) {
    exec(std::string("SELECT ") + column + " FROM " + table + " WHERE id = " + std::to_string(id));
    return first_value();
  }
  std::string stored(const char* table, int id, const char* column) {
    return sqlite_value(std::string("SELECT typeof(") + column + ") || ':' || " + column + " FROM " + table +
                        " WHERE id = " + std::to_string(id));
  }
  void check(const char* table, int id, const char* column, const std::string& text, bool as_parameter,
             const char* state, const char* stored_as, const char* read_as) {
    SCOPED_TRACE(testing::Message() << (as_parameter ? "parameter " : "literal ") << "'" << text << "' into "
                                    << column);
    const auto [rc, st] = insert(table, id, column, text, as_parameter);
    EXPECT_EQ(st, state) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(rc, *state ? SQL_ERROR : SQL_SUCCESS);
    EXPECT_EQ(stored(table, id, column), with_today(stored_as));
    if (read_as != nullptr) EXPECT_EQ(read(table, id, column), with_today(read_as));
  }
};

// Every value the server accepts reads back as it was given (in the type's canonical
// form); every other one is refused with its SQLSTATE and nothing is stored.
TEST_P(ServerValues, EveryAcceptedValueReadsBackAndEveryOtherIsRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(exec(kCreate));
  int id = 0;
  for (bool as_parameter : {true, false})
    for (const Case& c : cases()) {
      if (!as_parameter && c.literal_state != nullptr) {
        check("sv", ++id, c.column, c.text, false, c.literal_state, kNothing, nullptr);
        continue;
      }
      check("sv", ++id, c.column, c.text, as_parameter, c.state,
            as_parameter || c.written == nullptr ? c.stored : c.written, c.read);
    }
  // Changes are checked as inserts are: an UPDATE to a value the column refuses changes nothing.
  exec("INSERT INTO sv (id, c_date, c_int) VALUES (1000, '2024-01-01', 5)");
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE sv SET c_date = 'soon' WHERE id = 1000", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE sv SET c_int = c_int * 1000000000 WHERE id = 1000", SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(state(), "22003");
  // A literal is kept as written, in its type's one form.
  exec("UPDATE sv SET c_date = '2024-03-01', c_bool = TRUE WHERE id = 1000");
  EXPECT_EQ(sqlite_one("SELECT c_date, c_int, c_bool FROM sv WHERE id = 1000"), "2024-03-01|5|1");
  exec("SELECT c_date, c_bool FROM sv WHERE id = 1000");
  EXPECT_EQ(first_value(), "2024-03-01");
  // A table without a rowid is checked the same way.
  exec("CREATE TABLE keyed (k VARCHAR(10) PRIMARY KEY, b BOOLEAN, d DATE) WITHOUT ROWID");
  exec("INSERT INTO keyed VALUES ('a', TRUE, '2024-01-02')");
  exec("UPDATE keyed SET b = FALSE WHERE k = 'a'");
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE keyed SET b = 'maybe' WHERE k = 'a'", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  EXPECT_EQ(sqlite_one("SELECT k, typeof(b), b, d FROM keyed"), "a|integer|0|2024-01-02");
  // Nothing the server holds makes a fetch fail.
  exec("SELECT * FROM sv");
  SQLRETURN rc;
  int rows = 0;
  while ((rc = SQLFetch(st_)) == SQL_SUCCESS) rows++;
  EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
  SQLFreeStmt(st_, SQL_CLOSE);
  EXPECT_EQ(std::to_string(rows), sqlite_value("SELECT count(*) FROM sv"));
}

// n digits 1234567890123..., or n nines, or n zeros.
std::string digits(int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += static_cast<char>('0' + (i + 1) % 10);
  return out;
}
std::string nines(int n) { return std::string(static_cast<size_t>(n), '9'); }
std::string zeros(int n) { return std::string(static_cast<size_t>(n), '0'); }

// A digit string with its last `scale` digits after the point ("0." before them all).
std::string pointed(const std::string& d, int scale) {
  if (scale == 0) return d;
  const std::string whole = d.substr(0, d.size() - static_cast<size_t>(scale));
  return (whole.empty() ? "0" : whole) + "." + d.substr(d.size() - static_cast<size_t>(scale));
}

struct Dec {
  int precision, scale;
  std::string text;
  const char* state;
  std::string read;  // "" when refused
};

// Decimals of every precision beyond what SQLite's numbers hold (16..38), at scale 0, a
// middle scale and scale = precision: the largest value, one digit too many, a negative
// value of every digit, zero, half a last digit rounded away from zero (up and down), less
// than half cut, and a value that rounding carries beyond the precision.
std::vector<Dec> long_decimals() {
  std::vector<Dec> out;
  for (int p = 16; p <= 38; p++)
    for (int s : {0, p / 2, p}) {
      const int w = p - s;
      const std::string last4 = digits(p - 1) + "4";  // ends in 4: rounding up makes it 5
      const std::string last5 = digits(p - 1) + "5";
      const std::string extra = s == 0 ? "." : "";  // where one more fraction digit goes
      out.push_back({p, s, pointed(nines(p), s), "", pointed(nines(p), s)});
      out.push_back({p, s, "1" + zeros(w), "22003", ""});
      out.push_back({p, s, "-" + pointed(digits(p), s), "", "-" + pointed(digits(p), s)});
      out.push_back({p, s, "0", "", pointed(zeros(s + 1), s)});
      out.push_back({p, s, pointed(last4, s) + extra + "5", "", pointed(last5, s)});
      out.push_back({p, s, "-" + pointed(last4, s) + extra + "5", "", "-" + pointed(last5, s)});
      out.push_back({p, s, pointed(last4, s) + extra + "49", "", pointed(last4, s)});
      out.push_back({p, s, pointed(nines(p), s) + extra + "5", "22003", ""});
    }
  return out;
}

// The digits of a numeric structure's 128-bit value with the point its scale puts.
std::string numeric_text(const SQL_NUMERIC_STRUCT& n) {
  const std::string d = dmtest::numeric_digits(n);
  return (n.sign == 0 && d.find_first_not_of("0.") != std::string::npos ? "-" : "") + d;
}

// A decimal text without the fraction's trailing zeros (a numeric structure of zero may
// have scale 0).
std::string same_value(std::string t) {
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t == "-0" ? "0" : t;
}

class ServerDecimals : public ServerValues {
 protected:
  // SQLite on the peer's file, with the order the server gives its long decimals.
  void open_file_in_order() { dmtest::register_decimal_orders(db()); }
  // What an application reads from column v of row id: as text, and as SQL_C_NUMERIC.
  std::pair<std::string, std::string> read_exact(const std::string& table, int id) {
    exec("SELECT v, v FROM " + table + " WHERE id = " + std::to_string(id));
    std::pair<std::string, std::string> out{"(no row)", "(no row)"};
    if (SQLFetch(st_) == SQL_SUCCESS) {
      char text[64] = {};
      SQLLEN ind = 0;
      out.first = SQL_SUCCEEDED(SQLGetData(st_, 1, SQL_C_CHAR, text, sizeof text, &ind))
                      ? (ind == SQL_NULL_DATA ? "NULL" : text)
                      : "(error) " + diags(SQL_HANDLE_STMT, st_);
      SQL_NUMERIC_STRUCT n = {};
      out.second = SQL_SUCCEEDED(SQLGetData(st_, 2, SQL_C_NUMERIC, &n, sizeof n, &ind))
                       ? (ind == SQL_NULL_DATA ? "NULL" : numeric_text(n))
                       : "(error) " + diags(SQL_HANDLE_STMT, st_);
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    return out;
  }
};

// A decimal keeps every digit its declared precision allows (up to 38) and reads back with
// its scale, as text and as SQL_C_NUMERIC; a parameter with more fraction digits is rounded
// half away from zero (such a literal is refused, see below); more whole
// digits than precision - scale allows are refused and nothing is stored.
// The file holds what the application sent (a parameter in the server's form, a literal as
// written) as the exact text, at every precision (which SQL compares by value).
TEST_P(ServerDecimals, DecimalsKeepTheirDigitsAndScale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(open_file_in_order());
  std::vector<Dec> all = {
      {1, 0, "9", "", "9"},
      {1, 0, "10", "22003", ""},
      {1, 0, "-0.4", "", "0"},
      {1, 0, "0.5", "", "1"},
      {5, 2, "123.45", "", "123.45"},
      {5, 2, "-999.99", "", "-999.99"},
      {5, 2, "1000", "22003", ""},
      {5, 2, "0.005", "", "0.01"},
      {5, 2, "-0.005", "", "-0.01"},
      {5, 2, "0.004", "", "0.00"},
      {5, 5, "0.12345", "", "0.12345"},
      {5, 5, "1", "22003", ""},
      {9, 3, "5.600", "", "5.600"},
      {9, 3, "1.000", "", "1.000"},
      {9, 3, "1e3", "", "1000.000"},
      {15, 0, "999999999999999", "", "999999999999999"},
      {15, 5, "1234567890.12345", "", "1234567890.12345"},
      {15, 5, "-9999999999.99999", "", "-9999999999.99999"},
      {18, 0, "999999999999999999", "", "999999999999999999"},
      {18, 0, "-123456789012345678", "", "-123456789012345678"},
      {18, 2, "9999999999999.99", "", "9999999999999.99"},
      {18, 2, "9999999999999999.99", "", "9999999999999999.99"},
      {18, 2, "1234567890123456.78", "", "1234567890123456.78"},
      {18, 2, "10000000000000000", "22003", ""},
      {38, 0, "123456789012345678", "", "123456789012345678"},
      {38, 0, "12345678901234567890", "", "12345678901234567890"},
      {38, 0, " -1.5e37 ", "", "-15000000000000000000000000000000000000"},
      {38, 0, "1e38", "22003", ""},
      {38, 10, "0.0000000001", "", "0.0000000001"},
      {38, 10, "12345.6789012345", "", "12345.6789012345"},
      {38, 10, "-0.00000000004", "", "0.0000000000"},
      {38, 10, "abc", "22018", ""},
      {38, 10, "", "22018", ""},
  };
  for (const Dec& d : long_decimals()) all.push_back(d);
  std::map<std::string, std::string> tables;  // by type
  int ids = 0;
  for (const Dec& d : all) {
    const std::string type = "DECIMAL(" + std::to_string(d.precision) + "," + std::to_string(d.scale) + ")";
    std::string& name = tables[type];
    if (name.empty()) {
      name = "d" + std::to_string(tables.size());
      ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE " + name + " (id INTEGER, v " + type + ")"));
    }
    for (bool as_parameter : {true, false}) {
      const int id = ++ids;
      SCOPED_TRACE(testing::Message() << type << " " << (as_parameter ? "parameter " : "literal ") << d.text);
      const auto [rc, st] = insert(name.c_str(), id, "v", d.text, as_parameter);
      // A literal with a digit other than 0 beyond the scale would compare unlike the value
      // read back: refused. A parameter goes at the scale. (The one text with an exponent
      // here, -1.5e37 at scale 0, is within its scale.)
      const size_t dot = d.text.find('.');
      const size_t last = d.text.find_last_not_of("0 ");
      const bool beyond = d.text.find('e') == std::string::npos && dot != std::string::npos && last > dot &&
                          last - dot > static_cast<size_t>(d.scale);
      const bool refused = !as_parameter && beyond;
      EXPECT_EQ(st, refused ? "22003" : d.state) << diags(SQL_HANDLE_STMT, st_);
      if (d.read.empty() || refused) {
        EXPECT_EQ(stored(name.c_str(), id, "v"), kNothing);
        continue;
      }
      const auto [text, numeric] = read_exact(name, id);
      EXPECT_EQ(text, d.read);
      EXPECT_EQ(same_value(numeric), same_value(d.read));
      // The file holds the text: a parameter's in the server's form, a literal as written.
      // It compares with that text by value.
      const std::string kept =
          sqlite_value("SELECT typeof(v) || ':' || v FROM " + name + " WHERE id = " + std::to_string(id));
      const std::string given = as_parameter ? d.read : d.text;
      EXPECT_EQ(kept, "text:" + given);
      EXPECT_EQ(sqlite_value("SELECT v = '" + given + "' FROM " + name + " WHERE id = " + std::to_string(id)), "1");
    }
  }
  // Arithmetic and aggregates stay numeric.
  exec("CREATE TABLE sums (id INTEGER, v DECIMAL(9,2))");
  exec("INSERT INTO sums VALUES (1, '0.10'), (2, '0.20'), (3, '5.60')");
  exec("SELECT v FROM sums WHERE v > 0.15 ORDER BY v");
  EXPECT_EQ(first_value(), "0.20");
  exec("SELECT round(sum(v), 2) FROM sums");
  EXPECT_EQ(first_value(), "5.9");
}

// Long decimals that differ only in their last digits compare, order, group and clash by
// their exact value, in SQL the application sends and in what SQLite answers on the file;
// SUM and arithmetic are SQLite's (a double, approximate).
TEST_P(ServerDecimals, LongDecimalsCompareByTheirExactValue) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(open_file_in_order());
  exec("CREATE TABLE big (id INTEGER, v NUMERIC(38,2), u DECIMAL(30,1) UNIQUE)");
  const std::vector<std::pair<int, std::string>> rows = {
      {1, "12345678901234567891"},
      {2, "12345678901234567890.01"},
      {3, "12345678901234567892"},
      {4, "-12345678901234567890"},
      {5, "9.5"},
      {6, "12345678901234567890"},
      {7, "123456789012345678900"},
      {8, "-12345678901234567890.01"},
      {9, "12345678901234567890.00"},
  };
  for (const auto& [id, text] : rows) {
    SCOPED_TRACE(text);
    ASSERT_EQ(insert("big", id, "v", text, true).second, "");
  }
  // The same SQL through the driver and in SQLite on the file.
  // `in_file`: the SQL for SQLite when the application's has markers (their values written in).
  auto both = [&](const std::string& sql, const std::vector<std::string>& expected, std::string in_file = "") {
    SCOPED_TRACE(sql);
    std::vector<std::string> got;
    exec(sql);
    while (SQLFetch(st_) == SQL_SUCCESS) {
      std::string row;
      SQLSMALLINT columns = 0;
      SQLNumResultCols(st_, &columns);
      for (SQLSMALLINT c = 1; c <= columns; c++) {
        char buf[128] = {};
        SQLLEN ind = 0;
        SQLGetData(st_, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        row += (c > 1 ? "|" : "") + std::string(ind == SQL_NULL_DATA ? "NULL" : buf);
      }
      got.push_back(row);
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sqlite_rows(in_file.empty() ? sql : in_file), expected);
  };
  both("SELECT id FROM big ORDER BY v, id", {"8", "4", "5", "6", "9", "2", "1", "3", "7"});
  both("SELECT id FROM big ORDER BY v DESC, id", {"7", "3", "1", "2", "6", "9", "5", "4", "8"});
  both("SELECT id FROM big WHERE v > '12345678901234567890' ORDER BY id", {"1", "2", "3", "7"});
  // (A number written without quotes is SQLite's number first: 19 digits at most stay exact.)
  both("SELECT id FROM big WHERE v > 1234567890123456789 AND v < '12345678901234567891' ORDER BY id", {"2", "6", "9"});
  both("SELECT id FROM big WHERE v BETWEEN '-12345678901234567890.00' AND 9.5 ORDER BY id", {"4", "5"});
  both("SELECT id FROM big WHERE v IN ('12345678901234567892', '-12345678901234567890.010') ORDER BY id", {"3", "8"});
  both("SELECT MIN(v), MAX(v) FROM big", {"-12345678901234567890.01|123456789012345678900.00"});
  both("SELECT v, count(*) FROM big GROUP BY v HAVING count(*) > 1", {"12345678901234567890.00|2"});
  both("SELECT count(DISTINCT v) FROM big", {"8"});
  // A parameter compared with the column takes the column's type and keeps every digit.
  std::string value = "12345678901234567891.0";
  SQLLEN ind = SQL_NTS;
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)value.c_str(), 0, &ind);
  both("SELECT id FROM big WHERE v = ?", {"1"}, "SELECT id FROM big WHERE v = '" + value + "'");
  both("SELECT id FROM big WHERE ? < v ORDER BY id", {"3", "7"},
       "SELECT id FROM big WHERE '" + value + "' < v ORDER BY id");
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  // UNIQUE goes by value: 5.0 is 5.
  exec("UPDATE big SET u = '12345678901234567890123456789.5' WHERE id = 1");
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE big SET u = '12345678901234567890123456789.50' WHERE id = 2", SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(state(), "23000") << diags(SQL_HANDLE_STMT, st_);
  exec("UPDATE big SET u = '12345678901234567890123456789.4' WHERE id = 2");
  EXPECT_EQ(sqlite_rows("SELECT id, u FROM big WHERE u IS NOT NULL ORDER BY u"),
            (std::vector<std::string>{"2|12345678901234567890123456789.4", "1|12345678901234567890123456789.5"}));
  // SUM is SQLite's sum of doubles: near the exact sum (160493825716049382582.50), as
  // SQLite's on the file is.
  exec("SELECT SUM(v) FROM big");
  const double sum = std::strtod(first_value().c_str(), nullptr);
  EXPECT_NEAR(sum, 1.6049382571604938e20, 1e6);
  EXPECT_NEAR(sum, std::strtod(sqlite_value("SELECT SUM(v) FROM big").c_str(), nullptr), 1e6);
  // Descriptions and the catalog still say DECIMAL(p,s).
  ASSERT_EQ(SQLColumns(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"big", SQL_NTS, (SQLCHAR*)"v", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  SQLSMALLINT data_type = 0;
  SQLINTEGER size = 0;
  SQLSMALLINT digits_after = 0;
  SQLGetData(st_, 5, SQL_C_SSHORT, &data_type, 0, nullptr);
  SQLGetData(st_, 7, SQL_C_SLONG, &size, 0, nullptr);
  SQLGetData(st_, 9, SQL_C_SSHORT, &digits_after, 0, nullptr);
  SQLFreeStmt(st_, SQL_CLOSE);
  EXPECT_EQ(data_type, SQL_DECIMAL);
  EXPECT_EQ(size, 38);
  EXPECT_EQ(digits_after, 2);
  // A column added later keeps its digits too.
  exec("ALTER TABLE big ADD COLUMN w DECIMAL(20,0)");
  exec("UPDATE big SET w = '-99999999999999999999' WHERE id = 3");
  EXPECT_EQ(sqlite_value("SELECT typeof(w) || ':' || w FROM big WHERE id = 3"), "text:-99999999999999999999");
  // A table another program made holds SQLite's numbers, as a decimal of precision 15 does.
  ASSERT_NO_FATAL_FAILURE(sql("CREATE TABLE theirs (id INTEGER, v DECIMAL(38,2))"));
  EXPECT_EQ(insert("theirs", 1, "v", "12345678901234567890.12", true).second, "22003");
  EXPECT_EQ(insert("theirs", 2, "v", "5.6", true).second, "");
  EXPECT_EQ(sqlite_rows("SELECT id, typeof(v), v FROM theirs"), (std::vector<std::string>{"2|real|5.6"}));
  EXPECT_EQ(read_exact("theirs", 2), std::make_pair(std::string("5.60"), std::string("5.60")));
}

// A number written without quotes is SQLite's number (a double where it has more digits
// than a double keeps): where such a number meets a decimal column the statement is refused
// with 22003 naming it, and nothing changes; elsewhere it means what it means to SQLite. A
// quoted long number keeps every digit.
TEST_P(ServerDecimals, UnquotedLongNumbersMeetingADecimalAreRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(open_file_in_order());
  exec("CREATE TABLE lit (id INTEGER, v DECIMAL(38,2), w DECIMAL(38,10), x DECIMAL(38,0), d DOUBLE, n VARCHAR(60))");
  exec("INSERT INTO lit (id, v) VALUES (1, '-0.12')");
  const char* refused[] = {
      "INSERT INTO lit (id, v) VALUES (2, 12345678901234567890.12)",
      "UPDATE lit SET v = -12345678901234567890.12 WHERE id = 1",
      "UPDATE lit SET v = 1 - 12345678901234567890.12 WHERE id = 1",
      "UPDATE lit SET w = 1.23456789012345678901234567e5 WHERE id = 1",
      "UPDATE lit SET x = 99999999999999999999999999999999999999 WHERE id = 1",
      "DELETE FROM lit WHERE v = 12345678901234567890.12",
      "SELECT id FROM lit WHERE v < 12345678901234567890.12",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)text, SQL_NTS), SQL_ERROR);
    const std::string d = diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(d.substr(0, 5), "22003") << d;
    EXPECT_NE(d.find("as a parameter or a quoted string"), std::string::npos) << d;
    SQLFreeStmt(st_, SQL_CLOSE);
  }
  EXPECT_EQ(sqlite_rows("SELECT id, v, w, x FROM lit"), (std::vector<std::string>{"1|-0.12|NULL|NULL"}));
  // Columns of numbers and text take SQLite's number, as SQLite on the file does.
  exec("UPDATE lit SET d = 1234567890.1234567890123, n = 12345678901234567890.123456 WHERE id = 1");
  EXPECT_EQ(sqlite_value("SELECT typeof(d) || ':' || (d = 1234567890.1234567890123) FROM lit WHERE id = 1"), "real:1");
  EXPECT_EQ(sqlite_value("SELECT n FROM lit WHERE id = 1"),
            sqlite_value("SELECT CAST(12345678901234567890.123456 AS TEXT)"));
  // Quoted, every digit is kept and found.
  exec(
      "INSERT INTO lit (id, v, w) VALUES (2, '12345678901234567890.11', '123456.7890123456000'), "
      "(3, '-12345678901234567890.12', NULL)");
  exec("DELETE FROM lit WHERE v = '-12345678901234567890.120'");
  EXPECT_EQ(sqlite_rows("SELECT id, v, w FROM lit ORDER BY id"),
            (std::vector<std::string>{"1|-0.12|NULL", "2|12345678901234567890.11|123456.7890123456000"}));
  EXPECT_EQ(read_exact("lit", 2).first, "12345678901234567890.11");
}

// A row deleted through a scrollable cursor is reported deleted when the cursor comes
// back to it, in every way it can come back.
TEST_P(ServerValues, ARowDeletedThroughTheCursorStaysDeleted) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE t (id INTEGER, name VARCHAR(20))");
  exec("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')");
  for (SQLULEN cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC}) {
    SCOPED_TRACE(testing::Message() << "cursor type " << cursor);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    SQLUSMALLINT status[2] = {};
    SQLINTEGER id[2] = {};
    SQLLEN ind[2] = {};
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
    SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id FOR UPDATE", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, s);
    SQLBindCol(s, 1, SQL_C_SLONG, id, 0, ind);
    unsigned char bookmarks[2][8] = {};
    SQLLEN bookmark_len[2] = {};
    SQLBindCol(s, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmark_len);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    ASSERT_EQ(id[1], 2);
    unsigned char bookmark[8];
    std::memcpy(bookmark, bookmarks[1], sizeof bookmark);
    ASSERT_EQ(SQLSetPos(s, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    // Away and back: the same rowset, a rowset that begins at it, and its bookmark.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_LAST, 0))) << diags(SQL_HANDLE_STMT, s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << diags(SQL_HANDLE_STMT, s);
    EXPECT_NE(status[1] == SQL_ROW_SUCCESS && id[1] == 2, true) << "row 2 came back alive";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2))) << diags(SQL_HANDLE_STMT, s);
    EXPECT_NE(status[0] == SQL_ROW_SUCCESS && id[0] == 2, true) << "row 2 came back alive";
    SQLSetStmtAttr(s, SQL_ATTR_FETCH_BOOKMARK_PTR, bookmark, 0);
    // A deleted row's bookmark names no row: an error, never the row after it.
    EXPECT_EQ(SQLFetchScroll(s, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
    EXPECT_EQ(diags(SQL_HANDLE_STMT, s).substr(0, 5), "HY109");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(sqlite_value("SELECT count(*) FROM t WHERE id = 2"), "0");
    exec("INSERT INTO t VALUES (2, 'two')");
  }
}

// Constraints refused by the server are integrity violations (23000), nothing stored.
TEST_P(ServerValues, ConstraintViolationsAre23000) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE parent (id INTEGER PRIMARY KEY, code VARCHAR(10) UNIQUE NOT NULL)");
  exec("CREATE TABLE child (id INTEGER, parent_id INTEGER REFERENCES parent(id), qty INTEGER CHECK (qty > 0))");
  exec("INSERT INTO parent VALUES (1, 'a')");
  const char* refused[] = {
      "INSERT INTO parent VALUES (2, NULL)",         // NOT NULL
      "INSERT INTO parent VALUES (2, 'a')",          // UNIQUE
      "INSERT INTO parent VALUES (1, 'b')",          // PRIMARY KEY
      "INSERT INTO child VALUES (1, 99, 1)",         // FOREIGN KEY
      "INSERT INTO child VALUES (1, 1, 0)",          // CHECK
      "UPDATE parent SET code = NULL WHERE id = 1",  // NOT NULL by UPDATE
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)text, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), "23000") << diags(SQL_HANDLE_STMT, st_);
  }
  // The same through a parameter.
  SQLINTEGER key = 1;
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"INSERT INTO parent VALUES (?, 'c')", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "23000");
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  EXPECT_EQ(sqlite_rows("SELECT id, code FROM parent"), (std::vector<std::string>{"1|a"}));
  EXPECT_EQ(sqlite_value("SELECT count(*) FROM child"), "0");
}

// A lock another session holds past the server's lock wait: HYT00, for a statement run at
// execution and for one the server would run at prepare.
TEST_P(ServerValues, ALockWaitThatRunsOutIsHYT00) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE locked (id INTEGER)");
  // A second connection holds the write lock in an open transaction.
  SQLHDBC other = nullptr;
  SQLHSTMT os = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(other, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << diags(SQL_HANDLE_DBC, other);
  ASSERT_EQ(SQLSetConnectAttr(other, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &os), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(os, (SQLCHAR*)"INSERT INTO locked VALUES (1)", SQL_NTS)))
      << diags(SQL_HANDLE_STMT, os);
  for (const char* text : {"INSERT INTO locked VALUES (2)", "CREATE TABLE waits (id INTEGER)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)text, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), "HYT00") << diags(SQL_HANDLE_STMT, st_);
  }
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, other, SQL_ROLLBACK), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, os);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  // Once the lock is gone the same statements run.
  exec("INSERT INTO locked VALUES (2)");
  exec("CREATE TABLE waits (id INTEGER)");
  EXPECT_EQ(sqlite_rows("SELECT id FROM locked"), (std::vector<std::string>{"2"}));
  // SQLite itself holding the file (in the peer's WAL mode a writer's lock: a session still
  // reads the schema and compiles): HYT00 as well, by exec-direct and by the execution of
  // a prepared statement, which runs once the lock is gone. (A lock met at compile time, in
  // rollback journal mode: dm_locks_test.cpp.)
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(other, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << diags(SQL_HANDLE_DBC, other);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &os), SQL_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(sql("BEGIN EXCLUSIVE"));
  EXPECT_EQ(SQLExecDirect(os, (SQLCHAR*)"INSERT INTO locked VALUES (3)", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(diags(SQL_HANDLE_STMT, os).substr(0, 5), "HYT00") << diags(SQL_HANDLE_STMT, os);
  SQLHSTMT marked = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &marked), SQL_SUCCESS);
  EXPECT_EQ(SQLPrepare(marked, (SQLCHAR*)"INSERT INTO locked VALUES (?)", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, marked);
  ASSERT_EQ(SQLPrepare(os, (SQLCHAR*)"INSERT INTO locked VALUES (4)", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, os);
  EXPECT_EQ(SQLExecute(os), SQL_ERROR);
  EXPECT_EQ(diags(SQL_HANDLE_STMT, os).substr(0, 5), "HYT00") << diags(SQL_HANDLE_STMT, os);
  ASSERT_NO_FATAL_FAILURE(sql("ROLLBACK"));
  EXPECT_EQ(SQLExecute(os), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, os);
  ASSERT_EQ(SQLPrepare(marked, (SQLCHAR*)"INSERT INTO locked VALUES (?)", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, marked);
  SQLINTEGER five = 5;
  SQLBindParameter(marked, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &five, 0, nullptr);
  EXPECT_EQ(SQLExecute(marked), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, marked);
  SQLFreeHandle(SQL_HANDLE_STMT, marked);
  SQLFreeHandle(SQL_HANDLE_STMT, os);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  EXPECT_EQ(sqlite_rows("SELECT id FROM locked ORDER BY id"), (std::vector<std::string>{"2", "4", "5"}));
}

// SQLPrimaryKeys names a named key (PK_NAME), at the table or at the column; NULL without.
TEST_P(ServerValues, PrimaryKeysCarryTheKeysName) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE pk_table (a INTEGER, b VARCHAR(10), CONSTRAINT pk_of_table PRIMARY KEY (a, b))");
  exec("CREATE TABLE pk_column (a INTEGER CONSTRAINT \"pk of column\" PRIMARY KEY)");
  exec("CREATE TABLE pk_none (a INTEGER PRIMARY KEY)");
  const struct {
    const char* table;
    const char* name;
  } all[] = {{"pk_table", "pk_of_table"}, {"pk_column", "pk of column"}, {"pk_none", "NULL"}};
  for (const auto& t : all) {
    SCOPED_TRACE(t.table);
    ASSERT_EQ(SQLPrimaryKeys(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)t.table, SQL_NTS), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st_);
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    char name[64] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st_, 6, SQL_C_CHAR, name, sizeof name, &ind)));
    EXPECT_EQ(ind == SQL_NULL_DATA ? std::string("NULL") : std::string(name), t.name);
    SQLFreeStmt(st_, SQL_CLOSE);
  }
}

// A procedure's numeric output keeps every digit of its double.
TEST_P(ServerValues, AProceduresNumberKeepsItsValue) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Small whole factors: the product is rounded once on every machine (x87 included).
  const double factors[][2] = {{0.1, 3}, {1.0 / 3, 1}, {2.0 / 3, 7}, {1e-300, 3}, {123456789.123456789, 1}};
  for (const auto& f : factors) {
    double x = f[0], factor = f[1];
    SQLLEN xi = 0, fi = 0;
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &x, 0, &xi);
    SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &factor, 0, &fi);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st_, (SQLCHAR*)"{call scale_value(?, ?)}", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(x, f[0] * f[1]) << f[0] << " * " << f[1];
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ServerValues, testing::ValuesIn(dmtest::kBuilds));
INSTANTIATE_TEST_SUITE_P(Builds, ServerDecimals, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_server_values_test
