// The argument trace of the trace build: the line of each way an argument is shown, the
// symbolic names, the entries whose entry or exit lines differ, texts read only within
// their length, passwords masked, the entries' golden lines through the frame (on a
// connection marked connected, no server), SQLFreeStmt(SQL_DROP)'s exit line after the
// statement is gone, and the SQLLEN widening of 32-bit core outputs.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "drv_child.h"
#include "execute.h"
#include "svtype.h"
#include "frame.h"
#include "getinfo.h"
#include "kvn/msfmt.h"
#include "records.h"
#include "trace.h"
#include "trace_args.h"
#include "stmt_state.h"

extern "C" {
SQLRETURN SQL_API SQLSetStmtOption_deprecated(SQLHSTMT, SQLUSMALLINT, SQLULEN);
SQLRETURN SQL_API SQLSetParam_deprecated(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                         SQLPOINTER, SQLLEN*);
}

namespace drv_core_argtrace_test {

// Fixture for calling the driver's own functions in-process: each test gets an environment, a
// connection and a statement allocated through them, with tracing at level 1 into a private
// temporary directory. The connection is made to look connected without a server, and take() reads
// back whatever the trace wrote, so each test calls an entry and compares whole lines.
class ArgTrace : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = kvntest::make_temp_dir("argtrace");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // The ODBC 3 version is set on the environment before the connection is allocated, as ODBC
    // requires for a connection allocation to succeed.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    // Any non-null session marks the connection connected, so this must come before the statement
    // allocation below; TearDown clears it again before the connection is freed.
    dbc()->session = reinterpret_cast<msdrv_request*>(this);  // stands for a server session
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    name_ = tmp_ + "/t";
    // Level 1 writes the entries' own lines only; the level-zero test reopens the same name at
    // level 0.
    trace_set_file(dbc(), name_.c_str(), 1);
    // The trace file name gets "." plus the low 32 bits of the connection's address in lowercase
    // hex, unpadded: a handle at 0x7f12abcd0040 gives "t.abcd0040". Eight hex digits and the
    // terminator fit in 16 bytes.
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(dbc_) & 0xFFFFFFFFu));
    file_ = name_ + "." + hex;
  }
  // stmt_ is null after the drop test has already freed the statement, so it is freed only when
  // still present; tracing is switched off before the connection goes.
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    trace_set_file(dbc(), nullptr, 0);
    dbc()->session = nullptr;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    kvntest::remove_tree(tmp_);
  }
  // The handles are the driver's own structures, since the test links the driver core directly.
  msdrv_dbc* dbc() const { return static_cast<msdrv_dbc*>(dbc_); }
  // The lines written since the last call, time stamps taken out.
  std::vector<std::string> take() {
    // Deleting the file after reading means the next take() sees only lines written since this
    // one.
    std::istringstream in(kvntest::read_file(file_));
    unlink(file_.c_str());
    std::vector<std::string> v;
    // Stamps such as "[12:34:56.123456789]" are removed wherever they appear, so "ENTER
    // {[12:34:56.123456789][SQLFetch]" compares as "ENTER {[SQLFetch]".
    static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d{9}\])");
    for (std::string l; std::getline(in, l);) v.push_back(std::regex_replace(l, stamp, ""));
    return v;
  }
  // An address as the runtime's formatter writes "%p".
  static std::string pointer_p(const void* p) {
    char b[64];
    msfmt_buffer(b, sizeof b, "%p", p);
    return b;
  }
  // Zero-padded to 16 hex digits whatever the platform's pointer size: 0x1234 gives
  // "0x0000000000001234".
  static std::string hex16(const void* p) {
    char b[32];
    snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return b;
  }

  kvntest::InstallDir dir_;
  // name_ is the base path handed to the driver; file_ is the name it actually writes, with the
  // connection suffix.
  std::string tmp_, name_, file_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, stmt_ = nullptr;
};

