// The statement requests of the peer seen from a raw client with a codec of
// its own: prepare descriptions, execute with bound parameters, row counts
// and errors, time-outs, data at execution, procedures, fetch next, fetch
// scroll and long data. Results are checked against what SQLite itself
// returns for the same SQL on the same catalog file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer_harness.hpp"
#include "peer_raw.hpp"
#include "peer_sqlite.hpp"

namespace peer_statement_test {

using namespace peertest;

// Description of one marker or one result column. read_param fills table, name, function, ftype
// and io; read_column fills name, table and io; both then read the shared type tail. In the
// describe test p1 and p2 are 20 and 0 for VARCHAR(20), and 8 and 2 for DECIMAL(8,2). size is the
// width of the column's area in each fetched record.
struct Desc {
  std::string table, name, function;
  std::uint16_t ftype = 0, io = 0;
  std::uint32_t code = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, size = 0;
  std::uint16_t nullable = 0;
};

// Reads the type tail shared by markers and columns, in wire order: type code, p1 to p4, size,
// then the 16-bit nullable word. d comes in by value with its names set and goes back filled.
Desc read_type(R& r, Desc d) {
  d.code = r.u32();
  d.p1 = r.u32();
  d.p2 = r.u32();
  d.p3 = r.u32();
  d.p4 = r.u32();
  d.size = r.u32();
  d.nullable = r.u16();
  return d;
}

// A marker description puts the table before the name, and carries the procedure name and two
// 16-bit words before the type tail.
Desc read_param(R& r) {
  Desc d;
  d.table = r.str();
  d.name = r.str();
  d.function = r.str();
  d.ftype = r.u16();
  d.io = r.u16();
  return read_type(r, d);
}

// A column description puts the name before the table, unlike a marker, and carries only io before
// the type tail.
Desc read_column(R& r) {
  Desc d;
  d.name = r.str();
  d.table = r.str();
  d.io = r.u16();
  return read_type(r, d);
}

// A parsed prepare reply. id is 0xFFFFFFFE when the statement ran at prepare and 0xFFFFFFFF when
// refused. parse is negative on refusal, and then only error is set.
struct Prepared {
  std::uint32_t id = 0;
  std::int16_t parse = 0;
  std::uint16_t action = 0;
  std::string error;
  std::vector<Desc> params, columns;
  std::string cursor;
  bool complete = false;  // the reply was read to its end
};

// Reads the 14-byte header, then either the refusal text or the descriptions: the markers, the
// cursor name (only when there are columns), then the columns.
Prepared read_prepare(const Bytes& body) {
  R r(body);
  Prepared p;
  p.id = r.u32();
  p.parse = static_cast<std::int16_t>(r.u16());
  p.action = r.u16();
  // A header word that no test here checks.
  r.u16();
  // The counts are read signed, so a negative count runs its loop zero times.
  auto np = static_cast<std::int16_t>(r.u16());
  auto nc = static_cast<std::int16_t>(r.u16());
  if (p.parse < 0) {
    p.error = r.str();
  } else if (p.id != 0xFFFFFFFE) {
    for (int i = 0; i < np; ++i) p.params.push_back(read_param(r));
    if (nc > 0) p.cursor = r.str();
    for (int i = 0; i < nc; ++i) p.columns.push_back(read_column(r));
  }
  // complete holds only when no read overran the body and no byte is left after the last
  // description, so stray trailing bytes fail the checks on it.
  p.complete = !r.bad && r.left() == 0;
  return p;
}

// One bound parameter. flag 0 sends a value and 1 sends NULL; 2 defers the value to put_data in
// the PutData test. io 1 marks an input and 4 an output in the Procedures test.
struct Param {
  std::uint16_t flag = 0, io = 1, code = 0;
  std::string data;
  std::uint16_t number = 0;  // 0: its position
};

// val binds data as an input value of the given code. null_param sends NULL with code 0 and no
// data.
Param val(std::uint16_t code, const std::string& data) { return Param{0, 1, code, data, 0}; }
Param null_param() { return Param{1, 1, 0, "", 0}; }

// Values of these codes go on the wire raw; all others go as NUL-terminated text.
bool binary_code(std::uint16_t c) { return c == 16 || c == 34; }

// One column of a record. total is the value's full length and datalen the bytes carried. copied
// carries 9224 for a refused value in one test. area holds the fixed number of bytes given by the
// column's size.
struct Field {
  std::uint32_t total = 0, datalen = 0, copied = 0;
  std::string area;
};
// A record as fetched: a 16-bit state (5 for an unreadable row in one test), the 1-based row
// number as pointer, and one field per described column.
struct Record {
  std::uint16_t state = 0;
  std::uint32_t pointer = 0;
  std::vector<Field> fields;
};

// Codes whose values may arrive in part: a 4-byte checksum in the area, then a prefix, with the
// rest asked for by long_data.
bool long_code(std::uint32_t c) { return c == 15 || c == 16 || c == 22 || c == 32 || c == 33 || c == 34; }

// Reads records until the body is used up. Each record is a state word, a pointer, then per column
// three 32-bit words and size area bytes; a record the reader could not read whole is not kept.
std::vector<Record> read_records(R& r, const std::vector<Desc>& cols) {
  std::vector<Record> out;
  while (r.left() > 0 && !r.bad) {
    Record rec;
    rec.state = r.u16();
    rec.pointer = r.u32();
    for (const Desc& c : cols) {
      Field f;
      f.total = r.u32();
      f.datalen = r.u32();
      f.copied = r.u32();
      f.area = r.raw(c.size);
      rec.fields.push_back(f);
    }
    if (!r.bad) out.push_back(rec);
  }
  return out;
}

// A value as the record carries it: nullopt for NULL; a long value held in
// part gives its prefix (after the checksum).
std::optional<std::string> field_value(const Field& f, const Desc& c) {
  // Ordinary columns mark NULL with a total of 0 and carry the value in the area's first datalen
  // bytes.
  if (!long_code(c.code)) {
    if (f.total == 0) return std::nullopt;
    return f.area.substr(0, f.datalen);
  }
  // Long columns mark NULL with 0xFFFFFFFF, so a total of 0 there is an empty value, returned as
  // "" by the next line.
  if (f.total == 0xFFFFFFFF) return std::nullopt;
  // A long value that fits is held whole from the area's start, with no checksum.
  if (f.datalen >= f.total) return f.area.substr(0, f.total);
  // Otherwise the first 4 bytes are the checksum. For example, a 3000-byte blob in a 512-byte area
  // gives datalen 508, and bytes 4 to 511 are its prefix.
  return f.area.substr(4, f.datalen);
}

// ---- a client of the statement requests ----

class Statements {
 public:
  // Wraps one Talk, which is one session, and keeps the path of data/kvn.sqlite, the default
  // catalog whose contents the tests check through SQLite.
  explicit Statements(Peer& peer) : t_(peer), file_(peer.dir().file("data/kvn.sqlite")) {}
  bool ok() const { return t_.ok(); }
  const std::string& file() const { return file_; }
  Talk& talk() { return t_; }

  // Prepare body: the direct flag, an empty statement name, the id of a statement to replace
  // (0xFFFFFFFF for none), the cursor name CUR1 that WHERE CURRENT OF names below, fixed words,
  // then the SQL text.
  Prepared prepare(const std::string& sql, std::uint16_t direct = 0, std::uint32_t old_id = 0xFFFFFFFF) {
    W w;
    w.u16(direct).str("").u32(old_id).str("CUR1").u32(0).u32(1).u16(0).u32(8).u32(0).str(sql);
    return read_prepare(t_.call(1, w.b));
  }

  // Execute body: empty cursor name, statement id, cursor type, fixed words, parameter count, max
  // rows (0 for no limit) and time-out, then each parameter. The tests use cursor types 0
  // forward-only, 2 dynamic and 3 static.
  Bytes execute_raw(std::uint32_t id, const std::vector<Param>& params, std::uint32_t cursor_type = 0,
                    std::uint32_t max_rows = 0, std::uint32_t timeout = 0) {
    W w;
    w.str("").u32(id).u32(cursor_type).u32(1).u16(0).u32(static_cast<std::uint32_t>(params.size()));
    w.u32(max_rows).u32(timeout);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      // A parameter's number defaults to its 1-based position, so the refusal cases can name a
      // missing or repeated marker on purpose.
      w.u16(p.flag).u16(p.io).u16(p.code).u16(p.number ? p.number : static_cast<std::uint16_t>(i + 1));
      // The data's length, then the data itself in the form binary_code picks.
      w.u32(static_cast<std::uint32_t>(p.data.size()));
      if (binary_code(p.code))
        w.raw(p.data);
      else
        w.str(p.data);
    }
    return t_.call(2, w.b);
  }

  // A parsed execute reply. rest is the offset where the body goes on after the header; the
  // Procedures test reads an output row or column descriptions from there.
  struct Executed {
    Status status;
    std::uint32_t rows = 0, columns = 0;
    std::string cursor;
    Bytes body;
    std::size_t rest = 0;  // offset after the execute reply header
  };
  Executed execute(std::uint32_t id, const std::vector<Param>& params, std::uint32_t cursor_type = 0,
                   std::uint32_t max_rows = 0, std::uint32_t timeout = 0) {
    Executed e;
    e.body = execute_raw(id, params, cursor_type, max_rows, timeout);
    e.rest = read_exec(e);
    return e;
  }
  // Reads the status first. When it is an error or asks for data at execution, the reply ends
  // there. Otherwise two words are skipped, then the row count, the column count and the cursor
  // name are read. The final put_data reply is read here too, since it is an execute reply.
  static std::size_t read_exec(Executed& e) {
    R r(e.body);
    e.status = read_status(r);
    if (e.status.error != 0 || e.status.need != 0) return r.p;
    r.u16();
    r.u16();
    e.rows = r.u32();
    e.columns = r.u32();
    e.cursor = r.str();
    return r.p;
  }

