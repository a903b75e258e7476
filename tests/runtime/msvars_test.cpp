// Variable files and configuration variables: the line format as one table of texts and
// the entries they give, lookups, readers, section iterators and generated text; the
// installation directory's precedence and the environment file, each in a fresh process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/mstmp.h"
#include "kvn/msvars.h"
#include "rt_fixture.h"

namespace msvars_test {

// The entries of a table as text: one line per entry, "NAME" without value, "NAME=value".
std::string entries(msvars_table* t) {
  // len starts at -1 so a call that never writes it fails the length check below; with -1 for both
  // bounds the tests expect every entry of the table back.
  int32_t len = -1;
  char* text = msvars_genbuf(t, -1, -1, &len);
  std::string s = text ? text : "";
  // The reported length counts the terminating NUL, so "A=1\n" (4 characters) gives 5. The check
  // is skipped when no text comes back, which the tests expect for a table without entries (len
  // then reads 0).
  if (text) EXPECT_EQ(len, static_cast<int32_t>(s.size()) + 1);
  // The caller owns the generated buffer and releases it with mssp_free, as every test here does.
  mssp_free(text);
  return s;
}

// Parses one text and renders it back through entries, so each case compares two strings; a parse
// that yields no table shows as "(failed)" in the assertion instead of crashing.
std::string parsed(const std::string& text) {
  msvars_table* t = msvars_readbuf(text.c_str());
  if (!t) return "(failed)";
  std::string s = entries(t);
  // freevars answers 1 for a real table; every parsed table here must be released that way.
  EXPECT_EQ(msvars_freevars(t), 1);
  return s;
}

// Each test starts from a known environment and a snapshot taken after that environment was set.
class VariableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // KVNT_X has a value, KVNT_UNSET has none and KVNT_EMPTY is empty, so the expansion cases can
    // tell an unset name from an empty one. KORVANEPATH is removed so a value left by the caller
    // cannot reach the lookups.
    setenv("KVNT_X", "xv", 1);
    unsetenv("KVNT_UNSET");
    setenv("KVNT_EMPTY", "", 1);
    unsetenv("KORVANEPATH");
    // The snapshot must come after the setenv calls: the environment test below shows that later
    // changes are not seen, so an earlier snapshot would answer with stale values.
    ASSERT_EQ(msvars_envinit(), 1);  // the lookups answer from a fresh snapshot
  }
  // Releases the snapshot so the next test's SetUp builds a new one.
  void TearDown() override { msvars_envend(); }
};

// Each text is parsed on its own and its entries compared, so a failing case names its own input.
TEST_F(VariableFiles, LinesGiveEntries) {
  // A 3000-byte value; the case proves a long line comes back whole.
  const std::string big(3000, 'x');
  struct Case {
    std::string text;
    std::string entries;
  } cases[] = {
      // names, values and white space
      {"A=1", "A=1\n"},
      {"  A \t=  1 \t ", "A=1\n"},
      {"A=1\r\nB=2\r\n", "A=1\nB=2\n"},
      {"MY NAME = v", "MY NAME=v\n"},
      {"\xC3\xA9t\xC3\xA9=v", "\xC3\xA9t\xC3\xA9=v\n"},
      {"A=a=b", "A=a=b\n"},
      {"A=" + big, "A=" + big + "\n"},  // long lines are read whole, never cut
      // comments and blank lines
      {"# c\n: c\n   # indented\n\n \t \nB=2", "B=2\n"},
      {"B=2 # not a comment", "B=2 # not a comment\n"},
      // entries without value
      {"A", "A\n"},
      {"A=", "A\n"},
      {"A=   ", "A\n"},
      {"A=''", "A\n"},
      {"A=\"\"", "A\n"},
      // quoting and expansion
      {"A=\"a\\$b$KVNT_X\"", "A=a$bxv\n"},
      {"A=a\\$b$KVNT_X", "A=a\\$b$KVNT_X\n"},  // unquoted: as written
      {"A='${KVNT_X}y'", "A=xvy\n"},
      {"A='${KVNT_X'", "A=xv\n"},  // no closing brace: the rest is the name
      {"A='[$KVNT_X.]'", "A=[xv.]\n"},
      {"A='$KVNT_UNSET.z'", "A=.z\n"},
      {"A='$KVNT_EMPTY.z'", "A=.z\n"},
      {"A='$1x $ end$'", "A=$1x $ end$\n"},  // '$' before anything else stays
      {"A='a\\\\b\\'c'", "A=a\\b'c\n"},
      {"A='trailing\\'", "A=trailing\\\n"},
      {"A=\"unclosed", "A=\"unclosed\n"},
      {"A='mixed\"", "A='mixed\"\n"},
      {"A='x' y", "A='x' y\n"},
      {"A='$KVNT_X'  ", "A=xv\n"},
      {"A='\xC3\xA9$KVNT_X\xC3\xA9'", "A=\xC3\xA9\n"},  // bytes >= 0x80 are name characters
      {"A='\xC3\xA9${KVNT_X}\xC3\xA9'", "A=\xC3\xA9xv\xC3\xA9\n"},
      // label blocks: the most specific platform label wins, ALL is the fallback
      {"A=\\\n[SYS_OS_WIN32] a\n[ALL] b\nOTHER=1", "A=a\nOTHER=1\n"},
      {"A=\\\n[ALL] b\n[SYS_OS_WIN32] a\nOTHER=1", "A=a\nOTHER=1\n"},
      {"A=\\\n  [ALL] b\n# inside\n\n  [SYS_OS_WIN32]   a  \n", "A=a\n"},
      {"A=\\\n[ALL] '$KVNT_X q'", "A=xv q\n"},
      {"A=\\\n[OTHER] x\n[all] y\nB=2", "A\nB=2\n"},  // labels are case-sensitive
      {"A=\\\n[ALL]\nB=2", "A\nB=2\n"},
      {"A=\\\n[ALL b\nB=2", "A\nB=2\n"},
      {"A=\\", "A\n"},
      {"A=\\  \r\n[ALL] b", "A=b\n"},
      {"A= \\", "A=\\\n"},  // not directly after '=': an ordinary value
      {"A=\\\\", "A=\\\\\n"},
      // repeated names keep file order
      {"A=1\nA=2\nB\nA=3", "A=1\nA=2\nB\nA=3\n"},
  };
  // The input is streamed into the message, so a failure shows which text broke.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.entries) << "text: " << c.text;
}

