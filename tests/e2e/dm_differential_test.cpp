// Each statement of a table runs through the driver on the peer and by SQLite itself on a
// copy of the same file: the rows, the row count and what the file holds after must agree.
// Where SQLite's own answer loses digits (a long decimal met by a double) the table says
// what the server answers: a refusal with nothing stored changed, or the exact rows.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dm_decimal_order.h"
#include "dm_fixture.h"

namespace dm_differential_test {

using dmtest::diags;

// Tables a row's setup makes: dropped before each row.
constexpr const char* kTables[] = {"t",  "d",  "dd", "log", "g",  "audit", "s",  "u",  "f",  "sc", "us", "ix",  "sd",
                                   "sw", "ac", "gs", "gv",  "cs", "ct",    "rt", "rd", "bo", "k",  "p2", "p38", "fd"};

constexpr const char* kDoubles =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, v DOUBLE)\n"
    "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)";
constexpr const char* kDecimals =
    "CREATE TABLE d (id INTEGER PRIMARY KEY, v DECIMAL(38,2))\n"
    "INSERT INTO d VALUES (1, '12345678901234567890.12'), (2, '1.5'), (3, '-7')";
constexpr const char* kDefaults =
    "CREATE TABLE dd (id INTEGER PRIMARY KEY, v DECIMAL(38,2) DEFAULT 12345678901234567890.12, "
    "w DECIMAL(38,2) DEFAULT 1.25)";
constexpr const char* kTriggerBody =
    "CREATE TABLE d (id INTEGER PRIMARY KEY, v DECIMAL(38,2))\n"
    "INSERT INTO d VALUES (1, '12345678901234567890.12')\n"
    "CREATE TABLE log (id INTEGER)\n"
    "CREATE TRIGGER bump AFTER INSERT ON log BEGIN UPDATE d SET v = v + 0.01 WHERE id = 1; END";
constexpr const char* kGuarded =
    "CREATE TABLE g (id INTEGER PRIMARY KEY, b BOOLEAN, ts TIMESTAMP, n DECIMAL(9,2))\n"
    "CREATE TABLE audit (what VARCHAR(20))\n"
    "CREATE TRIGGER no_update BEFORE UPDATE ON g BEGIN SELECT RAISE(ABORT, 'no updates'); END\n"
    "CREATE TRIGGER audit_update AFTER UPDATE ON g BEGIN INSERT INTO audit VALUES ('update'); END\n"
    "CREATE TRIGGER audit_insert AFTER INSERT ON g BEGIN INSERT INTO audit VALUES ('insert'); END";
// Dates, times and booleans: each value in the one form it reads back in.
constexpr const char* kWritten =
    "CREATE TABLE s (id INTEGER PRIMARY KEY, ts TIMESTAMP, b BOOLEAN, dt DATE, tm TIME)\n"
    "INSERT INTO s VALUES (1, '2008-09-09 14:37:29', TRUE, '2024-02-29', '12:00:00'), (2, '2008-09-10 08:00:00', "
    "FALSE, '2024-03-01', '23:00:00'), (3, '2008-09-09 23:00:00.5', 1, '2024-03-02', '01:00:00')";
// Keys of every type.
constexpr const char* kKeys =
    "CREATE TABLE k (dt DATE PRIMARY KEY, ts TIMESTAMP UNIQUE, b BOOLEAN UNIQUE, tm TIME UNIQUE, v DECIMAL(9,2) "
    "UNIQUE)\n"
    "INSERT INTO k VALUES ('2024-03-01', '2008-09-09 10:00:00', 1, '10:00:00', '1.50')";
// The rows: two decimals a parameter of 1.505 lies between, of a short and a long precision.
constexpr const char* kBetween =
    "CREATE TABLE p2 (id INTEGER PRIMARY KEY, v DECIMAL(9,2))\n"
    "CREATE TABLE p38 (id INTEGER PRIMARY KEY, v DECIMAL(38,2))\n"
    "INSERT INTO p2 VALUES (1, '1.50'), (2, '1.51')\n"
    "INSERT INTO p38 VALUES (1, '1.50'), (2, '1.51')";
constexpr const char* kBoth = "SELECT 'p2', id, v FROM p2 UNION ALL SELECT 'p38', id, v FROM p38";
// A decimal of 15 significant digits and everyday arithmetic on short decimals.
constexpr const char* kFifteen = "CREATE TABLE fd (id INTEGER, v DECIMAL(30,8), w DECIMAL(15,5))";
constexpr const char* kUnique =
    "CREATE TABLE u (id INTEGER, v DECIMAL(38,2) UNIQUE)\n"
    "INSERT INTO u VALUES (1, '1.50')";
constexpr const char* kFloats = "CREATE TABLE f (id INTEGER, r REAL, x DECIMAL(15,15))";
// Long decimals: a value with more fraction digits than the scale is refused, so what is
// stored is within the scale and compares exactly, also with a literal beyond the scale.
// Trailing zeros are no digits beyond it ('1.510' is 1.51).
constexpr const char* kScaled =
    "CREATE TABLE sc (id INTEGER, v DECIMAL(38,2))\n"
    "INSERT INTO sc VALUES (1, '1.51'), (2, '1.510'), (3, '0.00'), (4, '0'), (5, '2.00'), (6, '2'), (7, NULL), "
    "(8, '1.52'), (9, '1.5')";
constexpr const char* kScaledUnique =
    "CREATE TABLE us (id INTEGER, v DECIMAL(38,2) UNIQUE)\n"
    "INSERT INTO us VALUES (1, '1.51'), (2, '0')";
constexpr const char* kScaledIndex =
    "CREATE TABLE ix (id INTEGER, v DECIMAL(38,2))\n"
    "CREATE INDEX ix_v ON ix (v)\n"
    "INSERT INTO ix VALUES (1, '1.510'), (2, '1.51'), (3, '7'), (4, '-0.00')";
// The other write paths of a long decimal: a DEFAULT, a trigger body, a WITH ... INSERT.
constexpr const char* kScaledWays =
    "CREATE TABLE sw (id INTEGER, v DECIMAL(38,2) DEFAULT '1.505', w DECIMAL(38,2))\n"
    "CREATE TRIGGER sw_t AFTER INSERT ON sw WHEN NEW.id > 100 BEGIN UPDATE sw SET w = NEW.id + 0.125 WHERE id = "
    "NEW.id; END";
// A short decimal holds SQLite's number: one with more fraction digits than the scale
// would compare unlike the value read back.
constexpr const char* kShort =
    "CREATE TABLE sd (id INTEGER, v DECIMAL(10,2) UNIQUE)\n"
    "INSERT INTO sd VALUES (1, 1.51), (2, '2.5')";
constexpr const char* kTenths =
    "CREATE TABLE sd (id INTEGER, v DECIMAL(9,2))\n"
    "INSERT INTO sd VALUES (1, '0.10'), (2, '0.20'), (3, '1.55')";

// Ways in beside INSERT and UPDATE: a column added with a DEFAULT (every row it had reads
// it), a generated column, a table CREATE ... AS SELECT fills.
constexpr const char* kAdded = "CREATE TABLE ac (id INTEGER)\nINSERT INTO ac VALUES (1)";
constexpr const char* kGenerated =
    "CREATE TABLE gs (a INTEGER, b DATE GENERATED ALWAYS AS (CASE WHEN a > 0 THEN '2024-01-0' || a ELSE 'never' END) "
    "STORED)\n"
    "INSERT INTO gs (a) VALUES (1)";
constexpr const char* kCopied =
    "CREATE TABLE cs (n BIGINT, s VARCHAR(5))\nINSERT INTO cs VALUES (10000000000, 'abc'), (7, 'de')";
// Tables another session (the lines marked @) made again or dropped a column of, after
// this session wrote them: the new columns are checked.
constexpr const char* kRemade =
    "CREATE TABLE rt (id INTEGER, v INTEGER)\nINSERT INTO rt VALUES (1, 1)\n@DROP TABLE rt\n"
    "@CREATE TABLE rt (id INTEGER, v VARCHAR(3))";
constexpr const char* kDropped =
    "CREATE TABLE rd (id INTEGER, v INTEGER, w DATE)\nINSERT INTO rd VALUES (1, 1, '2024-01-01')\n"
    "@ALTER TABLE rd DROP COLUMN v";
constexpr const char* kMade = "SELECT name FROM sqlite_master WHERE name IN ('gv', 'ct')";

constexpr const char* kLookT = "SELECT id, typeof(v), v FROM t ORDER BY id";
constexpr const char* kLookD = "SELECT id, typeof(v), v FROM d ORDER BY id";
constexpr const char* kLookG =
    "SELECT id, typeof(b), b, ts, typeof(n), n FROM g UNION ALL SELECT 0, what, '', '', '', '' FROM audit";