  // Runs sql at once (prepare, then execute when the server did not run it).
  void run(const std::string& sql) {
    Prepared p = prepare(sql, 1);
    ASSERT_EQ(p.parse, 0) << sql << ": " << p.error;
    // Direct DDL comes back as 0xFFFFFFFE, already run; any other id still needs its execute.
    if (p.id != 0xFFFFFFFE) {
      ASSERT_EQ(execute(p.id, {}).status.error, 0) << sql;
    }
  }

  // first is the row number of the batch's first record. second is 10 both for a full batch of 10
  // and after LAST over ten rows.
  struct Fetched {
    Status status;
    std::uint32_t first = 0, second = 0;
    std::vector<Record> records;
  };
  // Code 4 asks for the next count records of the open result.
  Fetched fetch_next(std::uint32_t id, std::uint32_t count, const std::vector<Desc>& cols) {
    W w;
    w.u32(id).u32(count);
    return read_fetch(t_.call(4, w.b), cols);
  }
  // Code 5 body: orientation, a bookmark word (0 turns bookmarks off, which refuses orientation
  // 8), the signed offset sent as its 32-bit pattern, the rowset size, fixed words, then every
  // column by 1-based number and a closing 0.
  Fetched fetch_scroll(std::uint32_t id, std::uint16_t orientation, std::int32_t offset, std::uint32_t rowset,
                       const std::vector<Desc>& cols, std::uint16_t bookmarks = 2) {
    W w;
    w.u32(id).u16(orientation).u16(bookmarks).u32(static_cast<std::uint32_t>(offset)).u32(rowset).u32(3).u32(1);
    w.u32(static_cast<std::uint32_t>(cols.size()));
    for (std::size_t i = 0; i < cols.size(); ++i) w.u32(static_cast<std::uint32_t>(i + 1));
    w.u32(0);
    return read_fetch(t_.call(5, w.b), cols);
  }
  // On an error only the status is filled. Otherwise the two 32-bit words and the records follow,
  // and the records must fill the body exactly.
  static Fetched read_fetch(const Bytes& body, const std::vector<Desc>& cols) {
    R r(body);
    Fetched f;
    f.status = read_status(r);
    if (f.status.error != 0) return f;
    f.first = r.u32();
    f.second = r.u32();
    f.records = read_records(r, cols);
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.left(), 0u) << "whole records only";
    return f;
  }

  // Code 6 asks length bytes of one long value from 1-based offset start. The record is named by
  // its row pointer, the column by 1-based number, and the checksum is taken from the fetched
  // area; a wrong checksum is refused with 9207.
  Bytes long_data(std::uint32_t id, std::uint32_t record, std::uint16_t column, std::uint32_t checksum,
                  std::uint32_t start, std::uint32_t length) {
    W w;
    w.u32(id).u16(0).u32(record).u16(column).u32(checksum).u32(start).u32(length);
    return t_.call(6, w.b);
  }

  // Code 7 sends one piece for parameter number. In the PutData test kind 0 is a data piece, 1 is
  // NULL and 3 ends the parameter. Binary codes go raw.
  Bytes put_data(std::uint32_t id, std::uint16_t kind, std::uint16_t code, std::uint16_t number,
                 const std::string& data) {
    W w;
    w.u32(id).u16(kind).u16(code).u16(number).u32(0).u32(static_cast<std::uint32_t>(data.size()));
    if (binary_code(code))
      w.raw(data);
    else
      w.str(data);
    return t_.call(7, w.b);
  }

  // Code 10: drop 0 closes the cursor and keeps the statement; drop 1 forgets the statement.
  Status free_statement(std::uint32_t id, std::uint16_t drop) {
    W w;
    w.u32(id).u16(drop);
    Bytes b = t_.call(10, w.b);
    R r(b);
    return read_status(r);
  }

  // Every row of an open result by fetch-next batches of `batch`.
  Rows fetch_all(std::uint32_t id, const std::vector<Desc>& cols, std::uint32_t batch,
                 std::vector<std::uint32_t>* pointers = nullptr) {
    Rows rows;
    for (int guard = 0; guard < 100000; ++guard) {
      Fetched f = fetch_next(id, batch, cols);
      EXPECT_EQ(f.status.error, 0) << f.status.message;
      if (f.status.error != 0 || f.records.empty()) {
        EXPECT_EQ(f.status.sqlcode, 100) << "the end is marked";
        break;
      }
      EXPECT_LE(f.records.size(), batch);
      for (const Record& rec : f.records) {
        std::vector<std::optional<std::string>> row;
        for (std::size_t i = 0; i < cols.size(); ++i) row.push_back(field_value(rec.fields[i], cols[i]));
        rows.push_back(row);
        if (pointers) pointers->push_back(rec.pointer);
      }
    }
    return rows;
  }

 private:
  Talk t_;
  std::string file_;
};

// Shorthand for an expected present value in Rows comparisons.
std::optional<std::string> S(const char* s) { return std::string(s); }

// ---- tests ----

TEST(Prepare, DescribesResultColumnsAndMarkersWithServerTypes) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run(
      "CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20), price DECIMAL(8,2), notes TEXT, "
      "photo BLOB, made DATE, seen TIMESTAMP)");
  // twice is an expression, so below it has no table and nullable 2.
  Prepared q = s.prepare("SELECT id, name, price, notes, photo, made, seen, id * 2 AS twice FROM parts");
  ASSERT_EQ(q.parse, 0) << q.error;
  EXPECT_TRUE(q.complete);
  EXPECT_EQ(q.action, 0);
  EXPECT_EQ(q.cursor, "CUR1");
  const struct {
    const char* name;
    const char* table;
    std::uint32_t code, p1, p2, size;
    std::uint16_t nullable;
  } want[] = {{"id", "parts", 6, 0, 0, 21, 0},      {"name", "parts", 30, 20, 0, 81, 1},
              {"price", "parts", 17, 8, 2, 32, 1},  {"notes", "parts", 15, 0, 0, 512, 1},
              {"photo", "parts", 34, 0, 0, 512, 1}, {"made", "parts", 35, 0, 0, 9, 1},
              {"seen", "parts", 37, 0, 0, 24, 1},   {"twice", "", 26, 0, 0, 21, 2}};
  ASSERT_EQ(q.columns.size(), std::size(want));
  for (std::size_t i = 0; i < q.columns.size(); ++i) {
    const Desc& c = q.columns[i];
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.table, want[i].table) << c.name;
    EXPECT_EQ(c.code, want[i].code) << c.name;
    EXPECT_EQ(c.p1, want[i].p1) << c.name;
    EXPECT_EQ(c.p2, want[i].p2) << c.name;
    EXPECT_EQ(c.size, want[i].size) << c.name;
    EXPECT_EQ(c.nullable, want[i].nullable) << c.name;
    // Long kinds report p4 as 1; all others report 0.
    EXPECT_EQ(c.p4, long_code(c.code) ? 1u : 0u) << "long kinds mark their sizes unknown";
  }

  // Each marker takes the type of the column it is compared with or assigned to, and the action
  // word tells the kind of statement.
  const struct {
    const char* sql;
    std::uint16_t action;
    std::vector<std::uint32_t> codes;
  } marked[] = {
      {"INSERT INTO parts (id, name, made) VALUES (?, ?, ?)", 2, {6, 30, 35}},
      {"UPDATE parts SET price = ? WHERE id = ?", 1, {17, 6}},
      {"DELETE FROM parts WHERE seen < ?", 3, {37}},
      {"SELECT name FROM parts WHERE ? = id", 0, {6}},
      {"SELECT ? || 'x'", 0, {30}},  // not known: text of 255
  };
  for (const auto& k : marked) {
    Prepared p = s.prepare(k.sql);
    ASSERT_EQ(p.parse, 0) << k.sql << ": " << p.error;
    EXPECT_TRUE(p.complete) << k.sql;
    EXPECT_EQ(p.action, k.action) << k.sql;
    ASSERT_EQ(p.params.size(), k.codes.size()) << k.sql;
    for (std::size_t i = 0; i < k.codes.size(); ++i) {
      EXPECT_EQ(p.params[i].code, k.codes[i]) << k.sql << " marker " << i + 1;
      EXPECT_EQ(p.params[i].io, 1) << k.sql;
    }
  }
  // A marker assigned to a column carries that column's name and table, and its nullable word
  // follows the column's NOT NULL.
  Prepared u = s.prepare("UPDATE parts SET name = ? WHERE id = ?");
  EXPECT_EQ(u.params[0].name, "name");
  EXPECT_EQ(u.params[0].table, "parts");
  EXPECT_EQ(u.params[1].nullable, 0) << "id is NOT NULL";
}