// Four labels compete; the expected answer depends only on the pointer size of this build.
TEST_F(VariableFiles, MostSpecificLabelOfThisBuildWins) {
  const char* text = "A=\\\n[ALL] all\n[SYS_OS_WIN32] w32\n[SYS_OS_WIN64_WIN7] w64\n[SYS_OS_WIN32_WIN7] w32w7\n";
  // On a 64-bit build WIN64_WIN7 must win even though WIN32_WIN7 comes after it; on a 32-bit build
  // WIN32_WIN7 must win over the plain WIN32 and ALL.
  std::string want = sizeof(void*) == 8 ? "A=w64\n" : "A=w32w7\n";
  EXPECT_EQ(parsed(text), want);
}

TEST_F(VariableFiles, LookupsTakeTheFirstEntryByExactName) {
  // Entry indices: A=1 is 0, A=2 is 1, EMPTY 2, B 3, C 4, a 5; the limit checks below rely on
  // them.
  msvars_table* t = msvars_readbuf("A=1\nA=2\nEMPTY=\nB=yes\nC=off\na=lower\n");
  ASSERT_NE(t, nullptr);
  // A appears twice and the first entry wins; names match exactly, so "a" finds only the lowercase
  // entry.
  EXPECT_STREQ(msvars_getvar(t, "A"), "1");
  EXPECT_STREQ(msvars_getvar(t, "a"), "lower");
  // "EMPTY=" gives an empty string, while a name that is absent gives null.
  EXPECT_STREQ(msvars_getvar(t, "EMPTY"), "");
  EXPECT_EQ(msvars_getvar(t, "MISSING"), nullptr);
  EXPECT_EQ(msvars_getvar(nullptr, "A"), nullptr);
  // "yes" reads as 1; "off" and a missing name both read as 0.
  EXPECT_EQ(msvars_getvar_boolean(t, "B"), 1);
  EXPECT_EQ(msvars_getvar_boolean(t, "C"), 0);
  EXPECT_EQ(msvars_getvar_boolean(t, "MISSING"), 0);
  int32_t where = -5;
  // Searching from index 1 skips A=1 and finds A=2, whose index 1 is written to where.
  EXPECT_STREQ(msvars_getvar_limits(t, "A", &where, 1, -1), "2");
  EXPECT_EQ(where, 1);
  // From index 2 no A remains; where is set to -1 on a miss.
  EXPECT_EQ(msvars_getvar_limits(t, "A", &where, 2, -1), nullptr);
  EXPECT_EQ(where, -1);
  // The upper bound is exclusive: B sits at index 3, so [0, 3) misses it and [0, 4) finds it.
  EXPECT_EQ(msvars_getvar_limits(t, "B", &where, 0, 3), nullptr);  // [from, to)
  EXPECT_STREQ(msvars_getvar_limits(t, "B", &where, 0, 4), "yes");
  EXPECT_EQ(where, 3);
  std::vector<std::string> seen;
  // The callback gets every entry in file order, duplicates and the empty value included; the last
  // argument reaches it unchanged as arg.
  msvars_getvar_all(
      t,
      [](void* arg, const char* n, const char* v) {
        static_cast<std::vector<std::string>*>(arg)->push_back(std::string(n) + "|" + v);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"A|1", "A|2", "EMPTY|", "B|yes", "C|off", "a|lower"}));
  // The count includes both A entries: 6.
  EXPECT_EQ(msvars_count(t), 6);
  msvars_freevars(t);
}