constexpr const char* kLookS = "SELECT id, ts, typeof(b), b, dt, tm FROM s ORDER BY id";
constexpr const char* kLookK = "SELECT dt, ts, typeof(b), b, tm, v FROM k ORDER BY dt";
constexpr const char* kLookFd = "SELECT id, typeof(v), v, typeof(w), w FROM fd ORDER BY id";
constexpr const char* kLookSc = "SELECT id, v FROM sc ORDER BY id";
constexpr const char* kLookUs = "SELECT id, v FROM us ORDER BY id";
constexpr const char* kLookIx = "SELECT id, v FROM ix ORDER BY id";
constexpr const char* kLookSd = "SELECT id, typeof(v), v FROM sd ORDER BY id";
constexpr const char* kLookSw = "SELECT id, v, w FROM sw ORDER BY id";

struct Row {
  const char* setup;  // statements one a line, through the driver
  const char* sql;
  const char* param;  // bound as SQL_VARCHAR text to the statement's one marker, or nullptr
  const char* state;  // "" for success; else the SQLSTATE, and the file stays as it was
  const char* look;   // compared on the peer's file and on SQLite's copy after the statement
  // When SQLite's own answer is not the server's: the rows (the result's, or else the
  // look's) joined by '|' and ';'. nullptr: SQLite's answer.
  const char* exact = nullptr;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      // Long number literals keep SQLite's meaning wherever no long decimal is near.
      {kDoubles, "DELETE FROM t WHERE coalesce(v, 0) < -12345678901234567.5", nullptr, "", kLookT},
      {kDoubles, "UPDATE t SET v = v + 1 WHERE abs(v) > -1234567890123456789012", nullptr, "", kLookT},
      {kDoubles, "DELETE FROM t WHERE v * 1 < -12345678901234567890", nullptr, "", kLookT},
      {kDoubles, "UPDATE t SET v = -v WHERE CASE WHEN v > 1 THEN v ELSE -12345678901234567.5 END < 0", nullptr, "",
       kLookT},
      {kDoubles, "DELETE FROM t WHERE v BETWEEN -12345678901234567.5 AND 2.5", nullptr, "", kLookT},
      {kDoubles, "DELETE FROM t WHERE v IN (1, 12345678901234567.5)", nullptr, "", kLookT},
      {kDoubles, "DELETE FROM t WHERE v < (SELECT -12345678901234567.5)", nullptr, "", kLookT},
      {kDoubles, "UPDATE t SET v = 12345678901234567.5 WHERE id = 1", nullptr, "", kLookT},
      {kDoubles, "INSERT INTO t VALUES (4, 1234567890.1234567890123)", nullptr, "", kLookT},
      {kDoubles, "SELECT count(*) FROM t WHERE coalesce(v, 0) < -12345678901234567.5", nullptr, "", kLookT},
      {kDoubles, "SELECT id FROM t WHERE v + 0 > -1234567890123456789012 ORDER BY id", nullptr, "", kLookT},
      // A long literal that meets a long decimal column: refused, naming it.
      {kDecimals, "SELECT id FROM d WHERE v = 12345678901234567890.12", nullptr, "22003", kLookD},
      {kDecimals, "SELECT id FROM d WHERE v > 1234567890123456.78", nullptr, "22003", kLookD},
      {kDecimals, "SELECT id FROM d WHERE v BETWEEN 1 AND 12345678901234567890.12", nullptr, "22003", kLookD},
      {kDecimals, "SELECT id FROM d WHERE v IN (12345678901234567890.12)", nullptr, "22003", kLookD},
      {kDecimals, "DELETE FROM d WHERE v = 12345678901234567890.12", nullptr, "22003", kLookD},
      {kDecimals, "UPDATE d SET v = 0 WHERE v > 1234567890123456.78", nullptr, "22003", kLookD},
      {kDecimals, "INSERT INTO d VALUES (4, 12345678901234567890.12)", nullptr, "22003", kLookD},
      // Quoted, it compares and is stored by its exact value.
      {kDecimals, "SELECT id FROM d WHERE v = '12345678901234567890.12'", nullptr, "", kLookD},
      {kDecimals, "SELECT id FROM d WHERE v > '12345678901234567890.11' OR v < '-6.99' ORDER BY id", nullptr, "",
       kLookD},
      {kDecimals, "DELETE FROM d WHERE v BETWEEN '12345678901234567890.12' AND '12345678901234567890.13'", nullptr, "",
       kLookD},
      {kDecimals, "INSERT INTO d VALUES (4, '-12345678901234567890.12')", nullptr, "", kLookD},
      {kDecimals, "INSERT INTO d VALUES (4, '-12345678901234567890.125')", nullptr, "22003", kLookD},
      // A double arriving in a long decimal: kept when 15 digits hold it at the scale.
      {kDecimals, "UPDATE d SET v = v + 0.01 WHERE id = 1", nullptr, "22003", kLookD},
      {kDecimals, "UPDATE d SET v = v + ? WHERE id = 1", "0.01", "22003", kLookD},
      {kDecimals, "UPDATE d SET v = v + 0.25 WHERE id = 2", nullptr, "", kLookD},
      {kDecimals, "WITH x AS (SELECT v + 0.01 AS w FROM d WHERE id = 1) INSERT INTO d (id, v) SELECT 9, w FROM x",
       nullptr, "22003", kLookD},
      {kDecimals, "WITH x AS (SELECT 12345678901234567890.12 AS w) INSERT INTO d (id, v) SELECT 9, w FROM x", nullptr,
       "22003", kLookD},
      {kDecimals, "WITH x AS (SELECT '12345678901234567890.13' AS w) INSERT INTO d (id, v) SELECT 9, w FROM x", nullptr,
       "", kLookD},
      {kDecimals, "INSERT INTO d (id, v) SELECT 10, sum(v) FROM d", nullptr, "22003", kLookD},
      {kDecimals, "INSERT INTO d (id, v) SELECT 10 + id, v * 2 FROM d WHERE id > 1", nullptr, "", kLookD},
      {kDecimals, "INSERT OR IGNORE INTO d VALUES (2, '1.50')", nullptr, "", kLookD},
      {kDecimals, "REPLACE INTO d SELECT id, v + 0.01 FROM d WHERE id = 2", nullptr, "", kLookD},
      {kDecimals, "REPLACE INTO d SELECT id, v + 0.01 FROM d WHERE id = 1", nullptr, "22003", kLookD},
      {kDecimals, "INSERT INTO d VALUES (3, '1') ON CONFLICT (id) DO UPDATE SET v = v + 0.01", nullptr, "", kLookD},
      {kDecimals, "INSERT INTO d VALUES (1, '1') ON CONFLICT (id) DO UPDATE SET v = v + 0.01", nullptr, "22003",
       kLookD},
      // A parameter goes in the server's canonical form: the digits at the column's scale.
      {kDecimals, "UPDATE d SET v = ? WHERE id = 3", "-0.125", "", kLookD,
       "1|text|12345678901234567890.12;2|text|1.5;3|text|-0.13"},
      // A DEFAULT and a trigger body are write paths like any other.
      {kDefaults, "INSERT INTO dd (id) VALUES (1)", nullptr, "22003", "SELECT * FROM dd"},
      {kDefaults, "INSERT INTO dd (id, v) VALUES (1, '5')", nullptr, "", "SELECT id, v, typeof(w), w FROM dd"},
      {kTriggerBody, "INSERT INTO log VALUES (1)", nullptr, "22003",
       "SELECT id, v FROM d UNION ALL SELECT id, 'log' FROM log"},
      // Nothing is written a second time: no application trigger fires for the server.
      {kGuarded, "INSERT INTO g VALUES (1, TRUE, '2008-09-09 14:37:29', '5.6')", nullptr, "", kLookG},
      {kGuarded, "INSERT INTO g VALUES (1, 0, '2008-09-09 00:00:00', 5.67)", nullptr, "", kLookG},
      {kGuarded,
       "INSERT INTO g VALUES (1, FALSE, '2008-09-09 10:00:00', 1) RETURNING typeof(b) || ':' || b, ts, "
       "typeof(n) || ':' || n",
       nullptr, "", kLookG, "integer:0|2008-09-09 10:00:00.000000000|text:1"},
      {kGuarded, "INSERT INTO g (id, b) VALUES (2, 'maybe')", nullptr, "22018", kLookG},
      {kGuarded, "INSERT INTO g (id, ts) VALUES (2, '2008-02-30')", nullptr, "22007", kLookG},
      {kAdded, "ALTER TABLE ac ADD COLUMN b BOOLEAN DEFAULT 'maybe'", nullptr, "22018", "SELECT * FROM ac"},
      {kAdded, "ALTER TABLE ac ADD COLUMN n SMALLINT DEFAULT 99999", nullptr, "22003", "SELECT * FROM ac"},
      {kAdded, "ALTER TABLE ac ADD COLUMN b BOOLEAN DEFAULT TRUE", nullptr, "", "SELECT * FROM ac"},
      {kGenerated, "INSERT INTO gs (a) VALUES (2)", nullptr, "", "SELECT * FROM gs"},
      {kGenerated, "INSERT INTO gs (a) VALUES (0)", nullptr, "22018", "SELECT * FROM gs"},
      {kGenerated, "UPDATE gs SET a = 0", nullptr, "22018", "SELECT * FROM gs"},
      // A VIRTUAL generated column beside checked ones is refused when made (its table's
      // values reach the checks at no known place); beside unchecked ones it is taken.
      {kGenerated, "ALTER TABLE gs ADD COLUMN c INTEGER AS (a + 1)", nullptr, "HY000", "SELECT * FROM gs"},
      {"", "CREATE TABLE gv (a INTEGER, b DATE AS ('never'))", nullptr, "HY000", kMade},
      {"", "CREATE TABLE gv (a TEXT, b AS (a || 'x'))", nullptr, "", kMade},
      {kCopied, "CREATE TABLE ct AS SELECT n FROM cs", nullptr, "22003", kMade},
      {kCopied, "CREATE TABLE ct AS SELECT n, s FROM cs WHERE n < 100", nullptr, "", kMade},
      // The peer serves catalogs of its own: a file ATTACHed would take unchecked values.
      {"", "ATTACH DATABASE ':memory:' AS other", nullptr, "42000", "SELECT 1"},
      {kRemade, "INSERT INTO rt VALUES (2, 'abc')", nullptr, "", "SELECT * FROM rt"},
      {kRemade, "INSERT INTO rt VALUES (2, 'abcd')", nullptr, "22001", "SELECT * FROM rt"},
      {kDropped, "INSERT INTO rd VALUES (2, '2024-01-02')", nullptr, "", "SELECT * FROM rd"},
      {kDropped, "INSERT INTO rd VALUES (2, 'soon')", nullptr, "22018", "SELECT * FROM rd"},
      {kDropped, "UPDATE rd SET w = 5", nullptr, "22018", "SELECT * FROM rd"},
      // One form per value: a boolean is 1 or 0 (TRUE, FALSE); a word written as a literal is
      // refused, nothing stored. A parameter of any form the driver converts is taken.
      {kWritten, "INSERT INTO s (id, b) VALUES (4, 'yes')", nullptr, "22018", kLookS},
      {kWritten, "INSERT INTO s (id, b) VALUES (4, 't')", nullptr, "22018", kLookS},
      {kWritten, "INSERT INTO s (id, b) VALUES (4, 'on')", nullptr, "22018", kLookS},
      {kWritten, "INSERT INTO s (id, b) VALUES (4, 'TRUE')", nullptr, "22018", kLookS},
      {kWritten, "UPDATE s SET b = 'off' WHERE id = 1", nullptr, "22018", kLookS},
      {kWritten, "INSERT INTO s (id, b) VALUES (4, TRUE)", nullptr, "", kLookS},
      {kWritten, "INSERT INTO s (id, b) VALUES (4, ?)", "yes", "", kLookS,
       "1|2008-09-09 14:37:29|integer|1|2024-02-29|12:00:00;2|2008-09-10 08:00:00|integer|0|2024-03-01|23:00:00;"
       "3|2008-09-09 23:00:00.5|integer|1|2024-03-02|01:00:00;4|NULL|integer|1|NULL|NULL"},
      {kWritten, "UPDATE s SET b = ? WHERE id = 1", "off", "", kLookS,
       "1|2008-09-09 14:37:29|integer|0|2024-02-29|12:00:00;2|2008-09-10 08:00:00|integer|0|2024-03-01|23:00:00;"
       "3|2008-09-09 23:00:00.5|integer|1|2024-03-02|01:00:00"},
      {kWritten, "SELECT id FROM s WHERE b ORDER BY id", nullptr, "", kLookS},
      {kWritten, "SELECT sum(b), count(*) FROM s WHERE NOT b", nullptr, "", kLookS},
      // Dates and times: another writing of a valid value is refused (22007), naming the form.
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, '2008-09-09T14:37:29')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, ' 2008-09-09 10:00:00')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, '2008-09-09')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, '2008-09-09 10:00:00.500')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, '{ts ''2008-09-09 10:00:00''}')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, dt) VALUES (4, ' 2024-03-01')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, dt) VALUES (4, '2024-03-01 00:00:00')", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, tm) VALUES (4, '2024-01-02 01:02:03')", nullptr, "22007", kLookS},
      {kWritten, "UPDATE s SET tm = '1:00:00' WHERE id = 1", nullptr, "22007", kLookS},
      {kWritten, "INSERT INTO s (id, ts, dt, tm) VALUES (4, '2008-09-09 10:00:00', '2024-03-03', '00:00:01')", nullptr,
       "", kLookS},
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, CURRENT_TIMESTAMP)", nullptr, "", "SELECT count(*) FROM s"},
      // A parameter written into the column goes in the column's form.
      {kWritten, "INSERT INTO s (id, ts) VALUES (4, ?)", "2008-09-09T10:00:00.500", "", kLookS,
       "1|2008-09-09 14:37:29|integer|1|2024-02-29|12:00:00;2|2008-09-10 08:00:00|integer|0|2024-03-01|23:00:00;"
       "3|2008-09-09 23:00:00.5|integer|1|2024-03-02|01:00:00;4|2008-09-09 10:00:00.5|null|NULL|NULL|NULL"},
      // Compared, sorted and grouped as they read back.
      {kWritten, "SELECT id FROM s WHERE ts = '2008-09-09 14:37:29'", nullptr, "", kLookS},
      {kWritten, "SELECT id, tm FROM s ORDER BY tm", nullptr, "", kLookS},
      {kWritten, "SELECT id FROM s WHERE ts BETWEEN '2008-09-09 00:00:00' AND '2008-09-09 23:59:59' ORDER BY id",
       nullptr, "", kLookS},
      {kWritten, "SELECT substr(ts, 1, 10), count(*) FROM s GROUP BY 1 ORDER BY 1", nullptr, "", kLookS},
      {kWritten, "DELETE FROM s WHERE ts < '2008-09-09 15:00:00'", nullptr, "", kLookS},
      // A parameter in a comparison keeps the type it was sent as (text here), as the literal.
      {kWritten, "SELECT id FROM s WHERE ts = ?", "2008-09-09 14:37:29", "", kLookS},
      {kWritten, "SELECT id FROM s WHERE ts = ?", "2008-09-09T14:37:29", "", kLookS},
      {kWritten, "SELECT id FROM s WHERE dt > ? ORDER BY id", "2024-03-01", "", kLookS},
      // Keys of every type: two writings of one value are one key, or refused.
      {kKeys, "INSERT INTO k (dt) VALUES (' 2024-03-01')", nullptr, "22007", kLookK},
      {kKeys, "INSERT INTO k (dt) VALUES ('2024-03-01')", nullptr, "23000", kLookK},
      {kKeys, "INSERT INTO k (dt) VALUES (?)", " 2024-03-01", "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, ts) VALUES ('2024-03-02', '2008-09-09T10:00:00')", nullptr, "22007", kLookK},
      {kKeys, "INSERT INTO k (dt, ts) VALUES ('2024-03-02', ?)", "2008-09-09T10:00:00", "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, b) VALUES ('2024-03-02', 'yes')", nullptr, "22018", kLookK},
      {kKeys, "INSERT INTO k (dt, b) VALUES ('2024-03-02', TRUE)", nullptr, "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, b) VALUES ('2024-03-02', ?)", "on", "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, tm) VALUES ('2024-03-02', ?)", "2024-01-01 10:00:00", "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, v) VALUES ('2024-03-02', 1.5)", nullptr, "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, v) VALUES ('2024-03-02', '1.500')", nullptr, "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, v) VALUES ('2024-03-02', 0.75 * 2)", nullptr, "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, v) VALUES ('2024-03-02', ?)", "1.5", "23000", kLookK},
      {kKeys, "INSERT INTO k (dt, v) VALUES ('2024-03-02', 1.5 + 0.01)", nullptr, "", kLookK},
      // A parameter in a comparison or arithmetic keeps the digits it was sent with: 1.505
      // lies between 1.50 and 1.51 for every precision, and is not rounded before * 2.
      {kBetween, "DELETE FROM p2 WHERE v <= ?", "1.505", "", kBoth},
      {kBetween, "DELETE FROM p38 WHERE v <= ?", "1.505", "", kBoth},
      {kBetween, "DELETE FROM p2 WHERE ? >= v", "1.505", "", kBoth},
      {kBetween, "SELECT count(*) FROM p38 WHERE v < ?", "1.505", "", kBoth},
      {kBetween, "SELECT id FROM p2 WHERE abs(v) > ?", "1.505", "", kBoth},
      {kBetween, "UPDATE p2 SET v = ? * 2 WHERE id = 1", "1.005", "", kBoth},
      {kBetween, "UPDATE p38 SET v = ? * 2 WHERE id = 1", "1.005", "", kBoth},
      {kBetween, "UPDATE p2 SET v = v + ? WHERE id = 1", "1.005", "22003", kBoth},
      // Written whole into the column, a parameter takes its type: at the scale.
      {kBetween, "UPDATE p2 SET v = ? WHERE id = 1", "1.505", "", kBoth, "p2|1|1.51;p2|2|1.51;p38|1|1.50;p38|2|1.51"},
      {kBetween, "UPDATE p38 SET id = 3, v = ? WHERE id = 1", "1.005", "", kBoth,
       "p2|1|1.50;p2|2|1.51;p38|2|1.51;p38|3|1.01"},
      // A unique long decimal finds the value however it is written.
      {kUnique, "INSERT OR IGNORE INTO u VALUES (2, '1.5')", nullptr, "", "SELECT * FROM u"},
      {kUnique, "INSERT OR IGNORE INTO u VALUES (2, ?)", "1.5", "", "SELECT * FROM u"},
      {kUnique, "INSERT INTO u VALUES (2, '1.500')", nullptr, "23000", "SELECT * FROM u"},
      // Text that is no decimal number is no real; a value beyond DECIMAL(15,15).
      {kFloats, "INSERT INTO f (id, r) VALUES (1, ?)", "nan", "22018", "SELECT * FROM f"},
      {kFloats, "INSERT INTO f (id, r) VALUES (1, ?)", "0x1p3", "22018", "SELECT * FROM f"},
      {kFloats, "INSERT INTO f (id, r) VALUES (1, 'inf')", nullptr, "22018", "SELECT * FROM f"},
      {kFloats, "INSERT INTO f (id, r) VALUES (1, ?)", "-1.5e3", "", "SELECT id, typeof(r), r FROM f"},
      {kFloats, "INSERT INTO f (id, x) VALUES (1, 0.9999999999999995)", nullptr, "22003", "SELECT * FROM f"},
      {kFloats, "INSERT INTO f (id, x) VALUES (1, ?)", "0.9999999999999995", "22003", "SELECT * FROM f"},
      {kFloats, "INSERT INTO f (id, x) VALUES (1, 0.999999999999999)", nullptr, "", "SELECT id, typeof(x), x FROM f"},
      // A long decimal refuses a value beyond its scale on every write path; nothing changes.
      {kScaled, "INSERT INTO sc VALUES (10, '1.505')", nullptr, "22003", kLookSc},
      {kScaled, "INSERT INTO sc VALUES (10, 1.505)", nullptr, "22003", kLookSc},
      {kScaled, "INSERT INTO sc VALUES (10, '-0.001')", nullptr, "22003", kLookSc},
      {kScaled, "UPDATE sc SET v = v * 1.1 WHERE id = 1", nullptr, "22003", kLookSc},
      {kScaled, "UPDATE sc SET v = round(v * 1.1, 2) WHERE id = 1", nullptr, "", kLookSc},
      {kScaled, "INSERT INTO sc SELECT id + 10, v / 3 FROM sc WHERE id = 1", nullptr, "22003", kLookSc},
      {kScaled, "INSERT INTO sc VALUES (10, '1.5000')", nullptr, "", kLookSc},
      {kScaled, "INSERT INTO sc VALUES (10, ?)", "1.505", "", kLookSc,
       "1|1.51;2|1.510;3|0.00;4|0;5|2.00;6|2;7|NULL;8|1.52;9|1.5;10|1.51"},
      {kScaledWays, "INSERT INTO sw (id, v) VALUES (1, '1.5')", nullptr, "", kLookSw},
      {kScaledWays, "INSERT INTO sw (id) VALUES (1)", nullptr, "22003", kLookSw},
      {kScaledWays, "INSERT INTO sw (id, v) VALUES (101, '1.5')", nullptr, "22003", kLookSw},
      {kScaledWays, "WITH x(a) AS (SELECT 1.2345) INSERT INTO sw (id, v) SELECT 1, a FROM x", nullptr, "22003",
       kLookSw},
      // What is stored compares exactly, with a literal beyond the scale as well.
      {kScaled, "SELECT id FROM sc WHERE v = '1.51' ORDER BY id", nullptr, "", kLookSc, "1;2"},
      {kScaled, "SELECT id FROM sc WHERE v = 1.51 ORDER BY id", nullptr, "", kLookSc, "1;2"},
      {kScaled, "SELECT id FROM sc WHERE v = ? ORDER BY id", "1.51", "", kLookSc, "1;2"},
      {kScaled, "SELECT id FROM sc WHERE v = '1.505' ORDER BY id", nullptr, "", kLookSc, ""},
      {kScaled, "SELECT id FROM sc WHERE v > '1.505' ORDER BY id", nullptr, "", kLookSc, "1;2;5;6;8"},
      {kScaled, "SELECT id FROM sc WHERE v BETWEEN '1.505' AND '1.515' ORDER BY id", nullptr, "", kLookSc, "1;2"},
      {kScaled, "SELECT id FROM sc WHERE v IN ('1.51', '0.00') ORDER BY id", nullptr, "", kLookSc, "1;2;3;4"},
      {kScaled, "SELECT id FROM sc WHERE v BETWEEN '1.51' AND '2.00' ORDER BY id", nullptr, "", kLookSc, "1;2;5;6;8"},
      {kScaled, "SELECT id, v FROM sc WHERE v IS NOT NULL ORDER BY v, id", nullptr, "", kLookSc,
       "3|0.00;4|0.00;9|1.50;1|1.51;2|1.51;8|1.52;5|2.00;6|2.00"},
      {kScaled, "SELECT id, v FROM sc WHERE v IS NOT NULL ORDER BY v DESC, id", nullptr, "", kLookSc,
       "5|2.00;6|2.00;8|1.52;1|1.51;2|1.51;9|1.50;3|0.00;4|0.00"},
      {kScaled, "SELECT v, count(*) FROM sc GROUP BY v ORDER BY v", nullptr, "", kLookSc,
       "NULL|1;0.00|2;1.50|1;1.51|2;1.52|1;2.00|2"},
      {kScaled, "SELECT DISTINCT v FROM sc WHERE v IS NOT NULL ORDER BY v", nullptr, "", kLookSc,
       "0.00;1.50;1.51;1.52;2.00"},
      {kScaled, "SELECT count(DISTINCT v) FROM sc", nullptr, "", kLookSc, "5"},
      {kScaled, "SELECT id FROM sc WHERE v = (SELECT max(v) FROM sc) ORDER BY id", nullptr, "", kLookSc, "5;6"},
      {kScaled, "SELECT id FROM sc WHERE v = (SELECT min(v) FROM sc) ORDER BY id", nullptr, "", kLookSc, "3;4"},
      {kScaled, "DELETE FROM sc WHERE v = '1.51'", nullptr, "", kLookSc},
      {kScaled, "DELETE FROM sc WHERE v = '1.505'", nullptr, "", kLookSc},
      {kScaled, "UPDATE sc SET id = id + 10 WHERE v BETWEEN '0' AND '1.51'", nullptr, "", kLookSc},
      // UNIQUE: two writings of one value are one value; a value beyond the scale is refused.
      {kScaledUnique, "INSERT INTO us VALUES (3, '1.510')", nullptr, "23000", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, '1.51')", nullptr, "23000", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, ?)", "1.51", "23000", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, ?)", "1.505", "23000", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, '-0.00')", nullptr, "23000", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, '1.505')", nullptr, "22003", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, '1.504')", nullptr, "22003", kLookUs},
      {kScaledUnique, "UPDATE us SET v = '0.001' WHERE id = 1", nullptr, "22003", kLookUs},
      {kScaledUnique, "UPDATE us SET v = '0.000' WHERE id = 1", nullptr, "23000", kLookUs},
      {kScaledUnique, "INSERT INTO us VALUES (3, '1.51') ON CONFLICT (v) DO UPDATE SET v = '1.515'", nullptr, "22003",
       kLookUs},
      {kScaledUnique, "INSERT OR IGNORE INTO us VALUES (3, '1.5100')", nullptr, "", kLookUs},
      {kScaledUnique, "INSERT OR IGNORE INTO us VALUES (3, '1.505')", nullptr, "22003", kLookUs},
      // An index over the column keeps the same order.
      {kScaledIndex, "SELECT id FROM ix WHERE v = '1.51' ORDER BY id", nullptr, "", kLookIx, "1;2"},
      {kScaledIndex, "SELECT id FROM ix INDEXED BY ix_v WHERE v = '1.505'", nullptr, "", kLookIx, ""},
      {kScaledIndex, "SELECT id FROM ix INDEXED BY ix_v WHERE v > '1.505' ORDER BY v, id", nullptr, "", kLookIx,
       "1;2;3"},
      {kScaledIndex, "SELECT id FROM ix INDEXED BY ix_v WHERE v >= '0' ORDER BY v, id", nullptr, "", kLookIx,
       "4;1;2;3"},
      // A short decimal: a value beyond the scale is refused (a parameter goes at the scale).
      {kShort, "INSERT INTO sd VALUES (3, '1.505')", nullptr, "22003", kLookSd},
      {kShort, "INSERT INTO sd VALUES (3, 1.505)", nullptr, "22003", kLookSd},
      {kShort, "UPDATE sd SET v = v * 1.1 WHERE id = 1", nullptr, "22003", kLookSd},
      {kShort, "UPDATE sd SET v = round(v * 1.1, 2) WHERE id = 1", nullptr, "", kLookSd},
      {kShort, "UPDATE sd SET v = v + 0.25 WHERE id = 2", nullptr, "", kLookSd},
      {kShort, "INSERT INTO sd VALUES (3, ?)", "1.505", "23000", kLookSd},
      {kShort, "INSERT INTO sd VALUES (3, ?)", "3.254", "", kLookSd, "1|text|1.51;2|text|2.5;3|text|3.25"},
      {kShort, "SELECT id FROM sd WHERE v = 1.51", nullptr, "", kLookSd},
      {kShort, "SELECT id FROM sd WHERE v = ?", "1.51", "", kLookSd},
      {kShort, "SELECT id FROM sd WHERE v = '1.510'", nullptr, "", kLookSd, "1"},
      // Everyday arithmetic on short decimals: a computed double is kept when its value at 15
      // significant digits fits the scale, and compares as it reads back.
      {kTenths, "UPDATE sd SET v = v + 0.10", nullptr, "", kLookSd},
      {kTenths, "UPDATE sd SET v = v * 3 WHERE id < 3", nullptr, "", kLookSd},
      {kTenths, "INSERT INTO sd SELECT 4, sum(v) FROM sd WHERE id < 3", nullptr, "", kLookSd},
      {kTenths, "INSERT INTO sd SELECT 4, avg(v) FROM sd WHERE id < 3", nullptr, "", kLookSd},
      {kTenths, "UPDATE sd SET v = v * 1.1 WHERE id = 1", nullptr, "", kLookSd},
      {kTenths, "SELECT id FROM sd WHERE v + 0.20 = 0.30", nullptr, "", kLookSd},
      {kTenths, "SELECT id, v FROM sd WHERE v = (SELECT sum(v) FROM sd WHERE id < 3) - 0.20", nullptr, "", kLookSd},
      // A real digit beyond the scale: 1.55 * 1.1 is 1.705.
      {kTenths, "UPDATE sd SET v = v * 1.1 WHERE id = 3", nullptr, "22003", kLookSd},
      {kTenths, "UPDATE sd SET v = round(v * 1.1, 2) WHERE id = 3", nullptr, "", kLookSd},
      // 15 significant digits: a literal, a text and a parameter are kept.
      {kFifteen, "INSERT INTO fd VALUES (1, 1234567890.12345, 1234567890.12345)", nullptr, "", kLookFd},
      {kFifteen, "INSERT INTO fd VALUES (1, '1234567890.12345', '1234567890.12345')", nullptr, "", kLookFd},
      {kFifteen, "INSERT INTO fd (id, v) VALUES (1, ?)", "1234567890.12345", "", kLookFd,
       "1|text|1234567890.12345000|null|NULL"},
      {kFifteen, "INSERT INTO fd (id, w) VALUES (1, ?)", "1234567890.12345", "", kLookFd},
      {kFifteen, "INSERT INTO fd (id, v) VALUES (1, 1234567890.123456)", nullptr, "22003", kLookFd},
  };
  return all;
}

