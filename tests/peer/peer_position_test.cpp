// Positioned and bulk operations and cancel of the peer, seen from a raw
// client with a codec of its own: set position (19), bulk (3), cancel (12),
// FOR UPDATE and WHERE CURRENT OF. Every change is checked by a fresh SELECT
// on the peer's SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "peer_harness.hpp"
#include "peer_raw.hpp"
#include "peer_sqlite.hpp"

namespace peer_position_test {

using namespace peertest;
using Opt = std::optional<std::string>;

// Each result column as prepare decodes it. read_records uses size to step over the column's
// fixed-size value area, and uses code to choose how NULL is marked.
struct Column {
  std::uint32_t code = 0, size = 0;
};

// What prepare decodes from a request 1 reply. A negative parse carries error text and nothing
// else. A statement id of 0xFFFFFFFE comes back with no parameter or column descriptions. In these
// tests update_mode is 1 only for FOR UPDATE queries over one table's rows.
struct Prepared {
  std::uint32_t id = 0;
  std::int16_t parse = 0;
  std::uint16_t action = 0, update_mode = 0;
  int params = 0;
  std::string error;
  std::vector<Column> columns;
};

// For these codes a NULL is marked by a total of 0xFFFFFFFF rather than 0. binary_code picks the
// codes whose values are sent as counted raw bytes with no closing NUL.
bool long_code(std::uint32_t c) { return c == 15 || c == 16 || c == 22 || c == 32 || c == 33 || c == 34; }
bool binary_code(std::uint32_t c) { return c == 16 || c == 34; }

struct Record {
  std::uint16_t state = 0;
  std::uint32_t pointer = 0;
  std::vector<Opt> values;
};

std::vector<Record> read_records(R& r, const std::vector<Column>& cols) {
  std::vector<Record> out;
  while (r.left() > 0 && !r.bad) {
    Record rec;
    rec.state = r.u16();
    rec.pointer = r.u32();
    for (const Column& c : cols) {
      std::uint32_t total = r.u32(), datalen = r.u32();
      r.u32();
      std::string area = r.raw(c.size);
      // A long column with total 0 is an empty value, not NULL. For every other code a total of 0
      // is read as NULL.
      if (long_code(c.code) ? total == 0xFFFFFFFF : total == 0)
        rec.values.emplace_back(std::nullopt);
      else
        rec.values.emplace_back(area.substr(0, datalen));
    }
    // A record cut short is dropped, and because bad stays set the loop ends there.
    if (!r.bad) out.push_back(rec);
  }
  return out;
}

// A row value of set position and bulk: NULL, text (-3 and NUL) or raw bytes.
struct V {
  // The 1-based number of the column within the result, as setpos_body also lists it.
  std::uint32_t column;
  std::uint16_t code;
  // nullopt sends NULL. An empty string is still a value.
  Opt data;
};

// Each value is its column (u32) and code (u16), then a length and data. NULL gets 0xFFFFFFFF and
// a single NUL byte. Binary codes get their byte count and the bytes, so "a\0b" keeps its inner
// NUL and an empty value ends with the zero count.
void put_values(W& w, const std::vector<V>& row) {
  for (const V& v : row) {
    w.u32(v.column).u16(v.code);
    if (!v.data)
      w.u32(0xFFFFFFFF).raw(std::string(1, '\0'));
    else if (binary_code(v.code))
      w.u32(static_cast<std::uint32_t>(v.data->size())).raw(*v.data);
    else
      w.u32(0xFFFFFFFD).str(*v.data);
  }
}

// Makes a present value, keeping expected rows and value lists short.
Opt S(const char* s) { return std::string(s); }

// Operation codes of set position (request 19). The single/rowset choice is sent separately.
enum : std::uint16_t { kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4 };
// Operation codes of bulk (request 3). They share no numbering with set position.
enum : std::uint16_t { kBulkAdd = 4, kBulkUpdate = 5, kBulkDelete = 6, kBulkFetch = 7 };
// kKeyset and kReadOnly are both 1 because they fill different fields: cursor type and
// concurrency.
enum : std::uint32_t { kForward = 0, kKeyset = 1, kReadOnly = 1, kLock = 2 };

// Each method builds a body with W, sends it by t_.call with the request code, and decodes the
// reply with R. The order a test needs is prepare, execute, then next or scroll to make a rowset,
// before setpos or bulk can act on its rows or bookmarks.
class Client {
 public:
  // The peer's SQLite file, which tests read to confirm every change landed.
  explicit Client(Peer& peer) : t_(peer), file_(peer.dir().file("data/kvn.sqlite")) {}
  bool ok() const { return t_.ok(); }
  const std::string& file() const { return file_; }
  Talk& talk() { return t_; }