TEST_F(VariableFiles, EnvironmentComesFirstAndAnEmptyValueHidesTheTable) {
  setenv("KVNT_BOTH", "env", 1);
  setenv("KVNT_HIDDEN", "", 1);
  // A new snapshot is needed because the two names were set after SetUp took one.
  ASSERT_EQ(msvars_envinit(), 1);
  msvars_table* t = msvars_readbuf("KVNT_BOTH=file\nKVNT_HIDDEN=file\nKVNT_FILE=file\nKVNT_NOVAL=\n");
  ASSERT_NE(t, nullptr);
  // A name present in the environment answers from there before the table is looked at.
  EXPECT_STREQ(msvars_getvar_env(t, "KVNT_BOTH"), "env");
  // Set but empty in the environment: the result is null even though the table has a value.
  EXPECT_EQ(msvars_getvar_env(t, "KVNT_HIDDEN"), nullptr);
  // Absent from the environment: the table answers.
  EXPECT_STREQ(msvars_getvar_env(t, "KVNT_FILE"), "file");
  // The table's own empty value still comes back as "", not null.
  EXPECT_STREQ(msvars_getvar_env(t, "KVNT_NOVAL"), "");
  // With no table and the name absent from the environment the answer is null.
  EXPECT_EQ(msvars_getvar_env(nullptr, "KVNT_FILE"), nullptr);
  // The snapshot compares names without regard to case.
  EXPECT_STREQ(msvars_getenv("kvnt_both"), "env");
  // It is a snapshot: later changes of the environment are not seen.
  setenv("KVNT_BOTH", "changed", 1);
  EXPECT_STREQ(msvars_getenv("KVNT_BOTH"), "env");
  msvars_freevars(t);
}

TEST_F(VariableFiles, ReferenceCountsAndBadBlocks) {
  msvars_table* t = msvars_readbuf("A=1");
  ASSERT_NE(t, nullptr);
  // reopen adds a reference and returns the same pointer, so the first freevars below leaves the
  // table readable.
  EXPECT_EQ(msvars_reopen(t), t);
  EXPECT_EQ(msvars_freevars(t), 1);
  EXPECT_STREQ(msvars_getvar(t, "A"), "1");  // one reference left
  EXPECT_EQ(msvars_freevars(t), 1);
  // A null table is accepted with 1.
  EXPECT_EQ(msvars_freevars(nullptr), 1);
  // A block whose first word is not a table's; the test expects it refused with 0 rather than
  // freed, and lookups in it to give null.
  uint32_t not_a_table[8] = {0x12345678u};
  EXPECT_EQ(msvars_freevars(reinterpret_cast<msvars_table*>(not_a_table)), 0);
  EXPECT_EQ(msvars_getvar(reinterpret_cast<msvars_table*>(not_a_table), "A"), nullptr);
  EXPECT_EQ(msvars_readromfile("initfile.txt"), nullptr);
  // A null buffer yields no table.
  EXPECT_EQ(msvars_readbuf(nullptr), nullptr);
}

TEST_F(VariableFiles, GenbufOfRangesAndEmptyTables) {
  // Entries: A=1 at 0, B at 1, C=3 at 2.
  msvars_table* t = msvars_readbuf("A=1\nB\nC=3\n");
  int32_t len = -1;
  // The range [1, 3) covers B and C=3; len 7 is the 6 characters plus the NUL.
  char* text = msvars_genbuf(t, 1, 3, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "B\nC=3\n");
  EXPECT_EQ(len, 7);
  mssp_free(text);
  // An empty range [2, 2) gives null and sets len to 0.
  EXPECT_EQ(msvars_genbuf(t, 2, 2, &len), nullptr);
  EXPECT_EQ(len, 0);
  msvars_freevars(t);
  msvars_table* empty = msvars_readbuf("# only a comment\n");
  ASSERT_NE(empty, nullptr);
  len = -1;
  // Comment lines are not entries outside keep mode, so this table has none and genbuf gives null
  // with len 0.
  EXPECT_EQ(msvars_genbuf(empty, -1, -1, &len), nullptr);
  EXPECT_EQ(len, 0);
  msvars_freevars(empty);
}