// A statement that changes the schema: it counts no rows (SQLRowCount -1).
bool ddl(const char* sql) {
  for (const char* w : {"CREATE ", "ALTER ", "DROP "})
    if (std::string(sql).rfind(w, 0) == 0) return true;
  return false;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); i++) out += (i ? ";" : "") + rows[i];
  return out;
}

// Rows of a query on an open database, columns joined by '|', rows by ';'.
std::string sqlite_rows_of(sqlite3* db, const std::string& query) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return "(error) " + std::string(sqlite3_errmsg(db));
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string r;
    for (int i = 0; i < sqlite3_column_count(st); i++) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      r += (i ? "|" : "") + std::string(t != nullptr ? t : "NULL");
    }
    rows.push_back(r);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return "(error) " + std::string(sqlite3_errmsg(db));
  return joined(rows);
}

// A second connection of the same user, in manual commit when asked.
struct Session {
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  Session(SQLHENV env, bool manual) {
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLCHAR out[512];
    SQLSMALLINT n = 0;
    SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, out, sizeof out, &n,
                     SQL_DRIVER_NOPROMPT);
    if (manual) SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  }
  ~Session() {
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  // "" for success, else the diagnostics (the SQLSTATE first).
  std::string exec(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    const std::string state = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : diags(SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_CLOSE);
    return state;
  }
};

