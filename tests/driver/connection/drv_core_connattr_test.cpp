// Connection attributes through the entries (narrow and W) on one connection: every row of
// the table walked for its default, its set and its read-back; the refusals; the time-outs
// stored and reported; the trace option's two forms; the attributes a session changes
// (with a stand-in session, no server); and the settings of a catalog reply, read only up
// to the reply's end.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "connattr.h"
#include "drv_child.h"
#include "records.h"

// The request layer's session (svreq.h, whose includes reach into the network client).
msdrv_request* reqobj_alloc(void);
void reqobj_free(msdrv_request* s);

namespace drv_core_connattr_test {

class ConnAttrs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &h_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc()->session) reqobj_free(dbc()->session);
    dbc()->session = nullptr;
    dbc()->connected = 0;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(h_); }
  // A session without a network connection: the connection counts as connected and every
  // request fails as on a lost link.
  void pretend_connected() {
    dbc()->session = reqobj_alloc();
    ASSERT_NE(dbc()->session, nullptr);
    dbc()->connected = 1;
  }
  std::string state(SQLSMALLINT rec = 1) {
    SQLCHAR s[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DBC, h_, rec, s, &native, nullptr, 0, &len) == SQL_NO_DATA) return "";
    return reinterpret_cast<char*>(s);
  }
  SQLRETURN set_int(SQLINTEGER attr, intptr_t v) {
    return SQLSetConnectAttr(h_, attr, reinterpret_cast<SQLPOINTER>(v), SQL_IS_UINTEGER);
  }
  SQLRETURN set_text(SQLINTEGER attr, const char* text, SQLINTEGER len = SQL_NTS) {
    return SQLSetConnectAttr(h_, attr, const_cast<char*>(text), len);
  }
  // Reads into room for a SQLULEN (two attributes are typed so) and gives the first 32 bits.
  SQLRETURN get_int(SQLINTEGER attr, SQLINTEGER* v, SQLINTEGER* len = nullptr) {
    alignas(SQLULEN) unsigned char room[sizeof(SQLULEN)] = {};
    const SQLINTEGER unset = -99;
    memcpy(room, &unset, sizeof unset);
    SQLRETURN rc = SQLGetConnectAttr(h_, attr, room, 0, len);
    memcpy(v, room, sizeof *v);
    return rc;
  }
  SQLRETURN get_text(SQLINTEGER attr, std::string* out, SQLINTEGER buflen = 1024, SQLINTEGER* len = nullptr) {
    std::vector<char> buf(1024 + 8, 'z');
    buf.back() = 0;  // a refused read leaves the buffer as it was
    SQLRETURN rc = SQLGetConnectAttr(h_, attr, buf.data(), buflen, len);
    *out = buf.data();
    return rc;
  }

  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, h_ = nullptr;
};

// What each attribute answers on a new, unconnected connection: its default, a value it
// takes (or refuses), and what it reads afterwards.
struct Row {
  SQLINTEGER id;
  bool text;
  const char* dflt;       // read before any set (as text); nullptr: the read is refused
  const char* get_state;  // the refusal's state
  intptr_t set_int;       // value for an integer attribute
  const char* set_text;   // value for a text attribute
  SQLRETURN set_rc;
  const char* set_state;  // "" when nothing is posted
  const char* after;      // read after the set; nullptr: the read is refused
};

