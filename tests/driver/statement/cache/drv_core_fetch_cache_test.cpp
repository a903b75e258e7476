// The statement's fetch cache against byte-built records: attribute decoding (NULL, empty,
// long values whole and in part, malformed lengths), record states in the row index,
// batch sizes, local results, adopted reply buffers, paging through a fake pager.
#include <string>
#include <vector>

#include "drv_child.h"
#include "dsn_config.h"
#include "fetch.h"
#include "fetch_cache.h"
#include "stmt.h"
#include "kvn/mssp.h"
#include "diag.h"
#include "records.h"
#include "stmt_state.h"

namespace drv_core_fetch_cache_test {

// A record built byte by byte, in the layout of the cache it is meant for.
struct Attr {
  // record() writes these three as big-endian 32-bit words ahead of the column's area, in this
  // order. text() sets TOTAL and DATALEN both to the string's length and COPIED to 0. The partial
  // long values in the tests set TOTAL above DATALEN, e.g. 1000 and 100.
  uint32_t total, datalen, copied;
  std::string bytes;  // the data area's leading bytes (checksum included for partial values)
};

// High byte first, so 0x0102 appends 0x01 then 0x02; record() writes the state this way.
void be16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
// Shifts of 24, 16, 8 and 0 give big-endian order: 0x01020304 appends 01 02 03 04.
void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
// The same four bytes as a string, so a checksum can be put ahead of a long value's prefix in an
// Attr's bytes.
std::string be32s(uint32_t x) {
  std::vector<uint8_t> v;
  be32(v, x);
  return std::string(v.begin(), v.end());
}

// Layout built: a 2-byte state, a 4-byte pointer (read back later as the row's bookmark), then for
// each column a 12-byte head and an area of exactly the column's size. For {10, 12, 100} that is 6
// + 22 + 24 + 112 = 164 bytes, the record_size the first test expects.
std::vector<uint8_t> record(const std::vector<fmc_column>& layout, uint16_t state, uint32_t pointer,
                            const std::vector<Attr>& attrs) {
  std::vector<uint8_t> v;
  be16(v, state);
  be32(v, pointer);
  for (size_t i = 0; i < layout.size(); i++) {
    // Columns past the given attributes get an all-zero head and area; for a text column that
    // reads as NULL, as the "empty text is NULL" case shows.
    Attr a = i < attrs.size() ? attrs[i] : Attr{0, 0, 0, ""};
    be32(v, a.total);
    be32(v, a.datalen);
    be32(v, a.copied);
    std::string area = a.bytes;
    // Pads with NULs or cuts to the area's size, so every record is record_size long. "abc" in a
    // 4-byte area becomes "abc\0", while in a 3-byte area it keeps no NUL, which is the "without
    // room for its NUL" case.
    area.resize(static_cast<size_t>(layout[i].size), '\0');
    v.insert(v.end(), area.begin(), area.end());
  }
  return v;
}

// A whole short value with nothing read yet: TOTAL and DATALEN both equal the length and COPIED is
// 0.
Attr text(const std::string& s) { return {static_cast<uint32_t>(s.size()), static_cast<uint32_t>(s.size()), 0, s}; }

// Fake server side: serves n records of one text column through the pager.
struct FakeServer {
  // Copied from the fixture's init(), so served records have the cache's record size.
  std::vector<fmc_column> layout;
  int32_t total_records = 0;
  // Counts the records served so far; the next record's pointer and its text are sent + 1.
  int32_t sent = 0;
  int32_t deleted_upto = 0;    // records up to this one come deleted
  std::vector<int32_t> asked;  // count of each fetch-next request
  size_t empty_request = 0;    // this request (1-based) brings no record and no end
  // Every ask fake_long_data received, in order, so tests can check start, length, checksum and
  // bookmark.
  std::vector<fmc_long_ask> long_asks;
  std::string long_value;  // served by long_data from ask.start on
};
// The pager's entries are plain function pointers with no context argument, so they reach the
// fixture's server through this global, set in SetUp and cleared in TearDown.
FakeServer* g_server = nullptr;

// Logs the count asked, then answers SQL_NO_DATA only once every record has gone out. The end
// therefore shows on the request after the last record. For 2000 records in batches of 65, 30 full
// batches and one of 50 are followed by a 32nd request that finds the end.
SQLRETURN fake_fetch_next(msdrv_stmt* stmt, int32_t count) {
  FakeServer& s = *g_server;
  s.asked.push_back(count);
  if (s.sent >= s.total_records) return SQL_NO_DATA;
  // The 29-byte head is left zeroed; the records are appended after it and handed to the cache
  // from offset 29.
  std::vector<uint8_t> frame(12 + 9 + 8, 0);  // frame head, request number, status, 8 unread bytes
  // Forcing count to 0 on that request yields a frame with no records that still returns
  // SQL_SUCCESS rather than the end.
  if (s.asked.size() == s.empty_request) count = 0;
  for (int32_t i = 0; i < count && s.sent < s.total_records; i++) {
    s.sent++;
    // Records numbered up to deleted_upto come deleted. Each carries its own number as both
    // pointer and text.
    auto r = record(s.layout, s.sent <= s.deleted_upto ? FMC_STATE_DELETED : FMC_STATE_NORMAL,
                    static_cast<uint32_t>(s.sent), {text(std::to_string(s.sent))});
    frame.insert(frame.end(), r.begin(), r.end());
  }
  // The frame is copied into mssp memory and passed with buf as the owner argument, the same call
  // by which AdoptedReplyIsCopiedOutBeforeTheBlockGrows sees the cache take a reply in place.
  auto* buf = static_cast<uint8_t*>(mssp_get(static_cast<int64_t>(frame.size())));
  memcpy(buf, frame.data(), frame.size());
  // fmc_save_cache's 0 becomes SQL_SUCCESS; any other result becomes SQL_ERROR.
  return fmc_save_cache(stmt, buf + 29, static_cast<int64_t>(frame.size()) - 29, buf) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

// Serves long_value from the 1-based ask->start, at most ask->length bytes, cut at the value's
// end. For a 1000-byte value, start 101 and length 200 give bytes 100 to 299. Start 901 and length
// 300 give only the last 100.
SQLRETURN fake_long_data(msdrv_stmt* stmt, const fmc_long_ask* ask, const uint8_t** data, int32_t* length) {
  FakeServer& s = *g_server;
  s.long_asks.push_back(*ask);
  *data = nullptr;
  *length = 0;
  // A start of 0 or one past the value leaves data null and length 0 and reports SQL_NO_DATA.
  if (ask->start < 1 || ask->start > s.long_value.size()) return SQL_NO_DATA;
  const size_t n = std::min<size_t>(ask->length, s.long_value.size() - (ask->start - 1));
  // Twelve bytes are kept ahead of the data, and the whole buffer goes to fmc_take_long_data
  // before the data pointer is returned.
  auto* buf = static_cast<uint8_t*>(mssp_get(static_cast<int64_t>(n) + 12));
  memcpy(buf + 12, s.long_value.data() + ask->start - 1, n);
  fmc_take_long_data(stmt, buf);
  *data = buf + 12;
  *length = static_cast<int32_t>(n);
  return SQL_SUCCESS;
}

// Fetch-next first, long-data second; init() installs it right after the cache is built.
constexpr fmc_pager kFakePager = {fake_fetch_next, fake_long_data};

// Each test gets its own environment, connection and statement through the ODBC entry points, and
// TearDown frees them in reverse order.
class FetchCache : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    dbc()->session = reinterpret_cast<msdrv_request*>(this);  // stands for a server session
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &hstmt_), SQL_SUCCESS);
    // Set after the handles exist, so pager calls made during the test reach this fixture's
    // server_.
    g_server = &server_;
  }
  void TearDown() override {
    g_server = nullptr;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt_), SQL_SUCCESS);
    // Cleared only after the statement is freed and before the connection is, the reverse of
    // SetUp's order.
    dbc()->session = nullptr;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  // The ODBC handles are the driver's own structures, so the tests cast them to read and set
  // fields directly.
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(dbc_); }
  msdrv_stmt* stmt() { return static_cast<msdrv_stmt*>(hstmt_); }
  fmc_cache* cache() { return fmc_of(stmt()); }

  // Loops over cases call this once per case. Each call builds the cache for the new layout and
  // installs the fake pager again.
  void init(const std::vector<fmc_column>& layout) {
    layout_ = layout;
    server_.layout = layout;
    ASSERT_EQ(msdrv_fmc_init(stmt(), layout.data(), static_cast<int32_t>(layout.size())), SQL_SUCCESS);
    fmc_set_pager(stmt(), &kFakePager);
  }
  // Installs records as a copied block and loads the index from record 1.
  SQLRETURN load(const std::vector<std::vector<uint8_t>>& recs, int32_t* count = nullptr) {
    std::vector<uint8_t> all;
    for (auto& r : recs) all.insert(all.end(), r.begin(), r.end());
    // The null owner is paired with a local vector that dies on return, so the records go in as a
    // copied block, not an adopted one.
    EXPECT_EQ(fmc_save_cache(stmt(), all.data(), static_cast<int64_t>(all.size()), nullptr), 0);
    int32_t n = 0;
    // n counts the rows placed in the index from record 1. Deleted records take no row: five
    // records with one deleted give n = 4.
    SQLRETURN rc = fmc_abs_cachein(stmt(), 1, &n);
    if (count) *count = n;
    return rc;
  }
  // Mirrors the out-parameters of msdrv_fmc_getdata, with the delivered bytes copied into a
  // string.
  struct Value {
    SQLRETURN rc;
    int32_t locked, is_null, length, total;
    std::string bytes;
  };
  // Row 0 is the current row, the one msdrv_fmc_fetch moves to. max defaults to INT32_MAX. Bytes
  // are copied only when data is non-null and the length positive, so an empty value and a failure
  // both leave bytes empty.
  Value get(int32_t row, int32_t column, int32_t max = 0x7fffffff, int32_t ctype = SQL_C_CHAR) {
    Value v{};
    const char* data = nullptr;
    v.rc = msdrv_fmc_getdata(stmt(), row, column, ctype, max, &v.locked, &v.is_null, &data, &v.length, &v.total);
    if (data && v.length > 0) v.bytes.assign(data, static_cast<size_t>(v.length));
    return v;
  }
  // Collects the SQLSTATE of each diagnostic record from 1 until SQL_NO_DATA, passing a
  // zero-length message buffer. Records build up until msdrv_free_diagnostic clears them, so some
  // tests count states posted across many cases.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    SQLCHAR state[6];
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(SQL_HANDLE_STMT, hstmt_, i, state, nullptr, nullptr, 0, &len) != SQL_NO_DATA;
         i++)
      out.emplace_back(reinterpret_cast<char*>(state));
    return out;
  }

  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, hstmt_ = nullptr;
  std::vector<fmc_column> layout_;
  FakeServer server_;
};