// A counted text in a block of exactly its bytes: a read past it is a fault the address
// sanitizer reports.
struct Unterminated {
  char* p;
  // No terminator is copied. With "SELECT 1XYZ" and a length of 8, the trailing "XYZ" lies inside
  // the block, so a trace that ignores the length shows it as extra text, while a read past it
  // faults.
  explicit Unterminated(const char* s) : p(static_cast<char*>(malloc(strlen(s)))) { memcpy(p, s, strlen(s)); }
  ~Unterminated() { free(p); }
};

TEST_F(ArgTrace, EachWayOfShowingAnArgumentWritesItsLine) {
  // Static, so the expected line for its case can be built from its address after the table.
  static SQLLEN len_value = -7;
  // U+1F600 takes a surrogate pair in UTF-16 and must come out as the four UTF-8 bytes F0 9F 98
  // 80; a length of 1 keeps only the first code unit, "日".
  static char16_t wide[] = u"日本\U0001F600";
  Unterminated counted("SELECT 1XYZ");
  struct Case {
    trace_arg_row row;
    trace_value value;
    trace_value next;  // the length of a text
    const char* line;
  };
  // Rows left at their defaults pad the label to a fixed column; the second row, with its last
  // field 0, writes "HSTMT: " unpadded. A length of -1 gives an empty text. Masks have a fixed
  // length (seven stars narrow, eight wide), not the password's. In connection strings a braced
  // value with a doubled "}}" is masked whole, keys match without regard to case, and DefaultPwd
  // is masked too. A null SQLLEN* shows (0), a null SWORD* shows (-1).
  const Case cases[] = {
      {{"HSTMT", TA_PTR}, {0, reinterpret_cast<void*>(0x1234)}, {}, "      HSTMT          : 0x0000000000001234"},
      {{"HSTMT", TA_PTR, TN_NONE, nullptr, 0}, {0, nullptr}, {}, "      HSTMT: 0x0000000000000000"},
      {{"SWORD", TA_INT}, {-5, nullptr}, {}, "      SWORD          : -5"},
      {{"SQLLEN", TA_LEN}, {5000000000LL, nullptr}, {}, "      SQLLEN         : 5000000000"},
      {{"UCHAR*", TA_STR}, {0, "abc"}, {SQL_NTS, nullptr}, "      UCHAR*         : abc"},
      {{"UCHAR*", TA_STR}, {0, counted.p}, {8, nullptr}, "      UCHAR*         : SELECT 1"},
      {{"UCHAR*", TA_STR}, {0, nullptr}, {SQL_NTS, nullptr}, "      UCHAR*         : NULL"},
      {{"UCHAR*", TA_STR}, {0, "abc"}, {-1, nullptr}, "      UCHAR*         : "},
      {{"SQLWCHAR*", TA_WSTR}, {0, wide}, {SQL_NTS, nullptr}, "      SQLWCHAR*      : 日本\xF0\x9F\x98\x80"},
      {{"SQLWCHAR*", TA_WSTR}, {0, wide}, {1, nullptr}, "      SQLWCHAR*      : 日"},
      {{"UCHAR*", TA_SECRET}, {0, "pw1"}, {}, "      UCHAR*         : *******"},
      {{"UCHAR*", TA_SECRET}, {0, nullptr}, {}, "      UCHAR*         : NULL"},
      {{"SQLWCHAR*", TA_WSECRET}, {0, u"pw1"}, {}, "      SQLWCHAR*      : ********"},
      {{"UCHAR*", TA_CONNSTR},
       {0, "DSN=a;PWD={x;y}}z};UID=u"},
       {SQL_NTS, nullptr},
       "      UCHAR*         : DSN=a;PWD=********;UID=u"},
      {{"UCHAR*", TA_CONNSTR},
       {0, "dsn=a;pwd=s3;DefaultPwd={q}"},
       {SQL_NTS, nullptr},
       "      UCHAR*         : dsn=a;pwd=********;DefaultPwd=********"},
      {{"SQLWCHAR*", TA_WCONNSTR},
       {0, u"DSN=a;PWD=geheim;"},
       {SQL_NTS, nullptr},
       "      SQLWCHAR*      : DSN=a;PWD=********;"},
      {{"UWORD", TA_CODE, TN_FREESTMT}, {1, nullptr}, {}, "      UWORD          : 1 <SQL_DROP>"},
      {{"UWORD", TA_CODE, TN_FREESTMT}, {9, nullptr}, {}, "      UWORD          : 9 <UNKNOWN FREESTMT OPT>"},
      {{"SQLSETPOSIROW", TA_CODE, TN_SETPOS_ROW}, {0, nullptr}, {}, "      SQLSETPOSIROW  : 0 <ALL REC>"},
      {{"SQLSETPOSIROW", TA_CODE, TN_SETPOS_ROW}, {3, nullptr}, {}, "      SQLSETPOSIROW  : 3 <ONE REC>"},
      {{"UWORD", TA_CODE, TN_FETCH}, {7, nullptr}, {}, "      UWORD          : 7 <UNKNOWN FETCH OPTION>"},
      {{"SDWORD", TA_CODE, TN_TEXT_LENGTH}, {SQL_NTS, nullptr}, {}, "      SDWORD         : -3 <SQL_NTS>"},
      {{"SDWORD", TA_CODE, TN_TEXT_LENGTH}, {12, nullptr}, {}, "      SDWORD         : 12 <SIZE>"},
      {{"SWORD", TA_CODE, TN_SQLTYPE}, {0, nullptr}, {}, "      SWORD          : 0 <SQL_ALL_TYPES>"},
      {{"SWORD", TA_CODE, TN_SQLTYPE}, {9, nullptr}, {}, "      SWORD          : 9 <SQL_DATE>"},
      {{"SWORD", TA_CODE, TN_CTYPE}, {-8, nullptr}, {}, "      SWORD          : -8 <SQL_C_WCHAR>"},
      {{"UWORD", TA_CODE, TN_INFO}, {1, nullptr}, {}, "      UWORD          : 1 <SQL_ACTIVE_STATEMENTS>"},
      {{"UWORD", TA_CODE, TN_INFO}, {64999, nullptr}, {}, "      UWORD          : 64999 <UNKNOWN(ERROR)>"},
      {{"SQLINTEGER", TA_CODE, TN_SIZE}, {-6, nullptr}, {}, "      SQLINTEGER     : -6 <SQL_IS_INTEGER>"},
      {{"SQLINTEGER", TA_CODE, TN_SIZE}, {40, nullptr}, {}, "      SQLINTEGER     : 40 <UNKNOWN (SIZE SPECIFIED)>"},
      {{"OPTION", TA_CODE, TN_DRIVER_COMPLETION, ")"},
       {0, nullptr},
       {},
       "      OPTION         : 0 <SQL_DRIVER_NOPROMPT>)"},
      {{"SWORD", TA_CODE, TN_PARAM_IO}, {0, nullptr}, {}, "      SWORD          : 0 <SQL_PARAM_TYPE_UNKNOWN>"},
      {{"SWORD", TA_CODE, TN_PARAM_IO}, {6, nullptr}, {}, "      SWORD          : 6 <UNKNOWN PARAM OPT>"},
      {{"SQLSMALLINT", TA_CODE, TN_HANDLE_TYPE}, {2, nullptr}, {}, "      SQLSMALLINT    : 2 <SQL_HANDLE_DBC>"},
      {{"SQLSMALLINT", TA_CODE, TN_COMPLETION}, {1, nullptr}, {}, "      SQLSMALLINT    : 1 <SQL_ROLLBACK>"},
      {{"UWORD", TA_CODE, TN_SPECCOL_SCOPE},
       {5, nullptr},
       {},
       "      UWORD          : 5 <UNKNOWN SPECCOL SCOPE OPTION>"},
      {{"SQLSMALLINT", TA_CODE, TN_BULK}, {7, nullptr}, {}, "      SQLSMALLINT    : 7 <SQL_FETCH_BY_BOOKMARK>"},
      {{"SQLLEN*", TA_PLEN_VALUE}, {0, &len_value}, {}, nullptr},
      {{"SQLLEN*", TA_PLEN_VALUE}, {0, nullptr}, {}, "      SQLLEN*        : 0x0000000000000000 (0)"},
      {{"SWORD*", TA_PSWORD_VALUE}, {0, nullptr}, {}, "      SWORD*         : 0x0000000000000000 (-1)"},
      {{"SQLULEN", TA_LEN, TN_NONE, " <COLUMN SIZE>"}, {10, nullptr}, {}, "      SQLULEN        : 10 <COLUMN SIZE>"},
  };
  // Each case is paired with a hidden second row that carries the text length, so exactly one line
  // is expected per case.
  for (const Case& c : cases) {
    const trace_arg_row rows[] = {c.row, {"", TA_HIDDEN}};
    const trace_value values[] = {c.value, c.next};
    trace_arg_lines(dbc_, rows, values, 2);
    auto got = take();
    ASSERT_EQ(got.size(), 1u) << c.row.label;
    // A null expected line stands for the one case whose text depends on len_value's address,
    // shown with the value -7 it points to.
    const std::string want = c.line ? c.line : "      SQLLEN*        : " + hex16(&len_value) + " (-7)";
    EXPECT_EQ(got[0], want);
  }
}

