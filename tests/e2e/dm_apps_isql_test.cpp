// isql (unixODBC's console client) in batch mode against the server peer, unchanged: statements
// piped in through a data source and through a DRIVER= string, its printed tables and row counts
// parsed and checked against what SQLite returns for the same SQL on the peer's catalog file.

#include <string>
#include <vector>

#include "dm_site.h"
#include "dm_sqlite.h"

namespace dm_apps_isql_test {

using dmtest::Build;
using dmtest::kBuilds;
using dmtest::Site;

// Rows as SQLite gives them, NULL as "" (isql shows it blank).
std::vector<std::string> sqlite_rows(const std::string& file, const std::string& sql) {
  return dmtest::sqlite_rows(file, sql, "");
}

// What isql printed: each table (its header and rows, cells trimmed and joined by '|'), the
// row counts, and the other lines.
struct IsqlOutput {
  struct Table {
    std::string header;
    std::vector<std::string> rows;
  };
  std::vector<Table> tables;
  std::vector<long> counts;
  std::vector<std::string> other;
};

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

IsqlOutput parse(const std::string& out) {
  IsqlOutput o;
  int rules = 0;  // rule lines seen in the current table: 1 before the header, 2 before the rows
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("+-", 0) == 0) {
      if (rules == 0) o.tables.emplace_back();
      rules = rules == 3 ? 0 : rules + 1;
      continue;
    }
    if (line.rfind("| ", 0) == 0 && rules > 0) {
      std::string row;
      size_t p = 1;
      while (p < line.size()) {
        size_t bar = line.find('|', p);
        if (bar == std::string::npos) break;
        row += (row.empty() && p == 1 ? "" : "|") + trim(line.substr(p, bar - p));
        p = bar + 1;
      }
      if (rules == 1)
        o.tables.back().header = row;
      else
        o.tables.back().rows.push_back(row);
      continue;
    }
    rules = 0;
    if (line.rfind("SQLRowCount returns ", 0) == 0) {
      const long n = strtol(line.c_str() + 20, nullptr, 10);
      if (n >= 0) o.counts.push_back(n);
      continue;
    }
    o.other.push_back(line);
  }
  return o;
}

bool has_line(const IsqlOutput& o, const std::string& part) {
  for (const auto& l : o.other)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class Isql : public testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    // Debian's isql is of the machine's width and loads only drivers of it.
    if (dmtest::isql_bits() != 8 * static_cast<int>(sizeof(void*))) GTEST_SKIP() << "isql of another width";
  }
};