// Type codes passed as the first field of fmc_column. Long columns hold a 4-byte checksum ahead of
// a partial value's prefix, as the decode and checksum cases show.
constexpr int16_t kChar = 0, kInteger = 6, kBinaryLong = 16, kTextLong = 15;

TEST_F(FetchCache, RecordSizeIsHeaderPlusColumnHeadersAndAreas) {
  init({{kChar, 10, 0, 0}, {kInteger, 12, 0, 0}, {kBinaryLong, 100, 0, 0}});
  // 6 for the record head, then 12 for each column head plus its area.
  EXPECT_EQ(cache()->record_size, 6 + (12 + 10) + (12 + 12) + (12 + 100));
  // The second column's head starts after the record head and the first column: 6 + 12 + 10 = 28.
  EXPECT_EQ(cache()->cols[1].offset, 6u + 22u);
  EXPECT_EQ(cache()->slots, 1);
  // block_end stays -1 until records are written.
  EXPECT_EQ(cache()->block_end, -1);
  msdrv_fmc_free(stmt());
  EXPECT_EQ(stmt()->fetch.cache, nullptr);
}

TEST_F(FetchCache, RefusesLayoutsWithoutColumnsOrTooLarge) {
  EXPECT_EQ(msdrv_fmc_init(stmt(), nullptr, 0), SQL_ERROR);
  const fmc_column huge[] = {{kChar, FMC_RECORD_MAX, 0, 0}};
  EXPECT_EQ(msdrv_fmc_init(stmt(), huge, 1), SQL_ERROR);
  const fmc_column negative[] = {{kChar, -1, 0, 0}};
  EXPECT_EQ(msdrv_fmc_init(stmt(), negative, 1), SQL_ERROR);
  EXPECT_EQ(stmt()->fetch.cache, nullptr);
  // Each of the three refused layouts posts one HY000, and none leaves a cache behind.
  EXPECT_EQ(states(), (std::vector<std::string>{"HY000", "HY000", "HY000"}));
}

// One column per case: how its attribute bytes read back.
struct DecodeCase {
  const char* name;
  fmc_column col;
  Attr attr;
  SQLRETURN rc;
  int32_t is_null;
  // Read with max 3, so longer values arrive cut to three bytes.
  std::string value;  // delivered bytes
  int32_t total;
};