TEST(Prepare, PreparingAgainReplacesTheStatementAndDirectDdlRunsAtOnce) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  Prepared ddl = s.prepare("CREATE TABLE t (a INTEGER)", 1);
  EXPECT_EQ(ddl.id, 0xFFFFFFFEu) << "run at prepare";
  Prepared ins = s.prepare("INSERT INTO t VALUES (1)", 1);
  EXPECT_NE(ins.id, 0xFFFFFFFEu) << "a direct INSERT keeps its row count for the execute reply";
  // The table exists because CREATE ran at prepare, but the INSERT has not run.
  EXPECT_EQ(sqlite_rows(s.file(), "SELECT count(*) FROM t")[0][0], S("0")) << "not run before its execute";
  EXPECT_EQ(s.execute(ins.id, {}).rows, 1u);
  // Preparing with ins.id as the old id gives a new id and forgets ins.id.
  Prepared again = s.prepare("SELECT a FROM t", 0, ins.id);
  EXPECT_NE(again.id, ins.id);
  EXPECT_EQ(s.execute(ins.id, {}).status.number, 9201) << "the old id is gone";
}

TEST(Parameters, AreBoundAsValuesByTheirKind) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run(
      "CREATE TABLE v (i INTEGER, r REAL, t TEXT, d DATE, ts TIMESTAMP, b BLOB, dec DECIMAL(10,2), "
      "cd DATE, tm TIME, n VARCHAR(5))");
  Prepared p = s.prepare("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(p.parse, 0) << p.error;
  // The text is bound as a value, not pasted into the SQL, so it is stored as written and table v
  // stays.
  const std::string hostile = "x'); DROP TABLE v; --";
  const std::string blob("a\0b", 3);
  // The tenth value is NULL, for the VARCHAR(5) column n.
  auto e = s.execute(
      p.id, {val(6, "42"), val(10, "2.5"), val(0, hostile), val(35, "20240105"), val(37, "20240105101112250000000"),
             val(16, blob), val(0, "12.50"), val(0, "20231231"),  // character data for a date: digits
             val(36, "20240105123045"), null_param()});
  ASSERT_EQ(e.status.error, 0) << e.status.message;
  EXPECT_EQ(e.rows, 1u);
  // typeof shows which storage class each kind of parameter gets.
  Rows got = sqlite_rows(s.file(),
                         "SELECT typeof(i), i, typeof(r), r, t, d, ts, typeof(b), b, typeof(dec), dec, cd, "
                         "tm, n IS NULL FROM v");
  ASSERT_EQ(got.size(), 1u);
  const std::vector<std::optional<std::string>> want = {
      S("integer"), S("42"), S("real"), S("2.5"),   hostile,         S("2024-01-05"), S("2024-01-05 10:11:12.25"),
      S("blob"),    blob,    S("text"), S("12.50"), S("2023-12-31"), S("12:30:45"),   S("1")};
  EXPECT_EQ(got[0], want);

  // Read back through the peer: dates and times as digit strings, binary raw.
  Prepared q = s.prepare("SELECT d, ts, b, tm, n FROM v");
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0);
  Rows back = s.fetch_all(q.id, q.columns, 10);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0][0], S("20240105"));
  EXPECT_EQ(back[0][1], S("20240105101112250000000"));
  EXPECT_EQ(back[0][2], blob);
  ASSERT_TRUE(back[0][3].has_value());
  // A TIME comes back as 14 digits; only its last six, the time of day, are checked.
  EXPECT_EQ(back[0][3]->size(), 14u);
  EXPECT_EQ(back[0][3]->substr(8), "123045");
  EXPECT_EQ(back[0][4], std::nullopt);
}

// A value its column's declared type cannot hold is refused with the server's number, as a
// parameter sent as text and as a literal, and nothing is stored; an accepted parameter is
// stored in its canonical form, an accepted literal as written. A literal with a digit other
// than 0 beyond its decimal's scale is refused, short or long: stored so it would compare
// unlike the value read back; a parameter goes at the scale. A literal boolean word or a date
// or time in another form than the column's one is refused; as a parameter it is converted.
TEST(Execute, ValuesAreCheckedAgainstTheirColumnsDeclaredType) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run(
      "CREATE TABLE typed (i INTEGER, b BOOLEAN, d DECIMAL(5,2), ld DECIMAL(38,2), c CHAR(3), dt DATE, t TIME, "
      "ts TIMESTAMP)");
  const struct {
    const char* column;
    const char* text;
    std::uint16_t number;          // 0: accepted
    const char* stored;            // by a parameter: the server's canonical form
    const char* written;           // by a literal: as written (SQLite's affinity applied); nullptr: refused
    std::uint16_t literal = 9224;  // the refusal of the literal when `written` is nullptr
  } cases[] = {
      {"i", "12", 0, "12", "12"},
      {"i", "x", 9221, nullptr, nullptr},
      {"i", "99999999999", 9224, nullptr, nullptr},
      {"b", "True", 0, "1", nullptr, 9221},
      {"b", "TRUE", 0, "1", nullptr, 9221},
      {"b", "maybe", 9221, nullptr, nullptr},
      {"d", "1.005", 0, "1.01", nullptr},
      {"d", "1.5", 0, "1.50", "1.5"},
      {"d", "1000", 9224, nullptr, nullptr},
      {"ld", "1.005", 0, "1.01", nullptr},
      {"ld", "-0.001", 0, "0.00", nullptr},
      {"ld", "1.500", 0, "1.50", "1.500"},
      {"c", "abcd", 9225, nullptr, nullptr},
      {"dt", "{d '2024-01-05'}", 0, "2024-01-05", nullptr, 9222},
      {"dt", "2024-01-05", 0, "2024-01-05", "2024-01-05"},
      {"dt", "2024-01-32", 9222, nullptr, nullptr},
      {"dt", "2024-01-05 10:00:00", 9223, nullptr, nullptr},
      {"t", "10:00:00.5", 9223, nullptr, nullptr},
      {"ts", "2024-01-05T10:00:00.250", 0, "2024-01-05 10:00:00.25", nullptr, 9222},
      {"ts", "2024-01-05 10:00:00.25", 0, "2024-01-05 10:00:00.25", "2024-01-05 10:00:00.25"},
      {"ts", "later", 9221, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text);
    std::string quoted = "'";
    // Doubles each quote to make the SQL literal, so {d '2024-01-05'} becomes '{d
    // ''2024-01-05''}'.
    for (const char* p = c.text; *p != 0; ++p) quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
    quoted += "'";
    // Each case runs twice: first as a bound parameter with code 0, then as a literal in the SQL.
    for (bool as_parameter : {true, false}) {
      const std::string sql =
          std::string("INSERT INTO typed (") + c.column + ") VALUES (" + (as_parameter ? "?" : quoted) + ")";
      Prepared p = s.prepare(sql);
      ASSERT_EQ(p.parse, 0) << p.error;
      auto e = s.execute(p.id, as_parameter ? std::vector<Param>{val(0, c.text)} : std::vector<Param>{});
      // The literal's expected number: when the parameter is accepted but the literal is not
      // (stored set, written null), it is the case's literal refusal; otherwise it is the
      // parameter's number. So d "1.005" stores 1.01 as a parameter and refuses the literal with
      // 9224, and b "True" stores 1 and refuses the literal with 9221.
      const std::uint16_t number = !as_parameter && c.stored != nullptr && c.written == nullptr ? c.literal : c.number;
      EXPECT_EQ(e.status.error, number != 0 ? 1 : 0) << e.status.message;
      EXPECT_EQ(e.status.number, number) << e.status.message;
      const auto rows = sqlite_rows(s.file(), std::string("SELECT ") + c.column + " FROM typed");
      if (number != 0) {
        EXPECT_TRUE(rows.empty()) << "nothing stored";
      } else {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], S(as_parameter ? c.stored : c.written));
      }
      // Empties the table so the next run's single row is the one checked.
      s.run("DELETE FROM typed");
    }
  }
}

TEST(Execute, RowCountsServerErrorsAndParameterChecks) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE k (id INTEGER PRIMARY KEY, grp INTEGER)");
  // Rows 1 to 3 are in grp 1, row 4 in grp 2.
  s.run("INSERT INTO k VALUES (1, 1), (2, 1), (3, 1), (4, 2)");
  Prepared up = s.prepare("UPDATE k SET grp = grp + 10 WHERE grp = ?");
  // The three rows of grp 1 change; a value of 99 matches none.
  EXPECT_EQ(s.execute(up.id, {val(6, "1")}).rows, 3u);
  EXPECT_EQ(s.execute(up.id, {val(6, "99")}).rows, 0u);
  Prepared del = s.prepare("DELETE FROM k WHERE id = ?");
  EXPECT_EQ(s.execute(del.id, {val(26, "4")}).rows, 1u);

  Prepared ins = s.prepare("INSERT INTO k VALUES (?, ?)");
  // id 1 already exists, so the insert fails on the primary key.
  auto dup = s.execute(ins.id, {val(6, "1"), val(6, "5")});
  EXPECT_EQ(dup.status.error, 1);
  EXPECT_EQ(dup.status.number, 9226) << "an integrity violation";
  EXPECT_NE(dup.status.message.find("UNIQUE constraint failed"), std::string::npos) << dup.status.message;

  const struct {
    std::vector<Param> params;
    int number;
  } refused[] = {
      {{val(6, "7")}, 9205},                          // marker 2 has no value
      {{val(6, "7"), Param{0, 1, 6, "8", 3}}, 9205},  // no marker 3
      {{val(6, "7"), Param{0, 1, 6, "8", 1}}, 9205},  // marker 1 twice
      {{val(6, "7"), Param{5, 1, 6, "8", 0}}, 9205},  // unknown value flag
  };
  for (const auto& k : refused) {
    auto e = s.execute(ins.id, k.params);
    EXPECT_EQ(e.status.error, 1);
    EXPECT_EQ(e.status.number, k.number) << e.status.message;
  }
  // An id never handed out is refused like a dropped one.
  EXPECT_EQ(s.execute(12345, {}).status.number, 9201);
  // Four rows less the one deleted; the refused executes added none.
  EXPECT_EQ(sqlite_rows(s.file(), "SELECT count(*) FROM k")[0][0], S("3")) << "nothing of the refused ran";
}

