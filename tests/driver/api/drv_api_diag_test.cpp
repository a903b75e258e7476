// Diagnostics through SQLGetDiagRec and SQLGetDiagField (narrow and wide), in both builds:
// the SQLSTATE of an error by the environment's ODBC version, record and header fields,
// catalogue texts in the user's language, and how texts are cut to the caller's buffer.
#include "drv_test_support.h"

namespace drv_api_diag_test {

using drvtest::Build;
using drvtest::diag_count;
using drvtest::diag_rec;
using drvtest::Driver;
using drvtest::in_child;
using drvtest::kPrefix;

// Parameterised over Build, so each test runs once per entry of drvtest::builds() and loads the
// driver from that entry's path.
class Diagnostics : public testing::TestWithParam<Build> {};

// One way of making the driver post an error, on the environment or the connection.
struct Trigger {
  // Label that goes into SCOPED_TRACE, so a failing expectation names the trigger that caused it.
  const char* what;
  SQLSMALLINT on;  // handle type that gets the record
  // Receives both handles so each lambda can use the one it needs; its return code is ignored, and
  // only the record it leaves behind is checked.
  std::function<void(Driver&, SQLHANDLE env, SQLHANDLE dbc)> call;
  // Expected SQLSTATE of the newest record under ODBC 3; odbc2 is the same under ODBC 2. Some
  // pairs differ, e.g. HY009 against S1009, while 01000 and 08003 are the same under both.
  const char* odbc3;
  const char* odbc2;
};

// The function-local static builds the table once, on first use, and every call returns that same
// vector.
const std::vector<Trigger>& triggers() {
  static const std::vector<Trigger> t = {
      {"unknown attribute", SQL_HANDLE_ENV,
       [](Driver& d, SQLHANDLE env, SQLHANDLE) { d.SetEnvAttr(env, 203, (SQLPOINTER)1, 0); }, "HY092", "S1092"},
      {"attribute value", SQL_HANDLE_ENV,
       [](Driver& d, SQLHANDLE env, SQLHANDLE) { d.SetEnvAttr(env, SQL_ATTR_CP_MATCH, (SQLPOINTER)7, 0); }, "HY024",
       "S1009"},
      {"no value buffer", SQL_HANDLE_ENV,
       [](Driver& d, SQLHANDLE env, SQLHANDLE) { d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr); },
       "01000", "01000"},
      {"no output handle", SQL_HANDLE_ENV,
       [](Driver& d, SQLHANDLE env, SQLHANDLE) { d.AllocHandle(SQL_HANDLE_DBC, env, nullptr); }, "HY009", "S1009"},
      {"negative buffer length", SQL_HANDLE_DBC,
       [](Driver& d, SQLHANDLE, SQLHANDLE dbc) {
         SQLWCHAR buf[8];
         SQLSMALLINT len;
         // Asks the connection's own area for record 1 with a buffer length of -1; the expectation
         // is that this request itself leaves an HY090 or S1090 record on the connection.
         d.GetDiagRecW(SQL_HANDLE_DBC, dbc, 1, buf, nullptr, buf, -1, &len);
       },
       "HY090", "S1090"},
      {"not connected", SQL_HANDLE_DBC,
       [](Driver& d, SQLHANDLE, SQLHANDLE dbc) {
         SQLHANDLE s;
         // The connection has never been connected, so allocating a statement on it is expected to
         // post 08003.
         d.AllocHandle(SQL_HANDLE_STMT, dbc, &s);
       },
       "08003", "08003"},
      {"descriptor while not connected", SQL_HANDLE_DBC,
       [](Driver& d, SQLHANDLE, SQLHANDLE dbc) {
         SQLHANDLE s;
         // Same state as the statement case, so an explicit descriptor is held to the same
         // connected check.
         d.AllocHandle(SQL_HANDLE_DESC, dbc, &s);
       },
       "08003", "08003"},
  };
  return t;
}