class Differential : public dmtest::Connected {
 protected:
  // SQLite's copy of the peer's file as it is now, with the server's order of long decimals.
  sqlite3* copy_of_file() {
    sqlite3* copy = nullptr;
    sqlite3_open(":memory:", &copy);
    dmtest::register_decimal_orders(copy);
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", db(), "main");
    EXPECT_NE(b, nullptr);
    if (b != nullptr) {
      EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
      sqlite3_backup_finish(b);
    }
    return copy;
  }
  // The SQLSTATE of a statement the driver refuses ("" when it does not fail).
  std::string refused(const char* sql) {
    if (SQLExecDirect(st_, (SQLCHAR*)sql, SQL_NTS) != SQL_ERROR) return "";
    return state();
  }
  // Runs a statement through the driver: its SQLSTATE ("" for success), rows and row count.
  std::string run(const Row& r, std::string& rows, SQLLEN& count, std::string& message) {
    SQLLEN ind = SQL_NTS;
    if (r.param != nullptr)
      SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, (SQLPOINTER)r.param, 0, &ind);
    const SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)r.sql, SQL_NTS);
    std::string state;
    count = 0;
    if (rc == SQL_NO_DATA) {
      count = 0;
    } else if (!SQL_SUCCEEDED(rc)) {
      state = this->state();
      message = diags(SQL_HANDLE_STMT, st_);
    } else {
      SQLRowCount(st_, &count);
      SQLSMALLINT columns = 0;
      SQLNumResultCols(st_, &columns);
      std::vector<std::string> got;
      SQLRETURN f;
      while (columns > 0 && (f = SQLFetch(st_)) == SQL_SUCCESS) {
        std::string line;
        for (SQLSMALLINT c = 1; c <= columns; c++) {
          char buf[256] = {};
          SQLLEN n = 0;
          SQLGetData(st_, c, SQL_C_CHAR, buf, sizeof buf, &n);
          line += (c > 1 ? "|" : "") + std::string(n == SQL_NULL_DATA ? "NULL" : buf);
        }
        got.push_back(line);
      }
      if (columns > 0) {
        count = -1;
        if (f != SQL_NO_DATA) state = "fetch " + this->state();
      }
      rows = joined(got);
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
    return state;
  }
};