TEST_F(FetchCache, DecodesAttributesAndRejectsLengthsBeyondTheArea) {
  const std::string cs = be32s(0xdeadbeef);
  // Worked cases: "hello" with COPIED 2 delivers "llo" with total 5; "ab\0cd" as binary keeps its
  // NUL in "ab\0". The long prefix "wxyz" after a 4-byte checksum fits an 8-byte area, but DATALEN
  // 5 needs 9 bytes and a 3-byte area cannot hold the checksum at all.
  const DecodeCase cases[] = {
      {"text", {kChar, 10, 0, 0}, text("abc"), SQL_SUCCESS, 0, "abc", 3},
      {"text filling the area", {kChar, 4, 0, 0}, text("abc"), SQL_SUCCESS, 0, "abc", 3},
      {"empty text is NULL", {kChar, 10, 0, 0}, {0, 0, 0, ""}, SQL_SUCCESS, 1, "", 0},
      {"text without room for its NUL", {kChar, 3, 0, 0}, text("abc"), SQL_ERROR, 0, "", 0},
      {"DATALEN beyond the area", {kChar, 4, 0, 0}, {0xffffffff, 0xffffffff, 0, "abc"}, SQL_ERROR, 0, "", 0},
      {"text not NUL-terminated at DATALEN", {kChar, 10, 0, 0}, {2, 2, 0, "abc"}, SQL_ERROR, 0, "", 0},
      {"text read from COPIED", {kChar, 10, 0, 0}, {5, 5, 2, "hello"}, SQL_SUCCESS, 0, "llo", 5},
      {"text all delivered", {kChar, 10, 0, 0}, {5, 5, 5, "hello"}, SQL_NO_DATA, 0, "", 5},
      {"long whole, at most max",
       {kBinaryLong, 8, 0, 0},
       {5, 5, 0, std::string("ab\0cd", 5)},
       SQL_SUCCESS,
       0,
       std::string("ab\0", 3),
       5},
      {"long whole fills the area", {kBinaryLong, 5, 0, 0}, {5, 5, 0, "abcde"}, SQL_SUCCESS, 0, "abc", 5},
      {"long whole beyond the area", {kBinaryLong, 8, 0, 0}, {9, 9, 0, "x"}, SQL_ERROR, 0, "", 0},
      {"empty long is not NULL", {kBinaryLong, 8, 0, 0}, {0, 0, 0, ""}, SQL_SUCCESS, 0, "", 0},
      {"long prefix", {kTextLong, 8, 0, 0}, {100, 4, 0, cs + "wxyz"}, SQL_SUCCESS, 0, "wxy", 100},
      {"long prefix beyond the area", {kTextLong, 8, 0, 0}, {100, 5, 0, cs + "wxyz"}, SQL_ERROR, 0, "", 0},
      {"long prefix in an area below the checksum", {kTextLong, 3, 0, 0}, {100, 0, 0, ""}, SQL_ERROR, 0, "", 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    init({c.col});
    ASSERT_EQ(load({record(layout_, FMC_STATE_NORMAL, 1, {c.attr})}), SQL_SUCCESS);
    // Every case reads row 1, column 1 with max 3, so each expected value is at most three bytes.
    Value v = get(1, 1, 3);
    EXPECT_EQ(v.rc, c.rc);
    EXPECT_EQ(v.is_null, c.is_null);
    EXPECT_EQ(v.bytes, c.value);
    // An error gives no meaningful total, so total is only checked for successful and NO_DATA
    // cases.
    if (c.rc != SQL_ERROR) EXPECT_EQ(v.total, c.total);
  }
  // These are the six SQL_ERROR cases above. Diagnostics are not cleared between cases, so they
  // add up here.
  EXPECT_EQ(states().size(), 6u) << "each malformed attribute posts one HY000";
}

// The 4-byte prefix covers only part of max 10, so the remaining 6 bytes come from the pager's
// long-data call. That ask carries the checksum read from the area and the record's pointer, 77,
// as its bookmark.
TEST_F(FetchCache, ChecksumOfAPartialValueGoesWithTheLongDataAsk) {
  init({{kTextLong, 8, 0, 0}});
  ASSERT_EQ(load({record(layout_, FMC_STATE_NORMAL, 77, {{100, 4, 0, be32s(0x01020304) + "wxyz"}})}), SQL_SUCCESS);
  server_.long_value = std::string(100, 'q');
  Value v = get(1, 1, 10);
  ASSERT_EQ(v.rc, SQL_SUCCESS);
  ASSERT_EQ(server_.long_asks.size(), 1u);
  EXPECT_EQ(server_.long_asks[0].checksum, 0x01020304u);
  EXPECT_EQ(server_.long_asks[0].bookmark, 77u);
  EXPECT_EQ(v.bytes, "wxyzqqqqqq");
}

TEST_F(FetchCache, UnknownRecordStateIsAnErrorNotARow) {
  init({{kChar, 10, 0, 0}});
  int32_t n = -1;
  // State 7 is none the cache knows. The load fails and no row is placed.
  EXPECT_EQ(load({record(layout_, 7, 1, {text("a")})}, &n), SQL_ERROR);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(states(), std::vector<std::string>{"HY000"});
}

// Ten bytes after a whole record are fewer than record_size, so the count stays 1. Record numbers
// are 1-based: both 0 and 2 give null.
TEST_F(FetchCache, TrailingPartOfARecordIsNotARecord) {
  init({{kChar, 10, 0, 0}});
  auto r = record(layout_, FMC_STATE_NORMAL, 1, {text("a")});
  std::vector<uint8_t> bytes = r;
  bytes.insert(bytes.end(), r.begin(), r.begin() + 10);
  ASSERT_EQ(fmc_save_cache(stmt(), bytes.data(), static_cast<int64_t>(bytes.size()), nullptr), 0);
  EXPECT_EQ(fmc_record_count(cache()), 1);
  EXPECT_EQ(fmc_record_at(cache(), 2), nullptr);
  EXPECT_EQ(fmc_record_at(cache(), 0), nullptr);
}

// Five records with record 3 deleted fill the four rows with records 1, 2, 4 and 5. Their
// bookmarks are therefore 101, 102, 104 and 105.
TEST_F(FetchCache, DeletedRecordsTakeNoRowAndRowsMapToTheirRecords) {
  stmt()->attr.row_array_size = 4;
  init({{kChar, 10, 0, 0}});
  std::vector<std::vector<uint8_t>> recs;
  for (uint32_t i = 1; i <= 5; i++)
    recs.push_back(
        record(layout_, i == 3 ? FMC_STATE_DELETED : FMC_STATE_NORMAL, 100 + i, {text("r" + std::to_string(i))}));
  int32_t n = 0;
  ASSERT_EQ(load(recs, &n), SQL_SUCCESS);
  ASSERT_EQ(n, 4);
  const char* expect[] = {"r1", "r2", "r4", "r5"};
  for (int32_t row = 1; row <= 4; row++) {
    EXPECT_EQ(get(row, 1).bytes, expect[row - 1]) << row;
    EXPECT_EQ(msdrv_fmc_bookmark(stmt(), row), 100u + (row < 3 ? row : row + 1));
  }
  EXPECT_EQ(get(5, 1).rc, SQL_NO_DATA);

  // COPIED of row 3 is record 4's, and making row 3 current selects record 4.
  uint32_t copied = 0;
  EXPECT_EQ(msdrv_fmc_update_copied_pos(stmt(), 3, 1, 1, 1, &copied), SQL_SUCCESS);
  // Record 4's "r4" read from COPIED 1 gives "4"; row 4, record 5, is untouched and still starts
  // at 0.
  EXPECT_EQ(get(3, 1).bytes, "4");
  EXPECT_EQ(get(4, 1).bytes, "r5");
  // 0 for a row inside the four-row rowset, -1 for row 5 past it; row 3 selects record 4, not
  // record 3.
  EXPECT_EQ(msdrv_fmc_set_current_pos(stmt(), 3, 0, 0), 0);
  EXPECT_EQ(cache()->current_record, 4);
  EXPECT_EQ(get(0, 1).bytes, "r4");
  EXPECT_EQ(msdrv_fmc_set_current_pos(stmt(), 5, 0, 0), -1);
}

// Locked, timed-out and server-down records keep their rows, so n is 4. The load reports SQL_ERROR
// with one diagnostic for each of them, in record order.
TEST_F(FetchCache, LockedTimedOutAndServerDownRowsKeepTheirRowsAndPost) {
  stmt()->attr.row_array_size = 4;
  init({{kChar, 10, 0, 0}});
  int32_t n = 0;
  EXPECT_EQ(
      load({record(layout_, FMC_STATE_LOCKED, 1, {text("a")}), record(layout_, FMC_STATE_NORMAL, 2, {text("b")}),
            record(layout_, FMC_STATE_TIMEOUT, 3, {text("c")}), record(layout_, FMC_STATE_SERVER_DOWN, 4, {text("d")})},
           &n),
      SQL_ERROR);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(states(), (std::vector<std::string>{"01S01", "HYT00", "08S01"}));
  Value locked = get(1, 1);
  // A locked row delivers no data and says so through locked = 1.
  EXPECT_EQ(locked.rc, SQL_NO_DATA);
  EXPECT_EQ(locked.locked, 1);
  EXPECT_EQ(get(2, 1).bytes, "b");
  EXPECT_EQ(get(3, 1).rc, SQL_NO_DATA);
  EXPECT_EQ(get(4, 1).rc, SQL_NO_DATA);
}

TEST_F(FetchCache, BatchSizeFollowsCursorKindAndCacheSize) {
  // 6 + 12 + 982 = 1000 bytes per record, so batch counts read straight off the cache size. The
  // default 65536 gives 65, and "200000" gives 200.
  const std::vector<fmc_column> thousand = {{kChar, 1000 - 6 - 12, 0, 0}};
  struct Case {
    const char* name;
    const char* cache_size;  // nullptr: the default
    int32_t concurrency, cursor_type, sensitivity, bulk_text;
    bool long_column;
    int32_t expected;
  };
  const Case cases[] = {
      {"read-only forward", nullptr, SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 0, false, 65},
      {"larger cache", "200000", SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 0, false, 200},
      {"not a number", "lots", SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 0, false, 65},
      {"smaller than a record", "10", SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 0, false, 1},
      {"beyond the cap", "999999999999", SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 0, false,
       FMC_MEMORY_MAX / 1000},
      {"locking", nullptr, SQL_CONCUR_LOCK, SQL_CURSOR_FORWARD_ONLY, 0, 0, false, 1},
      {"sensitive", nullptr, SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, SQL_SENSITIVE, 0, false, 1},
      {"scrollable", nullptr, SQL_CONCUR_READ_ONLY, SQL_CURSOR_STATIC, 0, 0, false, 1},
      {"bulk text", nullptr, SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 1, false, 1},
      {"long column", nullptr, SQL_CONCUR_READ_ONLY, SQL_CURSOR_FORWARD_ONLY, 0, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msdrv_conn_attrs* set = conn_attrs_of(dbc());
    ASSERT_NE(set, nullptr);
    // Set on every case, with "65536" for the default ones, because the connection's attributes
    // outlive each case and would otherwise keep the previous case's value.
    conn_attrs_set(set, MSDRV_KEY_CACHE_SIZE, c.cache_size ? c.cache_size : "65536");
    stmt()->attr.concurrency = c.concurrency;
    stmt()->attr.cursor_type = c.cursor_type;
    stmt()->attr.sensitivity = c.sensitivity;
    stmt()->fetch.bulk_text = c.bulk_text;
    std::vector<fmc_column> layout = thousand;
    // 6 + (12 + 960) + (12 + 10) keeps the record at 1000 bytes, so only the long column differs
    // from the read-only forward case.
    if (c.long_column) layout = {{kChar, 1000 - 6 - 24 - 10, 0, 0}, {kBinaryLong, 10, 0, 0}};
    init(layout);
    EXPECT_EQ(cache()->record_size, 1000);
    EXPECT_EQ(fmc_batch_size(stmt()), c.expected);
  }
}

TEST_F(FetchCache, ForwardReadPagesInBatchesAndHoldsBoundedMemory) {
  init({{kChar, 1000 - 6 - 12, 0, 0}});
  server_.total_records = 2000;
  int32_t rows = 0;
  std::string last;
  // The growth of mssp_get_spstat(4) over its value before the loop is taken as the memory held;
  // its peak is kept in held.
  const int64_t baseline = mssp_get_spstat(4);
  int64_t held = 0;
  while (msdrv_fmc_fetch(stmt()) == SQL_SUCCESS) {
    rows++;
    last = get(0, 1).bytes;
    held = std::max(held, mssp_get_spstat(4) - baseline);
    // The first request asks for 65, and only the 66th row needs the second one.
    if (rows == 65) EXPECT_EQ(server_.asked.size(), 1u) << "65 rows from the first request";
    if (rows == 66) EXPECT_EQ(server_.asked.size(), 2u) << "the 66th row sends the next";
  }
  EXPECT_EQ(rows, 2000);
  EXPECT_EQ(last, "2000");
  EXPECT_EQ(server_.asked.front(), 65);
  EXPECT_EQ(server_.asked.size(), 2000u / 65 + 2) << "the last request finds the end";
  EXPECT_EQ(msdrv_fmc_fetch(stmt()), SQL_NO_DATA) << "no request after the end";
  EXPECT_EQ(server_.asked.size(), 2000u / 65 + 2);
  // One batch of 65 records and its frame, never the whole result (2 MB).
  EXPECT_GT(held, 65 * 1000);
  EXPECT_LT(held, 65 * 1000 + 4096);
}

TEST_F(FetchCache, BatchOfDeletedRecordsDoesNotEndTheResult) {
  // Records of 6 + 12 + 10 = 28 bytes make 56 bytes exactly two per batch.
  conn_attrs_set(conn_attrs_of(dbc()), MSDRV_KEY_CACHE_SIZE, "56");
  init({{kChar, 10, 0, 0}});
  ASSERT_EQ(fmc_batch_size(stmt()), 2);
  server_.total_records = 5;
  server_.deleted_upto = 3;
  std::vector<std::string> seen;
  while (msdrv_fmc_fetch(stmt()) == SQL_SUCCESS) seen.push_back(get(0, 1).bytes);
  // Requests bring {1,2} (both deleted), {3 deleted, 4}, {5}, and then the end: four requests, two
  // rows.
  EXPECT_EQ(seen, (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(server_.asked.size(), 4u);
}

// Only the pager's end (SQL_NO_DATA) ends the result: a batch of nothing that does not say
// so is a broken reply, never the end of a shorter result.
TEST_F(FetchCache, EmptyBatchWithoutTheEndIsAnError) {
  // Batch of two again. The second request is forced empty without the end, after rows "1" and "2"
  // have been read.
  conn_attrs_set(conn_attrs_of(dbc()), MSDRV_KEY_CACHE_SIZE, "56");
  init({{kChar, 10, 0, 0}});
  ASSERT_EQ(fmc_batch_size(stmt()), 2);
  server_.total_records = 5;
  server_.empty_request = 2;
  std::vector<std::string> seen;
  SQLRETURN rc;
  while ((rc = msdrv_fmc_fetch(stmt())) == SQL_SUCCESS) seen.push_back(get(0, 1).bytes);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"08S01"});
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  // No third request follows the broken reply.
  EXPECT_EQ(server_.asked.size(), 2u);
}

TEST_F(FetchCache, ReadOnEndedCursorCanBeRepositionedByANewBlock) {
  init({{kChar, 10, 0, 0}});
  server_.total_records = 1;
  EXPECT_EQ(msdrv_fmc_fetch(stmt()), SQL_SUCCESS);
  EXPECT_EQ(msdrv_fmc_fetch(stmt()), SQL_NO_DATA);
  // After the one record and the end, complete is set but local stays 0.
  EXPECT_EQ(cache()->complete, 1);
  EXPECT_EQ(cache()->local, 0) << "a server cursor at its end is still the server's to position";
  // A scroll (FIRST) installs its rowset; forward reading goes on from it.
  auto r = record(layout_, FMC_STATE_NORMAL, 1, {text("1")});
  ASSERT_EQ(fmc_save_cache(stmt(), r.data(), static_cast<int64_t>(r.size()), nullptr), 0);
  // Saving a new block clears complete, so rows can be read from it again.
  EXPECT_EQ(cache()->complete, 0);
  int32_t n = 0;
  EXPECT_EQ(fmc_abs_cachein(stmt(), 1, &n), SQL_SUCCESS);
  EXPECT_EQ(get(1, 1).bytes, "1");
}

TEST_F(FetchCache, StatementRunAtPrepareGivesOneRowWithoutARequest) {
  init({{kChar, 10, 0, 0}, {kChar, 10, 0, 0}});
  // With this server id the fetch needs no pager request. The first column reads "0" with total 1,
  // and the second reads NULL.
  stmt()->exec.server_id = MSDRV_SERVER_ID_RAN_AT_PREPARE;
  EXPECT_EQ(msdrv_fmc_fetch(stmt()), SQL_SUCCESS);
  Value v = get(0, 1);
  EXPECT_EQ(v.bytes, "0");
  EXPECT_EQ(v.total, 1);
  EXPECT_EQ(get(0, 2).is_null, 1);
  EXPECT_EQ(cache()->used, cache()->record_size) << "one record's bytes, not the block's capacity";
  EXPECT_EQ(msdrv_fmc_fetch(stmt()), SQL_NO_DATA);
  EXPECT_TRUE(server_.asked.empty());
}

TEST_F(FetchCache, LocalResultRowsReadBackAsWritten) {
  init({{kChar, 8, 0, 0}, {kInteger, 12, 0, 0}, {kChar, 8, 0, 0}});
  for (int32_t r = 1; r <= 3; r++) {
    ASSERT_EQ(fmc_aval_str(stmt(), r, 1, ("n" + std::to_string(r)).c_str()), SQL_SUCCESS);
    // INT32_MIN as text, "-2147483648", is 11 characters plus a NUL, exactly the 12-byte area of
    // column 2.
    ASSERT_EQ(fmc_aval_int(stmt(), r, 2, r == 2 ? -2147483648LL : r * 1000), SQL_SUCCESS);
    ASSERT_EQ(r == 3 ? fmc_aval_str(stmt(), r, 3, "") : fmc_aval_null(stmt(), r, 3), SQL_SUCCESS);
  }
  // Closes the local result: block_end becomes the last written record, 3.
  msdrv_fmc_complete(stmt());
  EXPECT_EQ(cache()->block_end, 3);
  std::vector<std::string> seen;
  while (msdrv_fmc_fetch(stmt()) == SQL_SUCCESS) {
    seen.push_back(get(0, 1).bytes + "," + get(0, 2).bytes);
    EXPECT_EQ(get(0, 3).is_null, 1) << "NULL and the empty text both read as NULL";
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"n1,1000", "n2,-2147483648", "n3,3000"}));
  EXPECT_TRUE(server_.asked.empty());
}