TEST(Execute, QueryTimeOutIsSqlcode101AndTheSessionGoesOn) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  // A recursive CTE with no end, so only the time-out can stop it.
  Prepared p = s.prepare("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c");
  ASSERT_EQ(p.parse, 0) << p.error;
  // A time-out of 1, given as the last execute argument.
  auto e = s.execute(p.id, {}, 0, 0, 1);
  EXPECT_EQ(e.status.error, 1);
  EXPECT_EQ(e.status.sqlcode, 101);
  EXPECT_EQ(e.status.number, 9211);
  Prepared q = s.prepare("SELECT 40 + 2");
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0) << "the clock is gone after the time-out";
  EXPECT_EQ(s.fetch_all(q.id, q.columns, 5), (Rows{{S("42")}}));
}

TEST(Fetch, NextBatchesCarryWhatSQLiteReturns) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE items (id INTEGER, name VARCHAR(30), price REAL, note TEXT)");
  Prepared ins = s.prepare("INSERT INTO items VALUES (?, ?, ?, ?)");
  // 250 rows. Every third note is NULL, and the others are i characters long, up to 250.
  for (int i = 1; i <= 250; ++i) {
    auto e = s.execute(
        ins.id, {val(6, std::to_string(i)), val(0, "item " + std::to_string(i)), val(10, std::to_string(i) + ".25"),
                 i % 3 == 0 ? null_param() : val(0, std::string(static_cast<std::size_t>(i), 'n'))});
    ASSERT_EQ(e.status.error, 0) << e.status.message;
  }
  const std::string sql = "SELECT id, name, price, note, id / 7.0 FROM items ORDER BY id DESC";
  Prepared q = s.prepare(sql);
  ASSERT_EQ(q.parse, 0);
  // Forward-only, dynamic and static results page alike with fetch-next.
  for (std::uint32_t cursor_type : {0u, 2u, 3u}) {
    auto e = s.execute(q.id, {}, cursor_type);
    ASSERT_EQ(e.status.error, 0) << e.status.message;
    EXPECT_EQ(e.columns, 5u);
    std::vector<std::uint32_t> pointers;
    Rows got = s.fetch_all(q.id, q.columns, 7, &pointers);
    // Long values held in part carry their prefix; compare those by prefix.
    Rows want = sqlite_rows(s.file(), sql);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < got.size(); ++r) {
      // Pointers run 1, 2, 3 in delivery order, whatever the ORDER BY.
      EXPECT_EQ(pointers[r], r + 1) << "record pointers number the rows";
      for (std::size_t c = 0; c < got[r].size(); ++c) {
        if (!want[r][c]) {
          EXPECT_EQ(got[r][c], std::nullopt);
          continue;
        }
        ASSERT_TRUE(got[r][c].has_value()) << r << "," << c;
        // Column 4 is id / 7.0, a real.
        if (c == 4) {
          // A real: the peer's text has every digit, SQLite's 15.
          EXPECT_NEAR(std::stod(*got[r][c]), std::stod(*want[r][c]), 1e-12) << r;
          continue;
        }
        // The peer's value must be a prefix of SQLite's, so long values held in part still match.
        EXPECT_EQ(*got[r][c], want[r][c]->substr(0, got[r][c]->size())) << r << "," << c;
      }
    }
    EXPECT_EQ(s.fetch_next(q.id, 5, q.columns).status.sqlcode, 100) << "stays at the end";
  }
  // A batch is bounded by one reply, whatever is asked.
  s.execute(q.id, {});
  // Asking for 0xFFFFFFFF records gives all 250 in one reply.
  auto big = s.fetch_next(q.id, 0xFFFFFFFF, q.columns);
  EXPECT_EQ(big.records.size(), 250u);
  auto zero = s.execute(q.id, {});
  EXPECT_EQ(s.fetch_next(q.id, 0, q.columns).records.size(), 1u) << "a count of 0 is one record, not the end";
  // Max rows ends the result early.
  s.execute(q.id, {}, 0, 10);
  EXPECT_EQ(s.fetch_all(q.id, q.columns, 4).size(), 10u);
}

// After a full forward-only batch the peer reads the next one ahead while the
// client takes it. What it meets there (a failure, max rows, the end) must
// reach the fetch that gets that far, and requests in between change nothing.
TEST(Fetch, ReadAheadLeavesFailuresLimitsAndTheEndToTheFetchThatReachesThem) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE seq (id INTEGER)");
  Prepared ins = s.prepare("INSERT INTO seq VALUES (?)");
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(s.execute(ins.id, {val(6, std::to_string(i))}).status.error, 0);
  // First column of each record as text, with NULL as "NULL".
  auto ids = [&](const Statements::Fetched& f, const std::vector<Desc>& cols) {
    std::vector<std::string> out;
    for (const Record& r : f.records) out.push_back(field_value(r.fields[0], cols[0]).value_or("NULL"));
    return out;
  };
  using V = std::vector<std::string>;
  // The peer reads ahead only while no request waits: give it the time.
  auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };

  // Row 12 fails (abs of the smallest integer): rows 6-10 come whole, then SQLite's error.
  Prepared q = s.prepare("SELECT id, abs(id * 0 - 9223372036854775807 - (id = 12)) FROM seq");
  ASSERT_EQ(q.parse, 0) << q.error;
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0);
  EXPECT_EQ(ids(s.fetch_next(q.id, 5, q.columns), q.columns), (V{"1", "2", "3", "4", "5"}));
  s.run("SELECT count(*) FROM seq");  // another statement between two batches
  // Another statement ran between the two batches, and the result still goes on at row 6.
  EXPECT_EQ(ids(s.fetch_next(q.id, 5, q.columns), q.columns), (V{"6", "7", "8", "9", "10"}));
  idle();
  // During the pause the peer read ahead from row 11 and met the failure at row 12. This batch
  // must report that error rather than start the result over.
  auto failed = s.fetch_next(q.id, 5, q.columns);
  EXPECT_NE(failed.status.error, 0) << "rows after a failure read ahead must not start over";
  EXPECT_NE(failed.status.message.find("integer overflow"), std::string::npos) << failed.status.message;

  // Max rows 7: the second batch holds rows 6 and 7, then the end.
  Prepared m = s.prepare("SELECT id FROM seq");
  ASSERT_EQ(m.parse, 0) << m.error;
  ASSERT_EQ(s.execute(m.id, {}, 0, 7).status.error, 0);
  EXPECT_EQ(ids(s.fetch_next(m.id, 5, m.columns), m.columns), (V{"1", "2", "3", "4", "5"}));
  idle();
  // The limit met while reading ahead must still end the second batch at row 7.
  EXPECT_EQ(ids(s.fetch_next(m.id, 5, m.columns), m.columns), (V{"6", "7"}));
  EXPECT_EQ(s.fetch_next(m.id, 5, m.columns).status.sqlcode, 100);

  // The end met ahead (after row 20 of two full batches) ends the third fetch, and stays.
  // The second batch comes as built ahead, the same as built on request.
  ASSERT_EQ(s.execute(m.id, {}).status.error, 0);
  EXPECT_EQ(s.fetch_next(m.id, 10, m.columns).records.size(), 10u);
  idle();
  auto second = s.fetch_next(m.id, 10, m.columns);
  EXPECT_EQ(second.status.sqlcode, 0);
  // The batch built ahead starts at row 11 and counts 10 records.
  EXPECT_EQ(second.first, 11u);
  EXPECT_EQ(second.second, 10u);
  EXPECT_EQ(ids(second, m.columns), (V{"11", "12", "13", "14", "15", "16", "17", "18", "19", "20"}));
  ASSERT_EQ(second.records.size(), 10u);
  EXPECT_EQ(second.records.back().pointer, 20u);
  idle();
  // The end was met reading ahead after row 20; two fetches show it stays.
  for (int k = 0; k < 2; ++k) {
    auto end = s.fetch_next(m.id, 10, m.columns);
    EXPECT_EQ(end.status.error, 0);
    EXPECT_EQ(end.status.sqlcode, 100);
    EXPECT_TRUE(end.records.empty());
  }
}