// The names on the ENTER and EXIT lines are chosen separately: SQLStatisticsW enters without its W
// and exits with it, SQLExecDirectW does the reverse. SQLCloseCursor writes RETURN= and
// SQLNumParams has a space after the colon.
TEST_F(ArgTrace, EntryAndExitLinesOfTheEntriesThatDiffer) {
  struct Case {
    const char* entry;
    const char* enter;
    const char* exit;
  };
  const Case cases[] = {
      {"SQLFetch", "ENTER {[SQLFetch]", "EXIT  }[SQLFetch]RETCODE=100:SQL_NO_DATA"},
      {"SQLStatisticsW", "ENTER {[SQLStatistics]", "EXIT  }[SQLStatisticsW]RETCODE=100:SQL_NO_DATA"},
      {"SQLDriverConnectW", "ENTER {[SQLDriverConnect]", "EXIT  }[SQLDriverConnectW]RETCODE=100:SQL_NO_DATA"},
      {"SQLExecDirectW", "ENTER {[SQLExecDirectW]", "EXIT  }[SQLExecDirect]RETCODE=100:SQL_NO_DATA"},
      {"SQLSetConnectAttrW", "ENTER {[SQLSetConnectAttr]", "EXIT  }[SQLSetConnectAttr]RETCODE=100:SQL_NO_DATA"},
      {"SQLGetCursorNameW", "ENTER {[SQLGetCursorName]", "EXIT  }[SQLGetCursorName]RETCODE=100:SQL_NO_DATA"},
      {"SQLCloseCursor", "ENTER {[SQLCloseCursor]", "EXIT  }[SQLCloseCursor]RETURN=100:SQL_NO_DATA"},
      {"SQLNumParams", "ENTER {[SQLNumParams]", "EXIT  }[SQLNumParams]RETCODE=100: SQL_NO_DATA"},
      {"SQLGetTypeInfoA", "ENTER {[SQLGetTypeInfoA]", "EXIT  }[SQLGetTypeInfoA]RETCODE=100:SQL_NO_DATA"},
  };
  for (const Case& c : cases) {
    trace_entry_line(dbc_, c.entry);
    trace_exit_line(dbc_, c.entry, SQL_NO_DATA);
    auto got = take();
    ASSERT_EQ(got.size(), 2u) << c.entry;
    EXPECT_EQ(got[0], c.enter);
    EXPECT_EQ(got[1], c.exit);
  }
}

