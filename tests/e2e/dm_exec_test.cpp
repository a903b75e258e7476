// Statements through unixODBC to the server peer, as applications run them: prepare once
// and execute many, refusals, row counts, parameter arrays, data at execution,
// asynchronous execution, time-outs, cursor names, procedures and column description
// (narrow and wide), each checked against what SQLite holds in the peer's catalog file;
// then isql running statements.
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dm_site.h"
#include "dm_sqlite.h"

namespace dm_exec_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;
using dmtest::sqlite_rows;

// Counts the requests of one code that the peer logged as received. The log is parsed from its
// start on each call, so counts only grow, and callers compare differences, as the prepare and
// execute checks below do with codes 1 and 2.
int frames_in(peertest::Peer& peer, int code) {
  int n = 0;
  for (const auto& l : peertest::parse_log(peer.log_text()))
    if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.code == code) n++;
  return n;
}

// Returns the text of diags up to its first blank. With no blank the whole text comes back, and
// with no diagnostics an empty string.
std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
  const std::string d = diags(type, h);
  // Text beginning "42000 " gives "42000".
  return d.substr(0, d.find(' '));
}

// An ODBC 3 environment, a connection to the site's data source as alice, and a statement on it.
void open_statement(SQLHENV* env, SQLHDBC* dbc, SQLHSTMT* st) {
  SQLAllocHandle(SQL_HANDLE_ENV, nullptr, env);
  // The ODBC version must be set on the environment before a connection handle can be allocated
  // from it.
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc);
  // Only the connect's result is checked; the allocation calls' returns are not.
  EXPECT_TRUE(SQL_SUCCEEDED(
      SQLConnect(*dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS)))
      << diags(SQL_HANDLE_DBC, *dbc);
  SQLAllocHandle(SQL_HANDLE_STMT, *dbc, st);
}

class DriverManagerStatements : public testing::TestWithParam<Build> {};