TEST_P(Differential, EveryStatementMeansWhatItMeansToSqlite) {
  ASSERT_NO_FATAL_FAILURE(connect());
  dmtest::register_decimal_orders(db());
  std::unique_ptr<Session> other;  // runs the setup lines marked @
  for (const Row& r : rows()) {
    SCOPED_TRACE(testing::Message() << r.sql << (r.param ? std::string(" with '") + r.param + "'" : ""));
    for (const char* t : kTables) ASSERT_NO_FATAL_FAILURE(exec(std::string("DROP TABLE IF EXISTS ") + t));
    std::string setup = r.setup;
    for (size_t at = 0; at < setup.size();) {
      const size_t end = std::min(setup.find('\n', at), setup.size());
      const std::string line = setup.substr(at, end - at);
      if (line[0] == '@') {
        if (!other) other = std::make_unique<Session>(env_, false);
        ASSERT_EQ(other->exec(line.substr(1)), "") << line;
      } else {
        ASSERT_NO_FATAL_FAILURE(exec(line));
      }
      at = end + 1;
    }
    sqlite3* copy = copy_of_file();
    const std::string before = sqlite_rows_of(copy, r.look);
    std::string rows;
    SQLLEN count = 0;
    std::string message;
    const std::string state = run(r, rows, count, message);
    EXPECT_EQ(state, r.state) << message;
    const std::string after = sqlite_rows_of(db(), r.look);
    if (*r.state != 0) {
      EXPECT_EQ(after, before) << "a refused statement changed the file";
      sqlite3_close(copy);
      continue;
    }
    // SQLite itself on the copy.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, r.sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(copy);
    if (r.param != nullptr) sqlite3_bind_text(st, 1, r.param, -1, SQLITE_STATIC);
    std::vector<std::string> theirs;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(st); c++) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        line += (c ? "|" : "") + std::string(t != nullptr ? t : "NULL");
      }
      theirs.push_back(line);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(copy);
    const bool query = sqlite3_column_count(st) > 0;
    sqlite3_finalize(st);
    if (query) {
      EXPECT_EQ(rows, r.exact != nullptr ? std::string(r.exact) : joined(theirs));
    } else if (ddl(r.sql)) {
      EXPECT_EQ(count, -1) << "row count of DDL";
    } else {
      EXPECT_EQ(count, sqlite3_changes(copy)) << "row count";
    }
    EXPECT_EQ(after, r.exact != nullptr && !query ? std::string(r.exact) : sqlite_rows_of(copy, r.look))
        << "the file after the statement";
    sqlite3_close(copy);
  }
}