TEST_F(FetchCache, LocalRowsetsComeInOrderAndEndForGood) {
  // Rowsets of two over three rows give 2, then 1, then the end.
  stmt()->attr.row_array_size = 2;
  init({{kChar, 8, 0, 0}});
  for (int32_t r = 1; r <= 3; r++) ASSERT_EQ(fmc_aval_int(stmt(), r, 1, r), SQL_SUCCESS);
  msdrv_fmc_complete(stmt());
  int32_t n = 0;
  EXPECT_EQ(fmc_fetch_scroll_local(stmt(), SQL_FETCH_NEXT, 0, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(get(2, 1).bytes, "2");
  EXPECT_EQ(fmc_fetch_scroll_local(stmt(), SQL_FETCH_NEXT, 0, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(get(1, 1).bytes, "3");
  // Row 2 of the short second rowset holds nothing.
  EXPECT_EQ(get(2, 1).rc, SQL_NO_DATA);
  EXPECT_EQ(fmc_fetch_scroll_local(stmt(), SQL_FETCH_NEXT, 0, &n), SQL_NO_DATA);
  EXPECT_EQ(fmc_fetch_scroll_local(stmt(), SQL_FETCH_NEXT, 0, &n), SQL_NO_DATA);
  // rows_processed is 0 once the result has ended.
  EXPECT_EQ(stmt()->fetch.rows_processed, 0);
}

// Rowsets of a local result, single rows (SQLFetch) and rowsets of changing sizes mixed:
// each starts after the last row of the one before, so every row comes once, in order.
TEST_F(FetchCache, LocalRowsetsOfChangingSizesContinueAfterTheLastRowShown) {
  constexpr int32_t kRows = 40;
  struct Case {
    const char* name;
    // Sizes cycle until the end. With {7, 0, 0}, four rounds of 9 reach row 36, the next rowset
    // returns rows 37 to 40 (n = 4), and the single fetch after it ends the result.
    std::vector<int32_t> sizes;  // 0: a single-row fetch; repeated until the end
  } cases[] = {
      {"rowset then single rows", {7, 0, 0}},
      {"growing", {0, 2, 3, 5}},
      {"shrinking", {5, 3, 2, 1, 0}},
      {"alternating", {9, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Reset per case, since init() alone leaves the statement's row_array_size from the previous
    // case.
    stmt()->attr.row_array_size = 1;
    init({{kChar, 8, 0, 0}});
    for (int32_t r = 1; r <= kRows; r++) ASSERT_EQ(fmc_aval_int(stmt(), r, 1, r), SQL_SUCCESS);
    msdrv_fmc_complete(stmt());
    std::vector<std::string> seen;
    SQLRETURN rc = SQL_SUCCESS;
    // The size guard stops a case whose rows repeat instead of looping forever.
    for (size_t i = 0; rc == SQL_SUCCESS && seen.size() <= kRows; i++) {
      const int32_t size = k.sizes[i % k.sizes.size()];
      if (size == 0) {
        if ((rc = msdrv_fmc_fetch(stmt())) == SQL_SUCCESS) seen.push_back(get(0, 1).bytes);
        continue;
      }
      // The rowset size is set on the statement before each scroll, so consecutive rowsets can
      // differ in size.
      stmt()->fetch.rowset = size;
      int32_t n = 0;
      if ((rc = msdrv_fmc_fetch_scroll(stmt(), SQL_FETCH_NEXT, 0, 0, &n)) != SQL_SUCCESS) break;
      ASSERT_GE(n, 1);
      ASSERT_LE(n, size);
      for (int32_t r = 1; r <= n; r++) seen.push_back(get(r, 1).bytes);
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    std::vector<std::string> expected;
    for (int32_t r = 1; r <= kRows; r++) expected.push_back(std::to_string(r));
    EXPECT_EQ(seen, expected);
  }
}

// Keeps the scale's digits after the dot and cuts the rest. It fails with -1 when there is no dot,
// when the integer part is longer than precision minus scale, or when the result does not fit in
// size. Precision 4 and scale 2 turn "12.3456" into "12.34" but refuse "12345.6", whose dot sits
// at 5 > 2.
int32_t round_to_two_places(const char* text, int32_t length, int32_t precision, int32_t scale, char* out,
                            int32_t size) {
  // Enough of a rounder for the test: cuts after the scale's digits, fails on a long integer part.
  std::string s(text, static_cast<size_t>(length));
  const size_t dot = s.find('.');
  if (dot == std::string::npos || static_cast<int32_t>(dot) > precision - scale) return -1;
  s = s.substr(0, dot + 1 + static_cast<size_t>(scale));
  if (static_cast<int32_t>(s.size()) >= size) return -1;
  memcpy(out, s.data(), s.size());
  return static_cast<int32_t>(s.size());
}

TEST_F(FetchCache, TooLongLocalTextsAreRefusedOrRoundedWhenDecimal) {
  init({{kChar, 4, 0, 0}, {FMC_TYPE_DECIMAL, 6, 4, 2}});
  fmc_set_rounder(stmt(), round_to_two_places);
  EXPECT_EQ(fmc_aval_str(stmt(), 1, 1, "abc"), SQL_SUCCESS);
  EXPECT_EQ(fmc_aval_str(stmt(), 1, 2, "12.3456"), SQL_SUCCESS);
  // "abcd" plus its NUL needs 5 bytes in a 4-byte area, so it is refused with 22001.
  EXPECT_EQ(fmc_aval_str(stmt(), 2, 1, "abcd"), SQL_ERROR);
  // The rounder refuses it too, since the integer part is longer than it allows, which gives the
  // second 22001.
  EXPECT_EQ(fmc_aval_str(stmt(), 2, 2, "12345.6"), SQL_ERROR);
  EXPECT_EQ(states(), (std::vector<std::string>{"22001", "22001"}));
  msdrv_fmc_complete(stmt());
  ASSERT_EQ(msdrv_fmc_fetch(stmt()), SQL_SUCCESS);
  // "12.34" plus a NUL fills the decimal column's 6-byte area.
  EXPECT_EQ(get(0, 2).bytes, "12.34");
  ASSERT_EQ(msdrv_fmc_fetch(stmt()), SQL_SUCCESS);
  EXPECT_EQ(get(0, 1).is_null, 1) << "a refused value is left NULL";
}

TEST_F(FetchCache, FirstLocalBlockIsSizedByRecordSize) {
  struct Case {
    int32_t record_size;
    int64_t first_block;
  };
  // rs - 18 plus the 18 bytes of record and column heads makes the record exactly rs. The two
  // cases fit twice the record size when that exceeds 65536, and 65536 otherwise.
  for (const Case& c : {Case{40000, 80000}, Case{100, 65536}}) {
    init({{kChar, c.record_size - 18, 0, 0}});
    ASSERT_EQ(fmc_aval_str(stmt(), 1, 1, "x"), SQL_SUCCESS);
    EXPECT_EQ(cache()->capacity, c.first_block) << c.record_size;
  }
}

TEST_F(FetchCache, LocalBlockGrowsByHalf) {
  init({{kChar, 100 - 18, 0, 0}});
  std::vector<int64_t> capacities;
  for (int32_t r = 1; r <= 2000; r++) {
    ASSERT_EQ(fmc_aval_int(stmt(), r, 1, r), SQL_SUCCESS);
    if (capacities.empty() || capacities.back() != cache()->capacity) capacities.push_back(cache()->capacity);
  }
  // Each growth is 1.5 times the last: 65536, 98304, 147456, 221184. Two thousand 100-byte records
  // (200000 bytes) need the fourth.
  EXPECT_EQ(capacities, (std::vector<int64_t>{65536, 98304, 147456, 221184}));
  // Row 2001 was never written, so writing row 2002 is refused.
  EXPECT_EQ(fmc_aval_int(stmt(), 2002, 1, 1), SQL_ERROR) << "records are written in order, no gaps";
}

TEST_F(FetchCache, AdoptedReplyIsCopiedOutBeforeTheBlockGrows) {
  init({{kChar, 10, 0, 0}});
  auto r1 = record(layout_, FMC_STATE_NORMAL, 1, {text("one")});
  auto r2 = record(layout_, FMC_STATE_NORMAL, 2, {text("two")});
  const int64_t head = 29;
  // The two records sit after a 29-byte head, as in fake_fetch_next's replies.
  auto* buf = static_cast<uint8_t*>(mssp_get(head + 2 * static_cast<int64_t>(r1.size())));
  memcpy(buf + head, r1.data(), r1.size());
  memcpy(buf + head + r1.size(), r2.data(), r2.size());
  ASSERT_EQ(fmc_save_cache(stmt(), buf + head, 2 * static_cast<int64_t>(r1.size()), buf), 0);
  EXPECT_EQ(cache()->owner, buf);
  EXPECT_EQ(cache()->block, buf + head) << "adopted in place, no copy";
  // A third record (as a refreshed or added row would be) needs room the reply does not have.
  ASSERT_EQ(fmc_aval_str(stmt(), 3, 1, "three"), SQL_SUCCESS);
  EXPECT_EQ(cache()->owner, nullptr);
  EXPECT_NE(cache()->block, buf + head);
  int32_t n = 0;
  ASSERT_EQ(msdrv_fmc_addrec(stmt(), 2), 0);
  ASSERT_EQ(fmc_abs_cachein(stmt(), 1, &n), SQL_SUCCESS);
  // All three records read back after the move, including the two first held in the reply.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(get(1, 1).bytes, "one");
  EXPECT_EQ(get(2, 1).bytes, "two");
  EXPECT_EQ(get(3, 1).bytes, "three");
}

TEST_F(FetchCache, PartialLongValueJoinsPrefixAndFetchedBytes) {
  // The area is 4 checksum bytes plus a 100-byte prefix of the 1000-byte value.
  init({{kBinaryLong, 4 + 100, 0, 0}});
  std::string value;
  for (int i = 0; i < 1000; i++) value += static_cast<char>('a' + i % 26);
  server_.long_value = value;
  ASSERT_EQ(load({record(layout_, FMC_STATE_NORMAL, 9, {{1000, 100, 0, be32s(7) + value.substr(0, 100)}})}),
            SQL_SUCCESS);
  Value v = get(1, 1, 300);
  ASSERT_EQ(v.rc, SQL_SUCCESS);
  ASSERT_EQ(server_.long_asks.size(), 1u);
  // With max 300, the first 100 bytes come from the prefix, and the server is asked for the next
  // 200 from 1-based position 101.
  EXPECT_EQ(server_.long_asks[0].start, 101u);
  EXPECT_EQ(server_.long_asks[0].length, 200u);
  EXPECT_EQ(v.bytes, value.substr(0, 300));
  EXPECT_EQ(v.total, 1000);

  uint32_t copied = 0;
  // With the fourth argument 0 the count is added to COPIED, which the piece loop further down
  // relies on; with 1, as used below, COPIED is set to it.
  ASSERT_EQ(msdrv_fmc_update_copied_pos(stmt(), 1, 1, 0, 300, &copied), SQL_SUCCESS);
  EXPECT_EQ(copied, 300u);
  v = get(1, 1, 300);
  // COPIED 300 lies past the prefix, so the whole piece of 300 is asked from position 301.
  EXPECT_EQ(server_.long_asks.back().start, 301u);
  EXPECT_EQ(server_.long_asks.back().length, 300u);
  EXPECT_EQ(v.bytes, value.substr(300, 300));

  ASSERT_EQ(msdrv_fmc_update_copied_pos(stmt(), 1, 1, 1, 900, &copied), SQL_SUCCESS);
  v = get(1, 1, 300);
  EXPECT_EQ(server_.long_asks.back().length, 100u) << "never asks past the value's end";
  EXPECT_EQ(v.bytes, value.substr(900));
  EXPECT_EQ(v.total, 100) << "the last piece reports what it delivered";
  ASSERT_EQ(msdrv_fmc_update_copied_pos(stmt(), 1, 1, 1, 1000, &copied), SQL_SUCCESS);
  EXPECT_EQ(get(1, 1, 300).rc, SQL_NO_DATA);

  // Within the prefix no request is needed.
  ASSERT_EQ(msdrv_fmc_update_copied_pos(stmt(), 1, 1, 1, 10, &copied), SQL_SUCCESS);
  const size_t asks = server_.long_asks.size();
  EXPECT_EQ(get(1, 1, 50).bytes, value.substr(10, 50));
  EXPECT_EQ(server_.long_asks.size(), asks);
}

// 32-bit FNV-1a over the bytes. The cases below put it into the record as the checksum a partial
// value read to its end must match.
uint32_t fnv1a(const std::string& bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A partial long value read to its end must have the checksum its record carries: a byte
// changed in the record's prefix or in what the server sent, or another value's checksum,
// is a refused reply (08S01) at the piece that completes it. A value read only in part
// cannot be checked and is delivered.
TEST_F(FetchCache, PartialLongValueReadWholeMustMatchItsChecksum) {
  std::string value;
  for (int i = 0; i < 1000; i++) value += static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    uint32_t checksum;
    int changed_at;  // the byte of the value held and served changed; -1 none
    std::vector<int32_t> pieces;
    SQLRETURN last;  // what the last piece gives; the others succeed
  } cases[] = {
      {"whole at once", fnv1a(value), -1, {1000}, SQL_SUCCESS},
      {"in pieces", fnv1a(value), -1, {50, 250, 300, 300, 100}, SQL_SUCCESS},
      {"a served byte changed", fnv1a(value), 500, {1000}, SQL_ERROR},
      {"a served byte changed, in pieces", fnv1a(value), 950, {300, 300, 300, 100}, SQL_ERROR},
      {"a prefix byte changed", fnv1a(value), 50, {40, 960}, SQL_ERROR},
      {"another value's checksum", fnv1a(value) ^ 1, -1, {1000}, SQL_ERROR},
      {"read in part", fnv1a(value) ^ 1, -1, {300, 300}, SQL_SUCCESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Cleared for each case, so states() sees only this case's diagnostics.
    msdrv_free_diagnostic(MSDRV_HSTMT, stmt(), 0);
    init({{kBinaryLong, 4 + 100, 0, 0}});
    std::string held = value;
    // Flipping the low bit changes the byte in both the record's prefix and the served value, so
    // the two agree with each other but not with the checksum.
    if (k.changed_at >= 0) held[static_cast<size_t>(k.changed_at)] ^= 1;
    server_.long_value = held;
    ASSERT_EQ(load({record(layout_, FMC_STATE_NORMAL, 9, {{1000, 100, 0, be32s(k.checksum) + held.substr(0, 100)}})}),
              SQL_SUCCESS);
    std::string got;
    for (size_t i = 0; i < k.pieces.size(); i++) {
      Value v = get(1, 1, k.pieces[i]);
      // Every piece but the last must succeed; the loop stops at the first one that does not.
      if (i + 1 < k.pieces.size()) ASSERT_EQ(v.rc, SQL_SUCCESS) << i;
      if (i + 1 == k.pieces.size()) {
        EXPECT_EQ(v.rc, k.last);
        if (k.last == SQL_ERROR) EXPECT_EQ(states(), std::vector<std::string>{"08S01"});
      }
      if (v.rc != SQL_SUCCESS) break;
      got += v.bytes;
      uint32_t copied = 0;
      // Adds each piece's length to COPIED, so the next read continues right after it.
      ASSERT_EQ(msdrv_fmc_update_copied_pos(stmt(), 1, 1, 0, v.length, &copied), SQL_SUCCESS);
    }
    // Whatever was delivered must be the start of the value as held.
    if (k.last == SQL_SUCCESS) EXPECT_EQ(got, held.substr(0, got.size()));
  }
}

TEST_F(FetchCache, WholeLongValueIsDeliveredInPiecesOfAtMostMax) {
  init({{kBinaryLong, 20, 0, 0}});
  // TOTAL equals DATALEN and fits the 20-byte area, so the value is whole in the record and never
  // needs the pager.
  ASSERT_EQ(load({record(layout_, FMC_STATE_NORMAL, 1, {{10, 10, 0, "0123456789"}})}), SQL_SUCCESS);
  EXPECT_EQ(get(1, 1, 4).bytes, "0123");
  uint32_t copied;
  msdrv_fmc_update_copied_pos(stmt(), 1, 1, 0, 4, &copied);
  EXPECT_EQ(get(1, 1, 4).bytes, "4567");
  msdrv_fmc_update_copied_pos(stmt(), 1, 1, 0, 4, &copied);
  EXPECT_EQ(get(1, 1, 4).bytes, "89");
  msdrv_fmc_update_copied_pos(stmt(), 1, 1, 0, 2, &copied);
  EXPECT_EQ(get(1, 1, 4).rc, SQL_NO_DATA);
  EXPECT_TRUE(server_.long_asks.empty());
  // Max 0 delivers nothing but still reports the total of 10.
  Value total_only = get(1, 1, 0);
  EXPECT_EQ(total_only.rc, SQL_SUCCESS);
  EXPECT_EQ(total_only.total, 10);
}

TEST_F(FetchCache, ChangedRecordsKeepADeletedStateAndShowInTheIndex) {
  stmt()->attr.row_array_size = 2;
  init({{kChar, 10, 0, 0}});
  ASSERT_EQ(load({record(layout_, 0, 1, {text("a")}), record(layout_, 0, 2, {text("b")})}), SQL_SUCCESS);
  // Update by bookmark marks the first row's index entry updated.
  EXPECT_EQ(msdrv_fmc_update_cache_rec(stmt(), 1, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS);
  EXPECT_EQ(cache()->index[0].state, FMC_STATE_UPDATED);
  EXPECT_EQ(msdrv_fmc_update_cache_rec(stmt(), 2, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS);
  // Adding over a deleted row succeeds but leaves it deleted.
  EXPECT_EQ(msdrv_fmc_update_cache_rec(stmt(), 2, SQL_ADD), SQL_SUCCESS);
  EXPECT_EQ(get(2, 1).rc, SQL_NO_DATA) << "deleted stays deleted";
  // Row 3 lies outside the two-row rowset.
  EXPECT_EQ(msdrv_fmc_update_cache_rec(stmt(), 3, SQL_ADD), SQL_NO_DATA);
  int32_t n = 0;
  ASSERT_EQ(fmc_abs_cachein(stmt(), 1, &n), SQL_SUCCESS);
  // Reloading from record 1 places only the record that is not deleted.
  EXPECT_EQ(n, 1);
}

TEST_F(FetchCache, PiecesOfAChangedRowGoToTheRowsRecord) {
  stmt()->attr.row_array_size = 2;
  // Column 2's area is 4 checksum bytes plus 6 bytes of prefix.
  init({{kChar, 6, 0, 0}, {kTextLong, 4 + 6, 0, 0}});
  ASSERT_EQ(load({record(layout_, 0, 11, {text("one")}), record(layout_, FMC_STATE_DELETED, 12, {text("two")}),
                  record(layout_, 0, 13, {text("three")})}),
            SQL_SUCCESS);
  stmt()->pos.pending = SQL_UPDATE;
  // Row 2 shows record 3 (record 2 is deleted): the pieces land there.
  ASSERT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 0, 2, 1, 0, "ab", 2), SQL_SUCCESS);
  ASSERT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 2, 2, 1, 0, "cd", 2), SQL_SUCCESS);
  ASSERT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 0, 2, 2, 0, "hello", 5), SQL_SUCCESS);
  ASSERT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 5, 2, 2, 0, " world", 6), SQL_SUCCESS);
  EXPECT_EQ(cache()->index[1].state, FMC_STATE_UPDATED);
  Value v = get(2, 1);
  EXPECT_EQ(v.bytes, "cd") << "each piece replaces the text before it";
  // "hello world" is 11 bytes, but only 6 fit after the checksum, which leaves "hello " with TOTAL
  // 11.
  EXPECT_EQ(get(2, 2, 6).bytes, "hello ") << "the record keeps the prefix that fits";
  EXPECT_EQ(get(1, 1).bytes, "one");
  // "toolong" plus a NUL overflows the 6-byte area, and empty text is refused as well: 22001 each.
  EXPECT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 0, 2, 1, 0, "toolong", 7), SQL_ERROR);
  EXPECT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 0, 2, 1, 0, "", 0), SQL_ERROR);
  EXPECT_EQ(states(), (std::vector<std::string>{"22001", "22001"}));
  // The rest of the value (TOTAL 11) is with no server: the prefix is not the whole value.
  EXPECT_EQ(get(2, 2, 100).rc, SQL_ERROR);

  int16_t type = -1;
  int32_t is_null = -1, len = -1;
  uint8_t* copy = nullptr;
  // Returns a copy the caller frees with mssp_free. For the long column it joins every piece, not
  // just the prefix the record keeps.
  ASSERT_EQ(msdrv_fmc_get_cachedata(stmt(), 2, 1, &type, &is_null, &copy, &len), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy)), "cd");
  mssp_free(copy);
  ASSERT_EQ(msdrv_fmc_get_cachedata(stmt(), 2, 2, &type, &is_null, &copy, &len), SQL_SUCCESS);
  EXPECT_EQ(type, kTextLong);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), static_cast<size_t>(len)), "hello world");
  mssp_free(copy);
  EXPECT_EQ(msdrv_fmc_get_cachedata(stmt(), 2, 2, &type, &is_null, &copy, &len), SQL_NO_DATA) << "read once";
  EXPECT_EQ(msdrv_fmc_get_cachedata(stmt(), 3, 1, &type, &is_null, &copy, &len), SQL_NO_DATA);
  // Row 3 lies outside the rowset and gives NO_DATA; column 3 does not exist and gives SQL_ERROR.
  EXPECT_EQ(msdrv_fmc_get_cachedata(stmt(), 1, 3, &type, &is_null, &copy, &len), SQL_ERROR);

  // An added row is the record after the block's last.
  stmt()->pos.pending = SQL_ADD;
  // Under SQL_ADD the piece goes to a new record after the block's last, so the block holds four.
  ASSERT_EQ(msdrv_fmc_fcache_upd_aval(stmt(), 0, 1, 1, 0, "added", -1), SQL_SUCCESS);
  EXPECT_EQ(fmc_record_count(cache()), 4);
  uint16_t state;
  uint32_t bookmark;
  ASSERT_EQ(fmc_decode_head(fmc_record_at(cache(), 4), &state, &bookmark), 0);
  EXPECT_EQ(state, FMC_STATE_ADDED);
  EXPECT_EQ(bookmark, 4u);
  ASSERT_EQ(msdrv_fmc_get_cachedata(stmt(), 1, 1, &type, &is_null, &copy, &len), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy)), "added");
  mssp_free(copy);
  ASSERT_EQ(msdrv_fmc_get_cachedata(stmt(), 1, 2, &type, &is_null, &copy, &len), SQL_ERROR) << "no node put";
}

