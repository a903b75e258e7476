// Real ODBC applications through unixODBC to the server peer, unchanged: a C program in narrow
// and in wide form, a pyodbc script, a Perl DBI script (each running apps/apps_client.*'s one
// scenario as a child process) and isql in batch mode; their output checked against what SQLite
// returns for the same SQL on the peer's catalog file.

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "dm_site.h"
#include "dm_sqlite.h"

namespace dm_apps_clients_test {

using dmtest::Build;
using dmtest::kBuilds;
using dmtest::Site;
using dmtest::sqlite_rows;

// One value in a form every client and SQLite agree on: numbers by value, date-times without a
// fraction of zeros; text as it is.
std::string norm_value(const std::string& v) {
  if (!v.empty()) {
    char* end = nullptr;
    const double d = strtod(v.c_str(), &end);
    if (end && *end == 0 && std::isfinite(d)) {
      char buf[64];
      snprintf(buf, sizeof buf, "%.15g", d);
      return buf;
    }
  }
  static const std::regex stamp(R"((\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d)\.?0*)");
  std::smatch m;
  if (std::regex_match(v, m, stamp)) {
    std::string s = m[1];
    s[10] = ' ';
    return s;
  }
  return v;
}

std::string norm_row(const std::string& row) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t bar = row.find('|', at);
    out += norm_value(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) break;
    out += "|";
    at = bar + 1;
  }
  return out;
}

std::vector<std::string> norm_rows(std::vector<std::string> rows) {
  for (auto& r : rows) r = norm_row(r);
  return rows;
}

// A client's output as its lines "tag: value", in order, by tag.
std::map<std::string, std::vector<std::string>> lines_by_tag(const std::string& out) {
  std::map<std::string, std::vector<std::string>> m;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) m[line.substr(0, colon)].push_back(line.substr(colon + 2));
    at = nl + 1;
  }
  return m;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct Client {
  const char* name;
  const char* command;  // program and leading arguments
  bool plain_connect;   // also connects with SQLConnect by data source name
  bool preload;         // an interpreter not built with the sanitizers
  bool own;             // a program of this build (command is its path alone)
};
const Client kClients[] = {
    {"c_narrow", KVN_APPS_NARROW, true, false, true},
    {"c_wide", KVN_APPS_WIDE, true, false, true},
    {"pyodbc", "/usr/bin/python3 " KVN_APPS_DIR "/apps_client.py", false, true, false},
    {"perl_dbi", "perl " KVN_APPS_DIR "/apps_client.pl", false, true, false},
};

struct Case {
  Build build;
  Client client;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.client.name << "/" << c.build.name; }

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (const auto& c : kClients)
    for (const auto& b : kBuilds) v.push_back({b, c});
  return v;
}

class Applications : public testing::TestWithParam<Case> {};