// In manual commit the checks follow the tables another session creates and alters.
TEST_P(Differential, ManualCommitChecksTablesAnotherSessionMade) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Session mine(env_, true), other(env_, false);
  ASSERT_EQ(mine.exec("SELECT 1"), "");
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, mine.dbc, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(other.exec("CREATE TABLE late (id INTEGER, n SMALLINT, dt DATE)"), "");
  EXPECT_EQ(mine.exec("INSERT INTO late VALUES (1, 99999, '2024-01-01')").substr(0, 5), "22003");
  EXPECT_EQ(mine.exec("INSERT INTO late VALUES (2, 5, 'soon')").substr(0, 5), "22018");
  EXPECT_EQ(mine.exec("INSERT INTO late VALUES (3, 5, '2024-01-02')"), "");
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, mine.dbc, SQL_COMMIT), SQL_SUCCESS);
  // Made again with other types, and a column added: the new types are checked.
  ASSERT_EQ(other.exec("DROP TABLE late"), "");
  ASSERT_EQ(other.exec("CREATE TABLE late (id INTEGER, n VARCHAR(10), dt TIME)"), "");
  ASSERT_EQ(other.exec("ALTER TABLE late ADD COLUMN b BOOLEAN"), "");
  EXPECT_EQ(mine.exec("INSERT INTO late VALUES (4, 'words', '10:00:00', TRUE)"), "");
  EXPECT_EQ(mine.exec("INSERT INTO late VALUES (5, 'words', '10:00:00', 'maybe')").substr(0, 5), "22018");
  EXPECT_EQ(mine.exec("INSERT INTO late VALUES (6, 'more than ten', '10:00:00', 0)").substr(0, 5), "22001");
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, mine.dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(sqlite_rows("SELECT id, n, dt, b FROM late"), (std::vector<std::string>{"4|words|10:00:00|1"}));
  // Every row reads back.
  exec("SELECT * FROM late");
  SQLRETURN rc;
  while ((rc = SQLFetch(st_)) == SQL_SUCCESS) {
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
  SQLFreeStmt(st_, SQL_CLOSE);
}

// A DROP TABLE of a table this session's own open result reads: refused at once with an
// error naming that result (no lock wait can end it, so not HYT00), the table kept; once
// the result is closed the DROP runs. Run at once (SQLExecDirect) and prepared.
TEST_P(Differential, DropUnderTheSessionsOwnOpenResultNamesIt) {
  ASSERT_NO_FATAL_FAILURE(connect());
  for (const bool prepared : {true, false}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    exec("CREATE TABLE od (id INTEGER, filler VARCHAR(1000))");
    // More rows than a fetch and the peer's read-ahead take (long rows make short batches),
    // so that the result stays open on the server.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO od SELECT i, printf('%1000d', i) FROM n");
    SQLHSTMT reader = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &reader), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(reader, (SQLCHAR*)"SELECT id, filler FROM od", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(reader), SQL_SUCCESS);
    SQLRETURN rc;
    if (prepared) {
      ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"DROP TABLE od", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      rc = SQLExecute(st_);
    } else {
      rc = SQLExecDirect(st_, (SQLCHAR*)"DROP TABLE od", SQL_NTS);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string why = diags(SQL_HANDLE_STMT, st_);
    // HY000 at execution; a refused direct execution is told as a refused prepare (42000).
    EXPECT_EQ(why.substr(0, 5), prepared ? "HY000" : "42000") << why;
    EXPECT_NE(why.find("open result reads the table: statement"), std::string::npos) << why;
    SQLFreeStmt(st_, SQL_CLOSE);
    EXPECT_EQ(sqlite_value("SELECT count(*) FROM od"), "5000");
    SQLFreeHandle(SQL_HANDLE_STMT, reader);
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"DROP TABLE od", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    SQLFreeStmt(st_, SQL_CLOSE);
  }
}

// Two sessions write while a third creates and drops tables, in autocommit and in manual
// commit: every write succeeds or ends as a lock wait (HYT00), a refused value is refused
// as ever, and each session writes again afterwards. Bounded by counts of statements.
TEST_P(Differential, AnotherSessionsDdlEndsNoWrite) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("DROP TABLE IF EXISTS cw");
  exec("CREATE TABLE cw (w INTEGER, n INTEGER, d DATE)");
  constexpr int kWrites = 120;
  constexpr int kChanges = 240;
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual commit" : "autocommit");
    Session ddl(env_, manual);
    std::unique_ptr<Session> writers[2] = {std::make_unique<Session>(env_, manual),
                                           std::make_unique<Session>(env_, manual)};
    std::vector<std::string> wrong[2];  // outcomes other than success, HYT00 and the refusal asked for
    bool again[2] = {false, false};     // a write after the churn succeeded
    auto write = [&](int w) {
      Session& s = *writers[w];
      auto end = [&](SQLSMALLINT how) {
        if (manual) SQLEndTran(SQL_HANDLE_DBC, s.dbc, how);
      };
      for (int k = 0; k < kWrites; ++k) {
        // Every tenth value is no date: refused (22018) whatever the schema does meanwhile.
        const bool bad = k % 10 == 9;
        const std::string sql = "INSERT INTO cw VALUES (" + std::to_string(w) + ", " + std::to_string(k) + ", '" +
                                (bad ? "soon" : "2024-01-01") + "')";
        const std::string got = s.exec(sql).substr(0, 5);
        if (got.empty() && !bad) {
          if (k % 5 == 4) end(SQL_COMMIT);
          continue;
        }
        if (got != "HYT00" && !(bad && got == "22018")) wrong[w].push_back(sql + ": " + got);
        if (got == "HYT00") end(SQL_ROLLBACK);
      }
      end(SQL_COMMIT);
      for (int tries = 0; tries < 20 && !again[w]; ++tries) {
        again[w] = s.exec("INSERT INTO cw VALUES (" + std::to_string(w) + ", -1, '2024-01-02')").empty();
        end(again[w] ? SQL_COMMIT : SQL_ROLLBACK);
      }
    };
    std::thread threads[2] = {std::thread(write, 0), std::thread(write, 1)};
    std::vector<std::string> ddl_wrong;
    for (int k = 0; k < kChanges; ++k) {
      const std::string table = "churn_" + std::to_string(k / 2 % 3);
      const std::string sql =
          k % 2 == 0 ? "CREATE TABLE IF NOT EXISTS " + table + " (a INTEGER, b DATE)" : "DROP TABLE IF EXISTS " + table;
      const std::string got = ddl.exec(sql).substr(0, 5);
      if (!got.empty() && got != "HYT00") ddl_wrong.push_back(sql + ": " + got);
      if (manual) SQLEndTran(SQL_HANDLE_DBC, ddl.dbc, got.empty() ? SQL_COMMIT : SQL_ROLLBACK);
    }
    for (std::thread& t : threads) t.join();
    for (int w = 0; w < 2; ++w) {
      EXPECT_TRUE(wrong[w].empty()) << "writer " << w << ": " << wrong[w].size() << " wrong, first "
                                    << (wrong[w].empty() ? "" : wrong[w].front());
      EXPECT_TRUE(again[w]) << "writer " << w << " could not write after the churn";
    }
    EXPECT_TRUE(ddl_wrong.empty()) << ddl_wrong.size() << " DDL wrong, first "
                                   << (ddl_wrong.empty() ? "" : ddl_wrong.front());
  }
  EXPECT_EQ(sqlite_rows("SELECT count(*) FROM cw WHERE d NOT LIKE '2024-%'"), std::vector<std::string>{"0"});
  for (const char* t : {"cw", "churn_0", "churn_1", "churn_2"}) exec(std::string("DROP TABLE IF EXISTS ") + t);
}

