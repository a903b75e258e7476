// SQLGetInfo and SQLGetFunctions through the entries on an unconnected connection: every row
// of the information table answered by its kind (widths checked on sentinel buffers), the
// string cuts narrow and wide, the computed ids, the keyword list, and the function lists with
// the ODBC 3 bitmap the start builds.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "drv_child.h"
#include "getinfo.h"
#include "records.h"
#include "version.h"

// The driver's ODBC 2 export (no header declares it).
extern "C" SQLRETURN SQL_API SQLGetFunctions_deprecated(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);

namespace drv_core_getinfo_test {

// Each test gets its own environment and a connection that is never connected, so all answers come
// from the driver alone.
class Info : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &h_), SQL_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(h_); }
  // Reads only the first diagnostic record; returns "" when there is none.
  std::string state() {
    SQLCHAR s[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DBC, h_, 1, s, &native, nullptr, 0, &len) == SQL_NO_DATA) return "";
    return reinterpret_cast<char*>(s);
  }
  // A narrow text answer read into a buffer of buflen bytes.
  SQLRETURN text(SQLUSMALLINT id, std::string* out, SQLSMALLINT buflen = 4000, SQLSMALLINT* len = nullptr) {
    std::vector<char> buf(4096, 'z');
    buf.back() = 0;
    SQLRETURN rc = SQLGetInfo(h_, id, buf.data(), buflen, len);
    *out = buf.data();
    return rc;
  }

  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, h_ = nullptr;
};

TEST_F(Info, EveryRowAnswersByItsKindWithItsWidth) {
  int32_t count = 0;
  const getinfo_row* rows = getinfo_table(&count);
  // 184 rows, 8 of which carry a second name, which makes the 192 names checked at the end.
  ASSERT_EQ(count, 184);
  int32_t names = 0;
  for (int32_t i = 0; i < count; i++) {
    const getinfo_row& r = rows[i];
    SCOPED_TRACE(r.name);
    names += r.name2 ? 2 : 1;
    // Special rows are computed per call and are tested by name in ComputedIds.
    if (r.kind == GETINFO_SPECIAL) continue;
    unsigned char buf[32];
    // The 0xAA fill and the length -7 show which bytes and which length the call really wrote.
    memset(buf, 0xAA, sizeof buf);
    SQLSMALLINT len = -7;
    SQLRETURN rc = SQLGetInfo(h_, static_cast<SQLUSMALLINT>(r.id), buf, sizeof buf, &len);
    if (r.kind == GETINFO_STRING) {
      // A text fits when it is shorter than 32 bytes, leaving room for the NUL; a longer one is
      // cut with SQL_SUCCESS_WITH_INFO, and either way len is the whole length.
      if (strlen(r.text) < sizeof buf) {
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(buf), r.text);
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      }
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(r.text)));
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    // U16 rows take 2 bytes, pointer rows SQLULEN's width and the other numeric rows 4; each byte
    // past that must still be 0xAA.
    size_t width = r.kind == GETINFO_U16 ? 2 : r.kind == GETINFO_POINTER ? sizeof(SQLULEN) : 4;
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(width));
    for (size_t b = width; b < sizeof buf; b++) ASSERT_EQ(buf[b], 0xAA) << "byte " << b << " written";
    uint64_t v = 0;
    if (width == 2) {
      uint16_t u;
      memcpy(&u, buf, 2);
      v = u;
    } else if (width == 4) {
      uint32_t u;
      memcpy(&u, buf, 4);
      v = u;
    } else {
      SQLULEN u;
      memcpy(&u, buf, sizeof u);
      v = u;
    }
    EXPECT_EQ(v, r.number);
  }
  EXPECT_EQ(names, 192);
}