// A forward-only result without long columns has its records written from SQLite's values
// as rows are stepped, none kept: the replies must equal those of a static result, which
// keeps its rows, and rows asked for again (a smaller batch after a read ahead, a refresh
// of the rowset) are read anew.
TEST(Fetch, RecordsWrittenStraightFromSQLiteEqualThoseOfKeptRows) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE parts (id INTEGER, name VARCHAR(30), price REAL, made DATE)");
  // 300 rows: name is NULL every fifth row, price is a real, made is a date text.
  s.run(
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) "
      "INSERT INTO parts SELECT n, CASE WHEN n % 5 = 0 THEN NULL ELSE 'part ' || n END, n * 0.37 - 20, "
      "'2024-01-' || printf('%02d', n % 28 + 1) FROM c");
  // The last column overflows to infinity in double arithmetic on every row.
  const std::string sql = "SELECT id, name, price, made, id * 1e300 * 1e10 FROM parts ORDER BY id";
  Prepared q = s.prepare(sql);
  ASSERT_EQ(q.parse, 0) << q.error;
  // Raw fetch-next replies, so whole bytes can be compared.
  auto batch = [&](std::uint32_t count) {
    W w;
    w.u32(q.id).u32(count);
    return s.talk().call(4, w.b);
  };
  auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  // Batches of 7, some asked for at once (a read ahead cut short), some after a pause.
  auto all = [&](std::uint32_t cursor_type, std::uint32_t rows = 7) {
    std::vector<Bytes> replies;
    EXPECT_EQ(s.execute(q.id, {}, cursor_type).status.error, 0);
    for (int k = 0; k < 100; ++k) {
      if (k % 3 == 0) idle();
      replies.push_back(batch(rows));
      R r(replies.back());
      if (read_status(r).sqlcode == 100) break;
    }
    return replies;
  };
  // Static (3) keeps its rows; forward-only (0) writes its records from SQLite's values.
  const std::vector<Bytes> kept = all(3);
  const std::vector<Bytes> streamed = all(0);
  // 300 rows in sevens: 42 full batches, one of 6, then the end reply, which makes 44.
  ASSERT_EQ(kept.size(), 44u);
  EXPECT_EQ(streamed, kept);
  EXPECT_EQ(Statements::read_fetch(streamed[3], q.columns).records.size(), 7u);
  // Batches of many records each, whose reply grows several times and whose last
  // batch ends short of the room grown for it.
  for (std::uint32_t rows : {64u, 299u}) {
    const std::vector<Bytes> kept_large = all(3, rows);
    EXPECT_EQ(all(0, rows), kept_large) << rows;
    // For 64: four full batches, one of 44, then the end, 6 = 300/64 + 2. For 299: one full batch,
    // one of 1, then the end, 3.
    ASSERT_EQ(kept_large.size(), 300 / rows + 2) << rows;
    EXPECT_EQ(Statements::read_fetch(kept_large[300 / rows], q.columns).records.size(), 300 % rows) << rows;
  }

  // After a batch of 7 read ahead, a batch of 3 is rows 8-10, and the next 7 rows 11-17.
  ASSERT_EQ(s.execute(q.id, {}, 0).status.error, 0);
  // Rows 1 to 7. The pause lets the peer read rows 8 to 14 ahead.
  batch(7);
  idle();
  // A batch smaller than the one read ahead still starts at row 8.
  auto three = Statements::read_fetch(batch(3), q.columns);
  ASSERT_EQ(three.records.size(), 3u);
  EXPECT_EQ(three.records.front().pointer, 8u);
  EXPECT_EQ(field_value(three.records.front().fields[0], q.columns[0]), S("8"));
  const Bytes next = batch(7);
  auto seven = Statements::read_fetch(next, q.columns);
  ASSERT_EQ(seven.records.size(), 7u);
  EXPECT_EQ(seven.records.front().pointer, 11u);
  EXPECT_EQ(field_value(seven.records.back().fields[0], q.columns[0]), S("17"));

  // A refresh of the rowset gives the records of the batch just fetched.
  idle();
  W w;
  // Code 19 refresh body: id, fixed words, the column count and numbers, a closing word and a 0.
  w.u32(q.id).u16(1).u16(0).u32(static_cast<std::uint32_t>(q.columns.size()));
  for (std::uint32_t c = 1; c <= q.columns.size(); ++c) w.u32(c);
  w.u16(0).u32(0);
  const Bytes refreshed = s.talk().call(19, w.b);
  R rr(refreshed);
  ASSERT_EQ(read_status(rr).error, 0);
  R rn(next);
  read_status(rn);
  // After its status, the refresh reply equals the last batch's records. The fetch reply has the
  // two 32-bit words more, hence the 8.
  EXPECT_EQ(Bytes(refreshed.begin() + static_cast<std::ptrdiff_t>(rr.p), refreshed.end()),
            Bytes(next.begin() + static_cast<std::ptrdiff_t>(rn.p + 8), next.end()));
  // And the fetch after it goes on with row 18.
  auto after = Statements::read_fetch(batch(7), q.columns);
  ASSERT_EQ(after.records.size(), 7u);
  EXPECT_EQ(after.records.front().pointer, 18u);
  EXPECT_EQ(field_value(after.records.front().fields[0], q.columns[0]), S("18"));

  // WHERE CURRENT OF a read-only result of one table names the first row of its rowset.
  EXPECT_EQ(s.free_statement(q.id, 0).error, 0);
  Prepared plain = s.prepare("SELECT id, name FROM parts");
  ASSERT_EQ(plain.parse, 0) << plain.error;
  ASSERT_EQ(s.execute(plain.id, {}).status.error, 0);
  // Two batches of 7 leave the rowset at rows 8 to 14, so the update must change id 8.
  for (int k = 0; k < 2; ++k) {
    idle();
    EXPECT_EQ(s.fetch_next(plain.id, 7, plain.columns).records.size(), 7u);
  }
  idle();
  // CUR1 is the cursor name that Statements::prepare gives every statement.
  Prepared change = s.prepare("UPDATE parts SET name = 'current' WHERE CURRENT OF CUR1");
  ASSERT_EQ(change.parse, 0) << change.error;
  auto changed = s.execute(change.id, {});
  EXPECT_EQ(changed.status.error, 0) << changed.status.message;
  EXPECT_EQ(sqlite_rows(s.file(), "SELECT id FROM parts WHERE name = 'current'"), (Rows{{S("8")}}));
}

TEST(Fetch, ScrollFollowsEveryOrientationAndBookmarks) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE ten (n INTEGER)");
  s.run("INSERT INTO ten WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10) SELECT n FROM c");
  Prepared q = s.prepare("SELECT n FROM ten ORDER BY n");
  // Static keeps the rows it read; dynamic keeps one rowset and reads again to move back.
  for (std::uint32_t cursor_type : {3u, 2u}) {
    SCOPED_TRACE(cursor_type == 3 ? "static" : "dynamic");
    ASSERT_EQ(s.execute(q.id, {}, cursor_type).status.error, 0);
    // Rowset 3 over rows 1..10; each step moves from where the last one left.
    const struct {
      std::uint16_t orientation;
      std::int32_t offset;
      std::uint32_t start;  // first row delivered, 0 none
      std::uint32_t count;
      const char* what;
    } steps[] = {
        {1, 0, 1, 3, "NEXT from before the start"},
        {1, 0, 4, 3, "NEXT"},
        {4, 0, 1, 3, "PRIOR"},
        {4, 0, 0, 0, "PRIOR from row 1: before the start"},
        {1, 0, 1, 3, "NEXT after before-start"},
        {3, 0, 8, 3, "LAST"},
        {1, 0, 0, 0, "NEXT past the end"},
        {4, 0, 8, 3, "PRIOR from after the end"},
        {5, -2, 9, 2, "ABSOLUTE -2"},
        {5, 0, 0, 0, "ABSOLUTE 0: before the start"},
        {6, 2, 2, 3, "RELATIVE 2 from before the start"},
        {6, -1, 1, 3, "RELATIVE -1"},
        {6, -20, 0, 0, "RELATIVE far back: before the start"},
        {2, 0, 1, 3, "FIRST"},
        {5, 9, 9, 2, "ABSOLUTE 9: a short rowset"},
        {5, 11, 0, 0, "ABSOLUTE past the end"},
        {5, -11, 0, 0, "ABSOLUTE -11: before the start"},
        {8, 6, 6, 3, "BOOKMARK 6"},
        {8, 12, 0, 0, "BOOKMARK beyond the end"},
        {6, 0, 0, 0, "RELATIVE 0 after the end stays there"},
    };
    for (const auto& k : steps) {
      // Every step asks for a rowset of 3.
      auto f = s.fetch_scroll(q.id, k.orientation, k.offset, 3, q.columns);
      ASSERT_EQ(f.status.error, 0) << k.what << ": " << f.status.message;
      ASSERT_EQ(f.records.size(), k.count) << k.what;
      EXPECT_EQ(f.status.sqlcode, k.count == 0 ? 100 : 0) << k.what;
      if (k.count > 0) {
        EXPECT_EQ(f.first, k.start) << k.what;
      }
      for (std::uint32_t i = 0; i < f.records.size(); ++i) {
        EXPECT_EQ(f.records[i].pointer, k.start + i) << k.what;
        EXPECT_EQ(field_value(f.records[i].fields[0], q.columns[0]), std::to_string(k.start + i)) << k.what;
      }
      if (k.orientation == 3) {
        EXPECT_EQ(f.second, 10u) << "the last record is known once read";
      }
    }
    // Further back than the rows but within one rowset: the first rowset.
    auto within = s.fetch_scroll(q.id, 5, -11, 12, q.columns);
    EXPECT_EQ(within.first, 1u);
    EXPECT_EQ(within.records.size(), 10u);
  }
  // With bookmarks off, BOOKMARK is refused.
  auto bad = s.fetch_scroll(q.id, 8, 1, 3, q.columns, 0);
  EXPECT_EQ(bad.status.number, 9212) << "bookmarks not in use";
  EXPECT_EQ(s.fetch_scroll(q.id, 7, 0, 3, q.columns).status.number, 9212) << "no orientation 7";

  // A dynamic result sees a change when it moves back; a static one keeps what it read.
  // The update moves the smallest n to the end of the order.
  Prepared up = s.prepare("UPDATE ten SET n = n + 100 WHERE n = (SELECT min(n) FROM ten)");
  for (std::uint32_t cursor_type : {3u, 2u}) {
    ASSERT_EQ(s.execute(q.id, {}, cursor_type).status.error, 0);
    auto before = s.fetch_scroll(q.id, 2, 0, 2, q.columns);
    ASSERT_EQ(before.records.size(), 2u);
    const std::optional<std::string> first = field_value(before.records[0].fields[0], q.columns[0]);
    const std::optional<std::string> second = field_value(before.records[1].fields[0], q.columns[0]);
    ASSERT_EQ(s.execute(up.id, {}).rows, 1u);
    // Moves away from the first rowset, so FIRST has to fetch it again.
    s.fetch_scroll(q.id, 3, 0, 2, q.columns);
    auto again = s.fetch_scroll(q.id, 2, 0, 2, q.columns);
    ASSERT_EQ(again.records.size(), 2u);
    // Static still shows the old first value; dynamic shows what was second before the update.
    EXPECT_EQ(field_value(again.records[0].fields[0], q.columns[0]), cursor_type == 3 ? first : second)
        << "cursor type " << cursor_type;
  }

  // A forward-only result moves only forward.
  ASSERT_EQ(s.execute(q.id, {}, 0).status.error, 0);
  // FIRST is refused on a forward-only result, while NEXT with a rowset of 4 still works.
  EXPECT_EQ(s.fetch_scroll(q.id, 2, 0, 3, q.columns).status.number, 9204);
  auto f = s.fetch_scroll(q.id, 1, 0, 4, q.columns);
  ASSERT_EQ(f.records.size(), 4u);
  EXPECT_EQ(f.records[3].pointer, 4u);
}