// The same with writes spread over several tables while another session creates and drops
// tables before them and adds and drops a column of one of them: no write meets checks
// made for another table or for columns that are gone, in a session that keeps its
// connection throughout, and the session that added the column can drop it again.
TEST_P(Differential, AnotherSessionsDdlLeavesEveryTableWritable) {
  ASSERT_NO_FATAL_FAILURE(connect());
  constexpr const char* kWritten[] = {"mw_1", "mw_2", "mw_3"};
  for (const char* t : kWritten) {
    exec(std::string("DROP TABLE IF EXISTS ") + t);
    exec(std::string("CREATE TABLE ") + t + " (w INTEGER, n INTEGER, d DATE)");
  }
  constexpr int kWrites = 120;
  constexpr int kChanges = 240;
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual commit" : "autocommit");
    Session ddl(env_, manual);
    std::unique_ptr<Session> writers[2] = {std::make_unique<Session>(env_, manual),
                                           std::make_unique<Session>(env_, manual)};
    std::vector<std::string> wrong[2];  // outcomes other than success, HYT00 and the refusal asked for
    int again[2] = {0, 0};              // tables written after the churn
    auto write = [&](int w) {
      Session& s = *writers[w];
      auto end = [&](SQLSMALLINT how) {
        if (manual) SQLEndTran(SQL_HANDLE_DBC, s.dbc, how);
      };
      auto insert = [&](const char* table, int n, const char* d) {
        return "INSERT INTO " + std::string(table) + " (w, n, d) VALUES (" + std::to_string(w) + ", " +
               std::to_string(n) + ", '" + d + "')";
      };
      for (int k = 0; k < kWrites; ++k) {
        const bool bad = k % 10 == 9;
        const std::string sql = insert(kWritten[k % 3], k, bad ? "soon" : "2024-01-01");
        const std::string diag = s.exec(sql);
        const std::string got = diag.substr(0, 5);
        if (got.empty() && !bad) {
          if (k % 5 == 4) end(SQL_COMMIT);
          continue;
        }
        if (got != "HYT00" && !(bad && got == "22018")) wrong[w].push_back(sql + ": " + diag);
        if (got == "HYT00") end(SQL_ROLLBACK);
      }
      end(SQL_COMMIT);
      for (const char* table : kWritten) {
        bool done = false;
        for (int tries = 0; tries < 20 && !done; ++tries) {
          done = s.exec(insert(table, -1, "2024-01-02")).empty();
          end(done ? SQL_COMMIT : SQL_ROLLBACK);
        }
        again[w] += done ? 1 : 0;
      }
    };
    std::thread threads[2] = {std::thread(write, 0), std::thread(write, 1)};
    std::vector<std::string> ddl_wrong;
    bool added = false;  // mw_2 has the column v
    for (int k = 0; k < kChanges; ++k) {
      // Tables made and dropped before the written ones, and a column of one of them.
      const std::string table = "a_churn_" + std::to_string(k / 4 % 3);
      std::string sql;
      if (k % 2 == 0)
        sql = k % 4 == 0 ? "CREATE TABLE IF NOT EXISTS " + table + " (a INTEGER, b DATE)"
                         : "DROP TABLE IF EXISTS " + table;
      else
        sql = added ? "ALTER TABLE mw_2 DROP COLUMN v" : "ALTER TABLE mw_2 ADD COLUMN v INTEGER";
      const std::string diag = ddl.exec(sql);
      const std::string got = diag.substr(0, 5);
      if (!got.empty() && got != "HYT00") ddl_wrong.push_back(sql + ": " + diag);
      if (manual) SQLEndTran(SQL_HANDLE_DBC, ddl.dbc, got.empty() ? SQL_COMMIT : SQL_ROLLBACK);
      if (got.empty() && k % 2 == 1) added = !added;
    }
    for (std::thread& t : threads) t.join();
    for (int w = 0; w < 2; ++w) {
      EXPECT_TRUE(wrong[w].empty()) << "writer " << w << ": " << wrong[w].size() << " wrong, first "
                                    << (wrong[w].empty() ? "" : wrong[w].front());
      EXPECT_EQ(again[w], 3) << "writer " << w << " could not write every table after the churn";
    }
    EXPECT_TRUE(ddl_wrong.empty()) << ddl_wrong.size() << " DDL wrong, first "
                                   << (ddl_wrong.empty() ? "" : ddl_wrong.front());
  }
  for (const char* t : kWritten)
    EXPECT_EQ(sqlite_rows(std::string("SELECT count(*) FROM ") + t + " WHERE d NOT LIKE '2024-%'"),
              std::vector<std::string>{"0"})
        << t;
  for (const char* t : {"mw_1", "mw_2", "mw_3", "a_churn_0", "a_churn_1", "a_churn_2"})
    exec(std::string("DROP TABLE IF EXISTS ") + t);
}

// TEMP tables are checked and kept as the file's are.
TEST_P(Differential, TempTablesAreCheckedAsTheFilesAre) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TEMP TABLE td (id INTEGER PRIMARY KEY, v DECIMAL(38,2), b BOOLEAN)");
  exec("INSERT INTO td VALUES (1, '12345678901234567890.12', TRUE)");
  EXPECT_EQ(refused("UPDATE td SET v = v + 0.01"), "22003");
  EXPECT_EQ(refused("INSERT INTO td VALUES (2, 1, 'maybe')"), "22018");
  EXPECT_EQ(refused("INSERT INTO td VALUES (2, '1.505', 1)"), "22003");
  EXPECT_EQ(refused("INSERT INTO td VALUES (2, '1.5', 'on')"), "22018");
  EXPECT_EQ(refused("UPDATE td SET v = 1.51 * 1.1"), "22003");
  exec("SELECT typeof(v) || ':' || v || '|' || b FROM td");
  EXPECT_EQ(first_value(), "text:12345678901234567890.12|1");
  exec("SELECT v, b FROM td WHERE v = '12345678901234567890.120'");
  EXPECT_EQ(first_value(), "12345678901234567890.12");
}

// What an older file holds (words in a boolean, other writings of dates and times, which
// the server refuses now) reads back in its column type's form.
TEST_P(Differential, WhatAnOlderFileHoldsReadsInItsTypesForm) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE w (b BOOLEAN, ts TIMESTAMP, dt DATE, tm TIME, v DECIMAL(38,2), s DECIMAL(9,3), neg DECIMAL(2,2))");
  sql("INSERT INTO w VALUES ('Yes', '2008-09-09T14:37:29', ' {d ''2024-02-29''} ', '2024-01-02 01:02:03', ' 1.5', "
      "'1.5', '-0.12')");
  EXPECT_EQ(sqlite_one("SELECT b, ts, dt, tm, v, s, neg FROM w"),
            "Yes|2008-09-09T14:37:29| {d '2024-02-29'} |2024-01-02 01:02:03| 1.5|1.5|-0.12");
  exec("SELECT b, ts, dt, tm, v, s, neg FROM w");
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  const char* want[] = {"1", "2008-09-09 14:37:29.000000000", "2024-02-29", "01:02:03", "1.50", "1.500", "-0.12"};
  for (SQLUSMALLINT c = 1; c <= 7; c++) {
    char buf[64] = {};
    SQLLEN n = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(st_, c, SQL_C_CHAR, buf, sizeof buf, &n))) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(std::string(buf), want[c - 1]) << "column " << c;
  }
  SQLFreeStmt(st_, SQL_CLOSE);
  // A buffer of the display size the driver describes holds a negative DECIMAL(p,p) whole.
  exec("SELECT neg FROM w");
  SQLLEN display = 0;
  ASSERT_EQ(SQLColAttribute(st_, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
  std::vector<char> buf(static_cast<size_t>(display) + 1);
  SQLLEN n = 0;
  EXPECT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &n), SQL_SUCCESS)
      << "display size " << display;
  EXPECT_EQ(std::string(buf.data()), "-0.12");
  SQLFreeStmt(st_, SQL_CLOSE);
}

// A DATE holding text another program wrote that is no date: one clear error naming the
// column, whatever the text, and the statement stays usable.
TEST_P(Differential, ADateColumnHoldingNoDateIsOneClearError) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE theirs (id INTEGER, dt DATE)");
  sql("INSERT INTO theirs VALUES (1, '2024/02/29'), (2, 'hello')");
  for (const char* id : {"1", "2"}) {
    SCOPED_TRACE(id);
    exec(std::string("SELECT id, dt FROM theirs WHERE id = ") + id);
    const SQLRETURN rc = SQLFetch(st_);
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string d = diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(d.substr(0, 5), "22007") << d;
    EXPECT_NE(d.find("(dt)"), std::string::npos) << d;
    EXPECT_EQ(d.find("fetch failed"), std::string::npos) << d;
    SQLFreeStmt(st_, SQL_CLOSE);
  }
  exec("SELECT count(*) FROM theirs");
  EXPECT_EQ(first_value(), "2");
}

// One value the record cannot carry hides no other row: a DATE holding text that is no date
// and a CHAR(5) holding a longer text, both written by another program, among 100 rows.
// That row alone fails (SQLFetch: SQL_ERROR; in a rowset: SQL_ROW_ERROR, the call SQL_ERROR),
// its diagnostic naming the column; every other row is delivered, and the next fetch goes on.
TEST_P(Differential, OneUnreadableValueHidesNoOtherRow) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE bad (id INTEGER PRIMARY KEY, dt DATE, c CHAR(5))");
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO bad SELECT i, '2024-01-01', 'abc' FROM n");
  sql("UPDATE bad SET dt = 'hello' WHERE id = 30");
  sql("UPDATE bad SET c = 'much longer than five characters and its area' WHERE id = 70");
  for (const SQLULEN rowset : {SQLULEN{1}, SQLULEN{10}}) {
    for (const bool bound : {false, true}) {
      SCOPED_TRACE(testing::Message() << "rowset " << rowset << (bound ? ", bound" : ", unbound"));
      SQLUSMALLINT status[10] = {};
      SQLULEN fetched = 0;
      SQLINTEGER ids[10] = {};
      SQLLEN ind[10] = {};
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0)));
      SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0);
      SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
      if (bound) SQLBindCol(st_, 1, SQL_C_SLONG, ids, 0, ind);
      exec("SELECT id, dt, c FROM bad ORDER BY id");
      std::vector<int> delivered, failed;
      std::string diagnostics;
      SQLRETURN rc = SQL_SUCCESS;
      int seen = 0;
      for (int call = 0; call < 200 && (rc = SQLFetch(st_)) != SQL_NO_DATA; ++call) {
        // Read before a positioned read clears them.
        if (rc == SQL_ERROR) diagnostics += diags(SQL_HANDLE_STMT, st_) + "\n";
        bool any_failed = false;
        for (SQLULEN r = 0; r < fetched; ++r) {
          const int row = seen + static_cast<int>(r) + 1;
          if (status[r] == SQL_ROW_ERROR) {
            failed.push_back(row);
            any_failed = true;
            continue;
          }
          EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << "row " << row;
          SQLINTEGER id = 0;
          if (bound) {
            id = ids[r];
          } else {
            if (rowset > 1) EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(st_, r + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE)));
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(st_, 1, SQL_C_SLONG, &id, 0, nullptr))) << diags(SQL_HANDLE_STMT, st_);
          }
          EXPECT_EQ(id, row);
          delivered.push_back(id);
        }
        EXPECT_EQ(rc, any_failed ? SQL_ERROR : SQL_SUCCESS) << "fetch " << call;
        seen += static_cast<int>(fetched);
        if (fetched == 0) break;
      }
      EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(failed, (std::vector<int>{30, 70}));
      EXPECT_EQ(delivered.size(), 98u);
      EXPECT_NE(diagnostics.find("22007"), std::string::npos) << diagnostics;
      EXPECT_NE(diagnostics.find("(dt)"), std::string::npos) << diagnostics;
      EXPECT_NE(diagnostics.find("22003"), std::string::npos) << diagnostics;
      EXPECT_NE(diagnostics.find("(c)"), std::string::npos) << diagnostics;
      SQLFreeStmt(st_, SQL_CLOSE);
      SQLFreeStmt(st_, SQL_UNBIND);
      SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
      SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
      SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    }
  }
}