// Records of random bytes: every read either gives bytes inside the record or fails cleanly.
TEST_F(FetchCache, ArbitraryRecordBytesNeverReadOutsideTheRecord) {
  stmt()->attr.row_array_size = 3;
  init({{kChar, 5, 0, 0}, {kTextLong, 6, 0, 0}, {kBinaryLong, 3, 0, 0}});
  const int32_t size = cache()->record_size;
  uint32_t seed = 12345;
  int32_t delivered = 0, refused = 0;
  // A linear congruential step whose bits 16 to 23 give each byte, so every run sees the same
  // records.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 1000; round++) {
    msdrv_free_diagnostic(MSDRV_HSTMT, stmt(), 0);
    // Lengths around the areas' limits, data with NULs here and there, sometimes a state
    // outside the known ones.
    std::vector<uint8_t> bytes;
    for (int32_t rec = 0; rec < 3; rec++) {
      std::vector<Attr> attrs;
      for (const fmc_column& col : layout_) {
        // TOTAL and DATALEN fall from 0 up to 7 bytes past the area, so both valid and overflowing
        // lengths occur. Roughly one area byte in four is a NUL.
        Attr a{static_cast<uint32_t>(next() % (col.size + 8)), static_cast<uint32_t>(next() % (col.size + 8)),
               static_cast<uint32_t>(next() % 8), ""};
        for (int32_t i = 0; i < col.size; i++) a.bytes.push_back(static_cast<char>(next() % 4 ? 'a' + next() % 26 : 0));
        attrs.push_back(a);
      }
      // States 0 to 5 cover the known states and at least one the cache rejects.
      auto r = record(layout_, static_cast<uint16_t>(next() % 6), next(), attrs);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    ASSERT_EQ(fmc_save_cache(stmt(), bytes.data(), static_cast<int64_t>(bytes.size()), nullptr), 0);
    int32_t n = 0;
    // A failing load still leaves n rows worth reading, so its result is not checked.
    fmc_abs_cachein(stmt(), 1, &n);
    for (int32_t row = 0; row <= n; row++)
      for (int32_t col = 1; col <= 3; col++)
        for (int32_t max : {0, 1, 4, 0x7fffffff}) {
          // Every row including the current one, every column, and max values from nothing up to
          // everything.
          Value v = get(row, col, max, SQL_C_BINARY);
          refused += v.rc == SQL_ERROR;
          // Reads that went to the pager are skipped, since their data does not come from the
          // record.
          if (v.rc == SQL_SUCCESS && v.length > 0 && server_.long_asks.empty()) {
            delivered++;
            const uint8_t* rec = fmc_record_at(cache(), fmc_row_record(stmt(), row));
            ASSERT_NE(rec, nullptr);
            const char* data = nullptr;
            int32_t locked, is_null, len, total;
            // Value keeps only a copy, so the same read is repeated to get the pointer and check
            // that it lies inside the record.
            msdrv_fmc_getdata(stmt(), row, col, SQL_C_BINARY, max, &locked, &is_null, &data, &len, &total);
            const auto* d = reinterpret_cast<const uint8_t*>(data);
            EXPECT_TRUE(d >= rec && d + len <= rec + size) << "round " << round;
          }
          // Cleared after every read, so the next check sees only its own asks.
          server_.long_asks.clear();
        }
  }
  EXPECT_GT(delivered, 200) << "the bytes reach well-formed values too";
  EXPECT_GT(refused, 200) << delivered;
}