TEST_F(Info, FixedAnswersAndUnknownIds) {
  std::string s;
  EXPECT_EQ(text(SQL_DBMS_NAME, &s), SQL_SUCCESS);
  EXPECT_EQ(s, "Korvane RDBMS");
  EXPECT_EQ(text(39, &s), SQL_SUCCESS);
  EXPECT_EQ(s, "creator");
  SQLUINTEGER oj = 0;
  EXPECT_EQ(SQLGetInfo(h_, 65003, &oj, sizeof oj, nullptr), SQL_SUCCESS);
  EXPECT_EQ(oj, 0x77u);
  // An id outside the table fails with HY096.
  EXPECT_EQ(SQLGetInfo(h_, 5000, &oj, sizeof oj, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY096");
  SQLUSMALLINT behaviour = 99;
  EXPECT_EQ(SQLGetInfo(h_, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr), SQL_SUCCESS);
  EXPECT_EQ(behaviour, SQL_CB_CLOSE);
  // A NULL value out for a number: the width still comes back, with 01004.
  SQLSMALLINT len = 0;
  EXPECT_EQ(SQLGetInfo(h_, SQL_TXN_CAPABLE, nullptr, 0, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(state(), "01004");
}

TEST_F(Info, NarrowStringsCutWithTheWholeLength) {
  std::string s;
  SQLSMALLINT len = 0;
  // Five bytes hold "Korv" and the NUL, while len still gives all 13 characters of "Korvane
  // RDBMS".
  EXPECT_EQ(text(SQL_DBMS_NAME, &s, 5, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(s, "Korv");
  EXPECT_EQ(len, 13) << "the whole length, not the length copied";
  EXPECT_EQ(state(), "01004");
  // No room at all: nothing written, the whole length reported.
  EXPECT_EQ(text(SQL_DBMS_NAME, &s, 0, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(s[0], 'z');
  EXPECT_EQ(len, 13);
  // A negative buffer length is an error with HY090, not a cut.
  EXPECT_EQ(text(SQL_DBMS_NAME, &s, -5, &len), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  // Exactly the text and its NUL.
  EXPECT_EQ(text(SQL_DBMS_NAME, &s, 14, &len), SQL_SUCCESS);
  EXPECT_EQ(s, "Korvane RDBMS");
}

// The wide entry counts bytes: 13 characters are 26 bytes.
TEST_F(Info, WideStringsCountBytes) {
  char16_t buf[64];
  for (auto& c : buf) c = u'#';
  SQLSMALLINT len = 0;
  EXPECT_EQ(SQLGetInfoW(h_, SQL_DBMS_NAME, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"Korvane RDBMS");
  EXPECT_EQ(len, 26);
  for (auto& c : buf) c = u'#';
  // 10 bytes are 5 units, so "Korv" and the NUL fit and buf[5] keeps its '#'.
  EXPECT_EQ(SQLGetInfoW(h_, SQL_DBMS_NAME, buf, 10, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buf), u"Korv");
  EXPECT_EQ(buf[5], u'#');
  EXPECT_EQ(len, 26);
  EXPECT_EQ(state(), "01004");
  // With no buffer at all the byte length still comes back.
  EXPECT_EQ(SQLGetInfoW(h_, SQL_DBMS_NAME, nullptr, 0, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 26);
}

TEST_F(Info, KeywordsAreOneListOf303Words) {
  std::string s;
  SQLSMALLINT len = 0;
  ASSERT_EQ(text(SQL_KEYWORDS, &s, 4000, &len), SQL_SUCCESS);
  EXPECT_EQ(len, static_cast<SQLSMALLINT>(s.size()));
  std::set<std::string> words;
  size_t n = 0, start = 0;
  std::string prev;
  // The loop runs to i == size so the last word, which has no comma after it, is counted; prev
  // starts empty, so the strict less-than checks sort order and catches any repeat.
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == ',') {
      std::string w = s.substr(start, i - start);
      EXPECT_FALSE(w.empty());
      EXPECT_LT(prev, w) << "sorted, no repeats";
      prev = w;
      words.insert(w);
      n++;
      start = i + 1;
    }
  }
  EXPECT_EQ(n, 303u);
  EXPECT_TRUE(words.count("ADD") && words.count("ZONE") && words.count("SQL_TSI_FRAC_SECOND"));
}

TEST_F(Info, ComputedIds) {
  std::string s;
  char ver[24];
  EXPECT_EQ(text(SQL_DRIVER_VER, &s), SQL_SUCCESS);
  // The driver version text is the string msdrv_verstr builds.
  EXPECT_EQ(s, msdrv_verstr(ver, 1));
  EXPECT_NE(s.find(" r01"), std::string::npos);
  EXPECT_EQ(text(SQL_DRIVER_ODBC_VER, &s), SQL_SUCCESS);
  EXPECT_EQ(s, "03.51");
  EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR, &s), SQL_SUCCESS);
  // With no server, the quote character is a space and the database name is empty.
  EXPECT_EQ(s, " ") << "not connected";
  EXPECT_EQ(text(SQL_DATABASE_NAME, &s), SQL_SUCCESS);
  EXPECT_EQ(s, "");
  // Handles come back whole, in SQLULEN's width.
  unsigned char buf[16];
  memset(buf, 0xAA, sizeof buf);
  SQLSMALLINT len = 0;
  // The handle fills exactly SQLULEN's width; the next byte must stay 0xAA.
  EXPECT_EQ(SQLGetInfo(h_, SQL_DRIVER_HDBC, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_EQ(len, static_cast<SQLSMALLINT>(sizeof(SQLULEN)));
  SQLULEN got;
  memcpy(&got, buf, sizeof got);
  EXPECT_EQ(got, reinterpret_cast<SQLULEN>(h_));
  EXPECT_EQ(buf[sizeof(SQLULEN)], 0xAA);
  EXPECT_EQ(SQLGetInfo(h_, SQL_DRIVER_HENV, &got, sizeof got, &len), SQL_SUCCESS);
  EXPECT_EQ(got, reinterpret_cast<SQLULEN>(env_));
  // The ODBC level picks the conformance answers.
  SQLUINTEGER u = 0;
  SQLUSMALLINT w = 0;
  EXPECT_EQ(SQLGetInfo(h_, SQL_FETCH_DIRECTION, &u, sizeof u, nullptr), SQL_SUCCESS);
  EXPECT_EQ(u, 191u);
  EXPECT_EQ(SQLGetInfo(h_, SQL_ODBC_INTERFACE_CONFORMANCE, &u, sizeof u, nullptr), SQL_SUCCESS);
  EXPECT_EQ(u, 3u);
  dbc()->odbc_level = 1;
  EXPECT_EQ(SQLGetInfo(h_, SQL_FETCH_DIRECTION, &u, sizeof u, nullptr), SQL_SUCCESS);
  EXPECT_EQ(u, 1u);
  EXPECT_EQ(SQLGetInfo(h_, SQL_ODBC_API_CONFORMANCE, &w, sizeof w, nullptr), SQL_SUCCESS);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(SQLGetInfo(h_, SQL_POS_OPERATIONS, &u, sizeof u, nullptr), SQL_SUCCESS);
  EXPECT_EQ(u, 0u);
  // The level is put back to 2 before the pooling check.
  dbc()->odbc_level = 2;
  // The transition cost turns pooling off in the environment.
  static_cast<msdrv_env*>(env_)->pooling_in_use = 1;
  EXPECT_EQ(SQLGetInfo(h_, SQL_DTC_TRANSITION_COST, &u, sizeof u, nullptr), SQL_SUCCESS);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(static_cast<msdrv_env*>(env_)->pooling_in_use, 0u);
}

TEST_F(Info, Odbc2FunctionList) {
  // The ODBC 2 list is 100 flags; ids 0 to 23 and 40 to 72 are set, and every other flag must be
  // written as 0 over the 0xAA fill.
  SQLUSMALLINT all[100];
  memset(all, 0xAA, sizeof all);
  ASSERT_EQ(SQLGetFunctions_deprecated(h_, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  for (int i = 0; i < 100; i++) {
    bool want = (i <= 23) || (i >= 40 && i <= 72);
    EXPECT_EQ(all[i], want ? 1 : 0) << i;
  }
  dbc()->odbc_level = 1;
  ASSERT_EQ(SQLGetFunctions_deprecated(h_, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  // Level 1 clears ids 55 to 71 but keeps 72; level 2 sets them again.
  for (int i = 55; i <= 71; i++) EXPECT_EQ(all[i], 0) << i;
  EXPECT_EQ(all[72], 1);
  dbc()->odbc_level = 2;
  ASSERT_EQ(SQLGetFunctions_deprecated(h_, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  for (int i = 55; i <= 71; i++) EXPECT_EQ(all[i], 1) << i;
}

TEST_F(Info, Odbc3BitmapAndSingleIds) {
  // The bitmap is SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words (500 bytes); the spare words after it
  // must keep 0xAAAA.
  SQLUSMALLINT map[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 4];
  memset(map, 0xAA, sizeof map);
  ASSERT_EQ(SQLGetFunctions_deprecated(h_, SQL_API_ODBC3_ALL_FUNCTIONS, map), SQL_SUCCESS);
  EXPECT_EQ(map[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xAAAA) << "500 bytes, no more";
  struct Case {
    SQLUSMALLINT id;
    bool exists;
  };
  const Case cases[] = {
      {SQL_API_SQLALLOCHANDLE, true},
      {SQL_API_SQLGETINFO, true},
      {SQL_API_SQLTABLES, true},
      {SQL_API_SQLCOLUMNS, true},
      {SQL_API_SQLFOREIGNKEYS, true},
      {SQL_API_SQLPROCEDURES, true},
      {SQL_API_SQLENDTRAN, true},
      {1018, true},
      {1017, false},
      {57, false},
      {71, false},
      {1013, false},
      {0, false},
      {999, false},
      {25, false},
  };
  // SQL_FUNC_EXISTS tests bit id % 16 of word id / 16, so each case reads one bit of the map.
  for (const Case& c : cases) EXPECT_EQ(SQL_FUNC_EXISTS(map, c.id) == SQL_TRUE, c.exists) << c.id;
  int bits = 0;
  // The map has 74 bits set in all.
  for (int i = 0; i < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; i++) bits += __builtin_popcount(map[i]);
  EXPECT_EQ(bits, 74);

  SQLUSMALLINT one = 7;
  // Single ids go through the ODBC 2 list: 57 is marked there even though its bit is clear in the
  // ODBC 3 map.
  EXPECT_EQ(SQLGetFunctions_deprecated(h_, 57, &one), SQL_SUCCESS);
  EXPECT_EQ(one, 1) << "the ODBC 2 list answers single ids";
  EXPECT_EQ(SQLGetFunctions_deprecated(h_, 30, &one), SQL_SUCCESS);
  EXPECT_EQ(one, 0);
  EXPECT_EQ(SQLGetFunctions_deprecated(h_, 249, &one), SQL_SUCCESS);
  EXPECT_EQ(one, 0);
  // 249 still gets an answer, while 250 and 1017 are refused, 1017 with HY095.
  EXPECT_EQ(SQLGetFunctions_deprecated(h_, 1017, &one), SQL_ERROR);
  EXPECT_EQ(state(), "HY095");
  EXPECT_EQ(SQLGetFunctions_deprecated(h_, 250, &one), SQL_ERROR);
  EXPECT_EQ(SQLGetFunctions_deprecated(h_, 1, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "01000");
}

}  // namespace drv_core_getinfo_test