// Long decimals in max, coalesce and CASE, and whole-number literals of 2^63 or more, read
// back in a type that carries them.
TEST_P(Differential, LongDecimalsInExpressionsAndHugeLiteralsReadBack) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE ld (id INTEGER, v DECIMAL(38,2))");
  exec("INSERT INTO ld VALUES (1, '12345678901234567890123456789012.25'), (2, NULL)");
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"SELECT max(v) FROM ld", "12345678901234567890123456789012.25"},
      {"SELECT min(v) FROM ld", "12345678901234567890123456789012.25"},
      {"SELECT coalesce(v, 0) FROM ld WHERE id = 1", "12345678901234567890123456789012.25"},
      {"SELECT coalesce(v, 0) FROM ld WHERE id = 2", "0.00"},
      {"SELECT CASE WHEN id = 1 THEN v END FROM ld WHERE id = 1", "12345678901234567890123456789012.25"},
      {"SELECT 9223372036854775808", "9223372036854776000"},
      {"SELECT 123456789012345678901234567890", "123456789012345680000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    exec(c.sql);
    EXPECT_EQ(first_value(), c.want);
  }
}

// A table another session made: a connection opened before the table and one opened after
// both refuse a value beyond its scale and compare exactly; so does a table of the same
// declared form that another program made.
TEST_P(Differential, LongDecimalsOfAnotherSessionsTableAreCheckedAndCompareExactly) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Session other(env_, false);
  ASSERT_EQ(other.exec("CREATE TABLE late_d (id INTEGER, v DECIMAL(38,3) UNIQUE)"), "");
  ASSERT_EQ(other.exec("INSERT INTO late_d VALUES (1, '2.001')"), "");
  EXPECT_EQ(refused("INSERT INTO late_d VALUES (2, '2.0005')"), "22003");
  EXPECT_EQ(refused("INSERT INTO late_d VALUES (2, '2.0010')"), "23000");
  exec("SELECT count(*) FROM late_d WHERE v = '2.0005'");
  EXPECT_EQ(first_value(), "0");
  exec("SELECT count(*) FROM late_d WHERE v = '2.001'");
  EXPECT_EQ(first_value(), "1");
  Session later(env_, false);
  EXPECT_EQ(later.exec("INSERT INTO late_d VALUES (3, '2.0009')").substr(0, 5), "22003");
  EXPECT_EQ(later.exec("INSERT INTO late_d VALUES (3, '2.002')"), "");
  exec("SELECT id, v FROM late_d ORDER BY v DESC");
  EXPECT_EQ(first_value(), "3");
  dmtest::register_decimal_orders(db());
  EXPECT_EQ(sqlite_rows("SELECT id, v FROM late_d ORDER BY id"), (std::vector<std::string>{"1|2.001", "3|2.002"}));
  sql("CREATE TABLE before_d (id INTEGER, v DECIMAL TEXT(38,2) COLLATE kvn_decimal UNIQUE)");
  exec("INSERT INTO before_d VALUES (1, '1.51'), (2, '1.5')");
  EXPECT_EQ(refused("INSERT INTO before_d VALUES (3, '1.5100')"), "23000");
  EXPECT_EQ(refused("INSERT INTO before_d VALUES (3, '1.505')"), "22003");
  exec("SELECT count(*) FROM before_d WHERE v > '1.505'");
  EXPECT_EQ(first_value(), "1");
}

// A unique index over two writings of one value is refused, and not made.
// (DDL runs when it is prepared: its failure is a refused prepare, 42000 whatever the cause.)
TEST_P(Differential, AUniqueIndexOverOneValueWrittenTwiceIsRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE ux_d (id INTEGER, v DECIMAL(38,2))");
  exec("INSERT INTO ux_d VALUES (1, '1.510'), (2, '1.51')");
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"CREATE UNIQUE INDEX ux ON ux_d (v)", SQL_NTS), SQL_ERROR);
  EXPECT_NE(diags(SQL_HANDLE_STMT, st_).find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(sqlite_value("SELECT count(*) FROM sqlite_master WHERE name = 'ux'"), "0");
}

// A double parameter for a decimal goes at the decimal's scale, as a text one does.
TEST_P(Differential, ADoubleParameterGoesAtTheDecimalsScale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  exec("CREATE TABLE dp (id INTEGER, v DECIMAL(10,2) UNIQUE, w DECIMAL(38,2) UNIQUE)");
  for (int id = 1; id <= 2; id++) {
    SCOPED_TRACE(id);
    double value = id == 1 ? 1.505 : 1.51;
    SQLLEN ind = 0;
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &value, 0, &ind);
    SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &value, 0, &ind);
    const std::string insert = "INSERT INTO dp VALUES (" + std::to_string(id) + ", ?, NULL)";
    const SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)insert.c_str(), SQL_NTS);
    if (id == 1) {
      EXPECT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      exec("UPDATE dp SET w = ? WHERE id = 1");
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), "23000") << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"INSERT INTO dp VALUES (2, NULL, ?)", SQL_NTS), SQL_ERROR);
      EXPECT_EQ(state(), "23000") << diags(SQL_HANDLE_STMT, st_);
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
  }
  EXPECT_EQ(sqlite_rows("SELECT id, typeof(v), v, typeof(w), w FROM dp"),
            (std::vector<std::string>{"1|text|1.51|text|1.51"}));
}

// A parameter compared with a decimal column, or in arithmetic, keeps the type, size and
// digits the application described: 1.505 lies between 1.50 and 1.51 however it is sent,
// in a short and a long decimal alike, and is not rounded to the column's scale first.
TEST_P(Differential, AParameterInAComparisonKeepsTheDigitsItWasSentWith) {
  ASSERT_NO_FATAL_FAILURE(connect());
  char text[] = "1.505";
  double real = 1.505;
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 10;
  numeric.scale = 3;
  numeric.sign = 1;
  numeric.val[0] = 1505 & 0xFF;
  numeric.val[1] = 1505 >> 8;
  const struct {
    const char* name;
    SQLSMALLINT ctype, sqltype;
    SQLULEN size;
    SQLSMALLINT digits;
    void* data;
  } sends[] = {
      {"SQL_DECIMAL(10,3)", SQL_C_CHAR, SQL_DECIMAL, 10, 3, text},
      {"SQL_VARCHAR", SQL_C_CHAR, SQL_VARCHAR, 10, 0, text},
      {"SQL_DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &real},
      {"SQL_C_NUMERIC scale 3", SQL_C_NUMERIC, SQL_NUMERIC, 10, 3, &numeric},
  };
  for (const char* type : {"DECIMAL(9,2)", "DECIMAL(38,2)"}) {
    for (const auto& send : sends) {
      SCOPED_TRACE(testing::Message() << type << " " << send.name);
      exec("DROP TABLE IF EXISTS pc");
      exec(std::string("CREATE TABLE pc (id INTEGER PRIMARY KEY, v ") + type + ")");
      exec("INSERT INTO pc VALUES (1, '1.50'), (2, '1.51')");
      SQLLEN ind = send.ctype == SQL_C_CHAR ? SQL_NTS : 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, send.ctype, send.sqltype, send.size,
                                                 send.digits, send.data, 0, &ind)));
      EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"DELETE FROM pc WHERE v <= ?", SQL_NTS), SQL_SUCCESS)
          << diags(SQL_HANDLE_STMT, st_);
      SQLLEN count = 0;
      SQLRowCount(st_, &count);
      EXPECT_EQ(count, 1);
      SQLFreeStmt(st_, SQL_CLOSE);
      EXPECT_EQ(sqlite_rows("SELECT id FROM pc"), (std::vector<std::string>{"2"}));
      // In arithmetic: 1.505 * 2 is 3.01, not 1.51 * 2.
      EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE pc SET v = ? * 2", SQL_NTS), SQL_SUCCESS)
          << diags(SQL_HANDLE_STMT, st_);
      SQLFreeStmt(st_, SQL_CLOSE);
      SQLFreeStmt(st_, SQL_RESET_PARAMS);
      exec("SELECT v FROM pc");
      EXPECT_EQ(first_value(), "3.01");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Differential, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_differential_test