  // The body carries the direct flag, an empty string, 0xFFFFFFFF, the cursor name, fixed fields,
  // then the SQL. Parameter descriptions (three strings, two u16, six u32, one u16 each) are read
  // only to step over them.
  Prepared prepare(const std::string& sql, const std::string& cursor = "CUR1", std::uint16_t direct = 0) {
    W w;
    w.u16(direct).str("").u32(0xFFFFFFFF).str(cursor).u32(0).u32(1).u16(0).u32(8).u32(0).str(sql);
    Bytes body = t_.call(1, w.b);
    R r(body);
    Prepared p;
    p.id = r.u32();
    p.parse = static_cast<std::int16_t>(r.u16());
    p.action = r.u16();
    p.update_mode = r.u16();
    // Read as signed 16-bit, so 0xFFFF becomes -1 and the loops below do not run.
    p.params = static_cast<std::int16_t>(r.u16());
    const auto nc = static_cast<std::int16_t>(r.u16());
    if (p.parse < 0) {
      p.error = r.str();
      return p;
    }
    if (p.id == 0xFFFFFFFE) return p;
    for (int i = 0; i < p.params; ++i) {
      r.str();
      r.str();
      r.str();
      r.u16();
      r.u16();
      for (int k = 0; k < 6; ++k) r.u32();
      r.u16();
    }
    // One string comes before the column descriptions, and only when there are columns.
    if (nc > 0) r.str();
    for (int i = 0; i < nc; ++i) {
      r.str();
      r.str();
      r.u16();
      Column c;
      c.code = r.u32();
      for (int k = 0; k < 4; ++k) r.u32();
      c.size = r.u32();
      r.u16();
      p.columns.push_back(c);
    }
    // Flags a reply shorter than its counts announce.
    EXPECT_FALSE(r.bad);
    return p;
  }

  // Status and row count of an execution; params as (code, text) or NULL.
  std::pair<Status, std::uint32_t> execute(std::uint32_t id,
                                           const std::vector<std::pair<std::uint16_t, Opt>>& params = {},
                                           std::uint32_t cursor_type = kKeyset, std::uint32_t concurrency = kLock,
                                           std::uint16_t flag_at_exec = 0) {
    W w;
    // After the header come two zero u32s, then per parameter: flag, 1, code, 1-based ordinal,
    // byte length, and bytes. The bytes are raw for binary codes and NUL-terminated otherwise.
    w.str("").u32(id).u32(cursor_type).u32(concurrency).u16(0).u32(static_cast<std::uint32_t>(params.size()));
    w.u32(0).u32(0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto& [code, data] = params[i];
      // A non-zero flag_at_exec overrides all parameters (2 asks for data at execution). Otherwise
      // 0 marks a value and 1 a NULL, whose text is sent empty with length 0.
      const std::uint16_t flag = flag_at_exec ? flag_at_exec : data ? 0 : 1;
      w.u16(flag).u16(1).u16(code).u16(static_cast<std::uint16_t>(i + 1));
      const std::string text = data.value_or("");
      w.u32(static_cast<std::uint32_t>(text.size()));
      if (binary_code(code))
        w.raw(text);
      else
        w.str(text);
    }
    Bytes body = t_.call(2, w.b);
    R r(body);
    Status s = read_status(r);
    std::uint32_t rows = 0;
    // The row count is read only when there is no error and no data is still needed. Otherwise it
    // stays 0, as in the cancel test.
    if (s.error == 0 && s.need == 0) {
      r.u16();
      r.u16();
      rows = r.u32();
    }
    return {s, rows};
  }

  // Statements for setup are prepared directly with no cursor name. Only an id that needs
  // execution is executed, forward and read-only.
  void run(const std::string& sql) {
    Prepared p = prepare(sql, "", 1);
    ASSERT_EQ(p.parse, 0) << sql << ": " << p.error;
    if (p.id != 0xFFFFFFFE) {
      ASSERT_EQ(execute(p.id, {}, kForward, kReadOnly).first.error, 0) << sql;
    }
  }

  // A query opened for changes: prepared, executed.
  Prepared open(const std::string& sql, std::uint32_t cursor_type = kKeyset, std::uint32_t concurrency = kLock,
                const std::string& cursor = "CUR1") {
    // Failures are recorded with EXPECT, so the Prepared still comes back and the test goes on.
    Prepared p = prepare(sql, cursor);
    EXPECT_EQ(p.parse, 0) << sql << ": " << p.error;
    EXPECT_EQ(execute(p.id, {}, cursor_type, concurrency).first.error, 0) << sql;
    return p;
  }

  // body is kept whole so a test can decode what setpos leaves unread, such as a single-row
  // refresh.
  struct Reply {
    Status status;
    std::uint32_t count = 0;  // rows changed
    std::vector<Record> records;
    Bytes body;
  };