// For each ODBC version, makes a fresh environment set to that version and a connection under it,
// fires every trigger, and compares the newest record's state and text.
TEST_P(Diagnostics, SqlstateFollowsTheEnvironmentsOdbcVersion) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
      SQLHANDLE env = nullptr, dbc = nullptr;
      ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
      // The integer version travels in the SQLPOINTER argument, so it is widened through intptr_t
      // to pointer size first.
      ASSERT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{version}), 0),
                SQL_SUCCESS);
      // The connection is made after the version is set, so it carries that version; the next test
      // depends on this order.
      ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
      for (const Trigger& t : triggers()) {
        SCOPED_TRACE(testing::Message() << t.what << " under ODBC " << version);
        SQLHANDLE h = t.on == SQL_HANDLE_ENV ? env : dbc;
        t.call(d, env, dbc);
        // The diagnostic entries neither clear nor post about themselves: the newest is last.
        SQLINTEGER n = diag_count(d, t.on, h);
        ASSERT_GE(n, 1);
        // Reads record n rather than record 1, because earlier triggers in this loop have already
        // left records on the same env or dbc.
        auto r = diag_rec(d, t.on, h, static_cast<SQLSMALLINT>(n));
        EXPECT_EQ(r.state, version == SQL_OV_ODBC3 ? t.odbc3 : t.odbc2);
        // rfind starting at position 0 can only match at 0, so this is a starts-with check on the
        // driver's prefix.
        EXPECT_EQ(r.text.rfind(kPrefix, 0), 0u) << r.text;
        // Requires a message after the prefix, so a bare prefix fails.
        EXPECT_GT(r.text.size(), strlen(kPrefix));
      }
      // Both handles are freed each round, so the ODBC 2 pass starts from a new environment with
      // no records.
      EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
      EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  });
}

TEST_P(Diagnostics, ConnectionsTakeTheVersionTheirEnvironmentHasWhenMade) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr, before = nullptr, after = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // Made before any version is set, so the expectation below requires this connection to report
    // ODBC 3 states.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &before), SQL_SUCCESS);
    // Switching the environment to ODBC 2 while a connection exists must succeed, but it must not
    // change that connection.
    ASSERT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &after), SQL_SUCCESS);
    // A null output handle provokes the same error on both connections; only the spelling of the
    // state differs.
    d.AllocHandle(SQL_HANDLE_STMT, before, nullptr);
    d.AllocHandle(SQL_HANDLE_STMT, after, nullptr);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_DBC, before).state, "HY009");
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_DBC, after).state, "S1009");
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