// Neither a direct argument trace nor a traced entry may create the file at level 0.
TEST_F(ArgTrace, NothingIsWrittenAtLevelZero) {
  trace_set_file(dbc(), name_.c_str(), 0);
  static constexpr trace_arg_row kRows[] = {{"HSTMT", TA_PTR}};
  msdrv_trace_args(dbc_, kRows, stmt_);
  EXPECT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(access(file_.c_str(), F_OK), -1);
}

// Golden lines of entries through their frame, one table row per call.
TEST_F(ArgTrace, EntriesWriteTheirArgumentLines) {
  msdrv_stmt* s = static_cast<msdrv_stmt*>(stmt_);
  const std::string hs = hex16(stmt_), hd = hex16(dbc_);
  // SQLBindParameter shows the 42 behind this pointer, while SQLBindCol shows only its address.
  SQLLEN ind = 42;
  // Holds 5 before the call, and that value is what the trace shows, since the arguments are
  // written on entry.
  SQLSMALLINT cols = 5;
  SQLINTEGER len = 0;
  // A length of 15 gives "SELECT x FROM t"; "XYZ" must not appear.
  Unterminated text("SELECT x FROM tXYZ");
  struct Case {
    const char* what;
    std::function<SQLRETURN()> call;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"SQLBindCol",
       [&] { return SQLBindCol(stmt_, 2, SQL_C_SLONG, nullptr, 4, &ind); },
       {"ENTER {[SQLBindCol]", "      HSTMT          : " + hs, "      UWORD          : 2",
        "      SWORD          : -16 <SQL_C_SLONG>", "      PTR            : 0x0000000000000000",
        "      SQLLEN         : 4", "      SQLLEN*        : " + hex16(&ind),
        "EXIT  }[SQLBindCol]RETCODE=0:SQL_SUCCESS"}},
      {"SQLBindParameter",
       [&] { return SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text.p, 10, &ind); },
       {"ENTER {[SQLBindParameter]", "      HSTMT          : " + hs, "      UWORD          : 1",
        "      SWORD          : 1 <SQL_PARAM_INPUT>", "      SWORD          : 1 <SQL_C_CHAR>",
        "      SWORD          : 12 <SQL_VARCHAR>", "      SQLULEN        : 10 <COLUMN SIZE>",
        "      SWORD          : 0 <DECIMAL DIGITS>", "      PTR            : " + hex16(text.p),
        "      SQLLEN         : 10 <BUFFER LENGTH>", "      SQLLEN*        : " + hex16(&ind) + " (42)",
        "EXIT  }[SQLBindParameter]RETCODE=0:SQL_SUCCESS"}},
      {"SQLNumResultCols shows the value before the call",
       [&] { return SQLNumResultCols(stmt_, &cols); },
       {"ENTER {[SQLNumResultCols]", "      HSTMT          : " + hs, "      SWORD*         : " + hex16(&cols) + " (5)",
        "EXIT  }[SQLNumResultCols]RETCODE=0:SQL_SUCCESS"}},
      {"SQLPrepare reads a counted text within its length",
       [&] {
         // With no real server behind the connection, the prepare has to fail before any request.
         // The state is put back afterwards so the later cases are not refused.
         s->exec.state = msdrv_exec_state::async_wait;  // refused before any request
         SQLRETURN rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.p), 15);
         s->exec.state = msdrv_exec_state::none;
         return rc;
       },
       {"ENTER {[SQLPrepare]", "      HSTMT: " + hs, "      UCHAR*: SELECT x FROM t", "      SDWORD: 15 <SIZE>",
        "EXIT  }[SQLPrepare]RETCODE=-1:SQL_ERROR"}},
      {"SQLGetTypeInfo shows the type the application gave",
       [&] { return SQLGetTypeInfo(stmt_, SQL_DATE); },
       {"ENTER {[SQLGetTypeInfo]", "      HSTMT          : " + hs, "      SWORD          : 9 <SQL_DATE>",
        "EXIT  }[SQLGetTypeInfo]RETCODE=0:SQL_SUCCESS"}},
      {"SQLFreeStmt traces through the connection",
       [&] { return SQLFreeStmt(stmt_, SQL_CLOSE); },
       {"ENTER {[SQLFreeStmt]", "      HSTMT          : " + hs, "      UWORD          : 0 <SQL_CLOSE>",
        "EXIT  }[SQLFreeStmt]RETCODE=0:SQL_SUCCESS"}},
      {"SQLGetStmtAttr",
       [&] { return SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &ind, SQL_IS_INTEGER, &len); },
       {"ENTER {[SQLGetStmtAttr]", "      SQLHSTMT       : " + hs,
        "      SQLINTEGER     : 27 (SQL_ATTR_ROW_ARRAY_SIZE)", "      SQLPOINTER     : " + hex16(&ind),
        "      SQLINTEGER     : -6 <SQL_IS_INTEGER>", "      SQLINTEGER*    : " + pointer_p(&len),
        "EXIT  }[SQLGetStmtAttr]RETCODE=0:SQL_SUCCESS"}},
      {"SQLSetConnectAttrW traces the narrow name",
       [&] { return SQLSetConnectAttrW(dbc_, SQL_ATTR_QUIET_MODE, nullptr, 0); },
       {"ENTER {[SQLSetConnectAttr]", "      SQLHDBC        : " + hd,
        "      SQLINTEGER     : 111 <SQL_ATTR_QUIET_MODE>", "      SQLPOINTER     : 0x0000000000000000",
        "      SQLINTEGER     : 0", "EXIT  }[SQLSetConnectAttr]RETCODE=0:SQL_SUCCESS"}},
  };
  // Return codes are not checked here; each EXIT line in the expected lines already records the
  // code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    auto got = take();
    // Lines of the cores (level 2 and above) are not written at level 1.
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(ArgTrace, DroppingAStatementWritesItsExitLineThroughTheConnection) {
  // The exit line comes after the statement's memory is freed: written from the connection
  // taken before the core (the address sanitizer reports any later read of the statement).
  const std::string hs = hex16(stmt_);
  // stmt_ is cleared next so TearDown does not free the statement a second time.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
  stmt_ = nullptr;
  // The dropped statement is no longer the first in the connection's statement list, which is
  // empty again.
  EXPECT_EQ(dbc()->first_stmt, nullptr);
  const std::vector<std::string> want = {"ENTER {[SQLFreeStmt]", "      HSTMT          : " + hs,
                                         "      UWORD          : 1 <SQL_DROP>",
                                         "EXIT  }[SQLFreeStmt]RETCODE=0:SQL_SUCCESS"};
  EXPECT_EQ(take(), want);
}