TEST_F(VariableFiles, SectionsIterateInOrder) {
  // Indices: TOP 0, MSNETSERVER=one 1, A=1 2, MSNETSERVEREND 3, MID 4, MSNETSERVER=two 5, A=2 6,
  // INNER 7, B=in 8, INNEREND 9, MSNETSERVEREND 10, TAIL 11.
  msvars_table* t = msvars_readbuf(
      "TOP=0\nMSNETSERVER=one\nA=1\nMSNETSERVEREND\nMID=x\nMSNETSERVER=two\nA=2\nINNER\nB=in\nINNEREND\n"
      "MSNETSERVEREND\nTAIL=9\n");
  ASSERT_NE(t, nullptr);
  // Two results are checked: null when no section is found, and MSVARS_OBJ_FAILED; o now stands on
  // the section from index 1 to its end entry at 3.
  msvars_obj* o = msvars_getobj_init(t, "MSNETSERVER", "MSNETSERVEREND");
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o, MSVARS_OBJ_FAILED);
  // getvars_from_obj accepts either an iterator or a table and gives the table in both cases.
  EXPECT_EQ(msvars_getvars_from_obj(o), t);
  EXPECT_EQ(msvars_getvars_from_obj(t), t);
  EXPECT_STREQ(msvars_getvar_obj(o, "A"), "1");
  // The begin entry belongs to the section; TOP lies before it.
  EXPECT_STREQ(msvars_getvar_obj(o, "MSNETSERVER"), "one");
  EXPECT_EQ(msvars_getvar_obj(o, "TOP"), nullptr);
  EXPECT_EQ(msvars_getvar_obj(o, "MSNETSERVEREND"), nullptr);  // the end entry is outside
  int32_t len = 0;
  // Only the section's own entries are rendered, from its begin entry up to but not including the
  // end entry.
  char* text = msvars_genbuf_obj(o, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "MSNETSERVER=one\nA=1\n");
  mssp_free(text);

  // A copy moves on its own.
  msvars_obj* copy = static_cast<msvars_obj*>(msvars_reopen_obj(o));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, MSVARS_OBJ_FAILED);

  // getobj_next returns the iterator for the next section, which starts at index 5.
  o = msvars_getobj_next(o);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(msvars_getvar_obj(o, "A"), "2");
  EXPECT_STREQ(msvars_getvar_obj(o, "B"), "in");
  int32_t where = -5;
  // From -1 means the section start; begin+3 is index 8, where B sits, and the exclusive bound
  // leaves it out.
  EXPECT_EQ(msvars_getvar_obj_limits(o, "B", &where, -1, msvars_obj_begin(o) + 3), nullptr);
  EXPECT_STREQ(msvars_getvar_obj_limits(o, "A", &where, -1, -1), "2");
  // A=2 is at index 6, one after the section's begin entry.
  EXPECT_EQ(where, msvars_obj_begin(o) + 1);

  // A section inside the current section.
  msvars_obj* inner = msvars_getobj_obj(o, "INNER", "INNEREND");
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(inner, MSVARS_OBJ_FAILED);
  EXPECT_STREQ(msvars_getvar_obj(inner, "B"), "in");
  EXPECT_EQ(msvars_getvar_obj(inner, "A"), nullptr);
  // The inner iterator is released on its own; o stays valid.
  msvars_getobj_end(inner);
  EXPECT_EQ(msvars_getobj_obj(copy, "INNER", "INNEREND"), nullptr);  // not in the first section

  // o is not used after this call.
  EXPECT_EQ(msvars_getobj_next(o), nullptr);  // frees the iterator
  // The copy was not moved by o's steps and still reads the first section.
  EXPECT_STREQ(msvars_getvar_obj(copy, "A"), "1");
  EXPECT_EQ(msvars_free_obj(copy), 1);

  EXPECT_EQ(msvars_getobj_init(t, "NOSUCH", "MSNETSERVEREND"), nullptr);
  // TAIL is the last entry, so no end entry follows it.
  EXPECT_EQ(msvars_getobj_init(t, "TAIL", "MSNETSERVEREND"), nullptr);  // no end after it
  // A table through the object forms.
  EXPECT_EQ(msvars_reopen_obj(t), t);
  EXPECT_EQ(msvars_free_obj(t), 1);
  msvars_freevars(t);
}

TEST_F(VariableFiles, SectionWithEqualNamesEndsAtItsBegin) {
  msvars_table* t = msvars_readbuf("S=1\nA=1\nS=2\nA=2\n");
  // With equal begin and end names the section ends at its own begin entry (0..0), so A=1 at index
  // 1 lies outside it.
  msvars_obj* o = msvars_getobj_init(t, "S", "S");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(msvars_obj_begin(o), 0);
  EXPECT_EQ(msvars_obj_end(o), 0);
  EXPECT_EQ(msvars_getvar_obj(o, "A"), nullptr);
  // The next section starts at the second S (index 2); no third S exists, so the following step
  // gives null.
  o = msvars_getobj_next(o);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(msvars_obj_begin(o), 2);
  EXPECT_EQ(msvars_getobj_next(o), nullptr);
  msvars_freevars(t);
}