TEST_P(Diagnostics, RecordAndHeaderFields) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // Expected to fail and leave exactly one HY092 record on the environment.
    ASSERT_EQ(d.SetEnvAttr(env, 203, (SQLPOINTER)1, 0), SQL_ERROR);
    SQLHANDLE s;
    // The connection was never connected, so this posts 08003 on dbc; s is not read afterwards.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_ERROR);

    auto rec = diag_rec(d, SQL_HANDLE_ENV, env);
    // This is the return code of the diagnostic read itself, not of the call that failed.
    EXPECT_EQ(rec.rc, SQL_SUCCESS);
    EXPECT_EQ(rec.text, std::string(kPrefix) + "Invalid attribute/option identifier");
    // The reported length covers the whole text, prefix included.
    EXPECT_EQ(rec.len, static_cast<SQLSMALLINT>(rec.text.size()));
    EXPECT_EQ(rec.native, -1);

    struct Text {
      SQLSMALLINT type;
      SQLSMALLINT field;
      const char* value;
    };
    // Class and subclass origins are checked only on the environment; connection and server names
    // are empty there but fixed strings on the connection.
    const Text texts[] = {
        {SQL_HANDLE_ENV, SQL_DIAG_SQLSTATE, "HY092"},
        {SQL_HANDLE_ENV, SQL_DIAG_MESSAGE_TEXT, "Invalid attribute/option identifier"},
        {SQL_HANDLE_ENV, SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
        {SQL_HANDLE_ENV, SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075"},
        {SQL_HANDLE_ENV, SQL_DIAG_CONNECTION_NAME, ""},
        {SQL_HANDLE_ENV, SQL_DIAG_SERVER_NAME, ""},
        {SQL_HANDLE_DBC, SQL_DIAG_SQLSTATE, "08003"},
        {SQL_HANDLE_DBC, SQL_DIAG_MESSAGE_TEXT, "Connection does not exist"},
        {SQL_HANDLE_DBC, SQL_DIAG_CONNECTION_NAME, "KORVANE ODBC CONNECTION"},
        {SQL_HANDLE_DBC, SQL_DIAG_SERVER_NAME, "KORVANE CONNECTIVITY SERVER"},
    };
    for (const Text& t : texts) {
      SCOPED_TRACE(testing::Message() << "handle type " << t.type << " field " << t.field);
      // Starting with "x" proves that the driver writes the terminator even when the expected
      // value is empty.
      char buf[256] = "x";
      // -1 exposes a call that never sets the length.
      SQLSMALLINT len = -1;
      SQLHANDLE h = t.type == SQL_HANDLE_ENV ? env : dbc;
      EXPECT_EQ(d.GetDiagField(t.type, h, 1, t.field, buf, sizeof buf, &len), SQL_SUCCESS);
      EXPECT_STREQ(buf, t.value);
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(t.value)));
      SQLWCHAR wbuf[256];
      // The wide form gets sizeof wbuf, which is 512 bytes and not a count of characters.
      EXPECT_EQ(d.GetDiagFieldW(t.type, h, 1, t.field, wbuf, sizeof wbuf, &len), SQL_SUCCESS);
      std::u16string expect;
      // All the expected values are ASCII, so widening each char gives their UTF-16 form.
      for (const char* p = t.value; *p; p++) expect.push_back(static_cast<char16_t>(*p));
      EXPECT_EQ(drvtest::u16(wbuf), expect);
      // For example, "HY092" is 5 units, so len must be 10.
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(2 * expect.size())) << "wide lengths count bytes";
    }

    SQLSMALLINT rc16 = 0, len = 0;
    // Record 0 addresses the header. It still reads SQL_ERROR after all the reads above, so
    // diagnostic calls leave the failed SetEnvAttr's return code in place. A length of 2 is the
    // size of a SQLSMALLINT.
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 0, SQL_DIAG_RETURNCODE, &rc16, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(rc16, SQL_ERROR);
    EXPECT_EQ(len, 2);
    SQLINTEGER native = 0;
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NATIVE, &native, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(native, -1);
    // Still one record: none of the reads above posted anything.
    EXPECT_EQ(diag_count(d, SQL_HANDLE_ENV, env), 1);

    // Statement-only fields on other handles, record numbers out of range, unknown fields.
    SQLLEN big = 0;
    // Each of these fields belongs to statements only, so asking for it on an environment must
    // fail.
    for (SQLSMALLINT f : {SQL_DIAG_ROW_COUNT, SQL_DIAG_CURSOR_ROW_COUNT, SQL_DIAG_DYNAMIC_FUNCTION_CODE,
                          SQL_DIAG_ROW_NUMBER, SQL_DIAG_COLUMN_NUMBER, SQL_DIAG_DYNAMIC_FUNCTION})
      EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 1, f, &big, sizeof big, &len), SQL_ERROR) << "field " << f;
    char buf[16];
    // The area holds a single record, so record 2 is no data. Record 0 with a record field is an
    // error, and so is a negative buffer length.
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 2, SQL_DIAG_SQLSTATE, buf, sizeof buf, &len), SQL_NO_DATA);
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 0, SQL_DIAG_SQLSTATE, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SQLSTATE, buf, -1, &len), SQL_ERROR);
    // An identifier the driver does not know is an error, as ODBC has it, also on a
    // handle whose area holds nothing.
    len = 7;
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 1, 999, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 0, 999, buf, sizeof buf, &len), SQL_ERROR);

    // Past the last record: "00000" and an empty text.
    auto none = diag_rec(d, SQL_HANDLE_ENV, env, 2);
    EXPECT_EQ(none.rc, SQL_NO_DATA);
    EXPECT_EQ(none.state, "00000");
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.len, 0);
    // Record 0 is an error for the record form, unlike the field form's header reads above.
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env, 0).rc, SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env, 1, -1).rc, SQL_ERROR);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

// Each language gets its own in_child run, so MSLANG is set before the driver is loaded and one
// run's setting cannot reach another.
TEST_P(Diagnostics, TextsComeInTheUsersLanguage) {
  struct Lang {
    const char* mslang;
    const char* hy092;
  };
  for (const Lang& l : {Lang{"en", "Invalid attribute/option identifier"},
                        Lang{"ja", "属性/オプション識別子が無効です"}, Lang{"zh", "属性/选项标识符无效"}}) {
    SCOPED_TRACE(l.mslang);
    in_child([&] {
      kvntest::InstallDir dir;
      setenv("MSLANG", l.mslang, 1);
      Driver d(GetParam().path);
      ASSERT_TRUE(d.ok());
      SQLHANDLE env = nullptr;
      ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
      // A new environment starts empty, so the text read next can only come from the SetEnvAttr
      // call below.
      ASSERT_EQ(diag_count(d, SQL_HANDLE_ENV, env), 0);
      d.SetEnvAttr(env, 203, (SQLPOINTER)1, 0);
      EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).text, std::string(kPrefix) + l.hy092);
      EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    });
  }
}