TEST(Fetch, LongValuesComePrefixFirstThenByLongData) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE docs (id INTEGER, body TEXT, data BLOB)");
  std::string text;
  // At least 5000 bytes of text with two-byte characters, far more than a 512-byte area.
  for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n";
  std::string blob;
  // 3000 bytes cycling through 0 to 250, so NUL bytes occur.
  for (int i = 0; i < 3000; ++i) blob.push_back(static_cast<char>(i % 251));
  Prepared ins = s.prepare("INSERT INTO docs VALUES (?, ?, ?)");
  ASSERT_EQ(s.execute(ins.id, {val(6, "1"), val(0, text), val(34, blob)}).status.error, 0);
  ASSERT_EQ(s.execute(ins.id, {val(6, "2"), val(0, "short"), null_param()}).status.error, 0);
  // Row 2 has a short text and a NULL blob; row 3 has a NULL text and an empty blob.
  ASSERT_EQ(s.execute(ins.id, {val(6, "3"), null_param(), val(34, "")}).status.error, 0);
  Prepared q = s.prepare("SELECT id, body, data FROM docs ORDER BY id");
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0);

  auto f = s.fetch_next(q.id, 1, q.columns);
  ASSERT_EQ(f.records.size(), 1u);
  const Field& tf = f.records[0].fields[1];
  const Field& bf = f.records[0].fields[2];
  EXPECT_EQ(tf.total, text.size());
  // Only a prefix of the text fits in the area.
  EXPECT_LT(tf.datalen, tf.total);
  EXPECT_EQ(tf.area.substr(4, tf.datalen), text.substr(0, tf.datalen));
  EXPECT_EQ(tf.area[4 + tf.datalen], '\0') << "a text prefix keeps its NUL";
  EXPECT_EQ(bf.total, blob.size());
  // The blob's area holds its 4-byte checksum and 508 bytes of the value.
  EXPECT_EQ(bf.datalen, 512u - 4u);
  // The checksum is the area's first 4 bytes, read in the order be32 reads.
  const std::uint32_t tsum = be32(Bytes(tf.area.begin(), tf.area.begin() + 4), 0);
  const std::uint32_t bsum = be32(Bytes(bf.area.begin(), bf.area.begin() + 4), 0);

  // The rest in pieces, as the client asks for it.
  std::string rest_text = text.substr(0, tf.datalen);
  while (rest_text.size() < text.size()) {
    Bytes r = s.long_data(q.id, 1, 2, tsum, static_cast<std::uint32_t>(rest_text.size() + 1), 999);
    R rd(r);
    Status st = read_status(rd);
    ASSERT_EQ(st.error, 0) << st.message;
    std::string piece = rd.str();
    ASSERT_FALSE(rd.bad);
    ASSERT_FALSE(piece.empty());
    rest_text += piece;
  }
  EXPECT_EQ(rest_text, text);
  // The blob's rest comes in one request whose length covers all of it.
  Bytes rb = s.long_data(q.id, 1, 3, bsum, bf.datalen + 1, 100000);
  R rd(rb);
  ASSERT_EQ(read_status(rd).error, 0);
  EXPECT_EQ(blob.substr(0, bf.datalen) + rd.raw(rd.left()), blob);

  // Each wrong request is refused with 9207. A start past the value's end is no error but sqlcode
  // 100.
  const struct {
    std::uint32_t record;
    std::uint16_t column;
    std::uint32_t checksum, start;
    int number, sqlcode;
  } odd[] = {
      {1, 2, tsum ^ 1, 600, 9207, 0},                                     // another value than fetched
      {1, 1, tsum, 1, 9207, 0},                                           // not a long column
      {1, 4, tsum, 1, 9207, 0},                                           // no such column
      {2, 2, tsum, 1, 9207, 0},                                           // a row not read yet
      {1, 2, tsum, static_cast<std::uint32_t>(text.size() + 1), 0, 100},  // past the end
  };
  for (const auto& k : odd) {
    Bytes r = s.long_data(q.id, k.record, k.column, k.checksum, k.start, 10);
    R x(r);
    Status st = read_status(x);
    EXPECT_EQ(st.number, k.number) << k.record << "/" << k.column << ": " << st.message;
    EXPECT_EQ(st.sqlcode, k.sqlcode);
  }

  // Short, NULL and empty long values travel whole.
  auto g = s.fetch_next(q.id, 5, q.columns);
  ASSERT_EQ(g.records.size(), 2u);
  EXPECT_EQ(field_value(g.records[0].fields[1], q.columns[1]), S("short"));
  EXPECT_EQ(g.records[0].fields[2].total, 0xFFFFFFFFu) << "a NULL long value";
  EXPECT_EQ(g.records[1].fields[1].total, 0xFFFFFFFFu);
  EXPECT_EQ(g.records[1].fields[2].total, 0u) << "an empty long value";
  // A forward-only result keeps only its last batch.
  Bytes gone = s.long_data(q.id, 1, 2, tsum, 600, 10);
  R gx(gone);
  EXPECT_EQ(read_status(gx).number, 9207);
  // Stopping with the result still open must exit with 0.
  EXPECT_EQ(peer.stop(SIGTERM), 0) << peer.stderr_text();
}

// ... and that row alone: it comes as the record of an unreadable row (state 5, the column
// empty with 9224 in COPIED), and the rows after it come as usual.
TEST(Fetch, AValueLongerThanItsColumnIsRefusedNotCut) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE narrow (code VARCHAR(2))");
  // The server refuses such a value; another program may still write it into the file.
  sqlite3* other = nullptr;
  // A connection of the test's own, outside the peer, stores a value longer than VARCHAR(2)
  // allows.
  ASSERT_EQ(sqlite3_open_v2(peer.dir().file("data/kvn.sqlite").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "INSERT INTO narrow VALUES ('ok'), ('far longer than two characters'), ('no')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  Prepared q = s.prepare("SELECT code FROM narrow");
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0);
  // The first batch holds 'ok' alone.
  auto f = s.fetch_next(q.id, 1, q.columns);
  ASSERT_EQ(f.records.size(), 1u);
  // Row 2 comes as a refused record in one batch with row 3, and the status carries no error.
  f = s.fetch_next(q.id, 2, q.columns);
  EXPECT_EQ(f.status.error, 0) << f.status.message;
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].state, 5);
  EXPECT_EQ(f.records[0].pointer, 2u);
  EXPECT_EQ(f.records[0].fields[0].copied, 9224u);
  EXPECT_EQ(f.records[0].fields[0].datalen, 0u);
  EXPECT_EQ(f.records[1].state, 0);
  EXPECT_EQ(field_value(f.records[1].fields[0], q.columns[0]), "no");
}

