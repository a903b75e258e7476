// The archiver: the Unix path with the real "ar" and with a recording stand-in, the
// library-manager path with a recording stand-in "lib", ranlib, and the command echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvn/msbin.h"
#include "kvn/mssio.h"
#include "kvn/msvars.h"
#include "ts_fixture.h"

namespace fs = std::filesystem;

namespace msbin_arlib_test {

// Builds a nullptr-terminated argv-style array whose pointers point into v's own strings, so v
// must outlive the result and must not grow or be reassigned while it is used. An empty v gives an
// array holding only nullptr, which the tests pass as "no members".
std::vector<char*> vec(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A started tool in a child process, with a bin directory of stand-ins first on PATH and
// the record file they append to; fn's result is the child's exit code.
kvntest::ChildResult in_tool(const std::string& options, const std::vector<std::string>& standins,
                             const std::function<int(const std::string& work)>& fn,
                             const std::vector<std::pair<const char*, const char*>>& env = {}) {
  // Everything runs in a child process, so the PATH, TS_RECORD, working-directory and runtime
  // changes made here end with it and never reach the test process or the next case.
  return kvntest::run_in_child([&] {
    std::string work = kvntest::make_temp_dir("arlib");
    fs::create_directories(work + "/bin");
    // Each listed name becomes a copy of the recording program in work/bin, so a call the archiver
    // makes to that name is appended to work/record instead of doing real work.
    for (const std::string& name : standins) fs::copy_file(TS_RECORD_PROG, work + "/bin/" + name);
    // Putting work/bin first makes the copies win over any same-named program already on PATH; if
    // PATH is unset, /usr/bin is used after it.
    setenv("PATH", (work + "/bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin")).c_str(), 1);
    setenv("TS_RECORD", (work + "/record").c_str(), 1);
    for (const auto& [name, value] : env) setenv(name, value, 1);
    // Codes 98 and 99 mark failed setup, kept apart from the codes fn returns (0, 10 to 22, 90).
    if (chdir(work.c_str()) != 0) return 98;
    int rc;
    {
      // The inner block ends the started tool before remove_tree runs, so the tool is shut down
      // before its working directory is deleted.
      tstest::Started s(options);
      if (!s.ok()) return 99;
      rc = fn(work);
      // Flushed inside the block so that echoed commands reach the captured stdout before the tool
      // ends.
      mssio_flush(mssio_get_stdout());
    }
    kvntest::remove_tree(work);
    return rc;
  });
}

// Gives an empty string when no recorded program ran at all, which several tests check for with
// empty().
std::string record(const std::string& work) {
  return fs::exists(work + "/record") ? kvntest::read_file(work + "/record") : "";
}

// No recording copies are installed, so the system ar does the work: 'r' builds libx.a, the object
// files are deleted, and 'e' with no member list must bring both back with their exact contents.
TEST(Archiver, UnixPathWithTheRealAr) {
  kvntest::ChildResult r = in_tool("MSSYS_ARLIB=ar\n", {}, [](const std::string& work) {
    kvntest::write_file(work + "/one.o", "first member\n");
    kvntest::write_file(work + "/two.o", "second member\n");
    std::vector<std::string> m = {"one.o", "two.o"};
    auto members = vec(m);
    int32_t status = -1;
    if (!msbin_arlib('r', (work + "/libx.a").c_str(), members.data(), 0, &status) || status != 0) return 10;
    fs::remove(work + "/one.o");
    fs::remove(work + "/two.o");
    if (!msbin_arlib('e', (work + "/libx.a").c_str(), nullptr, 0, &status) || status != 0) return 11;
    if (kvntest::read_file(work + "/one.o") != "first member\n") return 12;
    if (kvntest::read_file(work + "/two.o") != "second member\n") return 13;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// recorded is the line the recording program is expected to write: the program name, then each
// argument, separated by '|'.
struct ArCase {
  int op;
  std::vector<std::string> members;
  std::string recorded;  // @W@ for the work directory
};

// The table shows how operation letters map to ar commands: 'a' runs q, 'r' runs r, and 'e' runs
// x. The library path is passed as given, and the member list comes last.
TEST(Archiver, UnixPathCommandsAndPath) {
  const ArCase cases[] = {
      {'a', {"a.o", "b.o"}, "myar|q|@W@/libx.a|a.o|b.o\n"},
      {'r', {"a.o"}, "myar|r|@W@/libx.a|a.o\n"},
      {'e', {}, "myar|x|@W@/libx.a\n"},
  };
  for (const ArCase& c : cases) {
    kvntest::ChildResult r =
        in_tool("MSSYS_ARLIB=myar\nMSSYS_ARLIBPATH=/opt/ar/bin\n", {"myar"}, [&](const std::string& work) {
          std::vector<std::string> m = c.members;
          auto members = vec(m);
          int32_t status = -1;
          if (!msbin_arlib(c.op, (work + "/libx.a").c_str(), members.data(), 0, &status)) return 10;
          std::string want = c.recorded;
          // Only the first "@W@" is replaced, because each recorded string in the table holds
          // exactly one.
          want.replace(want.find("@W@"), 3, work);
          if (record(work) != want) {
            // The actual record goes to stdout, so on a mismatch it appears in r.out in the
            // failure message.
            printf("%s", record(work).c_str());
            return 11;
          }
          std::string path = getenv("PATH");
          // rfind with position 0 is a starts-with test: MSSYS_ARLIBPATH must have been put at the
          // front of PATH.
          return path.rfind("/opt/ar/bin:", 0) == 0 ? 0 : 12;
        });
    EXPECT_EQ(r.exit_code, 0) << char(c.op) << " " << r.out << r.err;
  }
}

// The library manager's path (a target that is neither Unix-style nor the host).
TEST(Archiver, LibraryManagerPath) {
  // The options name no archiver; setting the cross target "wince_arm" is what selects the
  // library-manager path that runs "lib".
  kvntest::ChildResult r = in_tool("", {"lib"}, [](const std::string& work) {
    msbin_set_xtarget("wince_arm");
    std::string lib = work + "/my.lib";
    // A user's own "tmplib.lib" is never touched.
    kvntest::write_file(work + "/tmplib.lib", "user's file\n");
    std::vector<std::string> m = {"a.obj", "b.obj"};
    auto members = vec(m);
    int32_t status = -1;
    // 'r' on a missing library makes it through /OUT: and a rename.
    if (!msbin_arlib('r', lib.c_str(), members.data(), 0, &status) || status != 0) return 10;
    if (kvntest::read_file(lib) != "a.obj\nb.obj\n") return 11;
    std::string rec = record(work);
    if (rec.rfind("lib|/NOLOGO|/OUT:" + work + "/kvnar", 0) != 0 || rec.find(".a|a.obj|b.obj\n") == std::string::npos)
      return 12;
    // 'a' works on a copy and replaces the library with it.
    fs::remove(work + "/record");
    // TS_APPEND_MEMBERS is set only for the 'a' runs. The expected library afterwards is the old
    // two members followed by c.obj.
    setenv("TS_APPEND_MEMBERS", "1", 1);
    std::vector<std::string> m2 = {"c.obj"};
    auto more = vec(m2);
    if (!msbin_arlib('a', lib.c_str(), more.data(), 0, &status) || status != 0) return 13;
    if (kvntest::read_file(lib) != "a.obj\nb.obj\nc.obj\n") return 14;
    // A failing run leaves the library as it was and no temporary file behind.
    setenv("TS_EXIT", "2", 1);
    // The call still succeeds when the tool exits with 2; the tool's exit code comes back through
    // status. So a true result means the program ran, not that it succeeded.
    if (!msbin_arlib('a', lib.c_str(), more.data(), 0, &status) || status != 2) return 15;
    if (kvntest::read_file(lib) != "a.obj\nb.obj\nc.obj\n") return 16;
    unsetenv("TS_EXIT");
    unsetenv("TS_APPEND_MEMBERS");
    // No file whose name starts with "kvnar" may remain after either the successful or the failing
    // 'a'.
    for (const auto& e : fs::directory_iterator(work))
      if (e.path().filename().string().rfind("kvnar", 0) == 0) return 17;
    // The user's tmplib.lib must keep its content, so the temporary library name never reuses that
    // file.
    if (kvntest::read_file(work + "/tmplib.lib") != "user's file\n") return 18;
    // 'e' with members: one run per member.
    fs::remove(work + "/record");
    // The member list from the first call (a.obj, b.obj) is reused here. One /EXTRACT run is
    // expected per member, with the library path last.
    if (!msbin_arlib('e', lib.c_str(), members.data(), 0, &status)) return 19;
    if (record(work) != "lib|/NOLOGO|/EXTRACT:a.obj|" + lib + "\nlib|/NOLOGO|/EXTRACT:b.obj|" + lib + "\n") return 20;
    // 'e' without members: every member the listing names, also past its first 256 bytes.
    fs::remove(work + "/record");
    // The listing is run with lowercase "/nologo /list". Each listed name is CRLF-terminated: ten
    // names of 21 bytes and thirty of 22 bytes make 870 bytes, well beyond the first 256.
    std::string listing, want = "lib|/nologo|/list|" + lib + "\n";
    for (int i = 0; i < 40; i++) {
      std::string name = "member_number_" + std::to_string(i) + ".obj";
      listing += name + "\r\n";
      want += "lib|/NOLOGO|/EXTRACT:" + name + "|" + lib + "\n";
    }
    setenv("TS_LISTING", listing.c_str(), 1);
    if (!msbin_arlib('e', lib.c_str(), nullptr, 0, &status)) return 21;
    if (record(work) != want) return 22;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// With the echo flag set to 1, nothing runs, so the record stays empty. The command goes to stdout
// with every argument but the program quoted, and "a b.o" stays one argument.
TEST(Archiver, EchoPrintsInsteadOfRunning) {
  kvntest::ChildResult r = in_tool("MSSYS_ARLIB=myar\n", {"myar"}, [](const std::string& work) {
    std::vector<std::string> m = {"a b.o"};
    auto members = vec(m);
    int32_t status = -1;
    if (!msbin_arlib('r', "libx.a", members.data(), 1, &status) || status != 0) return 10;
    return record(work).empty() ? 0 : 11;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "myar \"r\" \"libx.a\" \"a b.o\"\n");
}

TEST(Archiver, Ranlib) {
  // A configured ranlib that cannot be found, and a missing library, are errors that name
  // what was wrong; an absolute ranlib is run as it stands.
  struct Case {
    const char* what;
    std::string options;
    bool library;
    int result;
    bool ran;
    std::string error;
  } cases[] = {
      {"no ranlib configured", "", true, 1, false, ""},
      {"ranlib from its directory", "MSSYS_RANLIB=myranlib\nMSSYS_RANLIBPATH=@W@/bin\n", true, 1, true, ""},
      {"ranlib from PATH", "MSSYS_RANLIB=myranlib\n", true, 1, true, ""},
      {"absolute ranlib", "MSSYS_RANLIB=@W@/bin/myranlib\n", true, 1, true, ""},
      {"absolute ranlib with a directory", "MSSYS_RANLIB=@W@/bin/myranlib\nMSSYS_RANLIBPATH=/nowhere\n", true, 1, true,
       ""},
      {"ranlib not found", "MSSYS_RANLIB=absentranlib\n", true, 0, false, "program 'absentranlib' was not found"},
      {"absolute ranlib not found", "MSSYS_RANLIB=@W@/bin/absent\n", true, 0, false,
       "program '@W@/bin/absent' was not found"},
      {"missing library", "MSSYS_RANLIB=myranlib\n", false, 0, false, "library '@W@/libx.a' does not exist"},
  };
  // Replaces every "@W@" and resumes the search after the inserted text, so a work path that
  // itself contained "@W@" could not loop.
  auto with_work = [](std::string s, const std::string& work) {
    for (size_t at = s.find("@W@"); at != std::string::npos; at = s.find("@W@", at + work.size()))
      s.replace(at, 3, work);
    return s;
  };
  for (const Case& c : cases) {
    kvntest::ChildResult r = in_tool("", {"myranlib"}, [&](const std::string& work) {
      kvntest::write_file(work + "/opts", with_work(c.options, work));
      // The options are written after the tool has started, then loaded by switching the options
      // file to it.
      msbin_optfile_switch_file((work + "/opts").c_str());
      // Only the library's existence matters for the "missing library" case; the archive magic
      // alone is enough content.
      if (c.library) kvntest::write_file(work + "/libx.a", "!<arch>\n");
      int32_t status = -1;
      int rc = msbin_ranlib((work + "/libx.a").c_str(), &status);
      // ran holds only if ranlib was called exactly once, with the library path as its sole
      // argument.
      bool ran = record(work) == "myranlib|" + work + "/libx.a\n";
      // The error text is compared only when msbin_ranlib returns 0. Code 90 then signals a wrong
      // message rather than a wrong outcome.
      if (!rc && tstest::stack_text() != with_work(c.error, work)) {
        fprintf(stderr, "stack: %s\n", tstest::stack_text().c_str());
        return 90;
      }
      // Packs the result and whether ranlib ran into one exit code. For example, rc 1 with a run
      // gives 11, and an error with no run gives 0.
      return rc * 10 + (ran ? 1 : 0);
    });
    EXPECT_EQ(r.exit_code, c.result * 10 + (c.ran ? 1 : 0)) << c.what << " " << r.err;
  }
}

TEST(Archiver, UnknownOperationNamesTheLetter) {
  kvntest::ChildResult r = in_tool("MSSYS_ARLIB=myar\n", {"myar"}, [](const std::string& work) {
    std::vector<std::string> m = {"a.o"};
    auto members = vec(m);
    int32_t status = -1;
    // An unknown letter makes msbin_arlib return 0, and nothing is run, as the final empty-record
    // check shows.
    if (msbin_arlib('x', "libx.a", members.data(), 0, &status) != 0) return 10;
    if (tstest::stack_text() != "unknown archiver operation 'x' (a, r or e)") return 11;
    if (msbin_arlib(1, "libx.a", members.data(), 0, &status) != 0) return 12;
    // A non-printable operation value is shown escaped as \x01 in the message.
    if (tstest::stack_text() != "unknown archiver operation '\\x01' (a, r or e)") return 13;
    return record(work).empty() ? 0 : 14;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// size counts the terminating NUL. "cc \"x.c\"" is 8 characters, so it fits in 9 but not in 8. In
// the failing case the buffer is left as "cc" and error 10679 is set. A lone quote becomes \" and
// fits in 8: 7 characters plus the NUL.
TEST(CommandEcho, CatArgQuotesAndIsBounded) {
  struct Case {
    std::string start, arg;
    int newline;
    int32_t size;
    int result;
    std::string want;
  } cases[] = {
      {"cc", "x.c", 0, 64, 1, "cc \"x.c\""},
      {"cc", "", 0, 64, 1, "cc \"\""},
      {"cc", "say \"hi\"", 0, 64, 1, "cc \"say \\\"hi\\\"\""},
      {"cc", "x", 1, 64, 1, "cc\n\"x\""},
      {"cc", "x.c", 0, 9, 1, "cc \"x.c\""},
      {"cc", "x.c", 0, 8, 0, "cc"},
      {"cc", "\"", 0, 8, 1, "cc \"\\\"\""},
  };
  // The runtime is started once, in this process, for the whole table, because msbin_cat_arg
  // reports failures through the error id.
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  for (const Case& c : cases) {
    // The buffer is larger than any size in the table, so c.size, not the array, is the bound
    // under test.
    char buf[128];
    snprintf(buf, sizeof buf, "%s", c.start.c_str());
    EXPECT_EQ(msbin_cat_arg(buf, c.size, c.arg.c_str(), c.newline), c.result) << c.arg;
    EXPECT_EQ(std::string(buf), c.want) << c.arg;
    if (!c.result) EXPECT_EQ(mserror_geterr_id(), 10679);
  }
}

// Layout 0 prints one line with every argument but the program quoted and embedded quotes escaped.
// Layout 1 prints each argument bare on its own line, the empty one as an empty line. A
// 20000-character argument is printed whole.
TEST(CommandEcho, Layouts) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    tstest::Started s;
    std::vector<std::string> v = {"cc", "-o", "my prog", "x\"y", ""};
    auto argv = vec(v);
    int32_t status = -1;
    msbin_echoline(argv.data(), 0, &status);
    msbin_echoline(argv.data(), 1, &status);
    std::vector<std::string> big = {"cc", std::string(20000, 'x')};
    auto bigv = vec(big);
    msbin_echoline(bigv.data(), 0, &status);
    mssio_flush(mssio_get_stdout());
    // The exit code is the echo status, which must be 0.
    return status;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "cc \"-o\" \"my prog\" \"x\\\"y\" \"\"\ncc\n-o\nmy prog\nx\"y\n\n"
            "cc \"" +
                std::string(20000, 'x') + "\"\n");
}

}  // namespace msbin_arlib_test