TEST_F(VariableFiles, FileReadersIncludeAndExcludeASection) {
  std::string dir = kvntest::make_temp_dir("vars");
  std::string path = dir + "/net.cfg";
  // Two BEGIN..END pairs; the readers below act on the first pair only.
  kvntest::write_file(path, "A=0\nBEGIN=1\nB=1\nEND\nC=2\nBEGIN=again\nEND\n");
  msvars_table* all = msvars_readfile(path.c_str());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(entries(all), "A=0\nBEGIN=1\nB=1\nEND\nC=2\nBEGIN=again\nEND\n");
  msvars_freevars(all);
  // include keeps only the first section, its begin and end entries included.
  msvars_table* in = msvars_readfile_include(path.c_str(), "BEGIN", "END");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(entries(in), "BEGIN=1\nB=1\nEND\n");
  msvars_freevars(in);
  // exclude drops the first section and keeps the second pair as ordinary entries.
  msvars_table* ex = msvars_readfile_exclude(path.c_str(), "BEGIN", "END");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(entries(ex), "A=0\nC=2\nBEGIN=again\nEND\n");
  msvars_freevars(ex);
  // A missing begin name gives an empty table, not null.
  msvars_table* none = msvars_readfile_include(path.c_str(), "NOSUCH", "END");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(msvars_count(none), 0);
  msvars_freevars(none);
  kvntest::remove_tree(dir);
}

TEST_F(VariableFiles, KeepModeWritesCommentsBack) {
  std::string dir = kvntest::make_temp_dir("vars");
  std::string path = dir + "/keep.cfg";
  kvntest::write_file(path, "# head\nA=1\n\n  : note\nB\n");
  // The second argument 1 keeps comment and blank lines as entries, so the rendered text matches
  // the file byte for byte, indentation included.
  msvars_table* t = msvars_readfile_ex(path.c_str(), 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(entries(t), "# head\nA=1\n\n  : note\nB\n");
  // Lookups still skip the kept comment lines.
  EXPECT_STREQ(msvars_getvar(t, "A"), "1");
  msvars_freevars(t);
  kvntest::remove_tree(dir);
}

TEST(VariableFilesStarted, ReadFailuresLeaveTheFileLayersMessages) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  // A failed open leaves two frames: the file layer's message, then the O/S error.
  EXPECT_EQ(msvars_readfile("/no/such/file.cfg"), nullptr);
  EXPECT_EQ(rttest::stack_text(), "cannot open file '/no/such/file.cfg'\nO/S error 2: No such file or directory");
  // A line beyond 64 KiB is refused rather than cut.
  std::string path = rt.dir().path() + "/long.cfg";
  // A 70000-byte first line exceeds the 65535 bytes allowed per line.
  kvntest::write_file(path, "A=" + std::string(70000, 'v') + "\nB=1\n");
  EXPECT_EQ(msvars_readfile(path.c_str()), nullptr);
  // The error id is checked in addition to the message text.
  EXPECT_EQ(mserror_geterr_id(), 16547);
  EXPECT_EQ(rttest::stack_text(), "line 1 of '" + path +
                                      "' is longer than the 65535 bytes a start reads\nO/S error 75: Value too large "
                                      "for defined data type");
}

// A file larger than the variable-file update reads or writes is refused by name with
// the limit, as the update refuses it; one of exactly the limit is read whole.
TEST(VariableFilesStarted, AFileAboveTheUpdatesLimitIsRefusedByName) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  const std::string path = rt.dir().path() + "/big.cfg";
  // The first pass writes exactly MSVARS_FILE_MAX bytes and must be read; the second writes one
  // byte more and must be refused.
  for (int64_t size : {MSVARS_FILE_MAX, MSVARS_FILE_MAX + 1}) {
    {
      std::string text = "A=1\n";
      const std::string line = std::string(1023, '#') + "\n";
      text.reserve(static_cast<size_t>(size));
      while (static_cast<int64_t>(text.size() + line.size()) <= size) text += line;
      // The remainder is filled with a shorter comment line: with 5 bytes left, four '#' and a
      // newline.
      if (static_cast<int64_t>(text.size()) < size)
        text += std::string(static_cast<size_t>(size) - text.size() - 1, '#') + "\n";
      ASSERT_EQ(static_cast<int64_t>(text.size()), size);
      kvntest::write_file(path, text);
    }
    // Clearing the stack first means the message searched below can only come from this read.
    mserror_reset();
    msvars_table* t = msvars_readfile(path.c_str());
    if (size <= MSVARS_FILE_MAX) {
      ASSERT_NE(t, nullptr) << rttest::stack_text();
      EXPECT_STREQ(msvars_getvar(t, "A"), "1");
      msvars_freevars(t);
    } else {
      EXPECT_EQ(t, nullptr);
      const std::string said = rttest::stack_text();
      EXPECT_NE(said.find("file '" + path + "' is too large to be read (more than 67108864 bytes)"), std::string::npos)
          << said;
    }
  }
}