TEST(PutData, PiecesBecomeOneBoundValue) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE notes (id INTEGER, title TEXT, body BLOB)");
  Prepared ins = s.prepare("INSERT INTO notes VALUES (?, ?, ?)");
  // flag 2 means the value comes later, by put_data.
  const Param later{2, 1, 0, "", 0};
  auto e = s.execute(ins.id, {val(6, "1"), later, later});
  ASSERT_EQ(e.status.error, 0);
  // The execute stops and asks for data, so no row count is read.
  EXPECT_EQ(e.status.need, 1) << "data-needed flag";
  auto ok = [](const Bytes& b) {
    R r(b);
    return read_status(r);
  };
  // Pieces for parameter 2 add up: "hel", an empty piece, then "lo".
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 0, 2, "hel")).error, 0);
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 0xFFFF, 2, "")).error, 0) << "an empty piece";
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 0, 2, "lo")).error, 0);
  // Kind 3 ends parameter 2, and parameter 3 still waits.
  Status mid = ok(s.put_data(ins.id, 3, 0xFFFF, 2, ""));
  EXPECT_EQ(mid.error, 0);
  EXPECT_EQ(mid.need, 1) << "parameter 3 still waits";
  // A piece for a parameter already ended is refused with 9206.
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 0, 2, "x")).number, 9206) << "parameter 2 is complete";
  const std::string b1("\0\1", 2), b2("\2\0", 2);
  // Binary pieces go raw, NUL bytes included.
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 16, 3, b1)).error, 0);
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 16, 3, b2)).error, 0);
  Statements::Executed fin;
  // Ending the last parameter runs the statement, and its reply is read as an execute reply.
  fin.body = s.put_data(ins.id, 3, 0xFFFF, 3, "");
  Statements::read_exec(fin);
  ASSERT_EQ(fin.status.error, 0) << fin.status.message;
  EXPECT_EQ(fin.status.need, 0);
  EXPECT_EQ(fin.rows, 1u) << "the final reply is an execute reply";
  Rows got = sqlite_rows(s.file(), "SELECT title, typeof(body), body FROM notes");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::optional<std::string>>{S("hello"), S("blob"), b1 + b2}));

  // A NULL piece, and nothing may follow it.
  ASSERT_EQ(s.execute(ins.id, {val(6, "2"), later, val(0, "b")}).status.need, 1);
  // Kind 1 makes parameter 2 NULL.
  EXPECT_EQ(ok(s.put_data(ins.id, 1, 0xFFFF, 2, "")).error, 0);
  // A piece after NULL is refused and gives up the whole execution, so even the end is refused.
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 0, 2, "late")).number, 9206);
  EXPECT_EQ(ok(s.put_data(ins.id, 3, 0xFFFF, 2, "")).number, 9206) << "the execution was given up";
  // A fresh execute: NULL, then the end, stores the row.
  ASSERT_EQ(s.execute(ins.id, {val(6, "3"), later, val(0, "b")}).status.need, 1);
  EXPECT_EQ(ok(s.put_data(ins.id, 1, 0xFFFF, 2, "")).error, 0);
  fin.body = s.put_data(ins.id, 3, 0xFFFF, 2, "");
  Statements::read_exec(fin);
  EXPECT_EQ(fin.rows, 1u);
  EXPECT_EQ(sqlite_rows(s.file(), "SELECT title IS NULL FROM notes WHERE id = 3")[0][0], S("1"));
  EXPECT_EQ(ok(s.put_data(ins.id, 0, 0, 2, "x")).number, 9206) << "nothing waits";
  EXPECT_EQ(ok(s.put_data(ins.id, 7, 0, 2, "x")).number, 9206) << "unknown piece kind";
}

TEST(Procedures, OutputRowsAndResultSets) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  // Reads the output row: for each column a 16-bit word, left unchecked, and a text, together
  // filling the body after the execute header.
  auto output_row = [](const Statements::Executed& e) {
    std::vector<std::string> out;
    R r(e.body);
    r.p = e.rest;
    for (std::uint32_t i = 0; i < e.columns; ++i) {
      r.u16();
      out.push_back(r.str());
    }
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.left(), 0u);
    return out;
  };
  // io 4 marks an output marker that carries no value.
  const Param out{0, 4, 0, "", 0};

  Prepared add = s.prepare("{call add_numbers(?, ?, ?)}");
  ASSERT_EQ(add.parse, 0) << add.error;
  // A call has action 19 and no columns; of its three markers, the third is an output.
  EXPECT_EQ(add.action, 19);
  ASSERT_EQ(add.params.size(), 3u);
  EXPECT_EQ(add.params[0].io, 1);
  EXPECT_EQ(add.params[2].io, 4);
  EXPECT_EQ(add.params[2].name, "total");
  EXPECT_EQ(add.params[2].function, "add_numbers");
  EXPECT_TRUE(add.columns.empty());
  auto e = s.execute(add.id, {val(6, "2"), val(6, "40"), out});
  ASSERT_EQ(e.status.error, 0) << e.status.message;
  EXPECT_EQ(output_row(e), std::vector<std::string>{"42"});
  e = s.execute(add.id, {val(6, "2"), null_param(), out});
  EXPECT_EQ(output_row(e), std::vector<std::string>{""}) << "NULL is the empty text";
  // An argument that is not a number is refused with 9210.
  EXPECT_EQ(s.execute(add.id, {val(6, "x"), val(6, "1"), out}).status.number, 9210);

  Prepared scale = s.prepare("{call scale_value(?, ?)}");
  // The first marker is sent with io 2 and the value 1.5; 1.5 and 4 give 6.
  e = s.execute(scale.id, {Param{0, 2, 10, "1.5", 0}, val(10, "4")});
  EXPECT_EQ(output_row(e), std::vector<std::string>{"6"});

  // The call without braces still parses. 'abc' is a literal, so there are only two markers.
  Prepared desc = s.prepare("call describe_text('abc', ?, ?)");
  ASSERT_EQ(desc.params.size(), 2u) << "the literal is no marker";
  e = s.execute(desc.id, {out, out});
  EXPECT_EQ(output_row(e), (std::vector<std::string>{"ABC", "3"}));

  Prepared count = s.prepare("{call count_to(?)}");
  ASSERT_EQ(count.params.size(), 2u);
  // One marker in the SQL but two described: the extra one's code 2014 says the call answers with
  // a result set.
  EXPECT_EQ(count.params[1].code, 2014u) << "the call answers with a result set";
  e = s.execute(count.id, {val(6, "5")});
  ASSERT_EQ(e.status.error, 0) << e.status.message;
  // The one column's description follows the header, in place of an output row.
  ASSERT_EQ(e.columns, 1u);
  R r(e.body);
  r.p = e.rest;
  std::vector<Desc> cols = {read_column(r)};
  EXPECT_EQ(cols[0].name, "n");
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(s.fetch_all(count.id, cols, 2), (Rows{{S("1")}, {S("2")}, {S("3")}, {S("4")}, {S("5")}}));

  // Table b and view a, which list_tables must give sorted by name, as the query on SQLite's
  // schema does.
  s.run("CREATE TABLE b (x)");
  s.run("CREATE VIEW a AS SELECT 1");
  Prepared list = s.prepare("{call list_tables}");
  e = s.execute(list.id, {});
  R lr(e.body);
  lr.p = e.rest;
  std::vector<Desc> lcols = {read_column(lr), read_column(lr)};
  EXPECT_EQ(s.fetch_all(list.id, lcols, 10),
            sqlite_rows(s.file(), "SELECT name, type FROM sqlite_schema WHERE type IN ('table','view') ORDER BY name"));

  const struct {
    const char* sql;
    const char* message;
  } refused[] = {
      {"{call nosuch}", "no procedure named nosuch"},
      {"{call add_numbers(?, ?)}", "procedure add_numbers takes 3 arguments, not 2"},
      {"{call add_numbers(?, ?, 5)}", "argument 3 of add_numbers is an output and must be a marker"},
      {"{? = call add_numbers(?, ?, ?)}", "procedure add_numbers returns no value"},
  };
  for (const auto& k : refused) {
    Prepared p = s.prepare(k.sql);
    // These refusals come at prepare, with a negative parse status.
    EXPECT_LT(p.parse, 0) << k.sql;
    EXPECT_EQ(p.error, k.message);
  }
  // Stopping with statements and a result still open frees them all (a
  // sanitised peer reports leaks in its exit code).
  EXPECT_EQ(peer.stop(SIGTERM), 0) << peer.stderr_text();
}

TEST(FreeStatement, CloseKeepsTheStatementAndDropForgetsIt) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  Prepared q = s.prepare("SELECT 1 UNION ALL SELECT 2");
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0);
  EXPECT_EQ(s.fetch_next(q.id, 1, q.columns).records.size(), 1u);
  // Closes the cursor after one of its two rows.
  EXPECT_EQ(s.free_statement(q.id, 0).error, 0);
  EXPECT_EQ(s.fetch_next(q.id, 1, q.columns).status.number, 9202) << "the cursor is closed";
  ASSERT_EQ(s.execute(q.id, {}).status.error, 0) << "the statement stays prepared";
  EXPECT_EQ(s.fetch_all(q.id, q.columns, 10).size(), 2u);
  EXPECT_EQ(s.free_statement(q.id, 1).error, 0);
  // A dropped statement is unknown: 9201 both to execute it and to drop it again.
  EXPECT_EQ(s.execute(q.id, {}).status.number, 9201);
  EXPECT_EQ(s.free_statement(q.id, 1).number, 9201);
}