  Reply scroll(const Prepared& p, std::uint16_t orientation, std::int32_t offset, std::uint32_t rowset) {
    W w;
    // The offset goes out as u32, so a negative offset wraps. Orientation 2 with offset 0 gives
    // the first rowset, as the tests use it.
    w.u32(p.id).u16(orientation).u16(2).u32(static_cast<std::uint32_t>(offset)).u32(rowset).u32(1).u32(2);
    w.u32(static_cast<std::uint32_t>(p.columns.size()));
    // Asks for every column by its 1-based number.
    for (std::size_t i = 0; i < p.columns.size(); ++i) w.u32(static_cast<std::uint32_t>(i + 1));
    w.u32(0);
    return fetch_reply(5, w, p);
  }

  Reply next(const Prepared& p, std::uint32_t count) {
    W w;
    w.u32(p.id).u32(count);
    return fetch_reply(4, w, p);
  }

  // A fetch request (next 4, scroll 5) and its reply: status, two counts, records.
  Reply fetch_reply(std::uint16_t code, const W& w, const Prepared& p) {
    Reply out;
    out.body = t_.call(code, w.b);
    R r(out.body);
    out.status = read_status(r);
    r.u32();
    r.u32();
    out.records = read_records(r, p.columns);
    return out;
  }

  static W setpos_body(const Prepared& p, std::uint16_t op, std::uint16_t single, std::uint32_t row,
                       const std::vector<std::vector<V>>& values = {}) {
    // The column list: those of the values when there are values, else all.
    std::vector<std::uint32_t> cols;
    if (!values.empty())
      for (const V& v : values[0]) cols.push_back(v.column);
    else
      for (std::size_t i = 0; i < p.columns.size(); ++i) cols.push_back(static_cast<std::uint32_t>(i + 1));
    W w;
    // Bytes 0-3 are the id, 4-5 the operation, and 6-7 a u16 sent as 0 that the refusal test
    // treats as the lock type. Bytes 8-11 are the column count and 12-15 the first column number.
    w.u32(p.id).u16(op).u16(0).u32(static_cast<std::uint32_t>(cols.size()));
    for (std::uint32_t c : cols) w.u32(c);
    // With single 1, row is a row number within the rowset. With single 0 it is a count of rows
    // from the first: (kRefresh, 0, 3) refreshes three rows.
    w.u16(single).u32(row);
    for (const auto& v : values) put_values(w, v);
    return w;
  }

  // Changes and positioning: status and row count.
  Reply setpos(const Prepared& p, std::uint16_t op, std::uint16_t single, std::uint32_t row,
               const std::vector<std::vector<V>>& values = {}) {
    Reply out;
    out.body = t_.call(19, setpos_body(p, op, single, row, values).b);
    R r(out.body);
    out.status = read_status(r);
    // A rowset refresh returns records. A single-row refresh is left in body in its own layout.
    // Position returns only a status, and every change returns a u32 count.
    if (op == kRefresh && single == 0)
      out.records = read_records(r, p.columns);
    else if (op != kPosition && op != kRefresh)
      out.count = r.u32();
    return out;
  }

  static W bulk_body(const Prepared& p, std::uint16_t op, const std::vector<std::uint32_t>& rows,
                     const std::vector<std::vector<V>>& values = {}) {
    W w;
    // Unlike setpos there is no column list, since each value names its column. A delete without
    // values sends 0 columns, and a fetch asks for all columns.
    const auto ncols = !values.empty()     ? static_cast<std::uint32_t>(values[0].size())
                       : op == kBulkDelete ? 0u
                                           : static_cast<std::uint32_t>(p.columns.size());
    w.u32(p.id).u16(op).u32(static_cast<std::uint32_t>(rows.size())).u32(ncols);
    // Bookmarks are sent in the order given, and a fetch returns records in that order.
    for (std::uint32_t r : rows) w.u32(r);
    for (const auto& v : values) put_values(w, v);
    return w;
  }

  Reply bulk(const Prepared& p, std::uint16_t op, const std::vector<std::uint32_t>& rows,
             const std::vector<std::vector<V>>& values = {}) {
    Reply out;
    out.body = t_.call(3, bulk_body(p, op, rows, values).b);
    R r(out.body);
    out.status = read_status(r);
    if (op == kBulkFetch)
      out.records = read_records(r, p.columns);
    else
      out.count = r.u32();
    return out;
  }

  // The body is only the statement id, and the reply is only a status.
  Status cancel(std::uint32_t id) {
    W w;
    w.u32(id);
    Bytes b = t_.call(12, w.b);
    R r(b);
    return read_status(r);
  }