// A start that fails on a catalogue prefix of 200 characters beyond the Basic Multilingual
// Plane and CJK: the failure's text is long and cut mid-character in many places.
std::string fail_with_long_text(const Driver& d, SQLHANDLE* env) {
  // The start is pointed at a catalogue under a root that does not exist, so it fails and the path
  // appears in the failure's text.
  std::string prefix = "/nonexistent-kvn/";
  // Each pass adds 3 + 4 = 7 bytes, so the 100 passes add 700 bytes of multi-byte characters.
  for (int i = 0; i < 100; i++) prefix += "漢\xF0\xA0\x80\x8B";  // U+6F22, U+2000B
  prefix += "/";
  setenv("MSNLSFILE", prefix.c_str(), 1);
  // If the start unexpectedly succeeds, the empty result fails the caller's prefix assertion.
  if (d.AllocHandle(SQL_HANDLE_ENV, nullptr, env) != SQL_SUCCESS) return "";
  return diag_rec(d, SQL_HANDLE_ENV, *env, 1, 2048).text;
}

// Checks only lead-byte lengths and continuation bytes; overlong forms and encoded surrogates
// pass. For example, 0xE6 >> 4 is 14, so it starts a 3-byte sequence.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray continuation byte (n is 0) or a sequence that runs past the end makes the string
    // invalid.
    if (!n || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST_P(Diagnostics, NarrowTextsAreCutAtCharacterBoundaries) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr;
    const std::string full = fail_with_long_text(d, &env);
    ASSERT_EQ(full.rfind(kPrefix, 0), 0u) << full;
    ASSERT_NE(full.find("漢"), std::string::npos) << full;
    // The record keeps at most 512 bytes of the cause, never half a character.
    const std::string cause = full.substr(strlen(kPrefix));
    EXPECT_LE(cause.size(), 512u);
    // Cutting at a boundary drops at most 3 bytes of a 4-byte character, so the cause keeps 509 to
    // 512 bytes.
    EXPECT_GE(cause.size(), 509u);
    EXPECT_TRUE(valid_utf8(cause));

    const SQLSMALLINT L = static_cast<SQLSMALLINT>(full.size());
    // Tries every length from 0 to L+1; L+1 is the first length with room for the terminator.
    for (SQLSMALLINT buflen = 0; buflen <= L + 1; buflen++) {
      SCOPED_TRACE(testing::Message() << "buffer " << buflen);
      // One extra byte set to 0x7F after buflen catches any write past the given length.
      std::vector<SQLCHAR> buf(buflen + 1, 0x7F);
      SQLCHAR state[6];
      SQLSMALLINT len = -1;
      SQLRETURN rc = d.GetDiagRec(SQL_HANDLE_ENV, env, 1, state, nullptr, buf.data(), buflen, &len);
      // Success is expected only when buflen exceeds L, because the terminator needs one byte.
      EXPECT_EQ(rc, buflen > L ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(len, L) << "the whole length is reported";
      EXPECT_EQ(buf[buflen], 0x7F) << "nothing written past the buffer";
      if (buflen == 0) {
        EXPECT_EQ(buf[0], 0x7F) << "a buffer of length 0 is not written";
        continue;
      }
      std::string got(reinterpret_cast<char*>(buf.data()));
      EXPECT_LE(got.size(), static_cast<size_t>(buflen - 1));
      // Dropping a partial character loses at most 3 bytes, so with buflen 10 at least 6 bytes
      // must come back (or all of the text, if it is shorter).
      EXPECT_GE(got.size() + 3, std::min<size_t>(buflen - 1, full.size()));
      EXPECT_EQ(full.compare(0, got.size(), got), 0);
      EXPECT_TRUE(valid_utf8(got));
    }

    // The field form cuts the same way, without the prefix.
    for (SQLSMALLINT buflen : {1, 2, 30, 31, 32, 33, 100, 511, 512, 513, 600}) {
      SCOPED_TRACE(testing::Message() << "field buffer " << buflen);
      // Sized exactly to buflen with no guard, so only the content and the return code are
      // checked.
      std::vector<char> buf(buflen, 0);
      SQLSMALLINT len = -1;
      SQLRETURN rc = d.GetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_MESSAGE_TEXT, buf.data(), buflen, &len);
      EXPECT_EQ(rc, static_cast<size_t>(buflen) > cause.size() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(cause.size()));
      std::string got(buf.data());
      EXPECT_EQ(cause.compare(0, got.size(), got), 0);
      EXPECT_TRUE(valid_utf8(got));
    }
    EXPECT_EQ(diag_count(d, SQL_HANDLE_ENV, env), 1) << "reading posts nothing";
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

TEST_P(Diagnostics, WideTextsAreCutWithoutSplittingSurrogatePairs) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr;
    const std::string full = fail_with_long_text(d, &env);
    ASSERT_EQ(full.rfind(kPrefix, 0), 0u) << full;

    SQLWCHAR big[2048];
    SQLWCHAR state[6];
    SQLSMALLINT len = -1;
    // 2048 units hold the whole text, so this read returns SQL_SUCCESS and gives the reference
    // string.
    ASSERT_EQ(d.GetDiagRecW(SQL_HANDLE_ENV, env, 1, state, nullptr, big, 2048, &len), SQL_SUCCESS);
    const std::u16string wfull = drvtest::u16(big);
    EXPECT_EQ(drvtest::u16(state), u"HY000");
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(wfull.size()));
    EXPECT_NE(wfull.find(u"\xD840\xDC0B"), std::u16string::npos) << "the text keeps its surrogate pairs";
    // A 4-byte UTF-8 character becomes 2 units and a 3-byte one becomes 1, so the wide text has
    // fewer units than the narrow text has bytes.
    EXPECT_LT(wfull.size(), full.size()) << "counted in UTF-16 units, not bytes";

    const SQLSMALLINT C = static_cast<SQLSMALLINT>(wfull.size());
    for (SQLSMALLINT buflen = 1; buflen <= C + 1; buflen++) {
      SCOPED_TRACE(testing::Message() << "buffer " << buflen);
      // A guard unit after buflen catches writes past the buffer.
      std::vector<SQLWCHAR> buf(buflen + 1, 0x7F7F);
      len = -1;
      SQLRETURN rc = d.GetDiagRecW(SQL_HANDLE_ENV, env, 1, state, nullptr, buf.data(), buflen, &len);
      EXPECT_EQ(rc, buflen > C ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(len, C);
      EXPECT_EQ(buf[buflen], 0x7F7F);
      std::u16string got = drvtest::u16(buf.data());
      EXPECT_LE(got.size(), static_cast<size_t>(buflen - 1));
      // At most one unit may be lost, namely a high surrogate whose low half would not fit.
      EXPECT_GE(got.size() + 1, std::min<size_t>(buflen - 1, wfull.size()));
      EXPECT_EQ(wfull.compare(0, got.size(), got), 0);
      if (!got.empty()) EXPECT_FALSE(got.back() >= 0xD800 && got.back() <= 0xDBFF) << "half a pair";
    }

    // The field form takes its buffer length in bytes and reports the whole length.
    const std::u16string wcause = wfull.substr(strlen(kPrefix));
    // Odd byte counts (3, 11, 65) test rounding down to whole units; each size here is expected to
    // be too small for the whole cause.
    for (SQLSMALLINT bytes : {2, 3, 11, 64, 65, 400}) {
      SCOPED_TRACE(testing::Message() << "field bytes " << bytes);
      // bytes / 2 units plus one guard unit, so buf[bytes / 2] must stay untouched.
      std::vector<SQLWCHAR> buf(bytes / 2 + 1, 0x7F7F);
      len = -1;
      SQLRETURN rc = d.GetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_MESSAGE_TEXT, buf.data(), bytes, &len);
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(2 * wcause.size()));
      EXPECT_EQ(buf[bytes / 2], 0x7F7F);
      std::u16string got = drvtest::u16(buf.data());
      // Strictly fewer units than bytes / 2, leaving room for the terminator; with 2 or 3 bytes,
      // got must be empty.
      EXPECT_LT(got.size(), static_cast<size_t>(bytes / 2));
      EXPECT_EQ(wcause.compare(0, got.size(), got), 0);
    }
    EXPECT_EQ(diag_count(d, SQL_HANDLE_ENV, env), 1) << "cut wide reads post nothing";
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

// build_name gives each instantiation a readable suffix, so failures show which build they came
// from.
INSTANTIATE_TEST_SUITE_P(Builds, Diagnostics, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_diag_test