TEST(Robustness, EveryCutOfAStatementRequestIsAnsweredAndTheSessionGoesOn) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Statements s(peer);
  ASSERT_TRUE(s.ok());
  s.run("CREATE TABLE r (a INTEGER, b TEXT)");
  s.run("INSERT INTO r VALUES (1, 'one'), (2, 'two')");
  Prepared q = s.prepare("SELECT a, b FROM r WHERE a > ?");
  ASSERT_EQ(q.parse, 0);
  // An echo body, sent at the end to show the session is alive.
  const Bytes texts = {'x', 0};
  // Whole bodies as the client writes them; every shorter prefix is tried.
  W prepare;
  prepare.u16(0).str("").u32(0xFFFFFFFF).str("C").u32(0).u32(1).u16(0).u32(8).u32(0).str("SELECT a FROM r");
  W execute;
  // Execute with cursor type 3 and one parameter: flag 0, io 1, code 6, number 1, length 1, value
  // "0".
  execute.str("C").u32(q.id).u32(3).u32(1).u16(0).u32(1).u32(0).u32(0).u16(0).u16(1).u16(6).u16(1).u32(1).str("0");
  W fetch;
  fetch.u32(q.id).u32(5);
  W scroll;
  // Scroll FIRST with bookmarks on, offset 0, rowset 2, naming both columns.
  scroll.u32(q.id).u16(2).u16(2).u32(0).u32(2).u32(3).u32(1).u32(2).u32(1).u32(2).u32(0);
  W longdata;
  // Long data for record 1, column 2, checksum 0, from offset 1.
  longdata.u32(q.id).u16(0).u32(1).u16(2).u32(0).u32(1).u32(10);
  W put;
  put.u32(q.id).u16(0).u16(16).u16(1).u32(0).u32(3).raw("abc");
  W free;
  free.u32(q.id).u16(0);
  const struct {
    std::uint16_t code;
    Bytes body;
  } requests[] = {{1, prepare.b},  {2, execute.b}, {4, fetch.b}, {5, scroll.b},
                  {6, longdata.b}, {7, put.b},     {10, free.b}};
  for (const auto& k : requests) {
    // Every prefix is tried, from the empty body up to one byte short.
    for (std::size_t n = 0; n < k.body.size(); ++n) {
      Bytes cut(k.body.begin(), k.body.begin() + static_cast<std::ptrdiff_t>(n));
      Bytes reply = s.talk().call(k.code, cut);
      ASSERT_FALSE(reply.empty()) << "code " << k.code << " cut at " << n;
      if (k.code == 1) {
        Prepared p = read_prepare(reply);
        EXPECT_EQ(p.parse, -1) << "cut at " << n;
        // rfind at 0 checks that the message starts with the text.
        EXPECT_EQ(p.error.rfind("malformed prepare request", 0), 0u) << p.error;
        continue;
      }
      R r(reply);
      Status st = read_status(r);
      EXPECT_EQ(st.error, 1) << "code " << k.code << " cut at " << n;
      // Every other code answers error 1 with 9003.
      EXPECT_EQ(st.number, 9003) << "code " << k.code << " cut at " << n << ": " << st.message;
    }
    // The whole body still gets a reply, whatever its status.
    EXPECT_FALSE(s.talk().call(k.code, k.body).empty()) << "the whole body is served";
  }
  EXPECT_EQ(s.talk().call(0, texts), Bytes(9, 0)) << "the session is alive";
  EXPECT_EQ(peer.stop(SIGTERM), 0) << peer.stderr_text();
}

// An execute that ends at once is acknowledged in the write of its reply; one that runs on
// gets its acknowledgement alone first, so a client polling for the reply sees it running.
TEST(Execute, AcknowledgementGoesWithAQuickReplyAndAloneBeforeALongOne) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  // A raw client reads frames one at a time: an acknowledgement with code 28, then the reply with
  // code 29. The reply's payload starts with the request number, then the status.
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  std::uint32_t number = 0;
  auto prepare = [&](const std::string& sql) {
    W w;
    w.u16(0).str("").u32(0xFFFFFFFF).str("CUR1").u32(0).u32(1).u16(0).u32(8).u32(0).str(sql);
    RFrame ack, data;
    // Request numbers count up from 0 across prepares and executes.
    EXPECT_TRUE(c.send_request(1, number++, w.b));
    EXPECT_EQ(c.read_frame(ack), Got::Frame);
    EXPECT_EQ(c.read_frame(data), Got::Frame);
    // The prepare reply starts after the 4-byte request number.
    return read_prepare(Bytes(data.payload.begin() + 4, data.payload.end())).id;
  };
  // Sends the execute; true when its reply had already arrived with the acknowledgement.
  auto execute = [&](std::uint32_t id) {
    W w;
    w.str("").u32(id).u32(0).u32(1).u16(0).u32(0).u32(0).u32(0);
    const std::uint32_t n = number++;
    EXPECT_TRUE(c.send_request(2, n, w.b));
    RFrame ack, data;
    EXPECT_EQ(c.read_frame(ack), Got::Frame);
    EXPECT_EQ(ack.code, 28);
    // Bytes already waiting after the acknowledgement mean the reply came in the same write.
    const bool together = c.pending() > 0;
    EXPECT_EQ(c.read_frame(data), Got::Frame);
    EXPECT_EQ(data.code, 29);
    EXPECT_EQ(be32(data.payload, 0), n);
    EXPECT_EQ(be16(data.payload, 4), 0) << "the execute succeeds";
    return together;
  };
  const std::uint32_t quick = prepare("SELECT 1");
  // A loaded machine may hold the peer past the hold now and then: one joined write of
  // many tries shows the joining.
  bool joined = false;
  // Up to 20 tries, stopping at the first joined write.
  for (int i = 0; i < 20 && !joined; ++i) joined = execute(quick);
  EXPECT_TRUE(joined) << "a quick execute's acknowledgement comes in the write of its reply";
  // Three million rows keep the execute running past the hold.
  const std::uint32_t slow = prepare(
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000000) SELECT count(*) FROM c");
  EXPECT_FALSE(execute(slow)) << "a long execute's acknowledgement comes before its reply";

  // An execute that waits for another connection's lock takes no steps meanwhile: its
  // acknowledgement still goes alone, while the wait goes on.
  const std::string file = peer.dir().file("data/kvn.sqlite");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // The other connection makes the table and commits it at once.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE held(v INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::uint32_t insert = prepare("INSERT INTO held VALUES (7)");
  // The other connection now holds the write lock, so the insert must wait for it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  W w;
  w.str("").u32(insert).u32(0).u32(1).u16(0).u32(0).u32(0).u32(0);
  const std::uint32_t n = number++;
  ASSERT_TRUE(c.send_request(2, n, w.b));
  RFrame ack, data;
  EXPECT_EQ(c.read_frame(ack), Got::Frame) << "acknowledged while the lock is waited for";
  EXPECT_EQ(ack.code, 28);
  EXPECT_EQ(be32(ack.payload, 0), n);
  // Nothing follows the acknowledgement yet.
  EXPECT_EQ(c.pending(), 0u);
  EXPECT_EQ(c.read_frame(data, 200), Got::Timeout) << "no reply while the lock is held";
  // The commit frees the lock, and the reply arrives.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(c.read_frame(data), Got::Frame);
  EXPECT_EQ(data.code, 29);
  EXPECT_EQ(be16(data.payload, 4), 0) << "the insert runs once the lock is free";
  sqlite3_close(other);
  // The row is stored once.
  EXPECT_EQ(count_rows(file, "held"), 1);
}

// hold_execute: the execute is acknowledged and then runs only once the test creates the
// release file; a test that needs a statement seen running waits for that, not for a clock.
TEST(Execute, HeldExecuteRunsWhenReleased) {
  // Starts the peer with the hold_execute fault switch.
  Peer peer({.args = {"--fault", "hold_execute"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  W p;
  p.u16(0).str("").u32(0xFFFFFFFF).str("CUR1").u32(0).u32(1).u16(0).u32(8).u32(0).str("SELECT 42");
  ASSERT_TRUE(c.send_request(1, 0, p.b));
  RFrame ack, data;
  ASSERT_EQ(c.read_frame(ack), Got::Frame);
  // Prepares go through at once, without a hold.
  ASSERT_EQ(c.read_frame(data), Got::Frame) << "a prepare is not held";
  const std::uint32_t id = read_prepare(Bytes(data.payload.begin() + 4, data.payload.end())).id;
  W e;
  e.str("").u32(id).u32(0).u32(1).u16(0).u32(0).u32(0).u32(0);
  ASSERT_TRUE(c.send_request(2, 1, e.b));
  ASSERT_EQ(c.read_frame(ack), Got::Frame);
  EXPECT_EQ(ack.code, 28);
  // The peer logs the hold for request 1, the execute; the test waits for that line rather than a
  // clock.
  ASSERT_TRUE(
      wait_for_log(peer, [](const LogLine& l) { return l.text.starts_with("switch hold_execute: request 1"); }));
  EXPECT_EQ(c.read_frame(data, 200), Got::Timeout) << "no reply while held";
  // The release file lets the held execute go on.
  peer.dir().write("data/release", "");
  ASSERT_EQ(c.read_frame(data), Got::Frame);
  EXPECT_EQ(data.code, 29);
  EXPECT_EQ(be16(data.payload, 4), 0) << "the execute succeeds once released";
  // The gate stays open.
  ASSERT_TRUE(c.send_request(2, 2, e.b));
  ASSERT_EQ(c.read_frame(ack), Got::Frame);
  ASSERT_EQ(c.read_frame(data), Got::Frame);
  EXPECT_EQ(be16(data.payload, 4), 0);
}

}  // namespace peer_statement_test
