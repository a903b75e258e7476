// The peer's fetch record writer called directly: the text of numbers, and
// records written straight from a SQLite statement against those of the same
// row read into values first.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records.hpp"
#include "statements.hpp"

namespace peer_records_test {

using namespace kvnpeer;

std::string int_text(long long v) {
  char buf[24];
  return std::string(buf, integer_text(buf, v));
}

std::string real_text(double v) {
  char buf[kRealTextMax];
  return std::string(buf, format_real(v, buf));
}

// An in-memory database made by sql (a failure is recorded when SQLite refuses it).
sqlite3* memory_db(const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  return db;
}

// The layout format_real promises, built from the shortest round-trip digits.
std::string real_reference(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  if (v == 0) return "0.0";
  char sci[48];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string s(sci, r.ptr);
  const std::size_t e = s.find('e');
  std::string sign, digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (s[i] == '-')
      sign = "-";
    else if (s[i] != '.')
      digits += s[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exp = std::stoi(s.substr(e + 1));
  std::string out = sign;
  if (exp >= -4 && exp < 15) {
    if (exp >= 0) {
      const std::size_t whole = static_cast<std::size_t>(exp) + 1;
      std::string w = digits.substr(0, std::min(whole, digits.size()));
      w.resize(whole, '0');
      const std::string f = digits.size() > whole ? digits.substr(whole) : "0";
      return out + w + "." + f;
    }
    return out + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  out += digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "e";
  out += exp < 0 ? "-" : "+";
  const int a = std::abs(exp);
  return out + (a < 10 ? "0" : "") + std::to_string(a);
}

TEST(RecordText, IntegersAreWhatToCharsWrites) {
  std::vector<long long> values = {0, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                                   std::numeric_limits<long long>::min() + 1};
  // Both sides of every power of ten, where the digit count changes.
  long long p = 1;
  for (int e = 0; e <= 18; ++e, p = e <= 18 ? p * 10 : p)
    for (long long v : {p - 1, p, p + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  // Every magnitude, with digits that differ from place to place.
  std::mt19937_64 gen(45);
  for (int i = 0; i < 20000; ++i) {
    const auto v = static_cast<long long>(gen() >> (gen() % 64));
    values.push_back(i % 2 || v == std::numeric_limits<long long>::min() ? v : -v);
  }
  for (long long v : values) {
    char want[24];
    const auto r = std::to_chars(want, want + sizeof want, v);
    ASSERT_EQ(int_text(v), std::string(want, r.ptr)) << v;
  }
}

TEST(RecordText, RealsTakeTheShortestDigitsInSQLitesLayout) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.25, "0.25"},
      {250000.25, "250000.25"},
      {-2.5, "-2.5"},
      {3.0, "3.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1.0e-05"},
      {12345678.12345678, "12345678.12345678"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1.0e+15"},
      {123456789012345.6, "123456789012345.6"},
      {1.5e300, "1.5e+300"},
      {-4.9e-324, "-5.0e-324"},
      {-0.0, "0.0"},
      // Short decimals: no whole part, a fraction just below the next whole number,
      // zeros inside the fraction, the most places the fast path takes.
      {0.0005, "0.0005"},
      {0.05, "0.05"},
      {-1.05, "-1.05"},
      {100.001, "100.001"},
      {2999999999999.99, "2999999999999.99"},
      {9999999.99999999, "9999999.99999999"},
      {99999999.5, "99999999.5"},
      {0.12345678, "0.12345678"},
      {std::numeric_limits<double>::infinity(), "Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.v), c.text) << c.v;

  // Short decimals (the fast path, at every scale it takes) and arbitrary doubles
  // must both match the reference layout.
  std::mt19937_64 gen(7);
  for (int i = 0; i < 20000; ++i) {
    const double scale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const auto m = static_cast<double>(gen() % 2000000000000000ull);
    const double decimal = (i % 2 ? -m : m) / scale[gen() % std::size(scale)];
    ASSERT_EQ(real_text(decimal), real_reference(decimal)) << decimal;
    double any;
    const std::uint64_t bits = gen();
    std::memcpy(&any, &bits, sizeof any);
    ASSERT_EQ(real_text(any), real_reference(any)) << bits;
  }
}

// A record written from the statement's row with the result's plan must equal the
// record of the same row read into values, for every column kind and value kind.
TEST(RecordText, RecordsFromTheSourceEqualThoseOfReadRows) {
  sqlite3* db = memory_db(
      "CREATE TABLE t (i INTEGER, r DOUBLE, c VARCHAR(12), d DATE, ts TIMESTAMP, lt TEXT, "
      "lb BLOB, vb VARBINARY(4));"
      "INSERT INTO t VALUES (-9223372036854775808, 0.1, 'plain', '2024-01-05', "
      "'2024-01-05 12:30:45.25', 'long text', x'00ff10', x'0102');"
      "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO t VALUES (42, 7, 3.5, ' {d ''2024-06-01''} ', 20240105, '', x'', 'a' || char(0) || 'b');"
      "INSERT INTO t VALUES ('12', '1e400', x'41', '2024-02-30', '12:00', "
      "printf('%.*c', 600, 'x'), randomblob(700), 'abcdef');"
      "INSERT INTO t VALUES (1, 1, 'a' || char(0) || 'hidden', '2024-01-05Z', NULL, "
      "'é' || printf('%.*c', 600, 'y'), NULL, NULL);");
  ASSERT_FALSE(HasFailure());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &st, nullptr), SQLITE_OK);
  const std::vector<ColumnDesc> columns = describe_columns(db, st);
  RecordPlan plan;
  plan_records(columns, plan);
  EXPECT_EQ(plan.size, record_size(columns));
  // TOTAL and the value bytes of column k in a record.
  auto field = [&](const std::vector<std::uint8_t>& rec, std::size_t k) {
    std::size_t at = 6;
    for (std::size_t i = 0; i < k; ++i) at += 12 + plan.columns[i].size;
    auto u32 = [&](std::size_t o) {
      return std::uint32_t{rec[o]} << 24 | std::uint32_t{rec[o + 1]} << 16 | std::uint32_t{rec[o + 2]} << 8 |
             std::uint32_t{rec[o + 3]};
    };
    const std::uint32_t len = u32(at + 4);
    return std::make_pair(u32(at), std::string(rec.begin() + static_cast<std::ptrdiff_t>(at + 12),
                                               rec.begin() + static_cast<std::ptrdiff_t>(at + 12 + len)));
  };
  using F = std::pair<std::uint32_t, std::string>;
  // What some values become: a date as digits (as written: blanks and escape form
  // around), other text as it is, a text cut at a NUL, bytes whole, a long NULL.
  const std::vector<std::vector<std::pair<std::size_t, F>>> expected = {
      {{0, {20, "-9223372036854775808"}},
       {1, {3, "0.1"}},
       {3, {8, "20240105"}},
       {5, {9, "long text"}},
       {6, {3, std::string("\0\xff\x10", 3)}}},
      {{0, {0, ""}}, {5, {kLongNull, ""}}, {6, {kLongNull, ""}}},
      {{1, {3, "7.0"}}, {2, {3, "3.5"}}, {3, {8, "20240601"}}, {7, {3, std::string("a\0b", 3)}}},
      {{0, {2, "12"}}, {2, {1, "A"}}},
      {{2, {1, "a"}}},
  };
  std::uint32_t row = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++row;
    ByteWriter straight, kept;
    std::string e1, e2;
    const bool ok1 = append_source_record(straight, row, st, columns, plan, e1);
    const bool ok2 = append_record(kept, row, read_row(st, static_cast<int>(columns.size())), columns, e2);
    EXPECT_TRUE(ok1) << "row " << row << ": " << e1;
    EXPECT_EQ(ok1, ok2) << "row " << row;
    EXPECT_EQ(e1, e2) << "row " << row;
    EXPECT_EQ(straight.data(), kept.data()) << "row " << row;
    if (ok1 && ok2 && row <= expected.size()) {
      for (const auto& [k, want] : expected[row - 1]) {
        EXPECT_EQ(field(straight.data(), k), want) << row << "," << k;
      }
    }
  }
  EXPECT_EQ(row, 5u);
  sqlite3_finalize(st);

  // A value too long for its column: the same message, and the record of an unreadable row
  // (state 5, that column empty with 9224 in its COPIED field), the same both ways.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT i, c FROM t WHERE i = 42", -1, &st, nullptr), SQLITE_OK);
  const std::vector<ColumnDesc> narrow = describe_columns(db, st);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  std::vector<ColumnDesc> tight = narrow;
  tight[0].type.size = 2;  // "42" needs 3 bytes with its NUL
  plan_records(tight, plan);
  ByteWriter straight, kept;
  std::string e1, e2;
  EXPECT_TRUE(append_source_record(straight, 1, st, tight, plan, e1));
  EXPECT_TRUE(append_record(kept, 1, read_row(st, 2), tight, e2));
  EXPECT_EQ(e1, e2);
  EXPECT_NE(e1.find("longer than its size"), std::string::npos) << e1;
  EXPECT_EQ(straight.data(), kept.data());
  ASSERT_EQ(straight.size(), plan.size);
  const std::vector<std::uint8_t> unreadable(straight.data().begin(), straight.data().end());
  EXPECT_EQ(unreadable[0] * 256 + unreadable[1], kRecordUnreadable);
  const std::uint8_t* copied = unreadable.data() + 6 + 8;
  EXPECT_EQ((copied[0] << 24) | (copied[1] << 16) | (copied[2] << 8) | copied[3], 9224);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// One plan serves every row of a statement, as a streamed batch uses it: rows that
// come from different parts of a query (the arms of a compound, a sorter, groups, a
// subquery) and results of one or two columns give the records of read rows.
TEST(RecordText, OnePlanServesEveryRowOfAStatement) {
  sqlite3* db = memory_db(
      "CREATE TABLE t (i INTEGER, r DOUBLE, c VARCHAR(12));"
      "CREATE TABLE u (k INTEGER, name VARCHAR(8));"
      "INSERT INTO t VALUES (1, 0.5, 'one'), (2, NULL, 'two'), (3, -7.25, NULL), (2, 1e300, 'x');"
      "INSERT INTO u VALUES (2, 'b'), (3, 'c'), (9, 'z');");
  ASSERT_FALSE(HasFailure());
  const struct {
    const char* sql;
    std::uint32_t rows;
  } cases[] = {
      {"SELECT i, r, c FROM t", 4},
      {"SELECT i FROM t", 4},
      {"SELECT c, i FROM t", 4},
      {"SELECT i, r, c FROM t UNION ALL SELECT k, NULL, name FROM u UNION ALL SELECT 5, 2.5, 'lit'", 8},
      {"SELECT c, r, i FROM t ORDER BY r DESC, i", 4},
      {"SELECT i, count(*), max(c), sum(r) FROM t GROUP BY i", 3},
      {"SELECT t.i, u.name, t.c FROM t LEFT JOIN u ON u.k = t.i", 4},
      {"SELECT (SELECT name FROM u WHERE k = t.i), i * 2, r FROM t", 4},
      {"SELECT i, r FROM t UNION SELECT k, k FROM u ORDER BY 1 DESC", 7},
  };
  for (const auto& c : cases) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &st, nullptr), SQLITE_OK) << c.sql;
    const std::vector<ColumnDesc> columns = describe_columns(db, st);
    RecordPlan plan;
    plan_records(columns, plan);
    std::uint32_t row = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++row;
      ByteWriter straight, kept;
      std::string e1, e2;
      EXPECT_TRUE(append_source_record(straight, row, st, columns, plan, e1)) << c.sql << " row " << row << ": " << e1;
      EXPECT_TRUE(append_record(kept, row, read_row(st, static_cast<int>(columns.size())), columns, e2));
      EXPECT_EQ(straight.data(), kept.data()) << c.sql << " row " << row;
    }
    EXPECT_EQ(row, c.rows) << c.sql;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

// Areas around the longest text of each kind of value: numbers written straight into
// an area that holds any of them, else through a buffer, and a value one byte too long
// refused with the message of a read row in a record of an unreadable row (state 5).
TEST(RecordText, ValuesAtTheEdgeOfTheirAreaFromTheSource) {
  sqlite3* db = memory_db(
      "CREATE TABLE t (i INTEGER, r DOUBLE, c VARCHAR(12));"
      "INSERT INTO t VALUES (-9223372036854775808, 0.1 + 0.2, 'abcdef');"
      "INSERT INTO t VALUES (7, -2.5e-300, 'ab' || char(0) || 'cdefghij');");
  ASSERT_FALSE(HasFailure());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT i, r, c FROM t", -1, &st, nullptr), SQLITE_OK);
  const std::vector<ColumnDesc> columns = describe_columns(db, st);
  // {column, area size, fits in row 1, fits in row 2}: the texts are 20, 19 and 6
  // bytes in row 1 ("-9223372036854775808", "0.30000000000000004", "abcdef") and 1,
  // 8 and 2 in row 2 ("7", "-2.5e-300", "ab", cut at its NUL).
  const struct {
    std::size_t column;
    std::uint32_t size;
    bool fits1, fits2;
  } cases[] = {
      {0, 21, true, true},  {0, 22, true, true}, {0, 20, false, true}, {0, 2, false, true},  {0, 1, false, false},
      {1, 32, true, true},  {1, 33, true, true}, {1, 20, true, true},  {1, 19, false, true}, {1, 10, false, true},
      {1, 9, false, false}, {2, 7, true, true},  {2, 6, false, true},  {2, 3, false, true},  {2, 2, false, false},
  };
  std::uint32_t row = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++row;
    for (const auto& c : cases) {
      std::vector<ColumnDesc> tight = columns;
      tight[c.column].type.size = c.size;
      RecordPlan plan;
      plan_records(tight, plan);
      ByteWriter straight, kept;
      straight.u32(0xABCDEF01);  // what was there before stays
      kept.u32(0xABCDEF01);
      std::string e1, e2;
      const bool ok1 = append_source_record(straight, row, st, tight, plan, e1);
      const bool ok2 = append_record(kept, row, read_row(st, 3), tight, e2);
      const bool fits = row == 1 ? c.fits1 : c.fits2;
      const std::string where =
          "row " + std::to_string(row) + " column " + std::to_string(c.column) + " size " + std::to_string(c.size);
      EXPECT_TRUE(ok1) << where << ": " << e1;
      EXPECT_TRUE(ok2) << where;
      EXPECT_EQ(e1.empty(), fits) << where << ": " << e1;
      EXPECT_EQ(e1, e2) << where;
      EXPECT_EQ(straight.data(), kept.data()) << where;
      ASSERT_EQ(straight.size(), 4 + plan.size) << where;
      EXPECT_EQ(straight.data()[5], fits ? 0 : kRecordUnreadable) << where;
    }
  }
  EXPECT_EQ(row, 2u);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace peer_records_test
