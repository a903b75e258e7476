// The trace log of the trace build: the file of a connection, line layout (indentation,
// time stamps of level-1 lines, detail lines), level filtering, the file's protection and
// the symbolic-name tables. The standard-error switch is tested through the exports.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "drv_child.h"
#include "records.h"
#include "trace.h"

namespace drv_core_trace_test {

// Each test gets its own temporary directory and a fresh environment and connection, so every
// trace file and depth starts new.
class Trace : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = kvntest::make_temp_dir("trace");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // Tracing is switched off before the handles go, so the connection holds no trace file when it
    // is freed.
    trace_set_file(dbc(), nullptr, 0);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    kvntest::remove_tree(tmp_);
  }
  msdrv_dbc* dbc() const { return static_cast<msdrv_dbc*>(dbc_); }
  // The per-connection file name adds "." and the low 32 bits of the handle address in lowercase
  // hex, e.g. a handle at 0x00007f000001a2b0 gives "name.1a2b0".
  std::string expected_file(const std::string& name) const {
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(dbc_) & 0xFFFFFFFFu));
    return name + "." + hex;
  }
  // Splits the file into lines, with the newlines dropped.
  std::vector<std::string> lines(const std::string& path) const {
    std::istringstream in(kvntest::read_file(path));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }

  // The install directory is a member, so it exists before SetUp and outlives TearDown.
  kvntest::InstallDir dir_;
  std::string tmp_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
};

TEST_F(Trace, EachConnectionWritesAFileOfItsOwn) {
  const std::string name = tmp_ + "/trace.log";
  // The connection stores the derived name, not the one passed in.
  trace_set_file(dbc(), name.c_str(), 3);
  ASSERT_NE(dbc()->trace_file, nullptr);
  EXPECT_EQ(std::string(dbc()->trace_file), expected_file(name)) << "lower-case hex, no leading zeros";
  EXPECT_EQ(dbc()->trace_level, 3);
  // The first trace line creates the file, which is why stat follows it.
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLExecute]\n");
  struct stat st;
  ASSERT_EQ(stat(expected_file(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a log is its user's alone";
}

TEST_F(Trace, LinesAreIndentedByDepthAndLevelOneLinesStamped) {
  const std::string name = tmp_ + "/t";
  trace_set_file(dbc(), name.c_str(), 3);
  unlink(expected_file(name).c_str());  // setting the file traced its own locks
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLExecute]\n");
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "HSTMT : %p\n", dbc_);
  msdrv_trace(dbc_, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[msdrv_execute]\n");
  // Level 3 lets the STEPS detail line through.
  msdrv_trace(dbc_, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "id=%d name=%s\n", 7, "s1");
  msdrv_trace(dbc_, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[msdrv_execute]RETCODE=%d:%s\n", 0, msdrv_retcode_name(0));
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_EXIT, "[SQLExecute]RETCODE=%d:%s\n", -1, msdrv_retcode_name(-1));
  // Only level-1 (CALLS) entry and exit lines carry a time stamp, with nine fractional digits.
  const std::string stamp = R"(\[\d\d:\d\d:\d\d\.\d{9}\])";
  const std::vector<std::string> patterns = {
      "ENTER \\{" + stamp + R"(\[SQLExecute\])",
      R"(      HSTMT : 0x[0-9a-f]+)",
      R"(   ENTER \{\[msdrv_execute\])",
      R"(         id=7 name=s1)",
      R"(   EXIT  \}\[msdrv_execute\]RETCODE=0:SQL_SUCCESS)",
      "EXIT  \\}" + stamp + R"(\[SQLExecute\]RETCODE=-1:SQL_ERROR)",
  };
  auto got = lines(expected_file(name));
  ASSERT_EQ(got.size(), patterns.size()) << kvntest::read_file(expected_file(name));
  for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(std::regex_match(got[i], std::regex(patterns[i]))) << got[i];
  // Once each entry has had its exit, the depth is back at -1.
  EXPECT_EQ(dbc()->trace_depth, -1);
}

TEST_F(Trace, LinesAboveTheLevelAreNotWrittenAndLeaveTheDepth) {
  const std::string name = tmp_ + "/t";
  // At level 1 only CALLS lines are written, and the filtered FUNCS entry does not raise the
  // depth, which is 0 after the one written entry.
  trace_set_file(dbc(), name.c_str(), 1);
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLFetch]\n");
  msdrv_trace(dbc_, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[msdrv_fetch]\n");
  EXPECT_EQ(dbc()->trace_depth, 0);
  msdrv_trace(dbc_, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "hidden\n");
  msdrv_trace(dbc_, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[msdrv_fetch]RETCODE=0:SQL_SUCCESS\n");
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_EXIT, "[SQLFetch]RETCODE=0:SQL_SUCCESS\n");
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_EXIT, "[SQLFetch]RETCODE=0:SQL_SUCCESS\n");  // no matching entry
  auto got = lines(expected_file(name));
  // The file holds the one entry and both exits; the unmatched exit is still written.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rfind("ENTER {[", 0), 0u);
  EXPECT_EQ(got[1].rfind("EXIT  }[", 0), 0u);
  EXPECT_EQ(got[2].rfind("EXIT  }[", 0), 0u);
  EXPECT_EQ(dbc()->trace_depth, -1) << "an exit without entry stops at -1";
}