 private:
  Talk t_;
  std::string file_;
};

// ---- tests ----

TEST(PositionPrepare, ForUpdateGivesUpdateModeOnlyToQueriesOverOneTablesRows) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer);
  ASSERT_TRUE(c.ok());
  c.run("CREATE TABLE t (a INTEGER, b TEXT)");
  c.run("CREATE TABLE u (x INTEGER)");
  c.run("CREATE VIEW v AS SELECT a FROM t");
  // FOR UPDATE inside a string literal or a comment does not count. Joins, DISTINCT, grouping,
  // aggregates, expressions, views, subqueries and compounds all get update mode 0, while the
  // clause still parses.
  const struct {
    const char* sql;
    std::uint16_t update_mode;
    std::size_t columns;
  } cases[] = {
      {"SELECT a, b FROM t FOR UPDATE", 1, 2},
      {"select a from t where b = 'x' for update of a, b;", 1, 1},
      {"SELECT ALL * FROM t WHERE b = 'FOR UPDATE' FOR UPDATE", 1, 2},
      {"SELECT a, b FROM t", 0, 2},
      {"SELECT a FROM t -- FOR UPDATE", 0, 1},
      {"SELECT t.a, u.x FROM t, u FOR UPDATE", 0, 2},
      {"SELECT DISTINCT a FROM t FOR UPDATE", 0, 1},
      {"SELECT a FROM t GROUP BY a FOR UPDATE", 0, 1},
      {"SELECT count(*) FROM t FOR UPDATE", 0, 1},
      {"SELECT a + 1 FROM t FOR UPDATE", 0, 1},
      {"SELECT a FROM v FOR UPDATE", 0, 1},
      {"SELECT a FROM (SELECT a FROM t) FOR UPDATE", 0, 1},
      {"SELECT a FROM t UNION SELECT x FROM u FOR UPDATE", 0, 1},
  };
  for (const auto& k : cases) {
    Prepared p = c.prepare(k.sql);
    ASSERT_EQ(p.parse, 0) << k.sql << ": " << p.error;
    EXPECT_EQ(p.update_mode, k.update_mode) << k.sql;
    EXPECT_EQ(p.columns.size(), k.columns) << k.sql << ": the rowid stays hidden";
  }
  EXPECT_EQ(peer.stop(SIGTERM), 0) << peer.stderr_text();
}

// Each test gets a fresh peer and table t of five rows, whose rowids 1 to 5 equal their ids.
class PositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started());
    ASSERT_TRUE(c_.ok());
    c_.run("CREATE TABLE t (id INTEGER, name VARCHAR(20), data BLOB)");
    c_.run(
        "INSERT INTO t VALUES (1, 'one', NULL), (2, 'two', NULL), (3, 'three', NULL), (4, 'four', NULL), "
        "(5, 'five', NULL)");
  }
  void TearDown() override { EXPECT_EQ(peer_.stop(SIGTERM), 0) << peer_.stderr_text(); }
  // Values come back as optional text, so numbers compare as S("20").
  Rows file(const std::string& sql) { return sqlite_rows(c_.file(), sql); }

  Peer peer_;
  // Declared after peer_, so the client is built on an already constructed peer; members are
  // initialised in declaration order.
  Client c_{peer_};
};