TEST(VariableFilesStarted, ReadsAnOpenStreamToItsEnd) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  std::string path = rt.dir().path() + "/stream.cfg";
  // CRLF line endings and a quoted $KORVANEPATH, read through an already open stream.
  kvntest::write_file(path, "# c\r\nA=1\r\nB='$KORVANEPATH'\r\n");
  mssio_stream* s = mssio_open(path.c_str(), 'r');
  ASSERT_NE(s, nullptr);
  msvars_table* t = msvars_read(s, 0);
  ASSERT_NE(t, nullptr);
  // The test expects $KORVANEPATH to expand to the fixture's installation directory under the
  // started runtime.
  EXPECT_EQ(entries(t), "A=1\nB=" + rt.dir().path() + "\n");
  msvars_freevars(t);
  // The stream is still open after the read, so the caller closes it.
  EXPECT_EQ(mssio_close(s), 1);
  EXPECT_EQ(msvars_read(nullptr, 0), nullptr);
}

// ---- the installation directory and the runtime's own files, each in a fresh process

constexpr const char* kRegistryKey = "Software\\BRASTOW\\QRzTKV-HOLDX\\App\\v10.20-H (UTF8)";

// Writes the registry value kvnroot would write, under a private registry root.
void write_registry(const std::string& root, const std::string* value, uint32_t type = MSOS_REG_SZ) {
  // The private root is set even when no value is written, so the "without the key" case reads an
  // empty root.
  setenv("KVN_REGISTRY_ROOT", root.c_str(), 1);
  if (!value) return;
  msos_hkey h = nullptr;
  uint32_t disp = 0;
  ASSERT_EQ(msos_regcreatekeyex(MSOS_HKEY_LOCAL_MACHINE, kRegistryKey, 0, nullptr, 0, MSOS_KEY_ALL_ACCESS, nullptr, &h,
                                &disp),
            0);
  // The stored size counts the NUL; the type defaults to REG_SZ, and the wrong-type case passes
  // MSOS_REG_BINARY.
  ASSERT_EQ(msos_regsetvalueex(h, "KORVANEPATH", 0, type, reinterpret_cast<const uint8_t*>(value->c_str()),
                               static_cast<uint32_t>(value->size() + 1)),
            0);
  msos_regclosekey(h);
}

// Starts the runtime, reports "ok <dir>" or the error stack, then ends it.
std::string start_and_report() {
  std::string out;
  if (msbasic_init_main(rttest::runtime_main) == 1) {
    // "(null)" is printed so a start without a directory still gives comparable text.
    const char* root = msbasic_get_korvanepath();
    out = std::string("ok ") + (root ? root : "(null)");
  } else {
    out = rttest::stack_text();
  }
  // The runtime is ended whether or not the start succeeded.
  msbasic_end_main(rttest::runtime_main);
  return out;
}

struct RootCase {
  const char* what;
  // Runs in the child before the start, sets up the environment and registry, and returns the
  // exact report to expect.
  std::function<std::string(const kvntest::InstallDir&, const std::string&)> setup;  // returns the expected report
};