// The scenario: connect three ways, create, insert with bound parameters, select with and
// without parameters, update and delete counts, a transaction rolled back and one committed,
// the catalog, SQLGetInfo, bad SQL and the connection after it, the rows in the end, then a
// parameter array with a failing last row and a long value cut by its buffer.
TEST_P(Applications, RunTheScenario) {
  const Case c = GetParam();
  // Debian's interpreters are of the machine's width and load only drivers of it.
  if (c.client.preload && dmtest::isql_bits() != 8 * static_cast<int>(sizeof(void*)))
    GTEST_SKIP() << "an interpreter of another width";
  auto r = kvntest::run_in_child([&] {
    Site site(c.build.path);
    if (!site.ready()) return 2;
    const std::string file = site.peer().dir().file("data/kvn.sqlite");
    const std::string dsn = "DSN=kvn_dsn;UID=alice;PWD=pw1";
    const std::string driver = "DRIVER={KVN Test Driver};Server=127.0.0.1;Port=" + std::to_string(site.peer().port()) +
                               ";Database=kvn;UID=alice;PWD=pw1";
    std::string out;
    const std::string command = c.client.own ? kvntest::program_command_line(c.client.command) : c.client.command;
    const int status = dmtest::run_command((c.client.preload ? dmtest::sanitizer_preload() : std::string()) + command +
                                               " " + quoted(dsn) + " " + quoted(driver) + " kvn_dsn alice pw1",
                                           &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    auto got = lines_by_tag(out);
    using V = std::vector<std::string>;
    if (c.client.plain_connect) EXPECT_EQ(got["connect name"], V{"ok"}) << out;
    EXPECT_EQ(got["connect dsn"], V{"ok"}) << out;
    EXPECT_EQ(got["connect driver"], V{"ok"}) << out;
    EXPECT_EQ(got["create"], V{"ok"}) << out;
    EXPECT_EQ(got["insert"], V{"3"}) << out;
    EXPECT_EQ(
        norm_rows(got["row"]),
        norm_rows(
            {"1|10000000000|1.5|日本語のテキスト、漢字とかなのデータを含む長めの値です|2024-01-02|2024-01-02 03:04:05",
             "2|-5|-0.25|plain|~|~", "3|~|~|~|~|~"}))
        << out;
    EXPECT_EQ(got["prow"], V{"2|plain"}) << out;
    EXPECT_EQ(got["update"], V{"2"}) << out;
    EXPECT_EQ(got["delete"], V{"1"}) << out;
    EXPECT_EQ(got["rollback"], V{"ok"}) << out;
    EXPECT_EQ(got["commit"], V{"ok"}) << out;
    EXPECT_EQ(sqlite_rows(file, "SELECT id FROM apps WHERE id >= 10"), V{"11"}) << "rolled back and committed rows";

    EXPECT_EQ(got["table"], V{"apps|TABLE"}) << out;
    EXPECT_EQ(got["column"], (V{"id|4", "big|-5", "dbl|8", "txt|12", "d|91", "ts|93"})) << out;
    EXPECT_EQ(sqlite_rows(file, "SELECT name FROM pragma_table_info('apps') ORDER BY cid"),
              (V{"id", "big", "dbl", "txt", "d", "ts"}));
    EXPECT_EQ(got["pk"], V{"id|1"}) << out;

    EXPECT_EQ(got["info dbms"].size(), 1u) << out;
    if (!got["info dbms"].empty()) EXPECT_FALSE(got["info dbms"][0].empty()) << out;
    EXPECT_EQ(got["info odbcver"], V{"03.51"}) << out;
    EXPECT_EQ(got["info quote"], V{" "}) << out;

    EXPECT_EQ(got["error"].size(), 1u) << out;
    if (got["error"].empty()) got["error"].push_back("");
    EXPECT_EQ(got["error"][0].rfind("-1|", 0), 0u) << out;
    EXPECT_NE(got["error"][0].find("no such table: no_such_table"), std::string::npos) << out;
    EXPECT_EQ(got["after error"], V{"3"}) << out;

    const std::string final_sql = "SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id";
    const V in_file = sqlite_rows(file, final_sql);
    EXPECT_EQ(in_file.size(), 3u);
    EXPECT_EQ(norm_rows(got["final"]), norm_rows(in_file)) << out;
    EXPECT_EQ(got["done"], V{"0"}) << out;

    // A parameter array whose last row fails, and a long value cut by its buffer: each client
    // learns of both, and the file holds the rows that did not fail.
    const std::string client = c.client.name;
    EXPECT_EQ(sqlite_rows(file, "SELECT id FROM apps_arr ORDER BY id"), (V{"1", "2"})) << out;
    if (client == "c_narrow" || client == "c_wide") {
      EXPECT_EQ(got["array insert"], V{"1|0,0,5|3|3"}) << out;
      EXPECT_EQ(got["long cut"], V{"1|01004|200|50"}) << out;
    } else if (client == "pyodbc") {
      // pyodbc raises only for SQL_ERROR: a partly failed array (SQL_SUCCESS_WITH_INFO) is no
      // exception to it, and the file shows which rows went in.
      EXPECT_EQ(got["array insert"], V{"ok"}) << out;
      EXPECT_EQ(got["long whole"], V{"200"}) << out;
    } else {
      EXPECT_EQ(got["array insert"], V{"undef|1,1,E"}) << out;
      EXPECT_EQ(got["array update"], V{"ok|1,0,1"}) << out;
      EXPECT_EQ(sqlite_rows(file, "SELECT id, txt FROM apps_arr ORDER BY id"), (V{"1|x", "2|z"})) << out;
      EXPECT_EQ(got["long cut"], V{"refused"}) << out;
      EXPECT_EQ(got["long whole"], V{"200"}) << out;
    }
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Clients, Applications, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.client.name) + "_" + i.param.build.name;
                         });

}  // namespace dm_apps_clients_test