TEST_F(PositionTest, SetPositionUpdatesDeletesAddsAndRefreshesRowsOfTheFile) {
  Prepared p = c_.open("SELECT id, name, data FROM t ORDER BY id FOR UPDATE");
  ASSERT_EQ(p.update_mode, 1);
  // The rowset holds rowids 1 to 3, so setpos row numbers 1 to 3 name those rows.
  ASSERT_EQ(c_.scroll(p, 2, 0, 3).records.size(), 3u);

  // Row 2: a number, an empty text (a value, not NULL) and bytes with a NUL.
  auto r = c_.setpos(p, kUpdate, 1, 2, {{{1, 6, S("20")}, {2, 30, S("")}, {3, 34, std::string("a\0b", 3)}}});
  EXPECT_EQ(r.status.error, 0) << r.status.message;
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(file("SELECT id, name, hex(data) FROM t WHERE rowid = 2"), (Rows{{S("20"), S(""), S("610062")}}));
  // An empty binary value is a value too, and may close the body.
  r = c_.setpos(p, kUpdate, 1, 2, {{{3, 34, S("")}}});
  EXPECT_EQ(r.status.error, 0) << r.status.message;
  EXPECT_EQ(file("SELECT hex(data), data IS NULL FROM t WHERE rowid = 2"), (Rows{{S(""), S("0")}}));
  // Puts the three bytes back for the refresh below; the reply is not checked.
  r = c_.setpos(p, kUpdate, 1, 2, {{{3, 34, std::string("a\0b", 3)}}});
  // Row 3: NULL values stay NULL.
  r = c_.setpos(p, kUpdate, 1, 3, {{{1, 6, S("3")}, {2, 30, std::nullopt}, {3, 34, std::nullopt}}});
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(file("SELECT id, name, data FROM t WHERE rowid = 3"), (Rows{{S("3"), std::nullopt, std::nullopt}}));
  // Row 1 goes.
  r = c_.setpos(p, kDelete, 1, 1);
  EXPECT_EQ(r.count, 1u);
  EXPECT_TRUE(file("SELECT * FROM t WHERE id = 1").empty());

  // Single-row refresh: deleted, unchanged, changed by someone else.
  c_.run("UPDATE t SET name = 'other' WHERE id = 3");
  Bytes b = c_.setpos(p, kRefresh, 1, 1).body;
  R r1(b);
  EXPECT_EQ(read_status(r1).error, 0);
  // A single-row refresh reports a deleted row as 100, where a rowset refresh shows state 3.
  EXPECT_EQ(r1.u16(), 100) << "deleted";
  b = c_.setpos(p, kRefresh, 1, 2).body;
  R r2(b);
  read_status(r2);
  EXPECT_EQ(r2.u16(), 0) << "as read after the update";
  EXPECT_EQ(r2.u32(), 2u) << "record pointer";
  EXPECT_EQ(r2.str(), "20");
  EXPECT_EQ(r2.str(), "");
  // Short columns come back as NUL-terminated text, but the long data column gives only its u32
  // total. 3 is the length of "a\0b".
  EXPECT_EQ(r2.u32(), 3u) << "a long column gives its total length";
  EXPECT_EQ(r2.left(), 0u);
  b = c_.setpos(p, kRefresh, 1, 3).body;
  R r3(b);
  read_status(r3);
  EXPECT_EQ(r3.u16(), 117) << "changed since";
  // Skips the record pointer.
  r3.u32();
  EXPECT_EQ(r3.str(), "3");
  EXPECT_EQ(r3.str(), "other");
  EXPECT_EQ(r3.u32(), 0xFFFFFFFFu) << "NULL long value";

  // Rowset refresh: records with their states.
  auto all = c_.setpos(p, kRefresh, 0, 3);
  ASSERT_EQ(all.records.size(), 3u);
  EXPECT_EQ(all.records[0].state, 3) << "deleted";
  EXPECT_EQ(all.records[1].state, 0);
  EXPECT_EQ(all.records[2].pointer, 3u);
  EXPECT_EQ(all.records[2].values[1], S("other"));

  // Two rows added; they join the result at its end.
  r = c_.setpos(p, kAdd, 0, 2,
                {{{1, 6, S("6")}, {2, 30, S("six")}, {3, 34, std::nullopt}},
                 {{1, 6, S("7")}, {2, 30, S("")}, {3, 34, S("xyz")}}});
  EXPECT_EQ(r.status.error, 0) << r.status.message;
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(file("SELECT id, name, data FROM t WHERE rowid > 5 ORDER BY rowid"),
            (Rows{{S("6"), S("six"), std::nullopt}, {S("7"), S(""), S("xyz")}}));
  // Orientation 3 with a rowset of 2 returns the last two rows, so the added rows lie at the end.
  auto last = c_.scroll(p, 3, 0, 2);
  ASSERT_EQ(last.records.size(), 2u);
  EXPECT_EQ(last.records[0].values[0], S("6"));
  EXPECT_EQ(last.records[1].pointer, 7u);
}

TEST_F(PositionTest, ARowsetUpdateIsAllOrNothing) {
  c_.run("CREATE TABLE k (id INTEGER NOT NULL, name TEXT)");
  c_.run("INSERT INTO k VALUES (1, 'a'), (2, 'b')");
  Prepared p = c_.open("SELECT id, name FROM k ORDER BY id FOR UPDATE");
  ASSERT_EQ(c_.scroll(p, 2, 0, 2).records.size(), 2u);
  // The second row's NULL id breaks NOT NULL. The whole request is refused, and the first row's
  // valid change is not kept either.
  auto r = c_.setpos(p, kUpdate, 0, 2, {{{1, 6, S("10")}, {2, 15, S("x")}}, {{1, 6, std::nullopt}, {2, 15, S("y")}}});
  EXPECT_EQ(r.status.error, 1);
  EXPECT_EQ(r.status.number, 9226) << r.status.message;  // an integrity violation
  EXPECT_EQ(file("SELECT id, name FROM k ORDER BY id"), (Rows{{S("1"), S("a")}, {S("2"), S("b")}}));
  auto all = c_.setpos(p, kRefresh, 0, 2);
  ASSERT_EQ(all.records.size(), 2u);
  EXPECT_EQ(all.records[0].values[0], S("1")) << "the kept row is the file's again";
}

TEST_F(PositionTest, ARowidColumnOfTheTableDoesNotHideTheRealRowid) {
  // A column named rowid hides SQLite's rowid name, so the check orders by _rowid_ to reach the
  // real one.
  c_.run("CREATE TABLE w (rowid TEXT, name TEXT)");
  c_.run("INSERT INTO w VALUES ('x', 'a'), ('y', 'b')");
  Prepared p = c_.open("SELECT rowid, name FROM w FOR UPDATE");
  ASSERT_EQ(p.update_mode, 1);
  ASSERT_EQ(c_.scroll(p, 2, 0, 2).records.size(), 2u);
  EXPECT_EQ(c_.setpos(p, kUpdate, 1, 2, {{{2, 15, S("B")}}}).count, 1u);
  EXPECT_EQ(file("SELECT rowid, name FROM w ORDER BY _rowid_"), (Rows{{S("x"), S("a")}, {S("y"), S("B")}}));
}