TEST_F(FetchCache, BulkTextNodesHaveBoundedNamesAndGoWithTheCache) {
  init({{kBinaryLong, 10, 0, 0}});
  // INT32_MIN for both numbers gives the longest name the two fit in.
  fmc_bulk_text* big = fmc_bulk_text_node(stmt(), INT32_MIN, INT32_MIN, 1);
  ASSERT_NE(big, nullptr);
  EXPECT_STREQ(big->name, "ID-2147483648#-2147483648");
  fmc_bulk_text* node = fmc_bulk_text_node(stmt(), 3, 1, 1);
  // With the last argument 0 the node is only looked up. The same pair finds it, and the swapped
  // pair finds none.
  EXPECT_EQ(fmc_bulk_text_node(stmt(), 3, 1, 0), node);
  EXPECT_EQ(fmc_bulk_text_node(stmt(), 1, 3, 0), nullptr);
  ASSERT_EQ(fmc_save_bulk_text(node, 0, "abc", 3), 0);
  // Pieces at offsets 0 and 3 join into "abcde".
  ASSERT_EQ(fmc_save_bulk_text(node, 3, "de", 2), 0);
  ASSERT_EQ(fmc_save_bulk_text(big, 0, "kept until the cache goes", 25), 0);
  uint8_t* data;
  int32_t len;
  ASSERT_EQ(fmc_read_bulk_text(node, &data, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)), "abcde");
  mssp_free(data);
  // The first read hands the data over to the caller, so a second read gets -1.
  EXPECT_EQ(fmc_read_bulk_text(node, &data, &len), -1) << "read once";
  msdrv_fmc_free(stmt());  // frees the other node's data too (a leak shows under the sanitizer)
}

TEST_F(FetchCache, ClosingTheCursorFreesTheCache) {
  init({{kChar, 10, 0, 0}});
  ASSERT_EQ(fmc_aval_str(stmt(), 1, 1, "x"), SQL_SUCCESS);
  // SQL_CLOSE alone is enough to free a local result's cache.
  EXPECT_EQ(msdrv_freestmt(stmt(), SQL_CLOSE, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt()->fetch.cache, nullptr);
}

TEST_F(FetchCache, FetchWithoutACacheIsAnInvalidCursorState) {
  // No init() ran, so there is no cache to fetch from, and 24000 is posted.
  EXPECT_EQ(msdrv_fmc_fetch(stmt()), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"24000"});
}

}  // namespace drv_core_fetch_cache_test