TEST_F(Trace, TracingStopsWithLevelZeroOrNoName) {
  // An empty name and a null name both close tracing: no file name and level 0.
  for (const char* n : {"", static_cast<const char*>(nullptr)}) {
    trace_set_file(dbc(), (tmp_ + "/t").c_str(), 2);
    trace_set_file(dbc(), n, 2);
    EXPECT_EQ(dbc()->trace_file, nullptr);
    EXPECT_EQ(dbc()->trace_level, 0);
  }
  trace_set_file(dbc(), (tmp_ + "/t").c_str(), 0);
  EXPECT_EQ(dbc()->trace_level, 0);
  // The file an earlier set may have created is removed, so access shows that a trace call at
  // level 0 creates nothing.
  unlink(expected_file(tmp_ + "/t").c_str());
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLExecute]\n");
  EXPECT_EQ(access(expected_file(tmp_ + "/t").c_str(), F_OK), -1);
}

TEST_F(Trace, NeverWritesThroughALink) {
  const std::string name = tmp_ + "/t";
  const std::string target = tmp_ + "/target";
  kvntest::write_file(target, "precious\n");
  // A link already sits at the derived name; the trace write must leave the file it points to
  // unchanged.
  ASSERT_EQ(symlink(target.c_str(), expected_file(name).c_str()), 0);
  trace_set_file(dbc(), name.c_str(), 3);
  msdrv_trace(dbc_, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLExecute]\n");
  EXPECT_EQ(kvntest::read_file(target), "precious\n");
}

TEST(TraceNames, CodesHaveTheirLogNames) {
  struct Case {
    const char* (*fn)(int32_t);
    int32_t code;
    const char* name;
  };
  // With a null buffer msdrv_ctype_name returns the name without copying it.
  auto ctype = [](int32_t c) { return msdrv_ctype_name(c, nullptr, 0); };
  const Case cases[] = {
      {msdrv_retcode_name, -2, "SQL_INVALID_HANDLE"},
      {msdrv_retcode_name, 100, "SQL_NO_DATA"},
      {msdrv_retcode_name, 99, "SQL_NEED_DATA"},
      {msdrv_retcode_name, 2, "SQL_STILL_EXECUTING"},
      {msdrv_retcode_name, 65535, "SQL_ERROR"},
      {msdrv_retcode_name, 7, "UNKNOWN RETURN STATUS"},
      {msdrv_paramtype_name, 2, "SQL_PARAM_INPUT_OUTPUT"},
      {msdrv_paramtype_name, 0, "SQL_PARAM_TYPE_UNKNOWN"},
      {ctype, -28, "SQL_C_UTINIYINT"},
      {ctype, -6, "SQL_C_TINIYINT"},
      {ctype, 93, "SQL_C_TYPE_TIMESTAMP"},
      {ctype, 3, "UNKNOWN C TYPE"},
      {msdrv_sqla_name, 8, "SQLA_SORT/ORDER"},
      {msdrv_sqla_name, 11, "SQLA_ROLLBACK"},
      {msdrv_sqla_name, 20, "SQLA_OTHER"},
      {msdrv_handle_type_name, 3, "SQL_HANDLE_STMT"},
      {msdrv_handle_type_name, 5, "UNKNOWN HANDLE OPTION"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.fn(c.code), c.name) << c.code;
  // "SQL_C_TYPE_TIMESTAMP" has 20 characters, so 21 bytes hold it and its NUL.
  char buf[21];
  EXPECT_STREQ(msdrv_ctype_name(93, buf, sizeof buf), "SQL_C_TYPE_TIMESTAMP");
  // A short buffer gets what fits, never more.
  char small[8];
  // With 6 bytes the copy is "SQL_C" plus NUL, and the byte after the stated size stays 'x'.
  memset(small, 'x', sizeof small);
  EXPECT_STREQ(msdrv_ctype_name(93, small, 6), "SQL_C");
  EXPECT_EQ(small[6], 'x');
}

TEST(TraceNames, SearchFindsRowsByTheirLeadingId) {
  struct Row {
    int32_t id;
    char pad[28];
  };
  static_assert(sizeof(Row) == 32);
  // Rows are 32 bytes apart, each led by its int32 id and given in ascending order; a missing id
  // and a row count of 0 both give -1.
  Row rows[] = {{-1249, {}}, {2, {}}, {5, {}}, {10001, {}}};
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(msdrv_search_id(rows, rows[i].id, 4, 32), i);
  EXPECT_EQ(msdrv_search_id(rows, 3, 4, 32), -1);
  EXPECT_EQ(msdrv_search_id(rows, 2, 0, 32), -1);
}

}  // namespace drv_core_trace_test