TEST_F(PositionTest, BulkOperationsAddAndUseBookmarks) {
  Prepared p = c_.open("SELECT id, name FROM t ORDER BY id FOR UPDATE");
  // Bookmarks 1 to 4 are the rowset rows.
  ASSERT_EQ(c_.scroll(p, 2, 0, 4).records.size(), 4u);

  // Records come back in bookmark order, with the pointer equal to the bookmark.
  auto f = c_.bulk(p, kBulkFetch, {4, 2});
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].pointer, 4u);
  EXPECT_EQ(f.records[0].values, (std::vector<Opt>{S("4"), S("four")}));
  EXPECT_EQ(f.records[1].values, (std::vector<Opt>{S("2"), S("two")}));

  // The value rows pair with the bookmarks in order: the first row goes to bookmark 3, the second
  // to bookmark 1.
  auto u = c_.bulk(p, kBulkUpdate, {3, 1}, {{{1, 6, S("30")}, {2, 30, S("THREE")}}, {{1, 6, S("10")}, {2, 30, S("")}}});
  EXPECT_EQ(u.status.error, 0) << u.status.message;
  EXPECT_EQ(u.count, 2u);
  EXPECT_EQ(file("SELECT id, name FROM t WHERE rowid IN (1, 3) ORDER BY rowid"),
            (Rows{{S("10"), S("")}, {S("30"), S("THREE")}}));

  auto d = c_.bulk(p, kBulkDelete, {2, 4});
  EXPECT_EQ(d.count, 2u);
  // Rowids 1, 3 and 5 remain, holding ids 10, 30 and 5.
  EXPECT_EQ(file("SELECT id FROM t ORDER BY rowid"), (Rows{{S("10")}, {S("30")}, {S("5")}}));

  // A deleted row and a bookmark past the result both come back as state 3, with the good bookmark
  // still read.
  f = c_.bulk(p, kBulkFetch, {2, 99, 3});
  ASSERT_EQ(f.records.size(), 3u);
  EXPECT_EQ(f.records[0].state, 3) << "deleted through the result";
  EXPECT_EQ(f.records[1].state, 3) << "no such row";
  EXPECT_EQ(f.records[2].values, (std::vector<Opt>{S("30"), S("THREE")}));
  // Set position counts through the rows of the bulk fetch now.
  EXPECT_EQ(c_.setpos(p, kUpdate, 1, 3, {{{2, 30, S("three again")}}}).count, 1u);
  EXPECT_EQ(file("SELECT name FROM t WHERE rowid = 3"), (Rows{{S("three again")}}));

  // The bookmark list only supplies the row count, 2. The rows take new rowids after 7, and ids 8
  // and 9 are checked there.
  auto a =
      c_.bulk(p, kBulkAdd, {1, 2}, {{{1, 6, S("8")}, {2, 30, S("eight")}}, {{1, 6, S("9")}, {2, 30, std::nullopt}}});
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(file("SELECT id, name FROM t WHERE rowid > 5 ORDER BY rowid"),
            (Rows{{S("8"), S("eight")}, {S("9"), std::nullopt}}));
}