TEST(InstallationDirectory, Precedence) {
  const RootCase cases[] = {
      {"explicit setting wins over the environment",
       [](const kvntest::InstallDir& d, const std::string&) {
         // KORVANEPATH points elsewhere, yet the explicit setting must win.
         setenv("KORVANEPATH", "/elsewhere", 1);
         EXPECT_EQ(msapi_setkorvanepath_kvnlink(d.path().c_str()), 1);
         return "ok " + d.path();
       }},
      {"environment when KORVANEPATH_FROM_ENV is set",
       [](const kvntest::InstallDir& d, const std::string&) { return "ok " + d.path(); }},
      {"environment without KORVANEPATH fails",
       [](const kvntest::InstallDir&, const std::string&) {
         unsetenv("KORVANEPATH");
         return std::string("The environment variable KORVANEPATH is not set");
       }},
      {"an empty KORVANEPATH fails",
       [](const kvntest::InstallDir&, const std::string&) {
         setenv("KORVANEPATH", "", 1);
         return std::string("The environment variable KORVANEPATH is not set");
       }},
      {"an over-long KORVANEPATH is an error, not a cut path",
       [](const kvntest::InstallDir&, const std::string&) {
         // 1101 bytes, above the 1023-byte limit.
         setenv("KORVANEPATH", ("/" + std::string(1100, 'k')).c_str(), 1);
         return std::string("The environment variable KORVANEPATH is too long (at most 1023 bytes)");
       }},
      {"registry without KORVANEPATH_FROM_ENV, one trailing separator removed",
       [](const kvntest::InstallDir& d, const std::string& reg) {
         // Without KORVANEPATH_FROM_ENV the registry is read and KORVANEPATH in the environment is
         // ignored.
         unsetenv("KORVANEPATH_FROM_ENV");
         setenv("KORVANEPATH", "/not/used", 1);
         // The trailing "/" is written and expected to be stripped from the report.
         std::string v = d.path() + "/";
         write_registry(reg, &v);
         return "ok " + d.path();
       }},
      {"an empty KORVANEPATH_FROM_ENV means the registry",
       [](const kvntest::InstallDir& d, const std::string& reg) {
         // An empty KORVANEPATH_FROM_ENV acts as if it were unset.
         setenv("KORVANEPATH_FROM_ENV", "", 1);
         std::string v = d.path();
         write_registry(reg, &v);
         return "ok " + d.path();
       }},
      {"registry without the key",
       [](const kvntest::InstallDir&, const std::string& reg) {
         unsetenv("KORVANEPATH_FROM_ENV");
         // Only the private root is set; no key is created.
         write_registry(reg, nullptr);
         return std::string("The variable KORVANEPATH is not set in the registry");
       }},
      {"registry value of the wrong type",
       [](const kvntest::InstallDir&, const std::string& reg) {
         unsetenv("KORVANEPATH_FROM_ENV");
         std::string v = "abcd";
         write_registry(reg, &v, MSOS_REG_BINARY);
         return std::string("The variable KORVANEPATH is not set in the registry");
       }},
      {"registry value too long for the directory",
       [](const kvntest::InstallDir&, const std::string& reg) {
         unsetenv("KORVANEPATH_FROM_ENV");
         // A 1026-byte value, too long for the directory.
         std::string v = "/" + std::string(1025, 'r');
         write_registry(reg, &v);
         return std::string("The variable KORVANEPATH is not set in the registry");
       }},
  };
  // Each case runs in its own child, so environment changes and runtime state cannot leak into the
  // next case.
  for (const RootCase& c : cases) {
    std::string expected;
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir dir;
      std::string reg = kvntest::make_temp_dir("reg");
      expected = c.setup(dir, reg);
      std::string got = start_and_report();
      kvntest::remove_tree(reg);
      // The report is printed so the parent can show it when the exit code says it differed.
      printf("%s", got.c_str());
      return got == expected ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n got: " << r.out << "\n" << r.err;
  }
}