TEST_P(Isql, BatchStatementsThroughADataSourceCheckedAgainstSqlite) {
  auto r = kvntest::run_in_child([&]() -> int {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    const std::string file = site.peer().dir().file("data/kvn.sqlite");
    const std::string script = site.peer().dir().file("isql.sql");
    kvntest::write_file(script,
                        "CREATE TABLE iq (id INTEGER PRIMARY KEY, txt NVARCHAR(40), qty INTEGER, d DATE)\n"
                        "INSERT INTO iq (id, txt, qty, d) VALUES (1, '日本語のテキスト', 3, '2024-01-02')\n"
                        "INSERT INTO iq (id, txt, qty) VALUES (2, 'plain', 5)\n"
                        "INSERT INTO iq (id, txt) VALUES (3, NULL)\n"
                        "SELECT id, txt, qty, d FROM iq ORDER BY id\n"
                        "UPDATE iq SET qty = qty * 2 WHERE qty IS NOT NULL\n"
                        "DELETE FROM iq WHERE id = 3\n"
                        "SELECT count(*), sum(qty) FROM iq\n"
                        "SELECT * FROM no_such_table\n"
                        "BEGIN\n"
                        "INSERT INTO iq (id, txt) VALUES (10, 'rolled back')\n"
                        "ROLLBACK\n"
                        "BEGIN\n"
                        "INSERT INTO iq (id, txt) VALUES (11, 'committed')\n"
                        "COMMIT\n"
                        "help\n"
                        "help iq\n"
                        "SELECT p.id, p.txt, p.qty, p.d FROM iq p ORDER BY p.id\n");
    std::string out;
    dmtest::run_command(dmtest::sanitizer_preload() + "isql -b -v kvn_dsn alice pw1 < " + script, &out);
    const IsqlOutput o = parse(out);
    // Three INSERTs, UPDATE, DELETE, then the INSERT of each transaction; CREATE, BEGIN,
    // ROLLBACK and COMMIT change no rows and have no count (-1, not listed).
    EXPECT_EQ(o.counts, (std::vector<long>{1, 1, 1, 2, 1, 1, 1})) << out;
    EXPECT_EQ(o.tables.size(), 5u) << out;
    if (o.tables.size() != 5u) return 1;
    EXPECT_EQ(o.tables[0].header, "id|txt|qty|d") << out;
    EXPECT_EQ(o.tables[0].rows, (std::vector<std::string>{"1|日本語のテキスト|3|2024-01-02", "2|plain|5|", "3|||"}))
        << out;
    EXPECT_EQ(o.tables[1].rows, std::vector<std::string>{"2|16"}) << out;
    EXPECT_TRUE(has_line(o, "no such table: no_such_table")) << out;
    // help: the tables; help iq: the columns, their names at the fourth place.
    bool listed = false;
    for (const auto& row : o.tables[2].rows) listed = listed || row.find("|iq|TABLE") != std::string::npos;
    EXPECT_TRUE(listed) << out;
    std::vector<std::string> names;
    for (const auto& row : o.tables[3].rows) {
      size_t p = 0;
      for (int k = 0; k < 3; k++) p = row.find('|', p) + 1;
      names.push_back(row.substr(p, row.find('|', p) - p));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id", "txt", "qty", "d"})) << out;
    // The last select is what SQLite holds: the rolled back row is not there, the committed one is.
    EXPECT_EQ(o.tables[4].rows, sqlite_rows(file, "SELECT p.id, p.txt, p.qty, p.d FROM iq p ORDER BY p.id")) << out;
    EXPECT_EQ(sqlite_rows(file, "SELECT id FROM iq ORDER BY id"), (std::vector<std::string>{"1", "2", "11"}));
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_P(Isql, JoinAndAggregateThroughADriverString) {
  auto r = kvntest::run_in_child([&]() -> int {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    const std::string file = site.peer().dir().file("data/kvn.sqlite");
    const std::string script = site.peer().dir().file("isql.sql");
    const std::string query =
        "SELECT p.name, count(o.id), sum(o.qty) FROM parts p JOIN orders o ON o.part = p.id GROUP BY p.name "
        "ORDER BY p.name";
    kvntest::write_file(script,
                        "CREATE TABLE parts (id INTEGER PRIMARY KEY, name VARCHAR(20))\n"
                        "CREATE TABLE orders (id INTEGER PRIMARY KEY, part INTEGER, qty INTEGER)\n"
                        "INSERT INTO parts (id, name) VALUES (1, 'valve'), (2, 'relay'), (3, 'sensor')\n"
                        "INSERT INTO orders (part, qty) VALUES (1, 4), (1, 6), (2, 1), (3, 7), (3, 2), (3, 1)\n" +
                            query + "\n");
    const std::string driver = "DRIVER={KVN Test Driver};Server=127.0.0.1;Port=" + std::to_string(site.peer().port()) +
                               ";Database=kvn;UID=alice;PWD=pw1";
    std::string out;
    dmtest::run_command(dmtest::sanitizer_preload() + "isql -b -v -k '" + driver + "' < " + script, &out);
    const IsqlOutput o = parse(out);
    EXPECT_EQ(o.counts, (std::vector<long>{3, 6})) << out;
    EXPECT_EQ(o.tables.size(), 1u) << out;
    if (o.tables.size() != 1u) return 1;
    EXPECT_EQ(o.tables[0].rows, (std::vector<std::string>{"relay|1|1", "sensor|3|10", "valve|2|10"})) << out;
    EXPECT_EQ(o.tables[0].rows, sqlite_rows(file, query)) << out;
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, Isql, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_apps_isql_test