const std::vector<Row>& expectations() {
  static const std::vector<Row> rows = {
      {SQL_ATTR_ASYNC_ENABLE, false, "0", "", 1, nullptr, SQL_SUCCESS, "", "1"},
      {SQL_ATTR_ACCESS_MODE, false, "0", "", 1, nullptr, SQL_SUCCESS, "", "1"},
      {SQL_ATTR_AUTOCOMMIT, false, "1", "", 0, nullptr, SQL_SUCCESS, "", "0"},
      {SQL_ATTR_LOGIN_TIMEOUT, false, "0", "", 30, nullptr, SQL_SUCCESS, "", "30"},
      {SQL_ATTR_TRACE, false, "0", "", 1, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", "1"},
      {SQL_ATTR_TRACEFILE, true, "", "", 0, "/tmp/kvn-trace", SQL_SUCCESS, "", "/tmp/kvn-trace"},
      {SQL_ATTR_TRANSLATE_LIB, true, "", "", 0, "libx.so", SQL_ERROR, "IM009", ""},
      {SQL_ATTR_TRANSLATE_OPTION, false, "0", "", 12, nullptr, SQL_SUCCESS, "", "12"},
      {SQL_ATTR_TXN_ISOLATION, false, "8", "", 2, nullptr, SQL_SUCCESS, "", "2"},
      // Kept for the connect, whose session opens in it.
      {SQL_ATTR_CURRENT_CATALOG, true, nullptr, "08003", 0, "shop", SQL_SUCCESS, "", "shop"},
      {SQL_ATTR_ODBC_CURSORS, false, "2", "", 1, nullptr, SQL_SUCCESS, "", "1"},
      {SQL_ATTR_QUIET_MODE, false, "0", "", 0, nullptr, SQL_SUCCESS, "", "0"},
      {SQL_ATTR_PACKET_SIZE, false, "0", "", 8192, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", "8192"},
      {SQL_ATTR_CONNECTION_TIMEOUT, false, "0", "", 5, nullptr, SQL_SUCCESS, "", "5"},
      {SQL_ATTR_DISCONNECT_BEHAVIOR, false, "0", "", 1, nullptr, SQL_SUCCESS, "", "1"},
      {SQL_ATTR_ANSI_APP, false, nullptr, "HY092", 1, nullptr, SQL_ERROR, "HY000", nullptr},
      {MSDRV_ATTR_INIFILE, true, "", "", 0, "/etc/kvn/odbc.ini", SQL_SUCCESS, "", "/etc/kvn/odbc.ini"},
      {MSDRV_ATTR_LANGUAGE, true, "", "", 0, "ja", SQL_SUCCESS, "", "ja"},
      {MSDRV_ATTR_CODESET, true, "UTF8", "", 0, "EUCJP", SQL_SUCCESS, "", "EUCJP"},
      {MSDRV_ATTR_TRACE_OPTION, true, "00;", "", 0, "  0", SQL_SUCCESS, "", "00;"},
      {MSDRV_ATTR_FILE_CACHE_OPTION, false, "1", "", 0, nullptr, SQL_SUCCESS, "", "0"},
      {SQL_ATTR_ENLIST_IN_DTC, false, nullptr, "HY092", 1, nullptr, SQL_ERROR, "HYC00", nullptr},
      {SQL_ATTR_ENLIST_IN_XA, false, nullptr, "HY092", 1, nullptr, SQL_ERROR, "HYC00", nullptr},
      {SQL_ATTR_CONNECTION_DEAD, false, "1", "", 0, nullptr, SQL_ERROR, "HY092", "1"},
      {SQL_ATTR_AUTO_IPD, false, "1", "", 0, nullptr, SQL_ERROR, "HY092", "1"},
      {SQL_ATTR_METADATA_ID, false, "0", "", 1, nullptr, SQL_SUCCESS, "", "1"},
  };
  return rows;
}

TEST_F(ConnAttrs, EveryTableRowHasItsDefaultTakesItsValueAndReadsItBack) {
  int32_t count = 0;
  const msdrv_connattr_row* table = connattr_table(&count);
  ASSERT_EQ(static_cast<size_t>(count), expectations().size()) << "one expectation per attribute";
  // The trace names are ODBC's own identifiers (the header's macro names) and the kit's
  // options under their documented KORVANE_OPT_ names.
#define NAMED(x) \
  { x, #x }
  const std::vector<std::pair<SQLINTEGER, const char*>> names = {
      NAMED(SQL_ATTR_ASYNC_ENABLE),
      NAMED(SQL_ATTR_ACCESS_MODE),
      NAMED(SQL_ATTR_AUTOCOMMIT),
      NAMED(SQL_ATTR_LOGIN_TIMEOUT),
      NAMED(SQL_ATTR_TRACE),
      NAMED(SQL_ATTR_TRACEFILE),
      NAMED(SQL_ATTR_TRANSLATE_LIB),
      NAMED(SQL_ATTR_TRANSLATE_OPTION),
      NAMED(SQL_ATTR_TXN_ISOLATION),
      NAMED(SQL_ATTR_CURRENT_CATALOG),
      NAMED(SQL_ATTR_ODBC_CURSORS),
      NAMED(SQL_ATTR_QUIET_MODE),
      NAMED(SQL_ATTR_PACKET_SIZE),
      NAMED(SQL_ATTR_CONNECTION_TIMEOUT),
      NAMED(SQL_ATTR_DISCONNECT_BEHAVIOR),
      NAMED(SQL_ATTR_ANSI_APP),
      NAMED(SQL_ATTR_ENLIST_IN_DTC),
      NAMED(SQL_ATTR_ENLIST_IN_XA),
      NAMED(SQL_ATTR_CONNECTION_DEAD),
      NAMED(SQL_ATTR_AUTO_IPD),
      NAMED(SQL_ATTR_METADATA_ID),
      {1001, "KORVANE_OPT_INIFILE"},
      {1002, "KORVANE_OPT_LANGUAGE"},
      {1003, "KORVANE_OPT_CODESET"},
      {1004, "KORVANE_OPT_TRACE_OPTION"},
      {1005, "KORVANE_OPT_FILE_CACHE_OPTION"},
  };
#undef NAMED
  ASSERT_EQ(names.size(), expectations().size());
  for (const auto& [id, name] : names) EXPECT_STREQ(connattr_name(id), name) << id;
  EXPECT_STREQ(connattr_name(999), "UNKNOWN(ERROR)");
  auto find = [&](SQLINTEGER id) -> const msdrv_connattr_row* {
    for (int32_t i = 0; i < count; i++)
      if (table[i].id == id) return &table[i];
    return nullptr;
  };
  auto read = [&](const Row& r, std::string* out) {
    if (r.text) return get_text(r.id, out);
    if (find(r.id)->kind == MSDRV_CA_HWND) {
      void* p = reinterpret_cast<void*>(1);
      SQLRETURN rc = SQLGetConnectAttr(h_, r.id, &p, 0, nullptr);
      *out = std::to_string(reinterpret_cast<intptr_t>(p));
      return rc;
    }
    if (r.id == SQL_ATTR_ASYNC_ENABLE || r.id == SQL_ATTR_ODBC_CURSORS) {
      SQLULEN v = 0;
      SQLRETURN rc = SQLGetConnectAttr(h_, r.id, &v, 0, nullptr);
      *out = std::to_string(v);
      return rc;
    }
    SQLINTEGER v = 0;
    SQLRETURN rc = get_int(r.id, &v);
    *out = std::to_string(v);
    return rc;
  };
  // Every default first: some attributes share keys of the attribute set.
  for (const Row& r : expectations()) {
    SCOPED_TRACE(connattr_name(r.id));
    const msdrv_connattr_row* row = find(r.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind == MSDRV_CA_TEXT, r.text);
    std::string got;
    SQLRETURN rc = read(r, &got);
    if (r.dflt) {
      EXPECT_EQ(rc, SQL_SUCCESS);
      if (r.id != MSDRV_ATTR_LANGUAGE) EXPECT_EQ(got, r.dflt);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), r.get_state);
    }
  }
  for (const Row& r : expectations()) {
    SCOPED_TRACE(connattr_name(r.id));
    SQLRETURN rc = r.text ? set_text(r.id, r.set_text) : set_int(r.id, r.set_int);
    EXPECT_EQ(rc, r.set_rc);
    EXPECT_EQ(state(), r.set_state);
    std::string got;
    rc = read(r, &got);
    if (r.after) {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(got, r.after);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
    }
  }
}

// Stored and applied (the hostile-server tests show the waits they bound), so no 01S02.
TEST_F(ConnAttrs, TimeoutsAreStoredAndApplied) {
  for (SQLINTEGER attr : {SQL_ATTR_LOGIN_TIMEOUT, SQL_ATTR_CONNECTION_TIMEOUT}) {
    SCOPED_TRACE(connattr_name(attr));
    struct Case {
      uintptr_t set;  // an application's SQLUINTEGER in the pointer argument
      SQLRETURN rc;
      const char* state;
      SQLUINTEGER reads;
    };
    for (const Case& c : {Case{30, SQL_SUCCESS, "", 30}, Case{0, SQL_SUCCESS, "", 0},
                          Case{3000000000u, SQL_SUCCESS, "", 3000000000u}}) {
      EXPECT_EQ(set_int(attr, c.set), c.rc);
      EXPECT_EQ(state(), c.state);
      SQLUINTEGER v = 1;
      SQLINTEGER len = 0;
      EXPECT_EQ(SQLGetConnectAttr(h_, attr, &v, 0, &len), SQL_SUCCESS);
      EXPECT_EQ(v, c.reads);
      EXPECT_EQ(len, 4);
    }
  }
  char buf[32];
  conn_attrs_get(dbc()->attrs, MSDRV_KEY_LOGIN_TIMEOUT, buf, sizeof buf);
  EXPECT_STREQ(buf, "3000000000") << "kept in the attribute set as decimal text";
}

TEST_F(ConnAttrs, OutOfRangeValuesAreRefusedAndLeaveTheAttribute) {
  struct Case {
    SQLINTEGER attr;
    intptr_t value;
    const char* state;
  };
  for (const Case& c : {Case{SQL_ATTR_ASYNC_ENABLE, 2, "HY024"}, Case{SQL_ATTR_ACCESS_MODE, -1, "HY024"},
                        Case{SQL_ATTR_AUTOCOMMIT, 2, "HY024"}, Case{SQL_ATTR_TRACE, 2, "HY024"},
                        Case{SQL_ATTR_ODBC_CURSORS, 3, "HY024"}, Case{SQL_ATTR_DISCONNECT_BEHAVIOR, 5, "HY024"},
                        Case{SQL_ATTR_METADATA_ID, 2, "HY024"}, Case{MSDRV_ATTR_FILE_CACHE_OPTION, 2, "HY092"},
                        Case{999, 1, "HY092"}}) {
    SCOPED_TRACE(c.attr);
    SQLINTEGER before = 0, after = 0;
    const bool readable = c.attr != 999;
    if (readable) get_int(c.attr, &before);
    EXPECT_EQ(set_int(c.attr, c.value), SQL_ERROR);
    EXPECT_EQ(state(), c.state);
    if (readable) {
      get_int(c.attr, &after);
      EXPECT_EQ(after, before);
    }
  }
  EXPECT_EQ(set_int(SQL_ATTR_ODBC_CURSORS, 4), SQL_SUCCESS) << "4 is among the values taken";
  SQLINTEGER v = 0;
  EXPECT_EQ(SQLGetConnectAttr(h_, 999, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY092");
  EXPECT_EQ(SQLGetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "01000");
  // A size below 1 is refused, not taken silently; distributed transactions are not done,
  // so joining one is refused while leaving one (0) is true at once.
  EXPECT_EQ(set_int(SQL_ATTR_PACKET_SIZE, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY024");
  EXPECT_EQ(set_int(SQL_ATTR_PACKET_SIZE, -5), SQL_ERROR);
  get_int(SQL_ATTR_PACKET_SIZE, &v);
  EXPECT_EQ(v, 0);
  for (SQLINTEGER attr : {SQL_ATTR_ENLIST_IN_DTC, SQL_ATTR_ENLIST_IN_XA}) {
    EXPECT_EQ(set_int(attr, 1), SQL_ERROR);
    EXPECT_EQ(state(), "HYC00");
    EXPECT_EQ(set_int(attr, 0), SQL_SUCCESS);
  }
}

// Values the driver cannot honour are refused, each with its own state; a refusal keeps the
// attribute as it was.
TEST_F(ConnAttrs, ValuesTheDriverCannotHonourAreRefused) {
  // Isolation: exactly the levels SQL_TXN_ISOLATION_OPTION offers.
  SQLUINTEGER offered = 0;
  ASSERT_EQ(SQLGetInfo(h_, SQL_TXN_ISOLATION_OPTION, &offered, sizeof offered, nullptr), SQL_SUCCESS);
  EXPECT_NE(offered, 0u);
  for (const SQLUINTEGER level : {SQLUINTEGER{SQL_TXN_READ_UNCOMMITTED}, SQLUINTEGER{SQL_TXN_READ_COMMITTED},
                                  SQLUINTEGER{SQL_TXN_REPEATABLE_READ}, SQLUINTEGER{SQL_TXN_SERIALIZABLE},
                                  SQLUINTEGER{0}, SQLUINTEGER{3}, SQLUINTEGER{16}, SQLUINTEGER{0xFFFFFFFFu}}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(set_int(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
    const bool offers = level && (level & (level - 1)) == 0 && (offered & level);
    EXPECT_EQ(set_int(SQL_ATTR_TXN_ISOLATION, level), offers ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(state(), offers ? "" : "HY024");
    SQLINTEGER got = 0;
    ASSERT_EQ(get_int(SQL_ATTR_TXN_ISOLATION, &got), SQL_SUCCESS);
    EXPECT_EQ(static_cast<SQLUINTEGER>(got), offers ? level : SQLUINTEGER{SQL_TXN_SERIALIZABLE});
  }
  // Translation library: only one that loads and has both translation functions.
  struct Lib {
    std::string path;
    const char* state;
    std::string after;  // a refusal keeps what was there
  };
  const std::string translator = KVN_TEST_TRANSLATOR;
  for (const Lib& l : {Lib{"/nonexistent/libnotthere.so", "IM009", ""}, Lib{"libm.so.6", "IM009", ""},
                       Lib{translator, "", translator}, Lib{"/nonexistent/libnotthere.so", "IM009", translator}}) {
    SCOPED_TRACE(l.path);
    EXPECT_EQ(set_text(SQL_ATTR_TRANSLATE_LIB, l.path.c_str()), *l.state ? SQL_ERROR : SQL_SUCCESS);
    EXPECT_EQ(state(), l.state);
    std::string got;
    EXPECT_EQ(get_text(SQL_ATTR_TRANSLATE_LIB, &got), SQL_SUCCESS);
    EXPECT_EQ(got, l.after);
  }
  // Read-only: the driver describes parameters itself.
  EXPECT_EQ(set_int(SQL_ATTR_AUTO_IPD, SQL_FALSE), SQL_ERROR);
  EXPECT_EQ(state(), "HY092");
  // An integer that does not fit 32 bits is refused, not read by its low half; one that
  // was sign-extended from 32 bits fits.
  if (sizeof(void*) > 4) {
    const intptr_t high = intptr_t{1} << (sizeof(intptr_t) * 4);  // 2^32 where the test runs
    struct Wide {
      SQLINTEGER attr;
      intptr_t value;
    };
    for (const Wide& w :
         {Wide{SQL_ATTR_AUTOCOMMIT, high | 0}, Wide{SQL_ATTR_ACCESS_MODE, high | 1},
          Wide{SQL_ATTR_TXN_ISOLATION, high | SQL_TXN_READ_COMMITTED}, Wide{SQL_ATTR_LOGIN_TIMEOUT, high | 5},
          Wide{SQL_ATTR_PACKET_SIZE, high | 4096}, Wide{SQL_ATTR_ODBC_CURSORS, high | 1},
          Wide{SQL_ATTR_METADATA_ID, high | 1}, Wide{SQL_ATTR_TRANSLATE_OPTION, high | 3}}) {
      SCOPED_TRACE(connattr_name(w.attr));
      SQLINTEGER before = -7, after = -8;
      ASSERT_EQ(get_int(w.attr, &before), SQL_SUCCESS);
      EXPECT_EQ(set_int(w.attr, w.value), SQL_ERROR);
      EXPECT_EQ(state(), "HY024");
      ASSERT_EQ(get_int(w.attr, &after), SQL_SUCCESS);
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(set_int(SQL_ATTR_LOGIN_TIMEOUT, -1), SQL_SUCCESS) << "sign-extended from 32 bits";
  }
}

TEST_F(ConnAttrs, TextValuesNeedATextAndALength) {
  for (SQLINTEGER attr : {SQL_ATTR_TRACEFILE, MSDRV_ATTR_INIFILE, MSDRV_ATTR_LANGUAGE}) {
    SCOPED_TRACE(connattr_name(attr));
    EXPECT_EQ(set_text(attr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
    EXPECT_EQ(set_text(attr, "abc", 0), SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
    EXPECT_EQ(set_text(attr, "abc", -5), SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
    EXPECT_EQ(set_text(attr, "abcdef", 3), SQL_SUCCESS) << "the given number of bytes";
    std::string got;
    EXPECT_EQ(get_text(attr, &got), SQL_SUCCESS);
    EXPECT_EQ(got, "abc");
  }
  EXPECT_EQ(set_text(MSDRV_ATTR_CODESET, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  const std::string longer(2000, 'p');
  EXPECT_EQ(set_text(MSDRV_ATTR_INIFILE, longer.c_str()), SQL_SUCCESS);
  EXPECT_EQ(strlen(dbc()->odbcini_path), 1023u) << "paths are kept to 1023 bytes";
}

TEST_F(ConnAttrs, TextThatDoesNotFitIsCutAndWholeLengthReturned) {
  std::string got;
  SQLINTEGER len = 0;
  ASSERT_EQ(set_text(MSDRV_ATTR_INIFILE, "0123456789"), SQL_SUCCESS);
  EXPECT_EQ(get_text(MSDRV_ATTR_INIFILE, &got, 4, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(got, "012");
  EXPECT_EQ(len, 10);
  EXPECT_EQ(state(), "01004");
  EXPECT_EQ(get_text(MSDRV_ATTR_INIFILE, &got, 0, &len), SQL_ERROR) << "the driver's own texts need room";
  EXPECT_EQ(state(), "HY090");
  EXPECT_EQ(get_text(SQL_ATTR_TRACEFILE, &got, -1, &len), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  ASSERT_EQ(set_text(SQL_ATTR_TRACEFILE, "/t"), SQL_SUCCESS);
  len = -1;
  char one = 'q';
  EXPECT_EQ(SQLGetConnectAttr(h_, SQL_ATTR_TRACEFILE, &one, 0, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(one, 'q') << "a zero-length buffer is not written";
  EXPECT_EQ(len, 2);
}

TEST_F(ConnAttrs, CurrentCatalogOfAConnectedConnection) {
  pretend_connected();
  strcpy(dbc()->current_catalog, "catalog_10");
  strcpy(dbc()->current_catalog2, "catalog_10");
  std::string got;
  SQLINTEGER len = 0;
  EXPECT_EQ(get_text(SQL_ATTR_CURRENT_CATALOG, &got, 4, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(got, "cat");
  EXPECT_EQ(len, 10);
  EXPECT_EQ(state(), "01004");

  struct Case {
    const char* name;
    SQLINTEGER len;
    const char* state;
  };
  for (const Case& c : {Case{"", SQL_NTS, "3D000"}, Case{"abc", -7, "3D000"}, Case{" lead", SQL_NTS, "HY090"},
                        Case{"shop", SQL_NTS, "08S01"}, Case{"'shop'", 0, "08S01"}}) {
    EXPECT_EQ(set_text(SQL_ATTR_CURRENT_CATALOG, c.name, c.len), SQL_ERROR) << c.name;
    EXPECT_EQ(state(), c.state) << c.name;
    EXPECT_STREQ(dbc()->current_catalog2, "catalog_10") << "a failed change keeps the catalog";
  }
  EXPECT_EQ(set_text(SQL_ATTR_CURRENT_CATALOG, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  EXPECT_EQ(set_text(SQL_ATTR_CURRENT_CATALOG, std::string(1024, 'n').c_str()), SQL_ERROR);
  EXPECT_EQ(state(), "HY090") << "a name the connection cannot keep whole";
  dbc()->txn_open = 1;
  EXPECT_EQ(set_text(SQL_ATTR_CURRENT_CATALOG, "shop"), SQL_ERROR);
  EXPECT_EQ(state(), "25000");
  EXPECT_EQ(set_int(SQL_ATTR_TXN_ISOLATION, 1), SQL_ERROR);
  EXPECT_EQ(state(), "HY011");
}

TEST_F(ConnAttrs, SessionRefusesSettingsThatOnlyApplyBeforeConnect) {
  pretend_connected();
  EXPECT_EQ(set_int(SQL_ATTR_ODBC_CURSORS, 1), SQL_ERROR);
  EXPECT_EQ(state(), "08002");
  // The packet size is the connect's choice: too late once connected.
  EXPECT_EQ(set_int(SQL_ATTR_PACKET_SIZE, 8192), SQL_ERROR);
  EXPECT_EQ(state(), "HY011");
  // The autocommit mode goes to the server first; a failed request keeps the old mode.
  dbc()->txn_open = 1;
  EXPECT_EQ(set_int(SQL_ATTR_AUTOCOMMIT, 1), SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
  EXPECT_EQ(dbc()->autocommit, 1);
  EXPECT_EQ(dbc()->txn_open, 1) << "the open transaction stays open";
  SQLINTEGER dead = 0;
  EXPECT_EQ(get_int(SQL_ATTR_CONNECTION_DEAD, &dead), SQL_SUCCESS);
  EXPECT_EQ(dead, SQL_CD_TRUE) << "an echo that gets no answer";
  SQLINTEGER v = 0, len = 0;
  EXPECT_EQ(msdrv_get_conattr(dbc(), 1, SQL_ATTR_CONNECTION_DEAD, &v, 0, &len, 0), SQL_SUCCESS);
  EXPECT_EQ(v, SQL_CD_FALSE) << "ODBC 2 asks no echo";
}

TEST_F(ConnAttrs, StatementWaitingForDataRefusesEverySet) {
  pretend_connected();  // statements belong to connected connections
  SQLHANDLE s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h_, &s), SQL_SUCCESS);
  static_cast<msdrv_stmt*>(s)->dae.need_data = 1;
  EXPECT_EQ(set_int(SQL_ATTR_LOGIN_TIMEOUT, 1), SQL_ERROR);
  EXPECT_EQ(state(), "HY010");
  static_cast<msdrv_stmt*>(s)->dae.need_data = 0;
  EXPECT_EQ(set_int(SQL_ATTR_ASYNC_ENABLE, 1), SQL_SUCCESS);
  EXPECT_EQ(static_cast<msdrv_stmt*>(s)->attr.async_enable, 1) << "passed on to the statements";
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(ConnAttrs, WindowHandleIsKeptPointerWide) {
  void* window = reinterpret_cast<void*>(static_cast<uintptr_t>(0x123456789abcULL));
  ASSERT_EQ(SQLSetConnectAttr(h_, SQL_ATTR_QUIET_MODE, window, 0), SQL_SUCCESS);
  void* got = nullptr;
  SQLINTEGER len = 0;
  EXPECT_EQ(SQLGetConnectAttr(h_, SQL_ATTR_QUIET_MODE, &got, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(got, window);
  EXPECT_EQ(len, static_cast<SQLINTEGER>(sizeof(void*)));
}

// ODBC types these two SQLULEN: a 64-bit application's variable is filled whole.
TEST_F(ConnAttrs, SqlulenAttributesFillTheWholeVariable) {
  for (SQLINTEGER attr : {SQL_ATTR_ASYNC_ENABLE, SQL_ATTR_ODBC_CURSORS}) {
    SCOPED_TRACE(connattr_name(attr));
    ASSERT_EQ(set_int(attr, 1), SQL_SUCCESS);
    SQLULEN v = ~SQLULEN{0};
    SQLINTEGER len = 0;
    EXPECT_EQ(SQLGetConnectAttr(h_, attr, &v, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(v, SQLULEN{1});
    EXPECT_EQ(len, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
  }
}

TEST_F(ConnAttrs, FileCacheOptionReadsWithItsOwnLength) {
  SQLINTEGER v = 0, len = 0;
  EXPECT_EQ(get_int(MSDRV_ATTR_FILE_CACHE_OPTION, &v, &len), SQL_SUCCESS);
  EXPECT_EQ(len, SQL_IS_INTEGER);
  EXPECT_EQ(get_int(SQL_ATTR_AUTOCOMMIT, &v, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 4);
}

TEST_F(ConnAttrs, TraceOptionTakesBothFormsAndSwitchesTracingOff) {
  const std::string file = dir_.tmp() + "/conn";
  std::string got;
  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, ("  2" + file).c_str()), SQL_SUCCESS);
  EXPECT_EQ(get_text(MSDRV_ATTR_TRACE_OPTION, &got), SQL_SUCCESS);
  EXPECT_EQ(got, "02;" + file);
  EXPECT_EQ(dbc()->trace_level, 2);
  ASSERT_NE(dbc()->trace_file, nullptr);
  EXPECT_EQ(std::string(dbc()->trace_file).rfind(file + ".", 0), 0u) << dbc()->trace_file;
  SQLINTEGER v = 0;
  EXPECT_EQ(get_int(SQL_ATTR_TRACE, &v), SQL_SUCCESS);
  EXPECT_EQ(v, 2);

  EXPECT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, "abc/x"), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  EXPECT_EQ(dbc()->trace_level, 2) << "a refused value changes nothing";

  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, ("03;" + file).c_str()), SQL_SUCCESS) << "the form it reads as";
  EXPECT_EQ(get_text(MSDRV_ATTR_TRACE_OPTION, &got), SQL_SUCCESS);
  EXPECT_EQ(got, "03;" + file);
  EXPECT_EQ(dbc()->trace_level, 3);

  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, "5"), SQL_SUCCESS) << "fewer than three characters";
  EXPECT_EQ(dbc()->trace_level, 0);
  EXPECT_EQ(dbc()->trace_file, nullptr);
  EXPECT_EQ(get_text(MSDRV_ATTR_TRACE_OPTION, &got), SQL_SUCCESS);
  EXPECT_EQ(got, "00;");

  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, ("  1" + file).c_str()), SQL_SUCCESS);
  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, "  1/elsewhere", 2), SQL_SUCCESS) << "an explicit short length";
  EXPECT_EQ(dbc()->trace_level, 0);
  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, ("  1" + file).c_str()), SQL_SUCCESS);
  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, "  0"), SQL_SUCCESS);
  EXPECT_EQ(dbc()->trace_level, 0);
  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, "  4"), SQL_SUCCESS) << "a level without a file";
  EXPECT_EQ(get_text(MSDRV_ATTR_TRACE_OPTION, &got), SQL_SUCCESS);
  EXPECT_EQ(got, "04;");
  EXPECT_EQ(dbc()->trace_level, 0) << "no file to trace to";
}

// A trace file name longer than the 1023 bytes the connection keeps is refused whole, by
// both attributes that name one: cut, it would name another file. The attribute and the
// running trace stay as they were.
TEST_F(ConnAttrs, TraceFileLongerThanItsLimitIsRefusedNotCut) {
  const std::string file = dir_.tmp() + "/conn";
  const auto path = [&](size_t length) { return file + std::string(length - file.size(), 'x'); };
  std::string got;
  ASSERT_EQ(set_text(SQL_ATTR_TRACEFILE, file.c_str()), SQL_SUCCESS);
  ASSERT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, ("  2" + file).c_str()), SQL_SUCCESS);
  EXPECT_EQ(set_text(SQL_ATTR_TRACEFILE, path(1024).c_str()), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  EXPECT_EQ(set_text(MSDRV_ATTR_TRACE_OPTION, ("  3" + path(1024)).c_str()), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  SQLCHAR text[256] = {0};
  SQLSMALLINT len = 0;
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, h_, 1, nullptr, nullptr, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_NE(std::string(reinterpret_cast<char*>(text)).find("is longer than its limit of 1023 bytes"),
            std::string::npos)
      << text;
  EXPECT_EQ(get_text(SQL_ATTR_TRACEFILE, &got), SQL_SUCCESS);
  EXPECT_EQ(got, file);
  EXPECT_EQ(get_text(MSDRV_ATTR_TRACE_OPTION, &got), SQL_SUCCESS);
  EXPECT_EQ(got, "02;" + file);
  EXPECT_EQ(dbc()->trace_level, 2);
  ASSERT_NE(dbc()->trace_file, nullptr);
  EXPECT_EQ(std::string(dbc()->trace_file).rfind(file + ".", 0), 0u) << dbc()->trace_file;
  // 1023 bytes are kept whole.
  EXPECT_EQ(set_text(SQL_ATTR_TRACEFILE, path(1023).c_str()), SQL_SUCCESS);
  std::vector<char> whole(1100, 0);
  EXPECT_EQ(SQLGetConnectAttr(h_, SQL_ATTR_TRACEFILE, whole.data(), 1100, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::string(whole.data()), path(1023));
}

// The trace level a connection's keys hold is read at the nearest 32-bit value, as the
// connect reads it, never its low bits (level 1, or 0 for "off"): a level wider than the
// option's two columns prints as "**".
TEST_F(ConnAttrs, TraceOptionNeverReadsALevelByItsLowBits) {
  const struct {
    const char* level;
    const char* option;
  } cases[] = {{"4294967297", "**;"}, {"4294967296", "**;"}, {"-4294967295", "**;"}, {"7", "07;"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.level);
    ASSERT_NE(conn_attrs_set(conn_attrs_of(dbc()), MSDRV_KEY_TRACELEVEL, k.level), 0);
    std::string got;
    EXPECT_EQ(get_text(MSDRV_ATTR_TRACE_OPTION, &got), SQL_SUCCESS);
    EXPECT_EQ(got, k.option);
  }
}

TEST_F(ConnAttrs, WideFormsTakeAndGiveUtf16WithLengthsInBytes) {
  const char16_t lang[] = u"ja";
  ASSERT_EQ(SQLSetConnectAttrW(h_, MSDRV_ATTR_LANGUAGE, const_cast<char16_t*>(lang), SQL_NTS), SQL_SUCCESS);
  const char16_t codeset[] = u"EUCJPxx";
  ASSERT_EQ(SQLSetConnectAttrW(h_, MSDRV_ATTR_CODESET, const_cast<char16_t*>(codeset), 10), SQL_SUCCESS)
      << "10 bytes: five characters";
  char16_t out[16];
  SQLINTEGER len = 0;
  EXPECT_EQ(SQLGetConnectAttrW(h_, MSDRV_ATTR_LANGUAGE, out, sizeof out, &len), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"ja");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(SQLGetConnectAttrW(h_, MSDRV_ATTR_CODESET, out, sizeof out, &len), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"EUCJP");
  EXPECT_EQ(SQLGetConnectAttrW(h_, MSDRV_ATTR_CODESET, out, 6, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(out), u"EU") << "three units of room: two and a terminator";
  EXPECT_EQ(len, 10);
  EXPECT_EQ(state(), "01004");
  EXPECT_EQ(SQLGetConnectAttrW(h_, MSDRV_ATTR_CODESET, out, 1, &len), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  const char16_t pathw[] = u"/d/é.ini";
  ASSERT_EQ(SQLSetConnectAttrW(h_, MSDRV_ATTR_INIFILE, const_cast<char16_t*>(pathw), SQL_NTS), SQL_SUCCESS);
  EXPECT_STREQ(dbc()->odbcini_path, "/d/é.ini") << "kept as UTF-8";
  EXPECT_EQ(SQLSetConnectAttrW(h_, MSDRV_ATTR_INIFILE, const_cast<char16_t*>(pathw), -5), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  EXPECT_EQ(SQLSetConnectAttrW(h_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS)
      << "integers are the same in both forms";
}

TEST_F(ConnAttrs, Odbc2ReadsTakeAnyBuffer) {
  ASSERT_EQ(set_text(MSDRV_ATTR_LANGUAGE, "english"), SQL_SUCCESS);
  char buf[64];
  SQLINTEGER len = 0;
  EXPECT_EQ(msdrv_get_conattr(dbc(), 1, MSDRV_ATTR_LANGUAGE, buf, 0, &len, 0), SQL_SUCCESS);
  EXPECT_STREQ(buf, "english");
  EXPECT_EQ(len, 7);
}

TEST_F(ConnAttrs, CatalogReplySettingsAreReadUpToTheReplysEnd) {
  ASSERT_NE(conn_attrs_of(dbc()), nullptr);
  const char reply[] = "server_codeset=EUCJP\0\0database=shop\0tracefile=/evil\0language=j";
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply);
  EXPECT_EQ(connattr_apply_reply_lines(dbc(), bytes, sizeof reply - 1), 2)
      << "an empty string is skipped, a refused key and an unterminated tail are not applied";
  char buf[64];
  conn_attrs_get(dbc()->attrs, MSDRV_KEY_SERVER_CODESET, buf, sizeof buf);
  EXPECT_STREQ(buf, "EUCJP");
  conn_attrs_get(dbc()->attrs, MSDRV_KEY_DATABASE, buf, sizeof buf);
  EXPECT_STREQ(buf, "shop");
  conn_attrs_get(dbc()->attrs, MSDRV_KEY_TRACEFILE, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  conn_attrs_get(dbc()->attrs, MSDRV_KEY_LANGUAGE, buf, sizeof buf);
  EXPECT_STRNE(buf, "j");
  EXPECT_EQ(connattr_apply_reply_lines(dbc(), bytes, 0), 0);
  EXPECT_EQ(connattr_apply_reply_lines(dbc(), nullptr, 10), 0);
}

TEST_F(ConnAttrs, ServerTraceWithoutASessionIsALostLink) {
  EXPECT_EQ(connattr_set_server_trace(dbc(), 2, "/tmp/x"), SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
  EXPECT_EQ(connattr_set_catalog(dbc(), "shop", 1), SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
}

}  // namespace drv_core_connattr_test