TEST(InstallationDirectory, ExplicitSettingChecksItsLength) {
  auto r = kvntest::run_in_child([] {
    // null is refused with 0; the limit is 1023 bytes, so 1024 is refused and 1023 accepted.
    if (msapi_setkorvanepath_kvnlink(nullptr) != 0) return 1;
    if (msapi_setkorvanepath_kvnlink(std::string(1024, 'a').c_str()) != 0) return 2;
    if (msapi_setkorvanepath_kvnlink(std::string(1023, 'a').c_str()) != 1) return 3;
    // The setting alone starts nothing: no directory is reported and it is not real before a
    // start.
    if (msbasic_get_korvanepath() != nullptr || msbasic_korvanepath_is_real()) return 4;  // not before a start
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(InstallationDirectory, RegistryDirectoryReachesChildrenOnlyWhenAsked) {
  for (int32_t exported : {0, 1}) {
    auto r = kvntest::run_in_child([exported] {
      kvntest::InstallDir dir;
      std::string reg = kvntest::make_temp_dir("reg");
      unsetenv("KORVANEPATH_FROM_ENV");
      unsetenv("KORVANEPATH");
      std::string v = dir.path();
      write_registry(reg, &v);
      // Chosen before the start: with 1 the registry directory must appear as KORVANEPATH in the
      // environment, with 0 KORVANEPATH must stay unset.
      msbasic_korvanepath_export(exported);
      std::string got = start_and_report();
      // Read after the runtime has ended; an exported value is expected to remain.
      const char* env = getenv("KORVANEPATH");
      kvntest::remove_tree(reg);
      if (got != "ok " + dir.path()) return 1;
      if (exported) return env && dir.path() == env ? 0 : 2;
      return env ? 3 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << "exported " << exported << r.err;
  }
}

TEST(InstallationDirectory, KorvanepathExpandsToTheDirectoryWhenUnset) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    // Both the $NAME and ${NAME} forms are checked.
    dir.write_initfile("KVNT_SUB='$KORVANEPATH/sub'\nKVNT_SUB2='${KORVANEPATH}/sub'\n");
    // With KORVANEPATH unset in the environment, its expansion can only come from the runtime's
    // directory.
    EXPECT_EQ(msapi_setkorvanepath_kvnlink(dir.path().c_str()), 1);
    unsetenv("KORVANEPATH_FROM_ENV");
    unsetenv("KORVANEPATH");
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    std::string want = dir.path() + "/sub";
    const char* v = msbasic_initfile_getvar_env("KVNT_SUB");
    const char* v2 = msbasic_initfile_getvar_env("KVNT_SUB2");
    int rc = (v && want == v && v2 && want == v2) ? 0 : 2;
    msbasic_end_main(rttest::runtime_main);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(InitFile, VariablesComeFromTheEnvironmentThenTheInitFile) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    dir.write_initfile("KVNT_A=init\nKVNT_B=init\nKVNT_C=init\n");
    setenv("KVNT_A", "env", 1);
    // An empty value in the environment must hide the init file's value.
    setenv("KVNT_B", "", 1);
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    int rc = 0;
    if (std::string(msbasic_initfile_getvar_env("KVNT_A")) != "env") rc = 2;
    if (msbasic_initfile_getvar_env("KVNT_B") != nullptr) rc = 3;  // empty hides the init file
    if (std::string(msbasic_initfile_getvar_env("KVNT_C")) != "init") rc = 4;
    // The raw init-file table still holds its own value for the hidden name.
    if (std::string(msvars_getvar(msbasic_initfile_get_vars(), "KVNT_B")) != "init") rc = 5;
    // No environment file was configured, so there is no table for one.
    if (msvars_envfile_get_vars() != nullptr) rc = 6;
    msbasic_end_main(rttest::runtime_main);
    // After the end both the init-file table and the directory are gone.
    if (msbasic_initfile_get_vars() != nullptr || msbasic_get_korvanepath() != nullptr) rc = 7;
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(EnvironmentFile, ReplacesTheEnvironmentForTheRestOfTheProcess) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    std::string envfile = dir.path() + "/env.txt";
    std::string tmp2 = dir.path() + "/tmp2";
    mkdir(tmp2.c_str(), 0700);
    // The file gives MSTMPDIR, a name only it has, one shared with the environment and one without
    // a value.
    kvntest::write_file(envfile, "MSTMPDIR=" + tmp2 + "\nKVNT_FILE_ONLY=file\nKVNT_BOTH=file\nKVNT_NOVAL=\n");
    dir.write_initfile("MSENVFILE=" + envfile + "\nKVNT_INIT=init\n");
    setenv("MSTMPDIR", "/no/such/tmp", 1);  // would fail the start if the environment still answered
    setenv("KVNT_ENV_ONLY", "env", 1);
    setenv("KVNT_BOTH", "env", 1);
    if (msbasic_init_main(rttest::runtime_main) != 1) {
      printf("%s", rttest::stack_text().c_str());
      return 1;
    }
    int rc = 0;
    char buf[1100];
    // len goes in as the buffer size.
    int32_t len = sizeof buf;
    if (!msbasic_get_tmpdir(buf, &len) || tmp2 != buf) rc = 2;
    // Once the file replaces the environment, a name set only in the environment is no longer
    // found.
    if (msvars_getenv("KVNT_ENV_ONLY") != nullptr) rc = 3;
    if (std::string(msvars_getenv("KVNT_BOTH")) != "file") rc = 4;
    if (msvars_getenv("kvnt_both") != nullptr) rc = 5;  // the file's names are exact
    // The file's empty value reads as "" through getenv, yet hides the name through
    // initfile_getvar_env.
    if (std::string(msvars_getenv("KVNT_NOVAL")) != "") rc = 6;
    if (msbasic_initfile_getvar_env("KVNT_NOVAL") != nullptr) rc = 7;
    if (std::string(msbasic_initfile_getvar_env("KVNT_INIT")) != "init") rc = 8;
    if (msvars_envfile_get_vars() == nullptr) rc = 9;
    msbasic_end_main(rttest::runtime_main);
    // Once the runtime has ended, the process environment answers again.
    if (msvars_getenv("KVNT_ENV_ONLY") == nullptr) rc = 10;
    // The snapshot is released before the child exits.
    msvars_envend();
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(EnvironmentFile, MissingFileIsSkippedAndDirectoriesToo) {
  // A missing path, a directory and an empty name must all be skipped without failing the start.
  for (const char* name : {"/no/such/envfile", "/tmp", ""}) {
    auto r = kvntest::run_in_child([name] {
      kvntest::InstallDir dir;
      // MSENVFILE is taken from the environment here instead of the init file.
      setenv("MSENVFILE", name, 1);
      int ok = msbasic_init_main(rttest::runtime_main);
      // The start must succeed and leave no environment-file table.
      int rc = ok == 1 && msvars_envfile_get_vars() == nullptr ? 0 : 1;
      msbasic_end_main(rttest::runtime_main);
      return rc;
    });
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
  }
}

}  // namespace msvars_test