TEST_F(ArgTrace, Odbc2EntriesTraceTheirPlainNames) {
  const std::string hs = hex16(stmt_);
  // These ODBC 2 entries must trace their names without the _deprecated suffix.
  EXPECT_EQ(SQLSetStmtOption_deprecated(stmt_, SQL_ROWSET_SIZE, 3), SQL_SUCCESS);
  const std::vector<std::string> want = {"ENTER {[SQLSetStmtOption]", "      SQLHSTMT       : " + hs,
                                         "      SQLUSMALLINT   : 9 <SQL_ROWSET_SIZE>", "      SQLULEN        : 3",
                                         "EXIT  }[SQLSetStmtOption]RETCODE=0:SQL_SUCCESS"};
  EXPECT_EQ(take(), want);
  SQLLEN ind = SQL_NTS;
  char value[8] = "abc";
  // SQL_NTS as the indicator marks the "abc" value as terminated; only the first and last lines
  // are checked here.
  EXPECT_EQ(SQLSetParam_deprecated(stmt_, 1, SQL_C_CHAR, SQL_CHAR, 5, 0, value, &ind), SQL_SUCCESS);
  auto got = take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "ENTER {[SQLSetParam]");
  EXPECT_EQ(got.back(), "EXIT  }[SQLSetParam]RETCODE=0:SQL_SUCCESS");
  // The binding has the buffer length SQL_SETPARAM_VALUE_MAX.
  msdrv_desc_rec* r = &static_cast<msdrv_stmt*>(stmt_)->apd->desc_record[0];
  EXPECT_EQ(r->octet_length, SQL_SETPARAM_VALUE_MAX);
}