// Everything one application does on one connection, in a child of its own.
TEST_P(DriverManagerStatements, RunStatementsCheckedAgainstSqlite) {
  // Runs in a child process. It returns 2 if the site could not start and 1 on any failed
  // expectation; the parent requires 0 and otherwise prints the child's output.
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    // The SQLite file the peer serves, read directly by sqlite_rows to check what the driver did.
    const std::string file = site.peer().dir().file("data/kvn.sqlite");
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    open_statement(&env, &dbc, &st);
    // Shorthand for one SQLExecDirect on st with NTS text.
    auto direct = [&](const std::string& sql) { return SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS); };

    // Prepare once, execute many: one prepare on the wire.
    EXPECT_EQ(direct("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)"), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st);
    // The counts are taken after the CREATE TABLE, so its own requests are not counted below.
    const int prepares = frames_in(site.peer(), 1), executes = frames_in(site.peer(), 2);
    SQLINTEGER id = 0, qty = 0;
    char name[21];
    // With SQL_NTS, each execute takes the name's length from its terminator; name holds 20
    // characters plus the NUL.
    SQLLEN name_ind = SQL_NTS;
    EXPECT_EQ(SQLPrepare(st, (SQLCHAR*)"INSERT INTO items VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &name_ind);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &qty, 0, nullptr);
    // The loop rebinds nothing, because the buffers are read at each SQLExecute. This gives ids 1
    // to 4 with qty 10, 20, 30 and 40.
    for (int i = 1; i <= 4; i++) {
      id = i;
      qty = i * 10;
      snprintf(name, sizeof name, "item %d", i);
      EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    }
    // The prepared statement is sent once and executed four times.
    EXPECT_EQ(frames_in(site.peer(), 1), prepares + 1);
    EXPECT_EQ(frames_in(site.peer(), 2), executes + 4);
    // 10 + 20 + 30 + 40 = 100.
    EXPECT_EQ(sqlite_rows(file, "SELECT count(*), sum(qty) FROM items"), (std::vector<std::string>{"4|100"}));
    // Drops the three bindings before the unrelated statements that follow.
    SQLFreeStmt(st, SQL_RESET_PARAMS);

    // A statement that changes no rows but the schema has no row count: -1.
    for (const char* ddl :
         {"CREATE TABLE ddl_counted (x INTEGER)", "CREATE INDEX ddl_ix ON ddl_counted (x)",
          "ALTER TABLE ddl_counted ADD COLUMN y INTEGER", "DROP INDEX ddl_ix", "DROP TABLE ddl_counted"}) {
      // Create, index, alter, drop index, drop table: none of them reports a row count.
      EXPECT_EQ(direct(ddl), SQL_SUCCESS) << ddl << diags(SQL_HANDLE_STMT, st);
      SQLLEN n = 0;
      EXPECT_EQ(SQLRowCount(st, &n), SQL_SUCCESS);
      EXPECT_EQ(n, -1) << ddl;
    }
    // Both ddl_counted and ddl_ix were dropped, so no name starting with ddl remains in the
    // catalog.
    EXPECT_EQ(sqlite_rows(file, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'ddl%'"),
              (std::vector<std::string>{"0"}));

    // Bad SQL: 42000 with the server's text.
    EXPECT_EQ(direct("SELECT FROM WHERE"), SQL_ERROR);
    // The server's syntax error must surface as SQLSTATE 42000.
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), "42000");
    EXPECT_NE(diags(SQL_HANDLE_STMT, st).find("syntax error"), std::string::npos) << diags(SQL_HANDLE_STMT, st);

    // Row counts of UPDATE, as SQLite's own count says.
    EXPECT_EQ(direct("UPDATE items SET qty = qty + 1 WHERE qty >= 20"), SQL_SUCCESS) << "several rows: plain success";
    // qty 20, 30 and 40 qualify, so three rows change and become 21, 31 and 41.
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(st, &count), SQL_SUCCESS);
    // Checked against SQLite's own count of qty > 20 after the update. That count is 3, since item
    // 1 stays at 10.
    EXPECT_EQ(std::to_string(count), sqlite_rows(file, "SELECT count(*) FROM items WHERE qty > 20")[0]);

    // A parameter array with a failing row and its status.
    SQLINTEGER ids[3] = {10, 1, 11};
    SQLUSMALLINT status[3] = {};
    SQLULEN processed = 0;
    // Three parameter sets per execute. status receives one code per set, and processed the number
    // of sets run.
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    // ids is read as an array of three values, one per set, under the default column-wise binding.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
    EXPECT_EQ(SQLPrepare(st, (SQLCHAR*)"INSERT INTO items (id) VALUES (?)", SQL_NTS), SQL_SUCCESS);
    // Set 2 (id 1) collides with the primary key already in the table, so the execute as a whole
    // returns with info rather than an error.
    EXPECT_EQ(SQLExecute(st), SQL_SUCCESS_WITH_INFO);
    // All three sets ran; the failing one did not stop id 11 after it.
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(sqlite_rows(file, "SELECT id FROM items WHERE id >= 10"), (std::vector<std::string>{"10", "11"}));
    // Back to single sets with no status array, so later executes use one parameter set.
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLFreeStmt(st, SQL_RESET_PARAMS);

    // Data at execution in pieces.
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    // The buffer pointer 7 is never read. With SQL_DATA_AT_EXEC it is only the token SQLParamData
    // hands back to say which parameter needs data.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, (SQLPOINTER)7, 0, &at_exec);
    // The execute stops to ask for the data instead of sending the statement.
    EXPECT_EQ(direct("UPDATE items SET name = ? WHERE id = 1"), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(st, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, (SQLPOINTER)7);
    // Each SQLPutData appends, so the three pieces make "from three pieces".
    for (const char* piece : {"from ", "three ", "pieces"})
      EXPECT_EQ(SQLPutData(st, (SQLPOINTER)piece, SQL_NTS), SQL_SUCCESS);
    // The last SQLParamData, with no parameter left to fill, runs the statement.
    EXPECT_EQ(SQLParamData(st, &token), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(sqlite_rows(file, "SELECT name FROM items WHERE id = 1"),
              (std::vector<std::string>{"from three pieces"}));
    SQLFreeStmt(st, SQL_RESET_PARAMS);

    // A procedure's output parameter.
    SQLINTEGER a = 20, b = 22;
    SQLBIGINT total = 0;
    SQLLEN total_ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr);
    SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &total, 0, &total_ind);
    // The call escape also goes through SQLExecDirect; total receives 20 + 22.
    EXPECT_EQ(direct("{call add_numbers(?, ?, ?)}"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(total, 42);
    SQLFreeStmt(st, SQL_RESET_PARAMS);

    // Column description, narrow and wide.
    EXPECT_EQ(SQLExecDirectW(st, (SQLWCHAR*)u"SELECT id, name AS label FROM items", SQL_NTS), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st);
    SQLSMALLINT cols = 0, len = 0, type = 0;
    EXPECT_EQ(SQLNumResultCols(st, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 2);
    // SQLDescribeColW takes its buffer length in characters: 16 here.
    SQLWCHAR wname[16] = {};
    EXPECT_EQ(SQLDescribeColW(st, 2, wname, 16, &len, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // The alias comes back, not the source column's name.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wname)), u"label");
    char cname[16] = {};
    // The narrow call on column 1 gives its name and its SQL_INTEGER type.
    EXPECT_EQ(SQLDescribeCol(st, 1, (SQLCHAR*)cname, sizeof cname, &len, &type, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(cname, "id");
    EXPECT_EQ(type, SQL_INTEGER);
    // Only two columns exist, so column 3 is refused with 07009, an invalid descriptor index.
    EXPECT_EQ(SQLDescribeCol(st, 3, (SQLCHAR*)cname, sizeof cname, &len, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), "07009");
    // A SELECT has no affected-row count: -1.
    EXPECT_EQ(SQLRowCount(st, &count), SQL_SUCCESS);
    EXPECT_EQ(count, -1);
    char cursor[40] = {};
    // A cursor name can be set only while no cursor is open, and the SELECT's result is still open
    // here.
    EXPECT_EQ(SQLSetCursorName(st, (SQLCHAR*)"C2", SQL_NTS), SQL_ERROR) << "the cursor is open";
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), "24000");
    EXPECT_EQ(SQLCloseCursor(st), SQL_SUCCESS);
    // Once the result is closed, the name is accepted and read back.
    EXPECT_EQ(SQLSetCursorName(st, (SQLCHAR*)"C2", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLGetCursorName(st, (SQLCHAR*)cursor, sizeof cursor, &len), SQL_SUCCESS);
    EXPECT_STREQ(cursor, "C2");

    // Asynchronous execution: still executing until the slow statement ends, one execute.
    const std::string slow =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
        "SELECT count(*) FROM c";
    // With asynchronous mode on, the application polls by repeating the same call with the same
    // arguments until it stops returning SQL_STILL_EXECUTING.
    SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0);
    // Baseline for the single-execute check below.
    const int before = frames_in(site.peer(), 2);
    SQLRETURN rc = direct(slow);
    int polls = 0;
    // Capped at 100000 polls of about 2 ms each, roughly 200 seconds, so a statement that never
    // ends cannot hang the child.
    while (rc == SQL_STILL_EXECUTING && polls < 100000) {
      polls++;
      // 0 seconds and 2,000,000 nanoseconds: 2 ms between polls.
      struct timespec ts {
        0, 2'000'000
      };
      nanosleep(&ts, nullptr);
      rc = direct(slow);
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    // At least one SQL_STILL_EXECUTING shows that the call did run asynchronously.
    EXPECT_GT(polls, 0);
    // Polling must not resend the statement: one execute for all the repeated calls.
    EXPECT_EQ(frames_in(site.peer(), 2), before + 1);
    // Closes the count's result, then switches asynchronous mode off so the time-out check runs
    // synchronously.
    SQLCloseCursor(st);
    SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_OFF, 0);

    // Query time-out.
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
    // With a 1-second time-out, the count to 500000000 is expected not to finish, and the
    // statement fails with HYT00.
    EXPECT_EQ(direct("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500000000) "
                     "SELECT count(*) FROM c"),
              SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), "HYT00");

    // Statement, then disconnect, then connection, then environment: each handle is freed before
    // the one it was allocated on.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // HasFailure covers every expectation made in this child; the parent only sees the exit code.
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Runs the isql command-line client against the same data source, when native clients are
// available.
TEST_P(DriverManagerStatements, IsqlRunsStatements) {
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    const std::string script = site.peer().dir().file("statements.sql");
    // One statement per line, as isql reads them from standard input.
    kvntest::write_file(script,
                        "CREATE TABLE shelf (id INTEGER PRIMARY KEY, part TEXT, qty INTEGER)\n"
                        "INSERT INTO shelf (part, qty) VALUES ('valve', 3)\n"
                        "INSERT INTO shelf (part, qty) VALUES ('relay', 5)\n"
                        "UPDATE shelf SET qty = qty * 2\n"
                        "SELECT part, qty FROM shelf\n");
    std::string out;
    // -b runs in batch mode from the redirected script and -v prints diagnostics; the preload
    // prefix goes ahead of the command.
    dmtest::run_command(dmtest::sanitizer_preload() + "isql -v -b kvn_dsn alice pw1 < " + script, &out);
    // Each INSERT reports 1 row and the UPDATE 2.
    EXPECT_NE(out.find("SQLRowCount returns 1"), std::string::npos) << out;
    EXPECT_NE(out.find("SQLRowCount returns 2"), std::string::npos) << out;
    EXPECT_NE(out.find("| part"), std::string::npos) << "the result's column names" << out;
    // After the UPDATE doubles qty: valve goes from 3 to 6 and relay from 5 to 10, in id order.
    EXPECT_EQ(sqlite_rows(site.peer().dir().file("data/kvn.sqlite"), "SELECT part, qty FROM shelf ORDER BY id"),
              (std::vector<std::string>{"valve|6", "relay|10"}));
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Values larger than one request may be: a statement above the server's 16 MiB per
// request is refused with the server's text and the connection goes on; the same size
// and more goes through as data at execution, piece by piece, text and binary.
TEST_P(DriverManagerStatements, LongValuesAboveTheRequestLimitGoAsDataAtExecution) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    const std::string file = site.peer().dir().file("data/kvn.sqlite");
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    open_statement(&env, &dbc, &st);
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE big (id INTEGER, txt TEXT, bin BLOB)", SQL_NTS), SQL_SUCCESS);

    std::string text(24u << 20, 'x');  // above the 16 MiB a request may hold
    // Every 61st character becomes a letter from 'a' on, so the text is not uniform and a
    // misplaced piece would change it.
    for (size_t i = 0; i < text.size(); i += 61) text[i] = static_cast<char>('a' + i % 26);
    // 17 MiB of that text (17825792 bytes) inside a literal puts the statement above the
    // 16777216-byte limit.
    const std::string literal = "INSERT INTO big (id, txt) VALUES (1, '" + text.substr(0, 17u << 20) + "')";
    // The length is passed explicitly rather than as SQL_NTS.
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)literal.data(), static_cast<SQLINTEGER>(literal.size())), SQL_ERROR);
    const std::string refused = diags(SQL_HANDLE_STMT, st);
    // The refusal carries the server's wording and limit, and the same connection is used again
    // right after.
    EXPECT_NE(refused.find("is above the server's limit of 16777216 bytes per request"), std::string::npos) << refused;
    // The same value bound as an ordinary parameter makes an execute request that large.
    SQLLEN whole = 17 << 20;
    // whole serves as column size, buffer length and indicator, so 17825792 bytes are read from
    // text as one parameter.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, whole, 0, text.data(), whole, &whole);
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO big (id, txt) VALUES (1, ?)", SQL_NTS), SQL_ERROR);
    const std::string execute_refused = diags(SQL_HANDLE_STMT, st);
    // This time the execute request, not the statement text, is over the limit.
    EXPECT_NE(execute_refused.find("execute request of"), std::string::npos) << execute_refused;
    EXPECT_NE(execute_refused.find("limit of 16777216 bytes"), std::string::npos) << execute_refused;

    // Odd piece sizes, so that pieces and frames never line up with the buffers.
    std::string binary(3u << 20, '\0');
    // Every 7th byte gets i % 251 and the rest stay zero, so the value is binary with many
    // embedded zero bytes.
    for (size_t i = 0; i < binary.size(); i += 7) binary[i] = static_cast<char>(i % 251);
    // One long value: its statement, its C and SQL types, its bytes, and the piece size for
    // SQLPutData.
    struct Value {
      const char* sql;
      SQLSMALLINT c_type, sql_type;
      const std::string* bytes;
      size_t piece;
    };
    // Text goes in pieces of 1048579 bytes: 24 MiB (25165824) takes 23 full pieces and a last one
    // of 1048507. Binary goes in pieces of 65537: 3 MiB (3145728) takes 47 full pieces and a last
    // one of 65489.
    for (const Value& v :
         {Value{"INSERT INTO big (id, txt) VALUES (2, ?)", SQL_C_CHAR, SQL_LONGVARCHAR, &text, (1u << 20) + 3},
          Value{"INSERT INTO big (id, bin) VALUES (3, ?)", SQL_C_BINARY, SQL_LONGVARBINARY, &binary, 65537}}) {
      // The indicator announces the total length ahead of the data, as -100 minus the length.
      SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(v.bytes->size()));
      // Clears the previous value's binding before this one is bound as parameter 1.
      SQLFreeStmt(st, SQL_RESET_PARAMS);
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, v.c_type, v.sql_type, v.bytes->size(), 0, (SQLPOINTER)7, 0, &at_exec);
      SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)v.sql, SQL_NTS);
      EXPECT_EQ(rc, SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, st);
      SQLPOINTER token = nullptr;
      // Each SQLParamData that answers SQL_NEED_DATA names the parameter to fill. The one after
      // the last piece runs the statement, and its result ends the loop.
      while (rc == SQL_NEED_DATA && (rc = SQLParamData(st, &token)) == SQL_NEED_DATA) {
        EXPECT_EQ(token, (SQLPOINTER)7);
        // Pieces stop early when a put fails; that failure's code then also ends the outer loop.
        for (size_t at = 0; at < v.bytes->size() && rc == SQL_NEED_DATA; at += v.piece) {
          // The last piece is whatever remains.
          const SQLLEN n = static_cast<SQLLEN>(std::min(v.piece, v.bytes->size() - at));
          const SQLRETURN put = SQLPutData(st, (SQLPOINTER)(v.bytes->data() + at), n);
          EXPECT_EQ(put, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
          if (!SQL_SUCCEEDED(put)) rc = put;
        }
      }
      EXPECT_EQ(rc, SQL_SUCCESS) << v.sql << ": " << diags(SQL_HANDLE_STMT, st);
    }
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    // What SQLite holds in the peer's file, byte for byte.
    EXPECT_EQ(sqlite_rows(file, "SELECT id, length(txt), length(bin) FROM big ORDER BY id"),
              (std::vector<std::string>{"2|25165824|~", "3|~|3145728"}));
    // Compared as a plain boolean, so a mismatch does not print the 24 MiB value.
    const auto stored = sqlite_rows(file, "SELECT txt FROM big WHERE id = 2");
    EXPECT_TRUE(stored.size() == 1 && stored[0] == text);
    std::string hex;
    // Uppercase digits, matching the output of SQLite's hex().
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : binary) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    // Byte for byte, zero bytes included.
    EXPECT_EQ(sqlite_rows(file, "SELECT hex(bin) FROM big WHERE id = 3"), (std::vector<std::string>{hex}));

    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Each instance takes its build's name, such as "trace", as its suffix.
INSTANTIATE_TEST_SUITE_P(Builds, DriverManagerStatements, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_exec_test