TEST_F(PositionTest, WhereCurrentOfChangesTheCursorsRowByItsRowid) {
  Prepared q = c_.open("SELECT id, name FROM t ORDER BY id FOR UPDATE", kForward, kLock, "CUR1");
  // The forward cursor stands on rowid 1, so the update below changes only that row.
  ASSERT_EQ(c_.next(q, 1).records.size(), 1u);
  Prepared u = c_.prepare("UPDATE t SET name = ? WHERE CURRENT OF CUR1", "");
  ASSERT_EQ(u.parse, 0) << u.error;
  EXPECT_EQ(u.params, 1) << "the rowid's marker is not the application's";
  auto e = c_.execute(u.id, {{30, S("first")}});
  EXPECT_EQ(e.first.error, 0) << e.first.message;
  EXPECT_EQ(e.second, 1u);
  EXPECT_EQ(file("SELECT name FROM t ORDER BY rowid"),
            (Rows{{S("first")}, {S("two")}, {S("three")}, {S("four")}, {S("five")}}));

  ASSERT_EQ(c_.next(q, 1).records.size(), 1u);
  Prepared d = c_.prepare("DELETE FROM t WHERE CURRENT OF cur1;", "");
  ASSERT_EQ(d.parse, 0) << d.error;
  EXPECT_EQ(c_.execute(d.id).second, 1u);
  EXPECT_TRUE(file("SELECT * FROM t WHERE rowid = 2").empty());
  // The cursor still stands on the deleted row, so a second execution finds nothing.
  EXPECT_EQ(c_.execute(d.id).second, 0u) << "the row is gone";

  // A scrolled cursor: SQL_POSITION chooses the row within the rowset.
  Prepared s = c_.open("SELECT id, name FROM t ORDER BY id FOR UPDATE", kKeyset, kLock, "SCROLLER");
  // Starting at result row 2 of ids 1, 3, 4, 5, the rowset holds ids 3, 4 and 5. Its row 2 is id
  // 4, which the check below expects.
  ASSERT_EQ(c_.scroll(s, 5, 2, 3).records.size(), 3u);
  EXPECT_EQ(c_.setpos(s, kPosition, 1, 2).status.error, 0);
  Prepared u2 = c_.prepare("UPDATE t SET name = 'positioned' WHERE CURRENT OF scroller", "");
  EXPECT_EQ(c_.execute(u2.id).second, 1u);
  EXPECT_EQ(file("SELECT id FROM t WHERE name = 'positioned'"), (Rows{{S("4")}}));

  // The name is looked up, never put into the text.
  c_.run("CREATE TABLE other (x INTEGER)");
  // An unknown name gives 9215, even one holding SQL text. A table other than the cursor's gives
  // 9213.
  const struct {
    const char* sql;
    int number;
  } refusals[] = {
      {"UPDATE t SET name = 'x' WHERE CURRENT OF nosuch", 9215},
      {"UPDATE t SET name = 'x' WHERE CURRENT OF \"CUR1; DROP TABLE t\"", 9215},
      {"DELETE FROM other WHERE CURRENT OF CUR1", 9213},
  };
  for (const auto& k : refusals) {
    Prepared p = c_.prepare(k.sql, "");
    ASSERT_EQ(p.parse, 0) << k.sql << ": " << p.error;
    EXPECT_EQ(c_.execute(p.id).first.number, k.number) << k.sql;
  }
  // Five rows less the one deleted above: the quoted name ran no DROP.
  EXPECT_EQ(file("SELECT count(*) FROM t"), (Rows{{S("4")}}));
  // WHERE CURRENT OF on an INSERT fails to parse.
  EXPECT_EQ(c_.prepare("INSERT INTO t VALUES (1, 'x', NULL) WHERE CURRENT OF CUR1").parse, -1);
}

// Cursor names compare without the case of their ASCII letters, as the client names them:
// two open cursors answering to one name leave no row to choose, and nothing changes.
TEST_F(PositionTest, WhereCurrentOfRefusesANameTwoOpenCursorsAnswerTo) {
  Prepared a = c_.open("SELECT id, name FROM t ORDER BY id FOR UPDATE", kForward, kLock, "CUR");
  ASSERT_EQ(c_.next(a, 1).records.size(), 1u);
  Prepared b = c_.open("SELECT id, name FROM t ORDER BY id FOR UPDATE", kForward, kLock, "cur");
  ASSERT_EQ(c_.next(b, 3).records.size(), 3u);
  // "Cur" matches both "CUR" and "cur", so the same refusal as an unknown name follows.
  Prepared u = c_.prepare("UPDATE t SET name = 'x' WHERE CURRENT OF Cur", "");
  ASSERT_EQ(u.parse, 0) << u.error;
  EXPECT_EQ(c_.execute(u.id).first.number, 9215);
  EXPECT_EQ(file("SELECT count(*) FROM t WHERE name = 'x'"), (Rows{{S("0")}}));
}

TEST_F(PositionTest, CancelEndsDataAtExecutionAndTheOpenResult) {
  Prepared ins = c_.prepare("INSERT INTO t (id, name) VALUES (?, ?)", "");
  // Flag 2 on each parameter asks for data at execution, so the reply needs data instead of
  // running.
  auto e = c_.execute(ins.id, {{6, S("")}, {30, S("")}}, kForward, kReadOnly, 2);
  ASSERT_EQ(e.first.need, 1);
  EXPECT_EQ(c_.cancel(ins.id).error, 0);
  W put;
  // A data piece for the same statement after cancel. talk().status returns the error and the
  // number.
  put.u32(ins.id).u16(0).u16(30).u16(1).u32(0).u32(1).str("9");
  EXPECT_EQ(c_.talk().status(7, put.b).second, 9206) << "nothing waits for data any more";

  Prepared q = c_.open("SELECT id FROM t", kForward, kReadOnly);
  EXPECT_EQ(c_.cancel(q.id).error, 0);
  EXPECT_EQ(c_.next(q, 1).status.number, 9202) << "the result is closed";
  // The insert never ran and the query changed nothing.
  EXPECT_EQ(file("SELECT count(*) FROM t"), (Rows{{S("5")}}));
}