TEST(TraceNameFunctions, SqlTypeAndInformationNames) {
  char buf[64];
  EXPECT_STREQ(msdrv_sqltype_name_copy(0, buf, sizeof buf), "SQL_ALL_TYPES");
  EXPECT_STREQ(msdrv_sqltype_name_copy(93, buf, sizeof buf), "SQL_TYPE_TIMESTAMP");
  // 99 has no SQL type row, so the name falls back to the C type name.
  EXPECT_STREQ(msdrv_sqltype_name_copy(99, buf, sizeof buf), "SQL_C_DEFAULT") << "no type row: the C type name";
  EXPECT_STREQ(msdrv_sqltype_name_copy(12345, buf, sizeof buf), "UNKNOWN C TYPE");
  EXPECT_STREQ(msdrv_sqltype_name_copy(93, buf, 1), "") << "a one-byte buffer holds the terminator";
  // The copy is cut to the buffer size minus one: 9 bytes keep the eight characters "SQL_TYPE".
  EXPECT_STREQ(msdrv_sqltype_name_copy(93, buf, 9), "SQL_TYPE");
  // A null buffer or a zero size yields null rather than a string.
  EXPECT_EQ(msdrv_sqltype_name_copy(93, nullptr, 64), nullptr);
  EXPECT_EQ(msdrv_sqltype_name_copy(93, buf, 0), nullptr);
  EXPECT_STREQ(msdrv_sqltype_name(4), "SQL_INTEGER");
  // The plain lookup returns null for an unknown type, whereas the info lookup below gives the
  // text "UNKNOWN(ERROR)".
  EXPECT_EQ(msdrv_sqltype_name(12345), nullptr);
  EXPECT_STREQ(msdrv_get_sqltype_name(-5), "SQL_BIGINT");
  EXPECT_STREQ(msdrv_info_name(2), "SQL_DATA_SOURCE_NAME");
  EXPECT_STREQ(msdrv_get_info_name(64999), "UNKNOWN(ERROR)");
  EXPECT_STREQ(msdrv_get_ctype_name(-8, buf, sizeof buf), "SQL_C_WCHAR");
}

// msdrv_widened gives a core an int32_t view of an application SQLLEN: core() starts from the low
// 32 bits of the value, and store() sign-extends what the core left into the whole SQLLEN.
TEST(Widening, ThirtyTwoBitCoreOutputsFillTheWholeSqllen) {
  struct Case {
    SQLLEN before;
    int32_t core_sees;
    int32_t core_writes;
    SQLLEN after;
  };
  // On 64-bit builds 0x100000005 is seen by the core as 5; after it writes -1, store() sets every
  // bit, giving -1. INT32_MIN stays negative after widening.
  const Case cases[] = {
      // Garbage above the low 32 bits (64-bit builds) is not what the core sees or leaves.
      {static_cast<SQLLEN>(sizeof(SQLLEN) == 8 ? 0x100000005LL : 5), 5, -1, -1},
      {-1, -1, 7, 7},
      {0, 0, INT32_MIN, static_cast<SQLLEN>(INT32_MIN)},
      {0x7FFFFFFF, INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    SQLLEN app = c.before;
    msdrv_widened w(&app);
    ASSERT_NE(w.core(), nullptr);
    EXPECT_EQ(*w.core(), c.core_sees);
    *w.core() = c.core_writes;
    w.store();
    EXPECT_EQ(app, c.after) << c.before;
  }
  // A null output gives a null core pointer, and store() must then do nothing to any memory.
  msdrv_widened none(nullptr);
  EXPECT_EQ(none.core(), nullptr) << "a NULL output stays NULL for the core";
  none.store();
}

}  // namespace drv_core_argtrace_test