TEST_F(PositionTest, RefusalsOfSetPositionBulkAndCancel) {
  Prepared p = c_.open("SELECT id, name FROM t ORDER BY id FOR UPDATE");
  ASSERT_EQ(c_.scroll(p, 2, 0, 3).records.size(), 3u);
  Prepared ro = c_.open("SELECT id, name FROM t", kKeyset, kReadOnly, "C2");
  ASSERT_EQ(c_.scroll(ro, 2, 0, 2).records.size(), 2u);
  c_.run("CREATE TABLE u (x INTEGER)");
  c_.run("INSERT INTO u VALUES (1)");
  Prepared join = c_.open("SELECT t.id, u.x FROM t, u FOR UPDATE", kKeyset, kLock, "C3");
  ASSERT_EQ(c_.scroll(join, 2, 0, 2).records.size(), 2u);
  // Prepared but never executed, so it has no open result.
  Prepared closed = c_.prepare("SELECT id FROM t", "C4");
  // A copy of p with an id the peer never issued.
  Prepared unknown = p;
  unknown.id = 777;
  const std::vector<V> row = {{1, 6, S("1")}, {2, 30, S("x")}};
  W bad_op = Client::setpos_body(p, 5, 1, 1);
  W bad_lock = Client::setpos_body(p, kRefresh, 1, 1);
  // Byte 7 is the low byte of the u16 after the operation, making that field 3.
  bad_lock.b[7] = 3;
  W bad_col = Client::setpos_body(p, kRefresh, 1, 1);
  // Byte 15 is the low byte of the first column number, making it 9 in a two-column result.
  bad_col.b[15] = 9;
  const struct {
    const char* what;
    std::uint16_t code;
    Bytes body;
    int number;
  } cases[] = {
      {"unknown statement", 19, Client::setpos_body(unknown, kRefresh, 1, 1).b, 9201},
      {"no open result", 19, Client::setpos_body(closed, kRefresh, 1, 1).b, 9202},
      {"unknown operation", 19, bad_op.b, 9205},
      {"unknown lock type", 19, bad_lock.b, 9205},
      {"column outside the result", 19, bad_col.b, 9205},
      {"row beyond the rowset", 19, Client::setpos_body(p, kDelete, 1, 4).b, 9214},
      {"more rows than the rowset", 19, Client::setpos_body(p, kDelete, 0, 4).b, 9214},
      {"update of a join", 19, Client::setpos_body(join, kUpdate, 1, 1, {row}).b, 9213},
      {"update of a read-only result", 19, Client::setpos_body(ro, kUpdate, 1, 1, {row}).b, 9213},
      {"add to a read-only result", 19, Client::setpos_body(ro, kAdd, 1, 1, {row}).b, 9213},
      {"unknown bulk operation", 3, Client::bulk_body(p, 8, {1}).b, 9205},
      {"bookmark 0", 3, Client::bulk_body(p, kBulkDelete, {0}).b, 9214},
      {"bookmark beyond the result", 3, Client::bulk_body(p, kBulkUpdate, {99}, {row}).b, 9214},
      {"bulk delete in a join", 3, Client::bulk_body(join, kBulkDelete, {1}).b, 9213},
      {"bulk on no open result", 3, Client::bulk_body(closed, kBulkFetch, {1}).b, 9202},
      {"cancel of an unknown statement", 12, Bytes{0, 0, 3, 9}, 9201},
  };
  // Every case must be refused with error 1, and the row count after shows none took effect.
  for (const auto& k : cases) {
    auto [error, number] = c_.talk().status(k.code, k.body);
    EXPECT_EQ(error, 1) << k.what;
    EXPECT_EQ(number, k.number) << k.what;
  }
  EXPECT_EQ(file("SELECT count(*) FROM t"), (Rows{{S("5")}})) << "nothing changed";

  // Every cut of a body is malformed, and the session goes on.
  const struct {
    std::uint16_t code;
    Bytes body;
  } whole[] = {{19, Client::setpos_body(p, kUpdate, 1, 1, {{{1, 34, S("ab")}, {2, 30, std::nullopt}}}).b},
               {3, Client::bulk_body(p, kBulkUpdate, {1}, {row}).b},
               {12, Bytes{0, 0, 0, 1}}};
  for (const auto& k : whole) {
    // Prefixes of 0 up to size-1 bytes; the whole body is never sent.
    for (std::size_t n = 0; n < k.body.size(); ++n) {
      Bytes cut(k.body.begin(), k.body.begin() + static_cast<std::ptrdiff_t>(n));
      auto [error, number] = c_.talk().status(k.code, cut);
      EXPECT_EQ(error, 1) << "code " << k.code << " cut at " << n;
      EXPECT_EQ(number, 9003) << "code " << k.code << " cut at " << n;
    }
  }
  // No values follow a count of 0xFFFFFFF0 rows, so the body is refused as malformed rather than
  // read past its end.
  W huge = Client::setpos_body(p, kAdd, 0, 0xFFFFFFF0u);
  EXPECT_EQ(c_.talk().status(19, huge.b).second, 9003) << "a row count the body cannot hold";
  // Nine zero bytes in reply to request 0 show the session still answers after all the malformed
  // bodies.
  EXPECT_EQ(c_.talk().call(0, Bytes{'x', 0}), Bytes(9, 0)) << "the session is alive";
}

}  // namespace peer_position_test
